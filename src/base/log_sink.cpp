#include "base/log_sink.h"

#include <mutex>

#include "base/audit_log.h"

namespace qm {
namespace {
// Global: the log is one stream for the whole process (the window's pane, or stdout without one).
std::mutex g_sink_mutex;
LogSink g_sink;
thread_local std::string_view t_platform;
thread_local std::vector<LogEntry>* t_held = nullptr;
}  // namespace

std::string_view log_platform() { return t_platform; }

// Keeps only a view, so the platform's text must outlive the scope.
LogPlatformScope::LogPlatformScope(std::string_view platform) : previous_(t_platform) { t_platform = platform; }

LogPlatformScope::~LogPlatformScope() { t_platform = previous_; }

void set_log_sink(LogSink sink) {
    std::lock_guard lock(g_sink_mutex);
    g_sink = std::move(sink);
}

LogHoldScope::LogHoldScope(std::vector<LogEntry>& held) : previous_(t_held) { t_held = &held; }

LogHoldScope::~LogHoldScope() { t_held = previous_; }

void write_held(std::vector<LogEntry>& held) {
    for (const LogEntry& line : held) {
        log_line(line.text, line.kind);
    }
    held.clear();
}

void log_line(std::string_view text, LogKind kind) {
    if (t_held != nullptr) {
        t_held->push_back({std::string(text), kind});
        return;
    }
    {
        // Held while writing, so lines from several collectors never interleave.
        std::lock_guard lock(g_sink_mutex);
        if (g_sink) {
            g_sink(std::string(text), kind);
        }
    }
    audit("log", text);
}

}  // namespace qm
