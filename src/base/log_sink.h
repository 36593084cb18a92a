#pragma once
// The log: the window's pane, stdout in headless mode, a vector in tests. Texts are UTF-8 and the
// caller supplies the line ending.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// What a line tells, for the watchers that pick lines out (the journal's warnings, the window's
// 只看失败) without reading its words.
enum class LogKind {
    Note,          // what happened
    Failure,       // a request that failed: a site request (【发布失败】…), a notice (【通知失败】…)
    SkippedPass,   // the summary of a pass that was skipped
    PassFailures,  // the summary of a pass that was read, some of whose requests failed
};
using LogSink = std::function<void(const std::string& text, LogKind kind)>;
void set_log_sink(LogSink sink);  // nullptr: lines are dropped
void log_line(std::string_view text, LogKind kind = LogKind::Note);

// A line kept back to be written later.
struct LogEntry {
    std::string text;
    LogKind kind = LogKind::Note;
};

// The platform the lines written on this thread belong to (its runner's name; "" for none), for
// the sink to say: a collector's cycle sets it for its thread and for its site requests'.
std::string_view log_platform();
class LogPlatformScope {
public:
    explicit LogPlatformScope(std::string_view platform);
    ~LogPlatformScope();
    LogPlatformScope(const LogPlatformScope&) = delete;
    LogPlatformScope& operator=(const LogPlatformScope&) = delete;

private:
    std::string_view previous_;
};

// The lines written on this thread while a LogHoldScope lives are kept in held instead of being
// written; write_held writes them later, in their order. A request's answer is recorded with
// others in one transaction, and its lines go out beside its row rather than ahead of the group's.
class LogHoldScope {
public:
    explicit LogHoldScope(std::vector<LogEntry>& held);
    ~LogHoldScope();
    LogHoldScope(const LogHoldScope&) = delete;
    LogHoldScope& operator=(const LogHoldScope&) = delete;

private:
    std::vector<LogEntry>* previous_;
};
void write_held(std::vector<LogEntry>& held);  // and empties held

}  // namespace qm
