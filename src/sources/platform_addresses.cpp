#include "sources/platform_addresses.h"

#include <utility>

#include "base/setting_keys.h"
#include "net/text_helpers.h"

namespace qm {

namespace {

std::string strip_trailing_slash(std::string address) {
    while (!address.empty() && address.back() == '/') {
        address.pop_back();
    }
    return address;
}

// The addresses are the rows of section 平台地址, each with its built-in default.
const SettingRow* address_row(std::string_view key) {
    const SettingRow* row = find_setting_row("平台地址", key);
    return row != nullptr && row->section == "平台地址" ? row : nullptr;
}

}  // namespace

std::string default_platform_address(std::string_view key) {
    const SettingRow* row = address_row(key);
    return row == nullptr ? std::string() : std::string(row->default_value);
}

std::optional<FixedSettingKey> platform_address_key(std::string_view key) {
    const SettingRow* row = address_row(key);
    return row == nullptr ? std::nullopt : FixedSettingKey::of(row->key);
}

std::string platform_address(std::string_view key) {
    const SettingRow* row = address_row(key);
    if (row == nullptr) {
        return {};
    }
    // A blank address reads as the default, as a missing one does.
    std::string configured = trim_blanks(read_setting(*FixedSettingKey::of(row->key)));
    return strip_trailing_slash(configured.empty() ? std::string(row->default_value) : std::move(configured));
}

std::string address_host(std::string_view address) { return url_host(address, true); }

}  // namespace qm
