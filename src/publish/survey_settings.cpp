/*
 * Gathers one platform's pricing, naming and category settings into a single value, so later steps
 * work from that copy alone.
 */
#include "publish/survey_settings.h"

#include "base/settings.h"
#include "publish/pricing.h"

namespace qm {

// Each key is a separate read; a caller that needs them all from one version of the file holds a
// SettingsReadScope around the call.
SurveySettings read_survey_settings(std::string_view section, std::string price_mode) {
    // Initializers must follow the struct's declaration order. The shared_ptr keeps this table's
    // rows alive as long as the result.
    return SurveySettings{.price_mode = std::move(price_mode),
                          .price_table = current_price_table(),
                          .profit = read_setting(SettingKey::profit),
                          .profit_vip = read_setting(SettingKey::profit_vip),
                          .own_profit = read_setting(SettingKey::own_profit, section),
                          .own_profit_vip = read_setting(SettingKey::own_profit_vip, section),
                          .name_prefix = read_setting(SettingKey::name_prefix, section),
                          .name_form = read_setting(SettingKey::name_form, section),
                          .category = read_setting(SettingKey::category, section)};
}

}  // namespace qm
