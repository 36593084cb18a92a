#pragma once
// Publish and VIP prices from a source price, by the operator's range table or percentages.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "publish/survey_settings.h"

namespace qm {

inline constexpr const char* kDefaultPriceTableText = "1|2|1|1.5\r\n2|3|2|2.5";

// which: 1 publish price, 2 VIP price, by the mode, table and percentages of settings.
std::string compute_publish_price(float source_price, int which, const SurveySettings& settings);

// Parses the file's bytes (GBK) by its rules (CR LF rows, at least four '|' fields, not trimmed);
// the fields come out UTF-8.
PriceTable parse_price_table(std::string_view file_bytes);
// Creates 价格区间配置.txt with the default text when it does not exist.
bool ensure_price_table_file();
// Reads 价格区间配置.txt from the data directory and replaces the table as a whole. False, with the
// table left as it was, when the file is over its cap (kPriceTableFileCap).
bool load_price_table();
std::shared_ptr<const PriceTable> current_price_table();
void set_price_table(PriceTable table);
// Called (on the loading thread) after every replacement, so the window can refresh its list.
void on_price_table_changed(std::function<void()> listener);

// Number forms: decimal text (shortest, no exponent, no trailing zeros) and two-decimal text.
std::string decimal_text(float value);
std::string two_decimal_text(double value);
// A number read from text the way the settings are read: non-numeric text counts as 0.
double text_to_number(std::string_view text);

}  // namespace qm
