#pragma once
// The operator's settings file (配置.ini in the data directory) with Windows profile semantics:
// section and key names compared without regard to ASCII case, GBK text, CR LF, every other line
// kept as it was. Secret keys are stored protected and read back decrypted. Safe from any thread.
// Section, key and value are GBK texts.
//
// These take the section and key as texts: the low-level form, for the keys a platform's page
// declares by its own section and key. Every other caller names its key (base/setting_keys.h).
#include <optional>
#include <string>
#include <string_view>

#include "base/setting_keys.h"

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
// Why 配置.ini cannot be read as a settings file: it cannot be opened or read, or it holds bytes that
// are no profile file (NUL bytes, no section at all). Empty when it reads (a missing file reads as
// empty). UTF-8.
std::string settings_file_problem();
// A dry run: from now on write_setting changes nothing on disk (and says it succeeded).
void suppress_setting_writes(bool suppressed);

}  // namespace qm

namespace qm {
// Creates an empty 配置.ini (mode 0600) in the data directory when it does not exist.
bool ensure_settings_file();
}  // namespace qm
