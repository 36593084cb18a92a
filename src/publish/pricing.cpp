#include "publish/pricing.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/atomic_file.h"
#include "base/data_dir.h"
#include "net/encoding.h"

namespace qm {
namespace {

constexpr int kPriceModeRange = 1;
constexpr int kPriceModePercentage = 2;
// A per-platform percentage at or below this (in absolute value) counts as not set.
constexpr float kUnsetPercentage = 0.0000001f;

// The table 价格区间配置.txt holds as last loaded, replaced as a whole: a survey's settings take the
// old table or the new one, never a half-filled one. (Global: the file's one parsed copy.)
std::mutex g_table_mutex;
std::shared_ptr<const PriceTable> g_table = std::make_shared<const PriceTable>();
std::function<void()> g_listener;

bool is_gbk_lead(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

// Splits at every single-byte separator, never at the trail byte of a double-byte character.
std::vector<std::string_view> split_fields(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_gbk_lead(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) {
            ++i;
        } else if (text[i] == separator) {
            fields.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    fields.push_back(text.substr(start));
    return fields;
}

// Rounds a number in plain notation ("-12.3456") to places decimals, an exact half away from zero,
// and keeps exactly places decimals.
std::string round_plain(std::string_view plain, int places) {
    bool negative = false;
    if (!plain.empty() && plain.front() == '-') {
        negative = true;
        plain.remove_prefix(1);
    }
    const std::size_t dot = plain.find('.');
    std::string integer(plain.substr(0, dot));
    std::string fraction = dot == std::string_view::npos ? std::string() : std::string(plain.substr(dot + 1));
    if (integer.empty()) {
        integer += '0';  // not = "0": GCC 12 at -O3 falsely reports -Wrestrict on it
    }
    const auto keep = static_cast<std::size_t>(places);
    bool round_up = fraction.size() > keep && fraction[keep] >= '5';
    fraction.resize(keep, '0');
    std::string digits = integer + fraction;
    for (std::size_t i = digits.size(); round_up && i > 0; --i) {
        if (digits[i - 1] == '9') {
            digits[i - 1] = '0';
        } else {
            ++digits[i - 1];
            round_up = false;
        }
    }
    if (round_up) {
        digits.insert(digits.begin(), '1');
    }
    std::string out = digits.substr(0, digits.size() - keep);
    if (keep > 0) {
        out += '.';
        out += digits.substr(digits.size() - keep);
    }
    if (negative && out.find_first_not_of("0.") != std::string::npos) {
        out.insert(out.begin(), '-');
    }
    return out;
}

std::string strip_trailing_zeros(std::string text) {
    if (text.find('.') == std::string::npos) {
        return text;
    }
    while (text.back() == '0') {
        text.pop_back();
    }
    if (text.back() == '.') {
        text.pop_back();
    }
    return text;
}

template <typename Number>
std::string shortest_plain(Number value) {
    if (!std::isfinite(value)) {
        return "0";
    }
    // Fixed notation without a precision is the shortest text that reads back as the same value.
    char buffer[512];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (result.ec != std::errc()) {
        return "0";
    }
    std::string text(buffer, result.ptr);
    return text == "-0" ? "0" : text;
}

float as_float(std::string_view text) { return static_cast<float>(text_to_number(text)); }

std::optional<std::string> range_price(float price, int which, const PriceTable& table) {
    for (const PriceRange& row : table) {
        // Both bounds inclusive, both compared as 32-bit floats.
        if (static_cast<float>(text_to_number(row.lower)) <= price &&
            static_cast<float>(text_to_number(row.upper)) >= price) {
            const float value = static_cast<float>(text_to_number(which == 1 ? row.publish : row.vip));
            return strip_trailing_zeros(round_plain(shortest_plain(value), 2));
        }
    }
    return std::nullopt;
}

std::string percentage_price(float price, int which, const SurveySettings& s) {
    const float own = as_float(which == 1 ? s.own_profit : s.own_profit_vip);
    const float percent = std::fabs(own) > kUnsetPercentage ? own : as_float(which == 1 ? s.profit : s.profit_vip);
    const double source = price;
    return two_decimal_text(source - source * static_cast<double>(percent) / 100.0);
}

}  // namespace

std::string compute_publish_price(float source_price, int which, const SurveySettings& settings) {
    if (which == 1 || which == 2) {
        const auto mode = static_cast<long long>(text_to_number(settings.price_mode));
        if (mode == kPriceModeRange) {
            if (settings.price_table) {
                if (auto price = range_price(source_price, which, *settings.price_table)) {
                    return *price;
                }
            }
        } else if (mode == kPriceModePercentage) {
            return percentage_price(source_price, which, settings);
        }
    }
    return decimal_text(source_price);
}

PriceTable parse_price_table(std::string_view file_bytes) {
    PriceTable table;
    std::size_t start = 0;
    while (start <= file_bytes.size()) {
        std::size_t end = file_bytes.find("\r\n", start);
        if (end == std::string_view::npos) {
            end = file_bytes.size();
        }
        const auto fields = split_fields(file_bytes.substr(start, end - start), '|');
        if (fields.size() >= 4) {
            table.push_back(PriceRange{ansi_file_to_utf8(fields[0]), ansi_file_to_utf8(fields[1]),
                                       ansi_file_to_utf8(fields[2]), ansi_file_to_utf8(fields[3])});
        }
        start = end + 2;
    }
    return table;
}

bool ensure_price_table_file() {
    const std::filesystem::path file = data_file(kPriceTableFileName);
    std::error_code error;
    if (std::filesystem::exists(file, error)) {
        return true;
    }
    return write_file_atomically(file, kDefaultPriceTableText, 0600);
}

bool load_price_table() {
    std::ifstream in(data_file(kPriceTableFileName), std::ios::binary);
    std::string text;
    if (in) {
        // Read to just past the cap at most: a larger file is refused rather than read whole.
        char buffer[16384];
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            text.append(buffer, static_cast<std::size_t>(in.gcount()));
            if (text.size() > kPriceTableFileCap) {
                return false;  // the table in use stays
            }
        }
    }
    set_price_table(parse_price_table(text));
    return true;
}

std::shared_ptr<const PriceTable> current_price_table() {
    std::lock_guard lock(g_table_mutex);
    return g_table;
}

void set_price_table(PriceTable table) {
    auto replacement = std::make_shared<const PriceTable>(std::move(table));
    std::function<void()> listener;
    {
        std::lock_guard lock(g_table_mutex);
        g_table = std::move(replacement);
        listener = g_listener;
    }
    if (listener) {
        listener();
    }
}

void on_price_table_changed(std::function<void()> listener) {
    std::lock_guard lock(g_table_mutex);
    g_listener = std::move(listener);
}

// The decimal text: the shortest plain-notation text that reads back as the same float, with no
// exponent, no trailing zeros and no point for a whole number.
std::string decimal_text(float value) { return strip_trailing_zeros(shortest_plain(value)); }

// The two-decimal text keeps both decimals ("30.00", "7.00", "0.50"): it is the form the profit
// boxes show after 保存 and the form sent to the website as a price, and a fixed number of decimals
// reads as money. The number is rounded from its shortest decimal text, an exact half away from
// zero, so what the operator typed as 2.675 becomes 2.68 (the binary value lies just below it).
std::string two_decimal_text(double value) { return round_plain(shortest_plain(value), 2); }

// Settings and prices are read as numbers the forgiving way: the number at the start of the text
// ("1.5", "-10", "30%", "2e1"), 0 when the text does not start with one. A leading blank is not
// skipped, so a pricing mode stored as " 1" gives no pricing mode.
double text_to_number(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t number_start = i;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        return i - from;
    };
    std::size_t mantissa_digits = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa_digits += digits();
    }
    if (mantissa_digits == 0) {
        return 0.0;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        const std::size_t before_exponent = i;
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (digits() == 0) {
            i = before_exponent;
        }
    }
    double value = 0.0;
    const std::string_view number = text.substr(number_start, i - number_start);
    // from_chars does not take a leading '+' or a bare leading '.', both handled here.
    // In pieces: GCC 12 at -O3 falsely reports -Wrestrict on "0" + a temporary string.
    std::string normal(number.front() == '.' ? "0" : "");
    normal += number;
    const auto result = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    if (result.ec != std::errc() || !std::isfinite(value)) {
        return 0.0;
    }
    return negative ? -value : value;
}

}  // namespace qm
