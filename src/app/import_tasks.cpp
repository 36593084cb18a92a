#include "app/import_tasks.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX sigset_t and the masks, not C's signal
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "base/audit_log.h"
#include "base/collector_lock.h"
#include "base/data_dir.h"
#include "base/os_error.h"
#include "publish/task_import.h"
#include "publish/task_store.h"
#include "sources/platforms.h"

namespace qm {
namespace {

constexpr const char* kUsage =
    "usage: quenmarkv --import-tasks FILE [--merge] [--encoding gbk|utf-8] [--data-dir DIR]\n";

struct ImportOptions {
    std::string file;
    std::string data_dir;
    bool merge = false;
    std::optional<TableEncoding> encoding;  // as the operator named it
};

std::optional<TableEncoding> encoding_named(const std::string& name) {
    std::string lower;
    for (const char c : name) {
        lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (lower == "gbk") {
        return TableEncoding::Gbk;
    }
    if (lower == "utf-8" || lower == "utf8") {
        return TableEncoding::Utf8;
    }
    return std::nullopt;
}

// False (with a message on stderr) on a usage error.
bool parse_import_options(const std::vector<std::string>& args, ImportOptions& options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto value = [&](const char* name, std::string& out) {
            const std::optional<std::string> given = option_value(args, i, name);
            if (given && given->empty()) {
                std::fprintf(stderr, "%s%s", missing_value_text(name).c_str(), kUsage);
                return std::optional<bool>(false);
            }
            if (given) {
                out = *given;
            }
            return given ? std::optional<bool>(true) : std::nullopt;
        };
        if (const std::optional<bool> file = value("--import-tasks", options.file)) {
            if (!*file) {
                return false;
            }
        } else if (const std::optional<bool> dir = value("--data-dir", options.data_dir)) {
            if (!*dir) {
                return false;
            }
        } else if (arg == "--merge") {
            options.merge = true;
        } else if (std::string name; const std::optional<bool> encoding = value("--encoding", name)) {
            if (!*encoding) {
                return false;
            }
            options.encoding = encoding_named(name);
            if (!options.encoding) {
                std::fprintf(stderr, "quenmarkv: --encoding %s: not gbk or utf-8\n%s", name.c_str(), kUsage);
                return false;
            }
        } else {
            std::fprintf(stderr, "%s%s", unknown_option_text(arg).c_str(), kUsage);
            return false;
        }
    }
    return true;
}

// The typenames the store keeps rows of, in the order of the platforms.
std::vector<std::string_view> store_type_names() {
    std::vector<std::string_view> names;
    for (const PlatformDescriptor* platform : all_platforms()) {
        // Platforms with another kind of publisher are left out, so the table reader is not
        // offered their names and the summary has no line for them.
        if (platform->publisher == PublisherKind::TaskTable) {
            names.push_back(platform->source_key);
        }
    }
    return names;
}

// SIGTERM and SIGINT, blocked while the file is read so that a signalfd takes them: reading a FIFO
// waits for its writer, and either signal ends that wait at once, even one sent just before it.
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set_, &before_);
        fd_ = signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    // A signal that comes later ends the program as it would have without this.
    ~StopSignals() {
        if (fd_ >= 0) {
            close(fd_);
        }
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    int fd() const { return fd_; }
    // The name of the signal taken, "" when none came.
    std::string taken() const {
        signalfd_siginfo info{};
        if (read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
            return {};
        }
        return info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
    }

private:
    sigset_t set_{};
    sigset_t before_{};
    int fd_ = -1;
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The table's bytes from a file, read where they are asked for, up to the length the file had when
// it was opened (or copied): a file that grows meanwhile is not read past the cap.
class FileBytes : public TableBytes {
public:
    FileBytes(int fd, std::uint64_t length) : fd_(fd), length_(length) {}
    ~FileBytes() override { close(fd_); }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    std::optional<std::size_t> read_at(std::uint64_t offset, char* into, std::size_t size) override {
        if (offset >= length_) {
            return 0;
        }
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, length_ - offset));
        for (;;) {
            const ssize_t n = pread(fd_, into, size, static_cast<off_t>(offset));
            if (n >= 0) {
                return static_cast<std::size_t>(n);
            }
            if (errno != EINTR) {
                error_ = errno;
                return std::nullopt;
            }
        }
    }
    int fd() const { return fd_; }
    void set_length(std::uint64_t length) { length_ = length; }
    // The errno of the read that failed.
    int error() const { return error_; }

private:
    int fd_;
    std::uint64_t length_;
    int error_ = 0;
};

