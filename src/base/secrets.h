#pragma once
// Protection of the secret values in 配置.ini: AES-256-GCM with a 32-byte per-user key kept in
// $XDG_CONFIG_HOME/quenmarkv/settings.key (~/.config/quenmarkv/ by default; directory 0700, file
// 0600). A protected value is "enc:v1:" + base64(nonce | ciphertext | tag); the section and key
// names (ASCII-folded) are the associated data, so a value moved to another key does not decrypt.
// Section, key and plain values are the GBK texts of 配置.ini (base/settings.cpp converts).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

inline constexpr std::string_view kProtectedValueMarker = "enc:v1:";

bool is_protected_value(std::string_view stored);
// nullopt when the key file cannot be had (it is then never written in clear).
std::optional<std::string> protect_secret(std::string_view section, std::string_view key, std::string_view plain);
// nullopt when the value does not decrypt (another user's key, a damaged value, no key file).
std::optional<std::string> unprotect_secret(std::string_view section, std::string_view key, std::string_view stored);

// Where the key file is looked for; it follows XDG_CONFIG_HOME at every call, unless a key
// directory of the run's own was set.
std::filesystem::path secret_key_file();
// The key file is kept in dir (made 0700 when it does not exist) for the rest of the process's
// life, in place of the per-user one: a run that must leave nothing outside its data directory.
// An empty dir goes back to the per-user place.
void set_secret_key_dir(const std::filesystem::path& dir);

}  // namespace qm
