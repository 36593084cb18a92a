#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>

#include "base/os_error.h"

namespace qm {
namespace {

// Reads errno, so it must run before another call changes it; that is why callers save and restore
// errno around their cleanup.
bool fail(std::string* error, const std::string& what) {
    if (error != nullptr) {
        *error = what + ": " + os_error_text(errno);
    }
    return false;
}

// The links a chain may hold before it counts as a loop, as the kernel's own bound.
constexpr int kMaxLinks = 40;

// Where a write of file lands: file itself, or, when it is a symbolic link, the file at the end of
// its chain of links (a relative target read from the link's own directory), so that the operator's
// link stays and what it points to gets the new bytes. A link to no file yet names the file to make.
// nullopt, errno set, for a chain that loops or a link that cannot be read.
std::optional<std::filesystem::path> write_target(const std::filesystem::path& file) {
    std::filesystem::path path = file;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) {
                return path;
            }
            return std::nullopt;
        }
        if (!S_ISLNK(info.st_mode)) {
            return path;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(n) == target.size()) {
            errno = ENAMETOOLONG;
            return std::nullopt;
        }
        target.resize(static_cast<std::size_t>(n));
        const std::filesystem::path next(target);
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    errno = ELOOP;
    return std::nullopt;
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
        // Zero with bytes still to go counts as failure, since retrying could loop forever.
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_file_atomically(const std::filesystem::path& link_or_file, std::string_view bytes, mode_t mode,
                           std::string* error) {
    const std::optional<std::filesystem::path> target = write_target(link_or_file);
    if (!target) {
        return fail(error, "cannot follow the link " + link_or_file.string());
    }
    const std::filesystem::path& file = *target;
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
