#pragma once
// The program's options as the operator reads them.
#include <string>
#include <string_view>
#include <vector>

namespace qm {
// What `quenmarkv --help` prints on stdout: every option, a line each (the README quotes it).
std::string_view command_line_help();
// The names of a comma-separated list (--platforms), empty items dropped.
std::vector<std::string> split_names(const std::string& list);
}  // namespace qm
