#pragma once
// Every section and key of 配置.ini the program reads or writes, declared once: SettingKey names a
// key, kSettingRows says where it is kept, what a missing key reads as and whether it is a secret.
// Callers name the key:
//
//   read_setting(SettingKey::site_domain);
//   write_setting(SettingKey::tctask_coopid, coopid);
//   read_setting(SettingKey::category, platform.settings_section);  // kept in each platform's section
//
// A key of a fixed section takes no section, one kept in each platform's own section takes that
// section; a call that mixes them up does not compile. Sections, names and values are UTF-8 (the
// file itself is GBK: base/settings.cpp converts).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

enum class SettingKey {
    // 通信: the website.
    site_domain,
    site_key,
    site_https,
    // 发布价格配置: pricing.
    price_mode,
    profit,
    profit_vip,
    // 发送设置: sending.
    pause_brake,
    requests_in_flight,
    status_port,
    // 通知: alerts to a webhook.
    notify_address,
    notify_format,
    notify_secret,
    // 平台地址: each platform's base address.
    address_chinesean,
    address_jisiba,
    address_liujinbao,
    address_wenjuanji,
    address_paneland,
    address_ttdiaocha,
    address_ttdiaocha_partner,
    address_tctask,
    address_marketcube,
    address_dianwenjuan,
    address_meeduo,
    // The platforms' account boxes.
    chinesean_account,
    chinesean_password,
    chinesean_website_id,
    jisiba_id,
    jisiba_key,
    liujinbao_keys,
    liujinbao_secret,
    wenjuanji_id,
    paneland_mid,
    ttdiaocha_account,
    ttdiaocha_password,
    tctask_coopid,
    tctask_country,
    marketcube_subscriber_id,
    marketcube_access_key,
    dianwenjuan_account,
    dianwenjuan_password,
    meeduo_account,
    meeduo_password,
    // 窗口: the window's size, position, maximized state and log pane width when it was last closed.
    window_width,
    window_height,
    window_left,
    window_top,
    window_maximized,
    window_log_width,
    // Kept in each platform's own settings section (its display name).
    own_profit,
    own_profit_vip,
    category,
    name_prefix,
    name_form,
};

enum class Secret {
    no,
    yes,          // written protected in its section
    any_section,  // a key of this name is written protected in whichever section holds it
};

struct SettingRow {
    SettingKey key{};
    std::string_view section{};  // empty: the platform's own section, given at use
    std::string_view name{};
    std::string_view default_value{};  // what the key reads as while the file does not hold it
    Secret secret = Secret::no;
};

