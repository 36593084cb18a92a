// Marker cutting over arbitrary text and markers, with every option.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/escapes.h"
#include "net/text_helpers.h"

// The markers and options are drawn first and whatever bytes remain become the text, so short
// inputs still run, with an empty text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string left = provider.ConsumeRandomLengthString(16);
    const std::string right = provider.ConsumeRandomLengthString(16);
    qm::SplitOptions options;
    options.respect_case = provider.ConsumeBool();
    // 0 switches the length limit off, as the check on the pieces below assumes.
    options.max_length = provider.ConsumeIntegralInRange<std::size_t>(0, 64);
    options.keep_left = provider.ConsumeBool();
    options.keep_right = provider.ConsumeBool();
    if (provider.ConsumeBool()) {
        options.prefix = provider.ConsumeRandomLengthString(4);
        options.suffix = provider.ConsumeRandomLengthString(4);
    }
    // Reaches up to 300 whatever the length of the text, so starts beyond its end are tried too.
    options.start = provider.ConsumeIntegralInRange<std::size_t>(0, 300);
    const bool ignore_case = provider.ConsumeBool();
    const std::string text = provider.ConsumeRemainingBytesAsString();

    std::vector<std::string> pieces;
    const int n = qm::split_pieces(text, left, right, pieces, options);
    if (n != static_cast<int>(pieces.size())) {
        __builtin_trap();
    }
    for (const std::string& piece : pieces) {
        // The limit is exclusive: with max_length 10 a piece of 9 bytes passes and one of 10
        // traps.
        if (piece.empty() || (options.max_length > 0 && piece.size() >= options.max_length)) {
            __builtin_trap();
        }
    }

    const std::string between = qm::text_between(text, left, right, options.start, ignore_case);
    // Holds with ignore_case as well: the result must keep the text's own spelling.
    if (!between.empty() && text.find(between) == std::string::npos) {
        __builtin_trap();  // the result is always a part of the text
    }
    const std::size_t found = qm::find_text(text, left, options.start, true);
    // A hit must fit entirely: in 10 bytes of text a marker of 3 may start at 7 at the latest.
    if (found != std::string::npos && found + left.size() > text.size()) {
        __builtin_trap();
    }
    (void)qm::replace_multiple(text, {{left, right}, {right, left}}, {static_cast<int>(n) - 1, 1, false});
    return 0;
}
