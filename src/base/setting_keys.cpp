/*
 * Maps each SettingKey to its section, name and default, and passes reads and writes on to the
 * functions that take section and name as text. The tables come from kSettingRows and are built
 * once, with folded copies of the names. The lookups by text at the end go the other way, from a
 * section and name to a row or its secrecy.
 */
#include "base/setting_keys.h"

#include <array>
#include <optional>
#include <utility>

#include "base/settings_by_name.h"
#include "net/text_helpers.h"

namespace qm {
namespace {

// A row with its names folded as the file compares them (ASCII letters only).
struct ResolvedRow {
    std::string section;
    std::string name;
    std::string folded_section;
    std::string folded_name;
};

// Built on first use; initialization of a local static is thread-safe, and the references handed
// out by setting_section and setting_name stay valid afterwards.
const std::array<ResolvedRow, kSettingKeyCount>& resolved_rows() {
    static const std::array<ResolvedRow, kSettingKeyCount> rows = [] {
        std::array<ResolvedRow, kSettingKeyCount> out;
        for (std::size_t i = 0; i < kSettingKeyCount; ++i) {
            ResolvedRow& row = out[i];
            row.section = kSettingRows[i].section;
            row.name = kSettingRows[i].name;
            row.folded_section = lower_ascii(row.section);
            row.folded_name = lower_ascii(row.name);
        }
        return out;
    }();
    return rows;
}

// The plain index works because the rows stand in the enum's order, which a static_assert in the
// header enforces.
const ResolvedRow& resolved(SettingKey key) { return resolved_rows()[static_cast<std::size_t>(key)]; }

// A key the file does not hold reads as its default; one saved empty stays empty.
std::string read_or_default(SettingKey key, std::string_view section) {
    // With an empty default, a missing key and one saved empty need not be told apart, so the
    // simpler read will do.
    if (setting_default(key).empty()) {
        return read_setting(section, setting_name(key));
    }
    std::optional<std::string> value = read_setting_if_present(section, setting_name(key));
    return value ? std::move(*value) : std::string(setting_default(key));
}

}  // namespace

const std::string& setting_section(SettingKey key) { return resolved(key).section; }
const std::string& setting_name(SettingKey key) { return resolved(key).name; }
std::string_view setting_default(SettingKey key) { return setting_row(key).default_value; }

std::string read_setting(FixedSettingKey key) { return read_or_default(key.key, setting_section(key.key)); }

std::string read_setting(PlatformSettingKey key, std::string_view platform_section) {
    return read_or_default(key.key, platform_section);
}

// The two strings select the overload by section and name, so this does not call itself.
bool write_setting(FixedSettingKey key, std::string_view value) {
    return write_setting(setting_section(key.key), setting_name(key.key), value);
}

bool write_setting(PlatformSettingKey key, std::string_view platform_section, std::string_view value) {
    return write_setting(platform_section, setting_name(key.key), value);
}

bool setting_unreadable(FixedSettingKey key) {
    return setting_unreadable(setting_section(key.key), setting_name(key.key));
}

// An exact section match wins at once; a platform row is only remembered until the loop ends. So
// "MEEDUO" with "账号" passes the other 账号 rows and finds meeduo_account, while "meeduo" with "分类"
// falls back to the category row.
const SettingRow* find_setting_row(std::string_view section, std::string_view name) {
    const std::string folded_section = lower_ascii(section);
    const std::string folded_name = lower_ascii(name);
    const SettingRow* platform_row = nullptr;
    for (std::size_t i = 0; i < kSettingKeyCount; ++i) {
        const ResolvedRow& row = resolved_rows()[i];
        if (row.folded_name != folded_name) {
            continue;
        }
        if (row.folded_section == folded_section) {
            return &kSettingRows[i];
        }
        if (row.section.empty()) {
            platform_row = &kSettingRows[i];
        }
    }
    return platform_row;
}

// Several rows may share a name, so a section mismatch moves on to the next row instead of
// answering false.
bool is_secret_setting(std::string_view section, std::string_view key) {
    const std::string folded_key = lower_ascii(key);
    std::string folded_section;
    for (std::size_t i = 0; i < kSettingKeyCount; ++i) {
        const Secret secret = kSettingRows[i].secret;
        const ResolvedRow& row = resolved_rows()[i];
        if (secret == Secret::no || row.folded_name != folded_key) {
            continue;
        }
        // The section does not matter here: 密码 is secret even under a section that has no row.
        if (secret == Secret::any_section) {
            return true;
        }
        // The section is folded only once a row with a matching name needs it.
        if (folded_section.empty()) {
            folded_section = lower_ascii(section);
        }
        if (row.folded_section == folded_section) {
            return true;
        }
    }
    return false;
}

}  // namespace qm