inline constexpr SettingRow kSettingRows[] = {
    {.key = SettingKey::site_domain, .section = "通信", .name = "域名"},
    {.key = SettingKey::site_key, .section = "通信", .name = "密匙", .secret = Secret::yes},
    {.key = SettingKey::site_https, .section = "通信", .name = "https"},
    {.key = SettingKey::price_mode, .section = "发布价格配置", .name = "类型"},
    {.key = SettingKey::profit, .section = "发布价格配置", .name = "利润"},
    {.key = SettingKey::profit_vip, .section = "发布价格配置", .name = "利润vip"},
    {.key = SettingKey::pause_brake, .section = "发送设置", .name = "暂停保护"},
    // Its reader takes anything but 1 to 16 as the default number (send_settings.h).
    {.key = SettingKey::requests_in_flight, .section = "发送设置", .name = "并发"},
    // The status page's port on 127.0.0.1; 0 or empty: no page.
    {.key = SettingKey::status_port, .section = "发送设置", .name = "状态端口"},
    // The webhook alerts are sent to; empty: none. A secret: the address carries the robot's token.
    {.key = SettingKey::notify_address, .section = "通知", .name = "地址", .secret = Secret::yes},
    // wecom, dingtalk, feishu or json; anything else reads as json (app/alerts.h).
    {.key = SettingKey::notify_format, .section = "通知", .name = "格式", .default_value = "json"},
    // The robot's signing secret (dingtalk, feishu); empty: unsigned.
    {.key = SettingKey::notify_secret, .section = "通知", .name = "密钥", .secret = Secret::yes},
    // A blank address reads as the default too (platform_address).
    {.key = SettingKey::address_chinesean,
     .section = "平台地址",
     .name = "chinesean",
     .default_value = "https://www.chinesean.com"},
    {.key = SettingKey::address_jisiba,
     .section = "平台地址",
     .name = "jisiba",
     .default_value = "https://api.jisiba.com"},
    {.key = SettingKey::address_liujinbao,
     .section = "平台地址",
     .name = "liujinbao",
     .default_value = "http://api.liujinbao.com"},
    {.key = SettingKey::address_wenjuanji,
     .section = "平台地址",
     .name = "wenjuanji",
     .default_value = "http://api.wenjuanji.com"},
    {.key = SettingKey::address_paneland,
     .section = "平台地址",
     .name = "paneland",
     .default_value = "http://api.paneland.com"},
    {.key = SettingKey::address_ttdiaocha,
     .section = "平台地址",
     .name = "ttdiaocha",
     .default_value = "http://www.ttdiaocha.com"},
    {.key = SettingKey::address_ttdiaocha_partner,
     .section = "平台地址",
     .name = "ttdiaocha_partner",
     .default_value = "http://partner.ttdiaocha.com"},
    {.key = SettingKey::address_tctask,
     .section = "平台地址",
     .name = "tctask",
     .default_value = "https://api.tctask.com"},
    {.key = SettingKey::address_marketcube,
     .section = "平台地址",
     .name = "marketcube",
     .default_value = "https://api.marketcube.io"},
    {.key = SettingKey::address_dianwenjuan,
     .section = "平台地址",
     .name = "dianwenjuan",
     .default_value = "http://www.dianwenjuan.com"},
    {.key = SettingKey::address_meeduo,
     .section = "平台地址",
     .name = "meeduo",
     .default_value = "http://www.meeduo.com"},
    {.key = SettingKey::chinesean_account, .section = "中岸", .name = "账号"},
    {.key = SettingKey::chinesean_password, .section = "中岸", .name = "密码", .secret = Secret::any_section},
    {.key = SettingKey::chinesean_website_id, .section = "中岸", .name = "网站ID"},
    {.key = SettingKey::jisiba_id, .section = "集思吧", .name = "id"},
    {.key = SettingKey::jisiba_key, .section = "集思吧", .name = "key", .secret = Secret::yes},
    {.key = SettingKey::liujinbao_keys, .section = "流金宝", .name = "keys"},
    {.key = SettingKey::liujinbao_secret, .section = "流金宝", .name = "secret", .secret = Secret::yes},
    {.key = SettingKey::wenjuanji_id, .section = "问卷集", .name = "id"},
    {.key = SettingKey::paneland_mid, .section = "paneland", .name = "mid"},
    {.key = SettingKey::ttdiaocha_account, .section = "天天", .name = "账号"},
    {.key = SettingKey::ttdiaocha_password, .section = "天天", .name = "密码", .secret = Secret::any_section},
    {.key = SettingKey::tctask_coopid, .section = "tctask", .name = "coopid"},
    // Read by the page without a window, which takes its own default item for an empty value.
    {.key = SettingKey::tctask_country, .section = "tctask", .name = "国家"},
    {.key = SettingKey::marketcube_subscriber_id, .section = "marketcube", .name = "SubscriberID"},
    {.key = SettingKey::marketcube_access_key, .section = "marketcube", .name = "AccessKey", .secret = Secret::yes},
    {.key = SettingKey::dianwenjuan_account, .section = "点问卷", .name = "账号"},
    {.key = SettingKey::dianwenjuan_password, .section = "点问卷", .name = "密码", .secret = Secret::any_section},
    {.key = SettingKey::meeduo_account, .section = "meeduo", .name = "账号"},
    {.key = SettingKey::meeduo_password, .section = "meeduo", .name = "密码", .secret = Secret::any_section},
    // A missing or unusable value reads as the window's default (main_window_geometry).
    {.key = SettingKey::window_width, .section = "窗口", .name = "宽"},
    {.key = SettingKey::window_height, .section = "窗口", .name = "高"},
    {.key = SettingKey::window_left, .section = "窗口", .name = "左"},
    {.key = SettingKey::window_top, .section = "窗口", .name = "上"},
    {.key = SettingKey::window_maximized, .section = "窗口", .name = "最大化"},
    {.key = SettingKey::window_log_width, .section = "窗口", .name = "日志宽"},
    {.key = SettingKey::own_profit, .section = "", .name = "保留利润"},
    {.key = SettingKey::own_profit_vip, .section = "", .name = "保留利润vip"},
    {.key = SettingKey::category, .section = "", .name = "分类"},
    {.key = SettingKey::name_prefix, .section = "", .name = "名称设定1"},
    {.key = SettingKey::name_form, .section = "", .name = "名称设定2"},
};

