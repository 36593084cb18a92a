#include "app/site_link.h"

#include <QComboBox>
#include <cmath>

#include "app/platform_forms.h"
#include "app/qt_page.h"
#include "app/qt_text.h"
#include "app/settings_page.h"
#include "base/log_sink.h"
#include "base/runtime_settings.h"
#include "base/settings.h"
#include "base/worker.h"
#include "net/encoding.h"
#include "net/json_doc.h"
#include "publish/pricing.h"
#include "publish/site_protocol.h"
#include "sources/platforms.h"

namespace qm {

namespace {

void restore_button(QtPage& page) {
    page.set_text("按钮_通信", "登录");
    page.set_enabled("按钮_通信", true);
}

}  // namespace

std::vector<SiteCategory> parse_site_categories(const std::string& utf8_body) {
    std::vector<SiteCategory> categories;
    JsonDoc doc;
    doc.prepare();
    if (!doc.parse_utf8(utf8_body)) {
        return categories;
    }
    const int count = doc.count("list");
    for (int i = 0; i < count; ++i) {
        // Elements are addressed by path: the second category's id is read from list[1].id.
        const std::string element = "list[" + std::to_string(i) + "]";
        const double id = text_to_number(doc.get_text(element + ".id"));
        // An id that is not a finite number becomes 0, the same value as the unassigned item.
        categories.push_back({doc.get_text(element + ".name"), std::isfinite(id) ? static_cast<int>(id) : 0});
    }
    return categories;
}

void fetch_site_categories(QtPage& page, const SiteBase& site) {
    // Like every site request it follows no redirect: only the site's own 2xx answer is read.
    const SiteAnswer answer = site_categories(site);
    std::vector<SiteCategory> categories;
    if (answer.ok()) {
        categories = parse_site_categories(answer.body);
    } else {
        log_line("【登录】网站分类读取失败：" + site_failure_reason(answer) + "\r\n", LogKind::Failure);
    }
    page.run_on_window([&] {
        for (const PlatformDescriptor* platform : platforms_on_settings_page()) {
            auto* combo = page.control_as<QComboBox>(form_of(*platform).settings.category_combo);
            if (combo == nullptr) {
                continue;
            }
            // Appended after the items already there; the combo is not emptied first.
            for (const SiteCategory& category : categories) {
                combo->addItem(to_qstring(category.name), category.id);
            }
            select_combo_by_value(*combo, SettingKey::category, platform->settings_section);
        }
    });
}

void link_site(QtPage& page, RuntimeSettings& settings) {
    page.set_enabled("按钮_通信", false);
    page.set_text("按钮_通信", "通信中...");
    // Exactly empty only: blanks are part of what the operator typed.
    const std::string domain = page.text("编辑框_网站域名");
    if (domain.empty()) {
        page.show_message("请填写网站域名！");
        restore_button(page);
        return;
    }
    const std::string key = page.text("编辑框_通信密匙");
    if (key.empty()) {
        page.show_message("请填写通信密匙！");
        restore_button(page);
        return;
    }
    write_setting(SettingKey::site_domain, domain);
    write_setting(SettingKey::site_key, key);
    settings.set_site_link({domain, key});
    // Linked once per run: changing the site needs a restart.
    page.set_visible("按钮_通信", false);
    page.set_enabled("编辑框_网站域名", false);
    page.set_enabled("编辑框_通信密匙", false);
    fetch_site_categories(page, settings.site_base());
}

void start_link_site(QtPage& page, RuntimeSettings& settings) {
    start_worker([&page, &settings] { link_site(page, settings); }, "link-site");
}

}  // namespace qm
