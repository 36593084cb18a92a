#include "base/collector_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <utility>

#include "base/os_error.h"

namespace qm {
namespace {

std::optional<long> parse_pid(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    long pid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end != text.data() + text.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

std::optional<long> pid_in_file(int fd) {
    char buffer[32];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        return std::nullopt;
    }
    return parse_pid(std::string_view(buffer, static_cast<std::size_t>(n)));
}

// The kernel's own list of locks: "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF".
std::optional<long> pid_in_kernel_list(ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string number, kind, mode, access, pid, where;
    while (locks >> number >> kind) {
        if (kind == "->") {
            locks >> kind;  // a waiter's line: "1: -> FLOCK ..."
        }
        if (!(locks >> mode >> access >> pid >> where)) {
            break;
        }
        locks.ignore(256, '\n');
        const std::size_t colon = where.rfind(':');
        if (kind == "FLOCK" && colon != std::string::npos && where.substr(colon + 1) == std::to_string(inode)) {
            return parse_pid(pid);
        }
    }
    return std::nullopt;
}

// Who holds the lock: the pid its holder wrote, read again for a moment in case the holder has just
// taken it and not yet written; else the kernel's list of locks.
std::string holder_pid(int fd) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (const std::optional<long> pid = pid_in_file(fd)) {
            return std::to_string(*pid);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        if (const std::optional<long> pid = pid_in_kernel_list(info.st_ino)) {
            return std::to_string(*pid);
        }
    }
    return "?";
}

int open_lock_file(const std::filesystem::path& file, bool& writable) {
    writable = true;
    // A link in the lock file's place is refused, never followed; a FIFO or a terminal there neither
    // holds the open up nor becomes the process's terminal (lock_file_problem refuses it next).
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | kFlags, 0600);
    if (fd < 0 && errno == EACCES) {
        // A lock file the user made read-only can still be locked through a read-only open.
        writable = false;
        fd = ::open(file.c_str(), O_RDONLY | kFlags);
    }
    return fd;
}

// Why the open file is no lock file of the user's own ("" when it is one). The holder's pid is
// written into it, truncating it first, so it must be a regular file with no other name: a hard
// link planted in its place (to 配置.ini, to the store, to a file of another user) would lose its
// contents.
std::string lock_file_problem(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return "cannot read its status: " + os_error_text(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return "it is not a regular file";
    }
    if (info.st_nlink != 1) {
        return "it has " + std::to_string(info.st_nlink) + " names (a hard link to another file)";
    }
    if (info.st_uid != ::geteuid()) {
        return "it belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    }
    return {};
}

}  // namespace

std::filesystem::path collector_lock_file(const std::filesystem::path& dir, std::string_view platform) {
    return dir / ("quenmarkv-" + std::string(platform) + ".lock");
}

CollectorLockAttempt take_collector_lock(const std::filesystem::path& dir, std::string_view platform) {
    CollectorLockAttempt attempt;
    const std::filesystem::path file = collector_lock_file(dir, platform);
    bool writable = true;
    const int fd = open_lock_file(file, writable);
    if (fd < 0) {
        const int error = errno;
        attempt.refusal = error == ELOOP ? "cannot use " + file.string() + " as a lock file: it is a symbolic link"
                                         : "cannot open " + file.string() + ": " + os_error_text(error);
        return attempt;
    }
    if (const std::string problem = lock_file_problem(fd); !problem.empty()) {
        attempt.refusal = "cannot use " + file.string() + " as a lock file: " + problem;
        ::close(fd);
        return attempt;
    }
    int locked = 0;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        attempt.refusal = error == EWOULDBLOCK ? std::string(platform) + " is already running on " + dir.string() +
                                                     " (pid " + holder_pid(fd) + ")"
                                               : "cannot lock " + file.string() + ": " + os_error_text(error);
        ::close(fd);
        return attempt;
    }
    if (writable) {
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
            // The lock holds all the same; a refused start then reads the holder from the kernel.
            [[maybe_unused]] const int ignored = ::ftruncate(fd, 0);
        }
    }
    attempt.lock = CollectorLock(fd);
    return attempt;
}

CollectorLock::~CollectorLock() { release(); }

CollectorLock::CollectorLock(CollectorLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

CollectorLock& CollectorLock::operator=(CollectorLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void CollectorLock::release() {
    if (fd_ >= 0) {
        ::close(fd_);  // the last descriptor of the open file: the lock goes with it
        fd_ = -1;
    }
}

}  // namespace qm
