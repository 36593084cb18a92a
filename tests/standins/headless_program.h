#pragma once
// The program itself, run headless as a subprocess of a test: its exit code and what it printed.
#include <filesystem>
#include <string>

namespace qm::test {

struct HeadlessRun {
    int exit_code = -1;
    std::string out;  // stdout, UTF-8
    std::string err;  // stderr, UTF-8
};

// "quenmarkv --headless <arguments> --data-dir <data_dir>", its output caught in files under
// scratch. The child inherits the environment (XDG_CONFIG_HOME: the key of the secrets).
HeadlessRun run_headless_program(const std::filesystem::path& data_dir, const std::string& arguments,
                                 const std::filesystem::path& scratch);

}  // namespace qm::test
