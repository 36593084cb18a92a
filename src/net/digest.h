#pragma once
#include <string>
#include <string_view>

namespace qm {
// MD5 (RFC 1321) of the bytes as 32 lower-case hexadecimal digits, through OpenSSL.
std::string md5_hex(std::string_view bytes);
// HMAC-SHA256 (RFC 2104) of message under key: the 32 raw bytes, through OpenSSL ("" when it fails).
std::string hmac_sha256(std::string_view key, std::string_view message);
// Standard Base64 (RFC 4648), "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);
}  // namespace qm
