#include "base/os_error.h"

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

}  // namespace qm
