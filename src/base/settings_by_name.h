#pragma once
// 配置.ini by section and key texts (UTF-8): the low-level form under the settings table
// (base/setting_keys.h), which every caller in the program names its keys through. Only the table
// itself and tests that write the file as a person would use these.
#include <optional>
#include <string>
#include <string_view>

#include "base/settings.h"

namespace qm {

std::string read_setting(std::string_view section, std::string_view key);
// nullopt when the file holds no such key.
std::optional<std::string> read_setting_if_present(std::string_view section, std::string_view key);
// Creates the file, section and key as needed. False when the file could not be written.
bool write_setting(std::string_view section, std::string_view key, std::string_view value);

// Whether section/key holds a secret that is written protected: a row of the settings table marked
// secret (a key named 密码 in any section).
bool is_secret_setting(std::string_view section, std::string_view key);

// A secret stored protected that cannot be decrypted (the key file refused, missing or damaged,
// or another user's key): read_setting gives "" for it.
bool setting_unreadable(std::string_view section, std::string_view key);

}  // namespace qm
