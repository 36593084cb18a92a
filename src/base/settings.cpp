#include "base/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "base/atomic_file.h"
#include "base/data_dir.h"
#include "base/os_error.h"
#include "base/profile_file.h"
#include "base/secrets.h"
#include "base/settings_by_name.h"
#include "net/encoding.h"

namespace qm {
namespace {

// What the cached copy was parsed from; a change of any field means the file was replaced or edited.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const FileIdentity& other) const {
        return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

FileIdentity identity_of(const struct stat& info) {
    return FileIdentity{true, info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

// The parsed file, shared by every thread. Settings are read several times per survey by every
// collector, so the file is parsed again only when it changed on disk; our own writes update it.
struct SettingsCache {
    // Shared by readers: a read that finds the file as it was parsed holds it shared, so collectors
    // reading settings for every survey at the same time do not wait for one another.
    std::shared_mutex mutex;
    std::mutex reported_mutex;
    std::string path;
    bool valid = false;
    FileIdentity identity;
    ProfileFile file;
    // The file on disk is over its cap: file is the last copy read whole (empty when none was), and
    // nothing is written over a file that was never read.
    bool oversized = false;
    std::set<std::string> reported;  // secrets already reported as unreadable
};

SettingsCache& cache() {
    static SettingsCache instance;
    return instance;
}

// Reads at most limit bytes; false on a read error or when the file holds more than that.
bool read_whole(int fd, std::string& out, std::size_t limit = kSettingsFileCap) {
    char buffer[8192];
    for (;;) {
        if (out.size() > limit) {
            return false;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// The file's path, built again only when the data directory changes: settings are read several
// times per survey, and each read examines the file afresh.
const std::string& settings_path() {
    thread_local unsigned generation = 0;
    thread_local std::string path;
    const unsigned now = data_dir_generation();
    if (now == 0 || now != generation || path.empty()) {
        path = data_file(kSettingsFileName).string();
        generation = now;
    }
    return path;
}

// Brings the cached copy up to date with the file; the cache's mutex is held.
void refresh_locked(SettingsCache& c) {
    const std::string& path = settings_path();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // A missing file reads as empty; one that cannot be examined keeps the last copy we had.
        if (errno == ENOENT || c.path != path) {
            c.path = path;
            c.valid = true;
            c.identity = FileIdentity{};
            c.file = ProfileFile{};
            c.oversized = false;
        }
        return;
    }
    if (c.valid && c.path == path && c.identity == identity_of(info)) {
        return;
    }
    // A file grown over its cap is never read: the last copy read stays in use until the file is
    // back under it (that identity is kept, so it is not examined again for every setting).
    const auto keep_last_copy = [&c, &path](const struct stat& seen) {
        if (c.path != path) {
            c.file = ProfileFile{};
        }
        c.path = path;
        c.valid = true;
        c.identity = identity_of(seen);
        c.oversized = true;
    };
    if (static_cast<std::uintmax_t>(info.st_size) > kSettingsFileCap) {
        keep_last_copy(info);
        return;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    std::string bytes;
    struct stat opened {};
    const bool examined = ::fstat(fd, &opened) == 0;
    const bool ok = examined && read_whole(fd, bytes);
    ::close(fd);
    if (examined && bytes.size() > kSettingsFileCap) {
        keep_last_copy(opened);  // it grew while it was read
        return;
    }
    if (!ok) {
        return;
    }
    c.path = path;
    c.valid = true;
    c.identity = identity_of(opened);
    c.file = ProfileFile::parse(bytes);
    c.oversized = false;
}

// The reading thread's scopes (SettingsReadScope): how deep, and whether the file was looked at in
// the outermost one.
thread_local int t_scope_depth = 0;
thread_local bool t_looked_in_scope = false;

// Line breaks in a value would split its line and make the rest read as other keys.
std::string single_line(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c != '\r' && c != '\n') {
            out += c;
        }
    }
    return out;
}

// Secrets an earlier version wrote in clear are sealed by the next write of the file, whichever key
// that write is for, so no write leaves a plain copy behind.
void protect_plain_secrets(ProfileFile& file) {
    bool unsealed = false;
    file.rewrite_values([&unsealed](std::string_view section, std::string_view key,
                                    std::string_view value) -> std::optional<std::string> {
        if (value.empty() || is_protected_value(value) ||
            !is_secret_setting(ansi_file_to_utf8(section), ansi_file_to_utf8(key))) {
            return std::nullopt;
        }
        std::optional<std::string> sealed = protect_secret(section, key, value);
        unsealed = unsealed || !sealed;
        return sealed;
    });
    if (unsealed) {
        // The value stays as the file already had it; the write itself goes on.
        std::fprintf(stderr, "quenmarkv: plain secret values in %s stay in clear: the key file cannot be used\n",
                     kSettingsFileName);
    }
}

}  // namespace

// The file speaks GBK: names and values are converted here, and nowhere else. A secret's
// plain text is GBK too, so that files written by earlier versions keep reading.
std::optional<std::string> read_setting_if_present(std::string_view section_utf8, std::string_view key_utf8) {
    const std::string section = utf8_to_ansi(section_utf8);
    const std::string key = utf8_to_ansi(key_utf8);
    SettingsCache& c = cache();
    std::optional<std::string> value;
    const std::string& path = settings_path();
    bool read = false;
    if (t_looked_in_scope) {
        // Looked at earlier in this scope: the cached copy is that one, or newer.
        std::shared_lock shared(c.mutex);
        if (c.valid && c.path == path) {
            value = c.file.get(section, key);
            read = true;
        }
    }
    if (!read) {
        // The file's identity is checked outside any lock; only a changed (or first) file needs the
        // exclusive lock to be parsed again.
        t_looked_in_scope = t_scope_depth > 0;
        struct stat info {};
        const bool exists = ::stat(path.c_str(), &info) == 0;
        std::shared_lock shared(c.mutex);
        if (c.valid && c.path == path && (exists ? c.identity == identity_of(info) : !c.identity.exists)) {
            value = c.file.get(section, key);
        } else {
            shared.unlock();
            std::unique_lock lock(c.mutex);
            refresh_locked(c);
            value = c.file.get(section, key);
        }
    }
    if (!value) {
        return std::nullopt;
    }
    // A plain value of a secret key (from an earlier version) reads as it is.
    if (!is_protected_value(*value) || !is_secret_setting(section_utf8, key_utf8)) {
        return ansi_file_to_utf8(*value);
    }
    std::optional<std::string> plain = unprotect_secret(section, key, *value);
    if (plain) {
        std::string text = ansi_file_to_utf8(*plain);
        std::fill(plain->begin(), plain->end(), '\0');
        return text;
    }
    // In pieces: GCC 12 at -O3 falsely reports -Wrestrict on a literal + a temporary string.
    std::string name = "[";
    name += section_utf8;
    name += "] ";
    name += key_utf8;
    std::lock_guard reported(c.reported_mutex);
    if (c.reported.insert(fold_profile_name(section) + '\n' + fold_profile_name(key)).second) {
        std::fprintf(stderr,
                     "quenmarkv: the protected value %s cannot be decrypted with this user's key; it reads as empty\n",
                     name.c_str());
    }
    return std::string();
}

std::string read_setting(std::string_view section, std::string_view key) {
    return read_setting_if_present(section, key).value_or(std::string());
}

SettingsReadScope::SettingsReadScope() { ++t_scope_depth; }

SettingsReadScope::~SettingsReadScope() {
    if (--t_scope_depth == 0) {
        t_looked_in_scope = false;
    }
}

namespace {
std::atomic<bool> g_writes_suppressed{false};
}  // namespace

void suppress_setting_writes(bool suppressed) { g_writes_suppressed = suppressed; }

bool setting_unreadable(std::string_view section_utf8, std::string_view key_utf8) {
    const std::string section = utf8_to_ansi(section_utf8);
    const std::string key = utf8_to_ansi(key_utf8);
    SettingsCache& c = cache();
    std::unique_lock lock(c.mutex);
    refresh_locked(c);
    const std::optional<std::string> value = c.file.get(section, key);
    return value && is_protected_value(*value) && is_secret_setting(section_utf8, key_utf8) &&
           !unprotect_secret(section, key, *value).has_value();
}

std::string settings_file_problem() {
    const std::string path = data_file(kSettingsFileName).string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return error == ENOENT ? std::string() : "cannot open " + path + ": " + os_error_text(error);
    }
    std::string bytes;
    const bool ok = read_whole(fd, bytes);
    const int read_error = errno;
    ::close(fd);
    if (bytes.size() > kSettingsFileCap) {
        return path + " is larger than the " + std::to_string(kSettingsFileCap) + " bytes a settings file may hold";
    }
    if (!ok) {
        return "cannot read " + path + ": " + os_error_text(read_error);
    }
    if (bytes.empty()) {
        return {};
    }
    bool has_section = false;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find('\n', at);
        end = end == std::string::npos ? bytes.size() : end;
        const std::string_view line(bytes.data() + at, end - at);
        const std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos && line[first] == '[' && line.find(']', first) != std::string_view::npos) {
            has_section = true;
            break;
        }
        at = end + 1;
    }
    if (bytes.find('\0') != std::string::npos || !has_section) {
        return path + " is not a settings file (no section can be read from it)";
    }
    return {};
}

bool write_setting(std::string_view section_utf8, std::string_view key_utf8, std::string_view value) {
    if (g_writes_suppressed) {
        return true;
    }
    const std::string section = utf8_to_ansi(section_utf8);
    const std::string key = utf8_to_ansi(key_utf8);
    std::string stored = utf8_to_ansi(single_line(value));
    if (is_secret_setting(section_utf8, key_utf8)) {
        // Never written in clear: without the key file the write fails and the file stays as it was.
        std::optional<std::string> sealed = protect_secret(section, key, stored);
        std::fill(stored.begin(), stored.end(), '\0');
        if (!sealed) {
            return false;
        }
        stored = std::move(*sealed);
    }
    SettingsCache& c = cache();
    std::unique_lock lock(c.mutex);
    refresh_locked(c);
    const std::string path = data_file(kSettingsFileName).string();
    if (c.oversized) {
        std::fprintf(stderr,
                     "quenmarkv: %s is larger than the %ju bytes a settings file may hold; nothing is written to it\n",
                     path.c_str(), kSettingsFileCap);
        return false;
    }
    ProfileFile updated = c.file;
    updated.set(section, key, stored);
    protect_plain_secrets(updated);
    std::string error;
    if (!write_file_atomically(path, updated.bytes(), 0600, &error)) {
        std::fprintf(stderr, "quenmarkv: %s\n", error.c_str());
        return false;
    }
    struct stat info {};
    c.path = path;
    c.file = std::move(updated);
    c.valid = ::stat(path.c_str(), &info) == 0;
    c.identity = c.valid ? identity_of(info) : FileIdentity{};
    return true;
}

bool ensure_settings_file() {
    const std::string path = data_file(kSettingsFileName).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return ::close(fd) == 0;
    }
    return errno == EEXIST;
}

}  // namespace qm
