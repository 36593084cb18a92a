#pragma once
// Every platform's base address (scheme, host, optional port), from section 平台地址 of 配置.ini
// with a built-in default. Tests and the demo point them at loopback.
#include <optional>
#include <string>
#include <string_view>

#include "base/setting_keys.h"

namespace qm {

// key: a platform's runner name ("ttdiaocha"), or a further address of one ("ttdiaocha_partner").
// Returned without a trailing "/".
std::string platform_address(std::string_view key);
std::string default_platform_address(std::string_view key);
// The settings key that keeps the address of that name; nullopt for a name of no address.
std::optional<FixedSettingKey> platform_address_key(std::string_view key);
// The host (and port) of an address, for links derived from a base: "http://h:81/x" -> "h:81".
std::string address_host(std::string_view address);

}  // namespace qm
