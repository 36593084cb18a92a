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
using namespace qm::literals;

namespace {

std::string gbk(std::string_view utf8) { return utf8_to_ansi(utf8); }

void fill_box(QtPage& page, std::string_view box, std::string_view section, std::string_view key) {
    page.set_text(box, read_setting(section, key));
}

// A profit box's text as the number it stands for, as a two-decimal text.
std::string profit_text(QtPage& page, std::string_view box) { return two_decimal_text(text_to_number(page.text(box))); }

// The item value of the selected item, or nothing when no item is selected.
bool selected_value(QtPage& page, std::string_view combo, std::string& out) {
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

void select_combo_by_value(QComboBox& combo, std::string_view section, std::string_view key) {
    const double number = text_to_number(read_setting(section, key));
    const int wanted = std::isfinite(number) ? static_cast<int>(number) : 0;
    for (int i = 0; i < combo.count(); ++i) {
        if (combo.itemData(i).toInt() == wanted) {
            combo.setCurrentIndex(i);
        }
    }
}

void load_profit_boxes(QtPage& page) {
    for (const PlatformDescriptor* platform : platforms_on_settings_page()) {
        const std::string name(platform->display_name);
        const std::string section = gbk(name);
        fill_box(page, "编辑框_保留利润_" + name, section, "保留利润"_gbk);
        fill_box(page, "编辑框_保留利润vip_" + name, section, "保留利润vip"_gbk);
    }
}

void load_settings(QtPage& page) {
    fill_box(page, "编辑框_网站域名", "通信"_gbk, "域名"_gbk);
    fill_box(page, "编辑框_通信密匙", "通信"_gbk, "密匙"_gbk);
    fill_box(page, "编辑框_保留利润", "发布价格配置"_gbk, "利润"_gbk);
    fill_box(page, "编辑框_保留利润vip", "发布价格配置"_gbk, "利润vip"_gbk);
    // Each platform's boxes, from the section and key of the input each holds.
    for (const PlatformForm& form : platform_forms()) {
        for (const BoxForm& box : form.boxes) {
            if (!box.input.section.empty()) {
                fill_box(page, box.box, gbk(box.input.section), gbk(box.input.key));
            }
        }
    }

    load_profit_boxes(page);

    for (const PlatformDescriptor* platform : platforms_on_settings_page()) {
        const std::string name(platform->display_name);
        fill_box(page, "编辑框_名称设定1_" + name, gbk(name), "名称设定1"_gbk);
    }
    for (const PlatformDescriptor* platform : platforms_on_settings_page()) {
        const std::string name(platform->display_name);
        if (auto* mode = page.control_as<QComboBox>("组合框_名称设定2_" + name)) {
            select_combo_by_value(*mode, gbk(name), "名称设定2"_gbk);
        }
    }

    const std::string mode = read_setting("发布价格配置"_gbk, "类型"_gbk);
    if (mode == "1") {
        select_radio(page, "单选框_价格配置1");
    } else if (mode == "2") {
        select_radio(page, "单选框_价格配置2");
    }

    // The scheme is chosen here only; the box changes it at the next start.
    const bool https = read_setting("通信"_gbk, "https") == "1";
    if (auto* box = page.control_as<QAbstractButton>("选择框1")) {
        box->setChecked(https);
    }
    runtime_settings().set_site_scheme(https ? "https://" : "http://");

    // The sending settings, shown as they are read at each use.
    if (auto* brake = page.control_as<QAbstractButton>("选择框_暂停保护")) {
        brake->setChecked(pause_brake_on());
    }
    if (auto* in_flight = page.control_as<QSpinBox>("编辑框_并发")) {
        const QSignalBlocker quiet(in_flight);  // filling the box is not a change to save
        in_flight->setValue(requests_in_flight());
    }
}

void save_settings(QtPage& page) {
    const std::string pricing = "发布价格配置"_gbk;
    if (radio_selected(page, "单选框_价格配置1")) {
        write_setting(pricing, "类型"_gbk, "1");
    } else if (radio_selected(page, "单选框_价格配置2")) {
        write_setting(pricing, "类型"_gbk, "2");
    }
    runtime_settings().set_price_mode(read_setting(pricing, "类型"_gbk));

    write_setting(pricing, "利润"_gbk, profit_text(page, "编辑框_保留利润"));
    write_setting(pricing, "利润vip"_gbk, profit_text(page, "编辑框_保留利润vip"));

    // A combo with no selected item (a category combo before 登录, a mode combo whose stored number
    // matched no item) leaves its stored value alone, so saving the profits before linking the
    // site does not unbind every platform from its category.
    std::string value;
    const std::vector<const PlatformDescriptor*> platforms = platforms_on_settings_page();
    for (const PlatformDescriptor* platform : platforms) {
        if (selected_value(page, form_of(*platform).settings.category_combo, value)) {
            write_setting(platform->display_name_gbk(), "分类"_gbk, value);
        }
    }
    for (const PlatformDescriptor* platform : platforms) {
        const std::string name(platform->display_name);
        const std::string section = gbk(name);
        write_setting(section, "保留利润"_gbk, profit_text(page, "编辑框_保留利润_" + name));
        write_setting(section, "保留利润vip"_gbk, profit_text(page, "编辑框_保留利润vip_" + name));
    }
    for (const PlatformDescriptor* platform : platforms) {
        const std::string name(platform->display_name);
        const std::string section = gbk(name);
        write_setting(section, "名称设定1"_gbk, page.text("编辑框_名称设定1_" + name));
        if (selected_value(page, "组合框_名称设定2_" + name, value)) {
            write_setting(section, "名称设定2"_gbk, value);
        }
    }

    load_profit_boxes(page);
    page.show_message("保存成功！"_gbk);
}

void store_https_choice(bool checked) { write_setting("通信"_gbk, "https", checked ? "1" : "0"); }

void store_pause_brake_choice(bool checked) { write_setting("发送设置"_gbk, "暂停保护"_gbk, checked ? "1" : "0"); }

void store_requests_in_flight(int value) { write_setting("发送设置"_gbk, "并发"_gbk, std::to_string(value)); }

void add_unassigned_categories(QtPage& page) {
    for (const PlatformDescriptor* platform : platforms_on_settings_page()) {
        if (auto* combo = page.control_as<QComboBox>(form_of(*platform).settings.category_combo)) {
            combo->addItem(QStringLiteral("未指定"), 0);
            combo->setCurrentIndex(-1);
        }
    }
}

}  // namespace qm

