#pragma once
// What systemd hears from the runner: READY=1 once every collector's start has returned, STATUS=
// with the last pass's summary line (through sd_notify; nothing happens without NOTIFY_SOCKET),
// and a priority prefix on each line written to a stream the journal reads (JOURNAL_STREAM).
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "sources/pass_events.h"

namespace qm {

enum class JournalPriority {
    Error,    // <3>: a collector ended
    Warning,  // <4>: a skipped pass, a failed request
    Info,     // <6>: the rest
};

// "<3>" and the like when stream (stdout or stderr) is the journal's stream, "" otherwise.
std::string journal_prefix(std::FILE* stream, JournalPriority priority);
// Writes a line (ended by LF) to stream with its prefix, in one write, and flushes it.
void write_journal_line(std::FILE* stream, JournalPriority priority, const std::string& line);

class SystemdNotifier final : public PassObserver {
public:
    explicit SystemdNotifier(std::vector<std::string> platforms);

    void on_pass_started(std::string_view platform) override;
    void on_pass_ended(std::string_view platform, PassOutcome outcome, const PassSummary& summary) override;
    void on_collector_state(std::string_view platform, const CollectorState& state) override;

private:
    // A collector's start step has returned: the last one makes the runner ready.
    void started(std::string_view platform);

    std::mutex mutex_;
    std::vector<std::string> starting_;
    bool ready_ = false;
};

}  // namespace qm
