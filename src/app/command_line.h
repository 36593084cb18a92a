#pragma once
// The program's options as the operator reads them.
#include <string_view>

namespace qm {
// What `quenmarkv --help` prints on stdout: every option, a line each (the README quotes it).
std::string_view command_line_help();
}  // namespace qm
