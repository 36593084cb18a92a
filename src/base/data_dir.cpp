#include "base/data_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "base/os_error.h"

namespace qm {
namespace {

// Global: one process works in one data directory, fixed before anything reads or writes a file.
std::mutex g_dir_mutex;
std::filesystem::path g_dir;  // empty until set_data_dir; data_dir() then gives the default
std::atomic<unsigned> g_generation{0};

// Gives an empty path for an unset, empty or relative variable, so callers need just one test.
std::filesystem::path env_path(const char* name) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the program never changes its environment.
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return {};
    }
    std::filesystem::path path(value);
    // The XDG rules ignore relative values.
    return path.is_absolute() ? path : std::filesystem::path{};
}

}  // namespace

std::filesystem::path default_data_dir() {
    std::filesystem::path base = env_path("XDG_DATA_HOME");
    if (base.empty()) {
        std::filesystem::path home = env_path("HOME");
        // Without a usable HOME the default is "./quenmarkv", relative to the working directory.
        base = home.empty() ? std::filesystem::path(".") : home / ".local" / "share";
    }
    return base / "quenmarkv";
}

bool make_private_directories(const std::filesystem::path& dir, std::error_code& error) {
    error.clear();
    // The missing directories, up to the first one that is there, made from the top down.
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path at = dir.lexically_normal(); !at.empty(); at = at.parent_path()) {
        std::error_code ignored;
        if (std::filesystem::exists(std::filesystem::symlink_status(at, ignored)) || at == at.parent_path()) {
            break;
        }
        missing.push_back(at);
    }
    std::reverse(missing.begin(), missing.end());
    for (const std::filesystem::path& at : missing) {
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
            error = std::error_code(errno, std::generic_category());
            return false;
        }
    }
    if (!std::filesystem::is_directory(dir, error)) {
        if (!error) {
            error = std::make_error_code(std::errc::not_a_directory);
        }
        return false;
    }
    return true;
}

bool set_data_dir(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(dir, error);
    if (error || !make_private_directories(absolute, error)) {
        return false;
    }
    std::lock_guard lock(g_dir_mutex);
    g_dir = absolute.lexically_normal();
    g_generation.fetch_add(1, std::memory_order_release);
    return true;
}

unsigned data_dir_generation() { return g_generation.load(std::memory_order_acquire); }

std::filesystem::path data_dir() {
    {
        std::lock_guard lock(g_dir_mutex);
        if (!g_dir.empty()) {
            return g_dir;
        }
    }
    return default_data_dir();
}

std::string data_dir_problem(const std::filesystem::path& dir, bool writable) {
    // The nearest part of the path that exists: dir itself, or the directory it would be made in.
    std::filesystem::path at = dir.empty() ? std::filesystem::path(".") : dir;
    struct stat st {};
    while (::stat(at.c_str(), &st) != 0) {
        const int error = errno;
        if (error != ENOENT) {
            return os_error_text(error);
        }
        std::filesystem::path parent = at.parent_path();
        if (parent.empty() || parent == at) {
            parent = at.is_absolute() ? at.root_path() : std::filesystem::path(".");
            if (parent == at) {
                return os_error_text(ENOENT);
            }
        }
        at = std::move(parent);
    }
    if (!S_ISDIR(st.st_mode)) {
        return os_error_text(ENOTDIR);
    }
    const bool missing = at != dir;
    if ((missing || writable) && ::access(at.c_str(), W_OK | X_OK) != 0) {
        return os_error_text(errno);
    }
    return {};
}

std::string data_dir_refusal_text(const std::filesystem::path& dir, bool writable, int error_number) {
    std::string why = data_dir_problem(dir, writable);
    if (why.empty()) {
        why = os_error_text(error_number != 0 ? error_number : EIO);
    }
    return "cannot use the data directory " + dir.string() + ": " + why;
}

// utf8_name must be relative, because an absolute right-hand side of / replaces the directory.
std::filesystem::path data_file(const std::string& utf8_name) { return data_dir() / utf8_name; }

std::optional<OversizedFile> oversized_data_file() {
    for (const auto& [name, cap] :
         {std::pair{kPriceTableFileName, kPriceTableFileCap}, std::pair{kSettingsFileName, kSettingsFileCap}}) {
        const std::filesystem::path path = data_file(name);
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        // A file of exactly cap bytes passes. A size that cannot be read is skipped.
        if (!error && size > cap) {
            return OversizedFile{path, size, cap};
        }
    }
    return std::nullopt;
}

std::string oversized_file_text(const OversizedFile& file) {
    return file.path.string() + " is " + std::to_string(file.size) + " bytes, more than the " +
           std::to_string(file.cap) + " bytes (" + std::to_string(file.cap / (std::uintmax_t{1024} * 1024)) +
           " MiB) it may hold";
}

}  // namespace qm
