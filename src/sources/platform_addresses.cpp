#include "sources/platform_addresses.h"

#include <array>
#include <utility>

#include "base/settings.h"
#include "net/encoding.h"
#include "net/text_helpers.h"

namespace qm {
using namespace qm::literals;

namespace {
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kDefaults{{
    {"chinesean", "https://www.chinesean.com"},
    {"jisiba", "https://api.jisiba.com"},
    {"liujinbao", "http://api.liujinbao.com"},
    {"wenjuanji", "http://api.wenjuanji.com"},
    {"paneland", "http://api.paneland.com"},
    {"ttdiaocha", "http://www.ttdiaocha.com"},
    {"ttdiaocha_partner", "http://partner.ttdiaocha.com"},
    {"tctask", "https://api.tctask.com"},
    {"marketcube", "https://api.marketcube.io"},
    {"dianwenjuan", "http://www.dianwenjuan.com"},
    {"meeduo", "http://www.meeduo.com"},
}};

std::string strip_trailing_slash(std::string address) {
    while (!address.empty() && address.back() == '/') {
        address.pop_back();
    }
    return address;
}
}  // namespace

std::string default_platform_address(std::string_view key) {
    for (const auto& [name, address] : kDefaults) {
        if (name == key) {
            return std::string(address);
        }
    }
    return {};
}

std::string platform_address(std::string_view key) {
    static const std::string kSection = "平台地址"_gbk;
    std::string configured = trim_blanks(read_setting(kSection, key));
    return strip_trailing_slash(configured.empty() ? default_platform_address(key) : std::move(configured));
}

std::string address_host(std::string_view address) { return url_host(address, true); }

}  // namespace qm
