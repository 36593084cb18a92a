#include "base/os_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qm {
namespace {

// The GNU strerror_r returns the text, which need not be in the buffer; the POSIX one fills the
// buffer and returns 0 (or an error number, the buffer then holding what fits).
[[maybe_unused]] const char* strerror_r_text(const char* gnu_result, const char* /*buffer*/) { return gnu_result; }
[[maybe_unused]] const char* strerror_r_text(int /*posix_result*/, const char* buffer) { return buffer; }

}  // namespace

std::string os_error_text(int error_number) {
    char buffer[256] = {};
    return strerror_r_text(::strerror_r(error_number, buffer, sizeof buffer), buffer);
}

std::string read_problem(const std::string& file) {
    // Non-blocking: a FIFO with no writer is no reason to wait here.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return os_error_text(errno);
    }
    char byte = 0;
    const ssize_t n = ::read(fd, &byte, 1);
    const int error = errno;
    ::close(fd);
    return n < 0 && error != EAGAIN ? os_error_text(error) : std::string();
}

}  // namespace qm
