#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"

namespace qm {
namespace {

bool fail(std::string* error, const std::string& what) {
    if (error != nullptr) {
        *error = what + ": " + os_error_text(errno);
    }
    return false;
}

}  // namespace

bool write_all(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_file_atomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode, std::string* error) {
    const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    // In pieces: GCC 12 at -O3 falsely reports -Wrestrict on a literal + a temporary string.
    std::string temp_name = ".";
    temp_name += file.filename().string();
    temp_name += ".new-XXXXXX";
    std::string temp = (dir / temp_name).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return fail(error, "cannot create a temporary file beside " + file.string());
    }
    const auto abandon = [&](const std::string& what) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = saved;
        return fail(error, what);
    };
    if (::fchmod(fd, mode) != 0) {
        return abandon("cannot set the mode of " + temp);
    }
    if (!write_all(fd, bytes.data(), bytes.size())) {
        return abandon("cannot write " + temp);
    }
    if (::fsync(fd) != 0) {
        return abandon("cannot flush " + temp);
    }
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return fail(error, "cannot close " + temp);
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return fail(error, "cannot replace " + file.string());
    }
    // The rename itself reaches the disk with the directory's own flush.
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return true;
}

}  // namespace qm
