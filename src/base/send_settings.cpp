/*
 * Turns two stored setting texts into a flag and a bounded number, reading them afresh at each
 * call.
 */
#include "base/send_settings.h"

#include <charconv>
#include <string>

#include "base/settings.h"

namespace qm {

bool pause_brake_on() { return read_setting(SettingKey::pause_brake) == "1"; }

int requests_in_flight() {
    const std::string text = read_setting(SettingKey::requests_in_flight);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so "8x" fails the end test; "17" fails the range.
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxRequestsInFlight) {
        return kDefaultRequestsInFlight;
    }
    return value;
}

}  // namespace qm
