#pragma once
// The program as a subprocess, for tests that must see what a user of the command line sees:
// started with arguments (and optional extra environment and standard input), waited for with a
// bound, signalled, its stdout and stderr read back.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qm::test {

// The built program: <build>/src/app/quenmarkv, found from the test binary's place.
std::filesystem::path quenmarkv_path();

class ProgramRun {
public:
    // Starts quenmarkv with args; output goes to files in dir. env: NAME=VALUE pairs on top of this
    // process's environment (each replacing a variable of that name).
    // stdin_text: written to its standard input, which is then closed (an empty text closes it at
    // once; use a pipe_stdin run to write later).
    // run_as_user: a user id the child drops to before it starts the program (needs root), so
    // file modes bind as they do for an operator.
    // program: the executable to start, quenmarkv_path() when empty (a copy of it where the user
    // run as can reach it, when the build tree is not open to that user).
    ProgramRun(const std::filesystem::path& dir, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env = {}, const std::string& stdin_text = {},
               bool keep_stdin_open = false, int run_as_user = -1, const std::filesystem::path& program = {});
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int signo) const;
    // Writes to its standard input (when kept open) and then closes it.
    void write_stdin_and_close(const std::string& text);
    // True once it ended within bound (then exit_code() and signalled() tell how).
    bool wait(std::chrono::milliseconds bound);
    int exit_code() const { return exit_code_; }
    bool killed_by_signal() const { return signal_ != 0; }

    std::string out() const;
    std::string err() const;
    // Waits until what it printed on stderr satisfies holds, at most bound or until it ends; true
    // when it does (checked once more after an end).
    bool wait_for_err(const std::function<bool(const std::string& err)>& holds, std::chrono::milliseconds bound);

private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    bool ended_ = false;
    int exit_code_ = -1;
    int signal_ = 0;
    std::filesystem::path out_;
    std::filesystem::path err_;
};

// The lines of a program's output, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace qm::test
