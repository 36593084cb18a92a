#include "publish/naming.h"

#include "base/settings.h"
#include "net/encoding.h"
#include "publish/pricing.h"

namespace qm {
using namespace qm::literals;

std::string build_task_title(std::string_view section, std::string_view pid, std::string_view name) {
    static const std::string kPrefixKey = "名称设定1"_gbk;
    static const std::string kModeKey = "名称设定2"_gbk;
    const std::string prefix = read_setting(section, kPrefixKey);
    const auto mode = static_cast<long long>(text_to_number(read_setting(section, kModeKey)));
    switch (mode) {
        case 0:
            return prefix + " " + std::string(pid);
        case 1:
            return prefix + " " + std::string(name);
        case 2:
            return prefix + " " + std::string(name) + " " + std::string(pid);
        default:
            return prefix + std::string(name);
    }
}

}  // namespace qm
