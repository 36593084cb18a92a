#include "base/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace qm {
namespace {

// The text is strerror's, for numbers the system knows and for one it does not (the GNU
// strerror_r hands back a static text for the first and writes the second into the buffer).
TEST(OsErrorText, IsStrerrorsText) {
    for (const int number : {ENOENT, EACCES, EWOULDBLOCK, EADDRINUSE, 0, 99999}) {
        const std::string expected = std::strerror(number);
        EXPECT_EQ(os_error_text(number), expected) << number;
    }
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory");
}

}  // namespace
}  // namespace qm
