#pragma once
// What one survey is priced, named and given its category by, taken at one moment: the operator's
// keys as one version of 配置.ini holds them, the price table in use, and 类型 as the program keeps
// it in memory. Pricing and naming are functions of it alone.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// One row of the range table, the four fields exactly as in the file.
struct PriceRange {
    std::string lower, upper, publish, vip;
};
using PriceTable = std::vector<PriceRange>;

// All texts UTF-8, as stored; numbers are read from them the forgiving way (text_to_number).
struct SurveySettings {
    std::string price_mode{};                         // 类型: "1" range table, "2" percentages
    std::shared_ptr<const PriceTable> price_table{};  // range mode's rows (none: no row matches)
    std::string profit{}, profit_vip{};               // 利润, 利润vip: every platform's percentages
    std::string own_profit{}, own_profit_vip{};       // 保留利润, 保留利润vip: the platform's own
    std::string name_prefix{}, name_form{};           // 名称设定1, 名称设定2
    std::string category{};                           // 分类
};

// The platform section's and the global keys as 配置.ini holds them now (inside a SettingsReadScope:
// as the scope's look found it), the price table in use, and price_mode as given.
SurveySettings read_survey_settings(std::string_view section, std::string price_mode);

}  // namespace qm
