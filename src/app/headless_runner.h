#pragma once
// quenmarkv --headless [--once] [--platforms tctask,jisiba,...] [--data-dir DIR]
#include <string>
#include <vector>

namespace qm {
// args: the command line without the program name. Returns the process exit code.
int run_headless(const std::vector<std::string>& args);
}  // namespace qm
