#include "publish/naming.h"

#include "publish/pricing.h"

namespace qm {

std::string build_task_title(const SurveySettings& settings, std::string_view pid, std::string_view name) {
    const std::string& prefix = settings.name_prefix;
    const auto mode = static_cast<long long>(text_to_number(settings.name_form));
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
