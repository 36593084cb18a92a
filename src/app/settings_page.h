#pragma once
// The settings page: filling the controls from 配置.ini at start, 保存, and the https box.
// Window thread only.
#include <string_view>

#include "base/setting_keys.h"

class QComboBox;

namespace qm {

class QtPage;
class RuntimeSettings;

// Also sets the scheme of the window's settings from the https choice.
void load_settings(QtPage& page, RuntimeSettings& settings);
// The nine per-platform profit box pairs, from their sections.
void load_profit_boxes(QtPage& page);
// Writes the pricing, category and naming settings and shows "保存成功！"; 类型 becomes the
// window's settings' from the next survey on.
void save_settings(QtPage& page, RuntimeSettings& settings);
// Selects every item whose value equals the stored number (empty or non-numeric: 0), so the last
// match stays selected; with no match the selection is left as it was. section is the platform's.
void select_combo_by_value(QComboBox& combo, PlatformSettingKey key, std::string_view section);
// The click on 选择框1: remembers the choice for the next start.
void store_https_choice(bool checked);
// The click on 选择框_暂停保护 and a change of 编辑框_并发: saved at once in section 发送设置.
void store_pause_brake_choice(bool checked);
void store_requests_in_flight(int value);
// The nine category combos get their first item "未指定" (value 0), with no item selected.
void add_unassigned_categories(QtPage& page);

}  // namespace qm
