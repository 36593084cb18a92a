// Cookie merging, header tidying and address parsing over arbitrary texts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "net/text_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string old_cookies = provider.ConsumeRandomLengthString(512);
    const std::string new_cookies = provider.ConsumeRandomLengthString(512);
    const std::string block = provider.ConsumeRemainingBytesAsString();

    const std::string merged = qm::merge_cookies_text(old_cookies, new_cookies);
    if (merged.size() >= 8 && merged.compare(merged.size() - 8, 8, "=deleted") == 0) {
        __builtin_trap();  // removed cookies never survive a merge
    }

    const std::string headers = qm::normalize_header_names(block);
    if (qm::normalize_header_names(headers) != headers) {
        __builtin_trap();  // tidying a tidy block changes nothing
    }
    (void)qm::url_host(block, true);
    (void)qm::url_port(block);
    (void)qm::url_path(block);
    return 0;
}
