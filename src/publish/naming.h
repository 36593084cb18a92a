#pragma once
#include <string>
#include <string_view>

#include "publish/survey_settings.h"

namespace qm {
// The title of a survey by the settings' prefix (名称设定1) and naming mode (名称设定2). All texts
// UTF-8.
std::string build_task_title(const SurveySettings& settings, std::string_view pid, std::string_view name);
}  // namespace qm
