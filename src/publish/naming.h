#pragma once
#include <string>
#include <string_view>

namespace qm {
// The title of a survey by the section's prefix (名称设定1) and naming mode (名称设定2),
// both read afresh on every call. All texts UTF-8.
std::string build_task_title(std::string_view section, std::string_view pid, std::string_view name);
}  // namespace qm
