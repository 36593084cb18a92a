// The price-range file over arbitrary bytes: every accepted row holds four fields without a
// separator, and no more rows are accepted than the file has lines.
#include <cstdint>
#include <string>
#include <string_view>

#include "publish/pricing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qm::PriceTable table = qm::parse_price_table(text);
    std::size_t lines = 1;
    for (std::size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 2)) {
        ++lines;
    }
    if (table.size() > lines) {
        __builtin_trap();
    }
    for (const qm::PriceRange& row : table) {
        for (const std::string* field : {&row.lower, &row.upper, &row.publish, &row.vip}) {
            if (field->find("\r\n") != std::string::npos) {
                __builtin_trap();
            }
        }
        (void)qm::text_to_number(row.lower);
        (void)qm::text_to_number(row.vip);
    }
    return 0;
}