std::string cap_text(const std::string& file) {
    return "quenmarkv: " + file + " is longer than " + std::to_string(kImportFileCap) + " bytes (" +
           std::to_string(kImportFileCap / (std::uintmax_t{1024} * 1024)) +
           " MiB), the most --import-tasks reads; nothing imported\n";
}

void say_unreadable(const std::string& file, int error) {
    std::fprintf(stderr, "quenmarkv: cannot read %s: %s; nothing imported\n", file.c_str(),
                 os_error_text(error).c_str());
}

// A file no other process can open, gone when closed: O_TMPFILE where the file system has it, else
// a named one unlinked at once. -1 (errno set) when neither can be made.
int unnamed_temporary_file(const std::filesystem::path& dir) {
    const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return fd;
    }
    std::string name = (dir / "quenmarkv-import-XXXXXX").string();
    const int named = mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) {
        unlink(name.c_str());
    }
    return named;
}

bool write_all(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            errno = n == 0 ? ENOSPC : errno;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A FIFO or a device can be read only once, and the table is read twice (for the encoding, then
// for its rows): its bytes are first copied, a chunk at a time up to kImportFileCap, into an
// unnamed temporary file, which is then read as a regular file is. nullptr (with the reason on
// stderr) when it is longer (refused at the cap, so /dev/zero too), cannot be read or copied, or a
// stop signal came first. Opened without blocking and then polled: opening a FIFO for reading
// otherwise waits for a writer where no signal can be heeded. Until a writer has come, such a FIFO
// polls as not readable (Linux reports its hang-up only once a writer has been and gone), so the
// wait is one poll.
std::unique_ptr<FileBytes> copied_table(const std::string& file, int in) {
    const StopSignals stop;
    std::error_code ignored;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ignored);
    if (dir.empty()) {
        dir = "/tmp";
    }
    const int copy = unnamed_temporary_file(dir);
    if (copy < 0) {
        std::fprintf(stderr, "quenmarkv: cannot copy %s to a temporary file in %s: %s; nothing imported\n",
                     file.c_str(), dir.c_str(), os_error_text(errno).c_str());
        return nullptr;
    }
    auto bytes = std::make_unique<FileBytes>(copy, 0);
    std::vector<char> chunk(kTableChunk);
    std::uintmax_t copied = 0;
    std::array<pollfd, 2> polled = {pollfd{in, POLLIN, 0}, pollfd{stop.fd(), POLLIN, 0}};
    for (;;) {
        if (poll(polled.data(), stop.fd() >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (const std::string signal = stop.fd() >= 0 && polled[1].revents != 0 ? stop.taken() : ""; !signal.empty()) {
            std::fprintf(stderr, "quenmarkv: stopped by %s before %s was read; nothing imported\n", signal.c_str(),
                         file.c_str());
            return nullptr;
        }
        const ssize_t n = read(in, chunk.data(), chunk.size());
        if (n == 0) {
            bytes->set_length(copied);
            return bytes;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;  // a writer is there and has not written yet
            }
            break;
        }
        const auto count = static_cast<std::size_t>(n);
        if (copied + count > kImportFileCap) {
            std::fputs(cap_text(file).c_str(), stderr);
            return nullptr;
        }
        if (!write_all(bytes->fd(), chunk.data(), count)) {
            std::fprintf(stderr, "quenmarkv: cannot copy %s to a temporary file in %s: %s; nothing imported\n",
                         file.c_str(), dir.c_str(), os_error_text(errno).c_str());
            return nullptr;
        }
        copied += count;
    }
    say_unreadable(file, errno);
    return nullptr;
}

// The file, opened to be read as often as needed; nullptr (with the reason on stderr) when it
// cannot be, or is longer than kImportFileCap.
std::unique_ptr<FileBytes> open_table(const std::string& file) {
    FileDescriptor in(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (in.get() < 0 || fstat(in.get(), &status) != 0) {
        say_unreadable(file, errno);
        return nullptr;
    }
    if (S_ISDIR(status.st_mode)) {
        say_unreadable(file, EISDIR);
        return nullptr;
    }
    // A regular file of no length may be one of the kernel's (/proc), whose length says nothing.
    if (!S_ISREG(status.st_mode) || status.st_size == 0) {
        return copied_table(file, in.get());
    }
    if (static_cast<std::uintmax_t>(status.st_size) > kImportFileCap) {
        std::fputs(cap_text(file).c_str(), stderr);
        return nullptr;
    }
    return std::make_unique<FileBytes>(in.release(), static_cast<std::uint64_t>(status.st_size));
}

// What an import wrote, per platform and state, and what it left out.
struct ImportCounts {
    std::map<std::string, std::array<std::size_t, 4>> per_platform;
    std::size_t written = 0;
    std::size_t repeated = 0;  // rows of a pair listed before
    std::size_t kept = 0;      // pairs already stored
};

// What was written, a line per platform with a count per state, then what was left out.
std::string import_summary(const std::string& file, const std::filesystem::path& store_file, TableEncoding encoding,
                           const ImportCounts& counts, const std::vector<std::string_view>& type_names) {
    char line[256];
    std::string out;
    std::snprintf(line, sizeof line, "imported %zu %s from %s (%s) into %s\n", counts.written,
                  counts.written == 1 ? "task" : "tasks", file.c_str(),
                  encoding == TableEncoding::Utf8 ? "UTF-8" : "GBK", store_file.c_str());
    out += line;
    out += "platform     重发  已发  停止  排除\n";
    for (const std::string_view name : type_names) {
        const auto found = counts.per_platform.find(std::string(name));
        if (found == counts.per_platform.end()) {
            continue;
        }
        const auto& n = found->second;
        std::snprintf(line, sizeof line, "%-12s %4zu  %4zu  %4zu  %4zu\n", std::string(name).c_str(), n[0], n[1], n[2],
                      n[3]);
        out += line;
    }
    if (counts.repeated > 0) {
        std::snprintf(line, sizeof line, "left out: %zu %s of a pair listed before (the first row kept)\n",
                      counts.repeated, counts.repeated == 1 ? "row" : "rows");
        out += line;
    }
    if (counts.kept > 0) {
        std::snprintf(line, sizeof line, "left out: %zu %s already stored (the stored row kept)\n", counts.kept,
                      counts.kept == 1 ? "pair" : "pairs");
        out += line;
    }
    return out;
}

void say_table_error(const std::string& file, const TaskTableError& error, const FileBytes& bytes) {
    if (error.unreadable) {
        say_unreadable(file, bytes.error());
        return;
    }
    const std::string where = error.line > 0 ? " line " + std::to_string(error.line) : "";
    std::fprintf(stderr, "quenmarkv: %s%s: %s; nothing imported\n", file.c_str(), where.c_str(), error.reason.c_str());
}

// The whole table read and checked, a row at a time and none held: the encoding it is read in;
// nullopt (with the reason on stderr) when a line of it is wrong or it cannot be read.
std::optional<TableEncoding> checked_encoding(const std::string& file, FileBytes& bytes,
                                              const std::vector<std::string_view>& type_names,
                                              std::optional<TableEncoding> given) {
    TaskRowReader reader(bytes, type_names, given);
    while (reader.next()) {
    }
    if (reader.error()) {
        say_table_error(file, *reader.error(), bytes);
        return std::nullopt;
    }
    return reader.encoding();
}

// The data directory given (made when missing) or the default one, set for the program.
std::optional<std::filesystem::path> use_data_dir(const std::string& given) {
    const std::filesystem::path dir = given.empty() ? default_data_dir() : std::filesystem::path(given);
    if ((!given.empty() && !make_given_data_dir(dir)) || !set_data_dir(dir)) {
        std::fprintf(stderr, "quenmarkv: %s\n", data_dir_refusal_text(dir).c_str());
        return std::nullopt;
    }
    return dir;
}

// Every platform's lock, so no collector of this directory runs while its record changes;
// nullopt (with the refusal on stderr) when one of them is held.
std::optional<std::vector<CollectorLock>> lock_every_collector(const std::filesystem::path& dir) {
    std::vector<CollectorLock> locks;
    // This covers all platforms, including those whose tasks are not in the store. One refusal
    // ends the loop, and the locks already collected are destroyed with the vector.
    for (const PlatformDescriptor* platform : all_platforms()) {
        CollectorLockAttempt attempt = take_collector_lock(dir, platform->platform);
        if (!attempt.lock.held()) {
            std::fprintf(stderr, "quenmarkv: %s; nothing imported\n", attempt.refusal.c_str());
            return std::nullopt;
        }
        locks.push_back(std::move(attempt.lock));
    }
    return locks;
}

// The hint about --merge appears only when that option was absent and the store already had rows.
// Any other refusal, including each one under --merge, prints the store's own error text.
void say_import_refused(const std::filesystem::path& store_file, const ImportedTasks& imported, bool merge) {
    if (!merge && imported.rows_before > 0) {
        std::fprintf(stderr,
                     "quenmarkv: %s already holds %zu %s; --merge imports beside them (a stored pair keeps "
                     "its row); nothing imported\n",
                     store_file.c_str(), imported.rows_before, imported.rows_before == 1 ? "task" : "tasks");
    } else {
        std::fprintf(stderr, "quenmarkv: cannot import into %s: %s; nothing imported\n", store_file.c_str(),
                     imported.error.c_str());
    }
}

// The rows written, read once more from the file: a line in the audit log and a count for each.
ImportCounts audit_imported(const std::filesystem::path& dir, const std::string& file, FileBytes& bytes,
                            const std::vector<std::string_view>& type_names, TableEncoding encoding,
                            const ImportedTasks& imported) {
    ImportCounts counts;
    const bool audited = start_audit_log(dir);
    TaskRowReader reader(bytes, type_names, encoding);
    std::size_t i = 0;
    for (; i < imported.written.size(); ++i) {
        const std::optional<TaskRow> row = reader.next();
        if (!row) {
            break;
        }
        if (imported.repeated[i]) {
            ++counts.repeated;
        } else if (!imported.written[i]) {
            ++counts.kept;
        } else {
            ++counts.written;
            ++counts.per_platform[row->type_name][static_cast<std::size_t>(row->state)];
            if (audited) {
                audit_task_change(row->type_name, row->pid, -1, static_cast<int>(row->state), "imported");
            }
        }
    }
    if (audited) {
        stop_audit_log();
    }
    if (i < imported.written.size()) {
        std::fprintf(stderr,
                     "quenmarkv: %s changed while it was imported: the audit log and the counts below miss some "
                     "of the rows written\n",
                     file.c_str());
    }
    return counts;
}

}  // namespace

int run_import_tasks(const std::vector<std::string>& args) {
    ImportOptions options;
    if (!parse_import_options(args, options)) {
        return 2;
    }
    // The whole table is read and checked before anything is touched: a fault writes nothing. It is
    // read again to be written, and once more to be counted, never held.
    const std::vector<std::string_view> type_names = store_type_names();
    const std::unique_ptr<FileBytes> bytes = open_table(options.file);
    if (!bytes) {
        return 2;
    }
    const std::optional<TableEncoding> encoding = checked_encoding(options.file, *bytes, type_names, options.encoding);
    if (!encoding) {
        return 2;
    }
    const std::optional<std::filesystem::path> dir = use_data_dir(options.data_dir);
    if (!dir) {
        return 2;
    }
    const std::optional<std::vector<CollectorLock>> locks = lock_every_collector(*dir);
    if (!locks) {
        return 2;
    }
    const std::filesystem::path store_file = data_file(kStoreFileName);
    StoreResult<std::unique_ptr<TaskStore>> opened = TaskStore::open(store_file);
    if (!opened) {
        std::fprintf(stderr, "quenmarkv: cannot open %s: %s; nothing imported\n", store_file.c_str(),
                     opened.error().message.c_str());
        return 2;
    }
    const std::unique_ptr<TaskStore> store = *std::move(opened);
    TaskRowReader rows(*bytes, type_names, *encoding);
    const ImportedTasks imported = store->import_tasks(
        [&](TaskRow& row) {
            std::optional<TaskRow> next = rows.next();
            if (next) {
                row = std::move(*next);
                return NextRow::Row;
            }
            return rows.error() ? NextRow::Failed : NextRow::End;
        },
        options.merge ? ImportInto::Merge : ImportInto::EmptyStore);
    if (rows.error()) {
        // The file changed since it was checked.
        say_table_error(options.file, *rows.error(), *bytes);
        return 2;
    }
    if (!imported.ok) {
        say_import_refused(store_file, imported, options.merge);
        return 2;
    }
    const ImportCounts counts = audit_imported(*dir, options.file, *bytes, type_names, *encoding, imported);
    const std::string summary = import_summary(options.file, store_file, *encoding, counts, type_names);
    std::fwrite(summary.data(), 1, summary.size(), stdout);
    return 0;
}

}  // namespace qm
