/*
 * Builds a survey's title from the section's prefix, its name and its pid, as the section's naming
 * mode selects.
 */
#include "publish/naming.h"

#include "base/settings.h"
#include "publish/pricing.h"

namespace qm {

std::string build_task_title(std::string_view section, std::string_view pid, std::string_view name) {
    const std::string prefix = read_setting(SettingKey::name_prefix, section);
    // The cast drops decimals, so "2.7" selects 2; text not starting with a number gives 0, prefix
    // and pid.
    const auto mode = static_cast<long long>(text_to_number(read_setting(SettingKey::name_form, section)));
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
