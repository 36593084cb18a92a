#include "app/settings_page.h"

#include <QComboBox>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <cmath>
#include <string>

#include "app/platform_forms.h"
#include "app/qt_page.h"
#include "base/runtime_settings.h"
#include "base/send_settings.h"
#include "base/settings.h"
#include "net/encoding.h"
#include "publish/pricing.h"
#include "sources/platforms.h"

namespace qm {

namespace {

void fill_box(QtPage& page, std::string_view box, FixedSettingKey key) { page.set_text(box, read_setting(key)); }

void fill_box(QtPage& page, std::string_view box, PlatformSettingKey key, std::string_view section) {
    page.set_text(box, read_setting(key, section));
}

// A profit box's text as the number it stands for, as a two-decimal text.
std::string profit_text(QtPage& page, std::string_view box) { return two_decimal_text(text_to_number(page.text(box))); }

// The item value of the selected item, or nothing when no item is selected.
bool selected_value(QtPage& page, std::string_view combo, std::string& out) {
    // currentIndex is -1 when nothing is selected. out is then left as it was, so a caller may use
    // it only after a true result.
    auto* widget = page.control_as<QComboBox>(combo);
    if (widget == nullptr || widget->currentIndex() < 0) {
        return false;
    }
    out = std::to_string(widget->currentData().toInt());
    return true;
}

void select_radio(QtPage& page, std::string_view name) {
    if (auto* radio = page.control_as<QRadioButton>(name)) {
        radio->setChecked(true);
    }
}

bool radio_selected(QtPage& page, std::string_view name) {
    auto* radio = page.control_as<QRadioButton>(name);
    return radio != nullptr && radio->isChecked();
}

}  // namespace

void select_combo_by_value(QComboBox& combo, PlatformSettingKey key, std::string_view section) {
    // The fraction is cut off, so a stored 2.7 looks for the item with value 2.
    const double number = text_to_number(read_setting(key, section));
    const int wanted = std::isfinite(number) ? static_cast<int>(number) : 0;
    // The loop runs on after a match: with item values 0, 3, 3 and a stored 3 it ends on index 2.
    for (int i = 0; i < combo.count(); ++i) {
        if (combo.itemData(i).toInt() == wanted) {
            combo.setCurrentIndex(i);
        }
    }
}

void load_profit_boxes(QtPage& page) {
    for (const PlatformDescriptor* platform : platforms_on_settings_page()) {
        const std::string section(platform->settings_section);
        fill_box(page, "编辑框_保留利润_" + section, SettingKey::own_profit, section);
        fill_box(page, "编辑框_保留利润vip_" + section, SettingKey::own_profit_vip, section);
    }
}

void load_settings(QtPage& page, RuntimeSettings& settings) {
    fill_box(page, "编辑框_网站域名", SettingKey::site_domain);
    fill_box(page, "编辑框_通信密匙", SettingKey::site_key);
    fill_box(page, "编辑框_保留利润", SettingKey::profit);
    fill_box(page, "编辑框_保留利润vip", SettingKey::profit_vip);
    // Each platform's boxes, from the section and key of the input each holds.
    for (const PlatformForm& form : platform_forms()) {
        for (const BoxForm& box : form.boxes) {
            if (!box.input.empty()) {
                fill_box(page, box.box, box.input.setting());
            }
        }
    }

    load_profit_boxes(page);

    for (const PlatformDescriptor* platform : platforms_on_settings_page()) {
        const std::string section(platform->settings_section);
        fill_box(page, "编辑框_名称设定1_" + section, SettingKey::name_prefix, section);
    }
    for (const PlatformDescriptor* platform : platforms_on_settings_page()) {
        const std::string section(platform->settings_section);
        if (auto* mode = page.control_as<QComboBox>("组合框_名称设定2_" + section)) {
            select_combo_by_value(*mode, SettingKey::name_form, section);
        }
    }

    const std::string mode = read_setting(SettingKey::price_mode);
    if (mode == "1") {
        select_radio(page, "单选框_价格配置1");
    } else if (mode == "2") {
        select_radio(page, "单选框_价格配置2");
    }

    // The scheme is chosen here only; the box changes it at the next start.
    const bool https = read_setting(SettingKey::site_https) == "1";
    if (auto* box = page.control_as<QAbstractButton>("选择框1")) {
        box->setChecked(https);
    }
    settings.set_site_scheme(https ? "https://" : "http://");

    // The sending settings, shown as they are read at each use.
    if (auto* brake = page.control_as<QAbstractButton>("选择框_暂停保护")) {
        brake->setChecked(pause_brake_on());
    }
    if (auto* in_flight = page.control_as<QSpinBox>("编辑框_并发")) {
        const QSignalBlocker quiet(in_flight);  // filling the box is not a change to save
        in_flight->setValue(requests_in_flight());
    }
}

void save_settings(QtPage& page, RuntimeSettings& settings) {
    if (radio_selected(page, "单选框_价格配置1")) {
        write_setting(SettingKey::price_mode, "1");
    } else if (radio_selected(page, "单选框_价格配置2")) {
        write_setting(SettingKey::price_mode, "2");
    }
    settings.set_price_mode(read_setting(SettingKey::price_mode));

    write_setting(SettingKey::profit, profit_text(page, "编辑框_保留利润"));
    write_setting(SettingKey::profit_vip, profit_text(page, "编辑框_保留利润vip"));

    // A combo with no selected item (a category combo before 登录, a mode combo whose stored number
    // matched no item) leaves its stored value alone, so saving the profits before linking the
    // site does not unbind every platform from its category.
    std::string value;
    const std::vector<const PlatformDescriptor*> platforms = platforms_on_settings_page();
    for (const PlatformDescriptor* platform : platforms) {
        if (selected_value(page, form_of(*platform).settings.category_combo, value)) {
            write_setting(SettingKey::category, platform->settings_section, value);
        }
    }
    for (const PlatformDescriptor* platform : platforms) {
        const std::string section(platform->settings_section);
        write_setting(SettingKey::own_profit, section, profit_text(page, "编辑框_保留利润_" + section));
        write_setting(SettingKey::own_profit_vip, section, profit_text(page, "编辑框_保留利润vip_" + section));
    }
    for (const PlatformDescriptor* platform : platforms) {
        const std::string section(platform->settings_section);
        write_setting(SettingKey::name_prefix, section, page.text("编辑框_名称设定1_" + section));
        if (selected_value(page, "组合框_名称设定2_" + section, value)) {
            write_setting(SettingKey::name_form, section, value);
        }
    }

    load_profit_boxes(page);
    page.show_message("保存成功！");
}

// load_settings takes exactly "1" as https and everything else as http.
void store_https_choice(bool checked) { write_setting(SettingKey::site_https, checked ? "1" : "0"); }

void store_pause_brake_choice(bool checked) { write_setting(SettingKey::pause_brake, checked ? "1" : "0"); }

// load_settings blocks the spin box's signals while it fills the box, so that showing the stored
// number does not save it again.
void store_requests_in_flight(int value) { write_setting(SettingKey::requests_in_flight, std::to_string(value)); }

void add_unassigned_categories(QtPage& page) {
    for (const PlatformDescriptor* platform : platforms_on_settings_page()) {
        if (auto* combo = page.control_as<QComboBox>(form_of(*platform).settings.category_combo)) {
            // Value 0 is also what select_combo_by_value looks for when no number is stored, so a
            // platform without a saved category lands on this item when the selection is restored.
            combo->addItem(QStringLiteral("未指定"), 0);
            // Qt selects the first item added to an empty combo. Clearing that keeps save_settings
            // from storing 0 over a saved category before the site's list has arrived.
            combo->setCurrentIndex(-1);
        }
    }
}

}  // namespace qm