inline constexpr std::size_t kSettingKeyCount = std::size(kSettingRows);

constexpr const SettingRow& setting_row(SettingKey key) { return kSettingRows[static_cast<std::size_t>(key)]; }

// The rows stand in the order of the enum, so a key is its row's index.
consteval bool setting_rows_in_key_order() {
    for (std::size_t i = 0; i < kSettingKeyCount; ++i) {
        if (static_cast<std::size_t>(kSettingRows[i].key) != i) {
            return false;
        }
    }
    return static_cast<std::size_t>(SettingKey::name_form) + 1 == kSettingKeyCount;
}
static_assert(setting_rows_in_key_order(), "kSettingRows must list every SettingKey once, in the enum's order");

// A key of a fixed section. Built from a SettingKey constant; one kept in each platform's section
// does not compile here.
struct FixedSettingKey {
    // NOLINTNEXTLINE(google-explicit-constructor): callers name the SettingKey itself.
    consteval FixedSettingKey(SettingKey k) : key(k) {
        if (setting_row(k).section.empty()) {
            throw "this key is kept in each platform's section: give the section";
        }
    }
    // A key chosen at run time (a row found by find_setting_row); nullopt for one kept in each
    // platform's section.
    static std::optional<FixedSettingKey> of(SettingKey k) {
        if (setting_row(k).section.empty()) {
            return std::nullopt;
        }
        return FixedSettingKey(k, Checked{});
    }
    friend constexpr bool operator==(FixedSettingKey, FixedSettingKey) = default;
    SettingKey key;

private:
    struct Checked {};
    constexpr FixedSettingKey(SettingKey k, Checked) : key(k) {}
};

// A key kept in each platform's own section.
struct PlatformSettingKey {
    // NOLINTNEXTLINE(google-explicit-constructor): callers name the SettingKey itself.
    consteval PlatformSettingKey(SettingKey k) : key(k) {
        if (!setting_row(k).section.empty()) {
            throw "this key has a section of its own: give no section";
        }
    }
    SettingKey key;
};

// The section a key is kept in (empty for one kept in each platform's section), and the key's name.
const std::string& setting_section(SettingKey key);
const std::string& setting_name(SettingKey key);
std::string_view setting_default(SettingKey key);

// A missing key reads as its default. platform_section: the platform's settings section.
std::string read_setting(FixedSettingKey key);
std::string read_setting(PlatformSettingKey key, std::string_view platform_section);
// False when the file could not be written.
bool write_setting(FixedSettingKey key, std::string_view value);
bool write_setting(PlatformSettingKey key, std::string_view platform_section, std::string_view value);
// A secret stored protected that cannot be decrypted.
bool setting_unreadable(FixedSettingKey key);

// The row of section/name (UTF-8, ASCII letter case ignored); nullptr for a pair of no row. A key
// kept in each platform's section is found under any section but the fixed ones.
const SettingRow* find_setting_row(std::string_view section, std::string_view name);

}  // namespace qm
