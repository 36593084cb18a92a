/*
 * Starts a program as a child process with its output sent to two files, then watches it from the
 * test. The constructor prepares arguments, environment and file names, forks, and feeds standard
 * input through a pipe. wait() is the one place that reaps the child and sets ended_, which the
 * signalling code checks; the exit code and signal mean something only after it returns true.
 * Output is reread from the files on each request, so it can be looked at while the child still
 * runs.
 */
#include "standins/program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "standins/test_paths.h"

extern char** environ;

namespace qm::test {

std::filesystem::path quenmarkv_path() {
    // The test binaries live in <build>/tests, the program in <build>/src/app.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "app" / "quenmarkv";
}

ProgramRun::ProgramRun(const std::filesystem::path& dir, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env, const std::string& stdin_text,
                       bool keep_stdin_open, int run_as_user, const std::filesystem::path& program_path) {
    // The process id keeps names apart between test processes sharing dir, the counter between
    // runs in one process: the first run of process 4321 writes out-4321-1.txt.
    static int runs = 0;
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++runs);
    out_ = dir / ("out-" + tag + ".txt");
    err_ = dir / ("err-" + tag + ".txt");
    int in[2];
    // Close-on-exec drops the child's own copy of the write end when the program starts; with that
    // copy open, it would never see the end of its input.
    if (::pipe2(in, O_CLOEXEC) != 0) {
        return;
    }
    // This process's environment, with the given variables in place of any of the same name.
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const bool replaced = std::any_of(env.begin(), env.end(), [&](const auto& pair) {
            // The "=" is part of the comparison, so a given PATH replaces PATH=/bin but leaves
            // PATHEXT=x alone.
            return entry.compare(0, pair.first.size() + 1, pair.first + "=") == 0;
        });
        if (!replaced) {
            environment.push_back(entry);
        }
    }
    for (const auto& [name, value] : env) {
        environment.push_back(name + "=" + value);
    }
    const std::string program = (program_path.empty() ? quenmarkv_path() : program_path).string();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    // Made before the fork because building a string may allocate, and the child of a threaded
    // process must not.
    const std::string out_name = out_.string();
    const std::string err_name = err_.string();

    pid_ = ::fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls from here on.
        ::dup2(in[0], 0);
        // Opened before the user changes, so the files are created with this process's rights and
        // the other user needs no write access to dir.
        const int out_fd = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        if (run_as_user >= 0) {
            const gid_t group = static_cast<gid_t>(run_as_user);
            // Groups go first, the user last: once root is given up, the process may no longer
            // change its groups. Exit code 126 tells a failed switch from 127, a failed start.
            if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 ||
                ::setuid(static_cast<uid_t>(run_as_user)) != 0) {
                ::_exit(126);
            }
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    stdin_fd_ = in[1];
    if (!stdin_text.empty()) {
        [[maybe_unused]] const ssize_t n = ::write(stdin_fd_, stdin_text.data(), stdin_text.size());
    }
    if (!keep_stdin_open) {
        ::close(stdin_fd_);
        stdin_fd_ = -1;
    }
}

ProgramRun::~ProgramRun() {
    if (stdin_fd_ >= 0) {
        ::close(stdin_fd_);
    }
    if (pid_ > 0 && !ended_) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(5));
    }
}

void ProgramRun::signal(int signo) const {
    // Once reaped, the process id may belong to another process, so nothing is sent after ended_
    // is set.
    if (pid_ > 0 && !ended_) {
        ::kill(pid_, signo);
    }
}

void ProgramRun::write_stdin_and_close(const std::string& text) {
    if (stdin_fd_ < 0) {
        return;
    }
    [[maybe_unused]] const ssize_t n = ::write(stdin_fd_, text.data(), text.size());
    ::close(stdin_fd_);
    stdin_fd_ = -1;
}

bool ProgramRun::wait(std::chrono::milliseconds bound) {
    if (ended_) {
        return true;
    }
    const auto until = std::chrono::steady_clock::now() + bound;
    while (true) {
        int status = 0;
        // WNOHANG makes this a poll, and it comes before the time check, so even a zero bound
        // notices a child that has already ended.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            ended_ = true;
            // An exit with 3 gives exit code 3 and signal 0; a death by SIGKILL gives -1 and 9.
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            return true;
        }
        if (done < 0 || std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string ProgramRun::out() const { return read_file_bytes(out_); }
std::string ProgramRun::err() const { return read_file_bytes(err_); }

bool ProgramRun::wait_for_err(const std::function<bool(const std::string& err)>& holds,
                              std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!holds(err())) {
        // The short wait is both the pause between reads and the check for an end. The text is
        // then read again, as more may have arrived since the last look.
        if (wait(std::chrono::milliseconds(10)) || std::chrono::steady_clock::now() >= until) {
            return holds(err());
        }
    }
    return true;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Empty lines are kept, and a final line end adds none: "a\n\nb\n" gives "a", "" and "b", and
    // an empty text gives no lines.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace qm::test
