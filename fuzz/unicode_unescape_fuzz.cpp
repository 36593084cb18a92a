// Unescaping arbitrary GBK text as a script string literal and its percent forms.
#include <cstdint>
#include <string>

#include "net/escapes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = qm::unicode_unescape(text);
    // Decoding only ever shortens or keeps an escape, and a character becomes at most two bytes.
    if (decoded.size() > text.size() * 2 + 2) {
        __builtin_trap();
    }
    (void)qm::utf16_bytes_to_text(text);
    (void)qm::remove_control_chars(text);
    return 0;
}
