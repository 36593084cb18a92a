#include "base/send_settings.h"

#include <charconv>
#include <string>

#include "base/settings.h"
#include "net/encoding.h"

namespace qm {
using namespace qm::literals;

bool pause_brake_on() { return read_setting("发送设置"_gbk, "暂停保护"_gbk) == "1"; }

int requests_in_flight() {
    const std::string text = read_setting("发送设置"_gbk, "并发"_gbk);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxRequestsInFlight) {
        return kDefaultRequestsInFlight;
    }
    return value;
}

}  // namespace qm
