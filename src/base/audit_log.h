#pragma once
// The audit log: every log line, every message shown to the operator and every change of a task's
// state, appended to logs/YYYY-MM-DD.log in the data directory (UTF-8, LF line ends, one line each
// starting with an ISO 8601 local time stamp). Kept for 30 days: older files are removed when the
// log starts. Off until started, so tests and a dry run write nothing. Safe from any thread.
#include <filesystem>
#include <optional>
#include <string_view>

namespace qm {

// The folder the files are written to: dir/logs.
std::filesystem::path audit_log_folder(const std::filesystem::path& dir);
// Starts writing into dir/logs (created), after removing the files of more than 30 days ago.
// False when the folder cannot be made (the log then stays off).
bool start_audit_log(const std::filesystem::path& dir);
void stop_audit_log();
bool audit_log_running();

// One line "<stamp> <kind> <text>"; text is UTF-8, its own line ending dropped and any other control
// character written escaped, so a line is always one line.
void audit(std::string_view kind, std::string_view text);

// A task's state in the audit log's words (UTF-8): 0 重发, 1 已发, 2 停止, 3 排除, and -1 (no row) 新;
// empty for any other number.
std::string_view task_state_word(int state);

// A task's state change: "<stamp> task <platform> <pid> <old>→<new> <reason>" with the states in
// words ("task tctask 1001 新→已发 published"); old_state -1: no row before. reason is the action
// word (published, updated, paused, resent, excluded, imported, store-failure).
void audit_task_change(std::string_view type_name, std::string_view pid, int old_state, int new_state,
                       std::string_view reason);

// One line of the audit log read back (without its line end): its stamp, its kind and its text as
// audit wrote them. nullopt: not a line of that shape.
struct AuditLine {
    std::string_view stamp;
    std::string_view kind;
    std::string_view text;
};
std::optional<AuditLine> read_audit_line(std::string_view line);
// The text of a task line read back ("tctask 1001 新→已发 published"): its platform's type name
// and its reason. nullopt: not a task line's text.
struct AuditTaskChange {
    std::string_view type_name;
    std::string_view reason;
};
std::optional<AuditTaskChange> read_audit_task_change(std::string_view text);

// The file of a date ("2024-05-01.log") and whether a log file's name is older than keep_days
// before today (year, month, day).
std::filesystem::path audit_file_name(int year, int month, int day);
bool audit_file_expired(std::string_view file_name, int year, int month, int day, int keep_days = 30);

}  // namespace qm
