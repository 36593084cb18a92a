// Decoding arbitrary answer bytes under an arbitrary Content-Type: whatever comes, the text is
// valid UTF-8, valid UTF-8 is kept as it is, and its invalid sequences become U+FFFD alone.
#include <cstdint>
#include <string>

#include "net/answer_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The first line is the Content-Type, the rest the body.
    const std::size_t newline = input.find('\n');
    const std::string content_type = input.substr(0, newline);
    const std::string body = newline == std::string::npos ? std::string() : input.substr(newline + 1);
    if (!qm::holds_valid_utf8(qm::decode_answer_body(body, content_type))) {
        __builtin_trap();
    }
    const std::string replaced = qm::utf8_replacing_invalid(input);
    if (!qm::holds_valid_utf8(replaced) || qm::holds_valid_utf8(input) != (replaced == input) ||
        qm::utf8_replacing_invalid(replaced) != replaced) {
        __builtin_trap();
    }
    (void)qm::content_type_charset(input);
    return 0;
}
