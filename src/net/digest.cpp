#include "net/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace qm {
namespace {

// Fetched once for the program's life: behind EVP_md5(), every digest looks the algorithm up in
// the provider again, which costs more than hashing a short text.
const EVP_MD* md5_algorithm() {
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched != nullptr ? fetched : EVP_md5();
}

// One digest context per thread, kept: initialising it again for the same algorithm reuses what
// the provider set up, where a fresh context sets it all up for every digest.
struct DigestContext {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
    DigestContext() = default;
    DigestContext(const DigestContext&) = delete;
    DigestContext& operator=(const DigestContext&) = delete;
};

bool md5_of(std::string_view bytes, unsigned char* digest, unsigned int& length) {
    thread_local DigestContext context;
    if (context.ctx == nullptr) {
        return EVP_Digest(bytes.data(), bytes.size(), digest, &length, md5_algorithm(), nullptr) == 1;
    }
    return EVP_DigestInit_ex(context.ctx, md5_algorithm(), nullptr) == 1 &&
           EVP_DigestUpdate(context.ctx, bytes.data(), bytes.size()) == 1 &&
           EVP_DigestFinal_ex(context.ctx, digest, &length) == 1;
}

}  // namespace

std::string md5_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!md5_of(bytes, digest, length)) {
        return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(std::size_t{length} * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0F];
    }
    return out;
}

std::string hmac_sha256(std::string_view key, std::string_view message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An empty message is a valid one (a null pointer with length 0 is not, for every build).
    static const unsigned char kNothing = 0;
    const auto* bytes = message.empty() ? &kNothing : reinterpret_cast<const unsigned char*>(message.data());
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes, message.size(), digest, &length) ==
        nullptr) {
        return {};
    }
    return {reinterpret_cast<const char*>(digest), length};
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned int>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned int v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const unsigned int v = byte(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned int v = (byte(i) << 16) | (byte(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

}  // namespace qm
