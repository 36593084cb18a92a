// The settings file parser and writer over arbitrary bytes: an untouched file writes back byte
// for byte, and a value set is the value read.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "base/profile_file.h"

namespace {
bool plain_name(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte >= 0x81 && byte <= 0xFE) {
            if (i + 1 >= name.size()) {
                return false;
            }
            const auto trail = static_cast<unsigned char>(name[++i]);
            if (trail < 0x40 || trail == 0x7F || trail == 0xFF) {
                return false;
            }
        } else if (!(std::isalnum(byte) || byte == '_')) {
            return false;
        }
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string section = provider.ConsumeRandomLengthString(32);
    const std::string key = provider.ConsumeRandomLengthString(32);
    const std::string value = provider.ConsumeRandomLengthString(64);
    const std::string file = provider.ConsumeRemainingBytesAsString();

    qm::ProfileFile profile = qm::ProfileFile::parse(file);
    if (profile.bytes() != file) {
        __builtin_trap();  // nothing the operator wrote is disturbed by reading it
    }
    (void)profile.get(section, key);

    profile.set(section, key, value);
    const qm::ProfileFile reread = qm::ProfileFile::parse(profile.bytes());
    const auto got = reread.get(section, key);
    // For names made of letters, digits and whole GBK characters, and a value on one line, a write
    // must read back. (Other names are the caller's to avoid: line breaks, brackets, '=', a lone
    // lead byte that would swallow the '=' after it.)
    if (plain_name(section) && plain_name(key) && value.find_first_of("\r\n") == std::string::npos &&
        (!got || *got != value)) {
        __builtin_trap();
    }
    return 0;
}
