#include "base/audit_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "base/atomic_file.h"
#include "net/clock.h"
#include "net/encoding.h"
#include "net/text_helpers.h"

namespace qm {

namespace {

// The mutex guards the other fields. open_name is the file name last tried, and fd is -1 while no
// file is open.
struct AuditState {
    std::mutex mutex;
    std::filesystem::path folder;  // empty: off
    std::string open_name;
    int fd = -1;
};

AuditState& state() {
    static auto* instance = new AuditState;  // never destroyed: workers may log during exit
    return *instance;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long days_from_civil(int y, int m, int d) {
    // A day past the month's end runs on into the next month: 2024-02-31 counts as 2024-03-02.
    // audit_file_expired relies on this, as it checks days only against 1 to 31.
    const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                           std::chrono::day(static_cast<unsigned>(d))};
    return std::chrono::sys_days(date).time_since_epoch().count();
}

// The local offset from UTC now, as "+08:00".
std::string utc_offset() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_gmtoff is in seconds east of UTC: 28800 gives 480 minutes and "+08:00", -12600 gives -210
    // and "-03:30". The sign is printed separately, so hours and minutes are taken from the
    // absolute value.
    const long minutes = local.tm_gmtoff / 60;
    char text[40];
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", minutes < 0 ? '-' : '+', std::labs(minutes) / 60,
                  std::labs(minutes) % 60);
    return text;
}

// Drops one final CR LF at most; whatever is left goes through escape_controls.
std::string one_line(std::string_view utf8) {
    if (utf8.size() >= 2 && utf8.substr(utf8.size() - 2) == "\r\n") {
        utf8.remove_suffix(2);
    }
    return escape_controls(utf8);
}

// Adds the only line feed itself, so utf8_text must already be a single line. The lock is held
// through the write, which keeps stop_audit_log from closing fd in between.
void write_line(std::string_view kind, const std::string& utf8_text) {
    AuditState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.folder.empty()) {
        return;
    }
    const LocalClockParts now = local_clock_parts();
    const std::string name = audit_file_name(now.year, now.month, now.day).string();
    // The fd test makes the next line try again after a failed open, even though open_name already
    // holds today's name.
    if (name != s.open_name || s.fd < 0) {
        // A new day starts a new file.
        if (s.fd >= 0) {
            ::close(s.fd);
        }
        s.fd = ::open((s.folder / name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        s.open_name = name;
        if (s.fd < 0) {
            return;
        }
    }
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d", now.year, now.month, now.day, now.hour,
                  now.minute, now.second);
    std::string line = std::string(stamp) + utc_offset() + " " + std::string(kind) + " " + utf8_text + "\n";
    // One write with O_APPEND: lines from several threads (and processes) never interleave.
    write_all(s.fd, line.data(), line.size());
}

}  // namespace

std::filesystem::path audit_file_name(int year, int month, int day) {
    char name[32];
    // The zero padding gives four-digit years a 14-character name, the length audit_file_expired
    // requires.
    std::snprintf(name, sizeof name, "%04d-%02d-%02d.log", year, month, day);
    return name;
}

bool audit_file_expired(std::string_view file_name, int year, int month, int day, int keep_days) {
    int y = 0;
    int m = 0;
    int d = 0;
    char tail[8] = {};
    const std::string name(file_name);
    if (name.size() != 14 || std::sscanf(name.c_str(), "%4d-%2d-%2d%7s", &y, &m, &d, tail) != 4 ||
        std::string(tail) != ".log" || m < 1 || m > 12 || d < 1 || d > 31) {
        return false;  // not one of ours: left alone
    }
    // With keep_days 30, "2024-05-01.log" is kept on 2024-05-31 (30 days) and expires on
    // 2024-06-01 (31 days).
    return days_from_civil(year, month, day) - days_from_civil(y, m, d) > keep_days;
}

std::filesystem::path audit_log_folder(const std::filesystem::path& dir) { return dir / "logs"; }

bool start_audit_log(const std::filesystem::path& dir) {
    const std::filesystem::path folder = audit_log_folder(dir);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return false;
    }
    // Sets mode 0700, also on a folder that already existed.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
    const LocalClockParts now = local_clock_parts();
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file() &&
            audit_file_expired(entry.path().filename().string(), now.year, now.month, now.day)) {
            std::filesystem::remove(entry.path(), error);
        }
    }
    AuditState& s = state();
    std::lock_guard lock(s.mutex);
    // From here on lines are written. No file is opened yet; the first line does that.
    s.folder = folder;
    return true;
}

void stop_audit_log() {
    AuditState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.fd >= 0) {
        ::close(s.fd);
    }
    // Without this reset, write_line would take the closed descriptor for an open one after a
    // restart.
    s.fd = -1;
    s.open_name.clear();
    s.folder.clear();
}

bool audit_log_running() {
    AuditState& s = state();
    std::lock_guard lock(s.mutex);
    return !s.folder.empty();
}

void audit(std::string_view kind, std::string_view text) { write_line(kind, one_line(text)); }

std::optional<AuditLine> read_audit_line(std::string_view line) {
    const std::size_t stamp_end = line.find(' ');
    if (stamp_end == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view rest = line.substr(stamp_end + 1);
    const std::size_t kind_end = rest.find(' ');
    if (kind_end == std::string_view::npos) {
        return std::nullopt;
    }
    return AuditLine{
        .stamp = line.substr(0, stamp_end), .kind = rest.substr(0, kind_end), .text = rest.substr(kind_end + 1)};
}

std::optional<AuditTaskChange> read_audit_task_change(std::string_view text) {
    const std::size_t type_end = text.find(' ');
    const std::size_t reason_start = text.rfind(' ');
    if (type_end == std::string_view::npos || reason_start == type_end) {
        return std::nullopt;
    }
    return AuditTaskChange{.type_name = text.substr(0, type_end), .reason = text.substr(reason_start + 1)};
}

// The views point at string literals, so they stay valid for the whole run.
std::string_view task_state_word(int state) {
    switch (state) {
        case -1:
            return "新";
        case 0:
            return "重发";
        case 1:
            return "已发";
        case 2:
            return "停止";
        case 3:
            return "排除";
        default:
            return {};
    }
}

void audit_task_change(std::string_view type_name, std::string_view pid, int old_state, int new_state,
                       std::string_view reason) {
    // A state outside the four (a row another tool wrote) keeps its number, so no line hides it.
    const auto word = [](int state) {
        const std::string_view known = task_state_word(state);
        return known.empty() ? std::to_string(state) : std::string(known);
    };
    // Any negative old_state reads as 新, while new_state is passed on unchanged: -3 and 7 give
    // "新→7". reason is appended as it is, so it must contain no line breaks.
    std::string text = one_line(type_name) + " " + one_line(pid) + " " + word(old_state < 0 ? -1 : old_state) + "→" +
                       word(new_state) + " " + std::string(reason);
    write_line("task", text);
}

}  // namespace qm
