/*
 * Checks md5_hex and base64_encode against tables of fixed input and output pairs, comparing whole
 * strings so that hex case and padding count too.
 */
#include "net/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/encoding.h"

namespace qm {
namespace {

using namespace qm::literals;

TEST(Digest, Md5HexMatchesKnownDigests) {
    struct Case {
        std::string bytes, hex;
    };
    // The 80 digits overrun one 64-byte MD5 block. The NUL needs its explicit length: a bare
    // literal would end at it and repeat the empty case.
    const std::vector<Case> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string("\0", 1), "93b885adfe0da089cdf634904fd59f71"},
        // The site's sign hashes the GBK bytes of the key and the id.
        {"key中"_gbk, "04c71063f608c4a364605d4e913b103b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(md5_hex(c.bytes), c.hex) << c.bytes;
    }
}

TEST(Digest, Base64) {
    struct Case {
        std::string bytes, text;
    };
    // Lengths 1 to 6 cover each remainder by three: one byte over pads with "==", two with "=". FF
    // FE FD splits into 63, 63, 59, 61, giving "//79", and its bytes are negative where char is
    // signed.
    const std::vector<Case> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFF\xFE\xFD", "//79"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.text) << c.bytes;
    }
    // 100 bytes encode to 136 characters, beyond the 76 at which MIME encoders break lines.
    EXPECT_EQ(base64_encode(std::string(100, 'a')).find('\n'), std::string::npos);
}

}  // namespace
}  // namespace qm
