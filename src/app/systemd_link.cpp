/*
 * Turns the collectors' pass events into sd_notify messages and puts priority prefixes on lines
 * bound for the journal. The notifier keeps the names of collectors whose start is still pending;
 * a first pass or an ended collector takes its name off, and the event that empties the list sends
 * READY=1. A listed or skipped pass also sends its summary as STATUS=. The pending list and the
 * ready flag are shared by the callers' threads under one mutex.
 */
#include "app/systemd_link.h"

#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "net/encoding.h"
#include "sources/collector_cycle.h"
#include "sources/platforms.h"

namespace qm {

namespace {

// JOURNAL_STREAM is "<device>:<inode>" of the stream systemd connected to the service's stdout
// and stderr; a stream redirected elsewhere (a file, a pipe) does not match and gets no prefix.
bool is_journal_stream(int fd) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the program never changes its environment.
    const char* value = std::getenv("JOURNAL_STREAM");
    if (value == nullptr || *value == '\0') {
        return false;
    }
    unsigned long long device = 0;
    unsigned long long inode = 0;
    // Both numbers must parse: "8:1234" gives two conversions, while "8" alone gives one and
    // counts as no journal.
    if (std::sscanf(value, "%llu:%llu", &device, &inode) != 2) {
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return false;
    }
    // Inode numbers repeat from one device to another, so only the pair identifies the stream.
    return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

}  // namespace

std::string journal_prefix(std::FILE* stream, JournalPriority priority) {
    // Decided once per stream: neither changes while the program runs.
    static const bool out = is_journal_stream(STDOUT_FILENO);
    static const bool err = is_journal_stream(STDERR_FILENO);
    const bool journal = stream == stdout ? out : stream == stderr ? err : false;
    if (!journal) {
        return {};
    }
    switch (priority) {
        case JournalPriority::Error:
            return "<3>";
        case JournalPriority::Warning:
            return "<4>";
        case JournalPriority::Info:
            break;
    }
    return "<6>";
}

void write_journal_line(std::FILE* stream, JournalPriority priority, const std::string& line) {
    // The prefix is read only at the very start of a line: a Warning of "x\n" reaches the
    // journal's stream as "<4>x\n", and any other stream as "x\n".
    const std::string text = journal_prefix(stream, priority) + line;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

SystemdNotifier::SystemdNotifier(std::vector<std::string> platforms) : starting_(std::move(platforms)) {
    if (starting_.empty()) {
        ready_ = true;
    }
}

void SystemdNotifier::started(std::string_view platform) {
    std::lock_guard lock(mutex_);
    const auto it = std::find(starting_.begin(), starting_.end(), platform);
    // A name that is unknown or already taken off changes nothing, so a collector's later passes
    // stop here.
    if (it == starting_.end()) {
        return;
    }
    starting_.erase(it);
    if (starting_.empty() && !ready_) {
        ready_ = true;
        sd_notify(0, "READY=1");
    }
}

void SystemdNotifier::on_pass_started(std::string_view platform) { started(platform); }

void SystemdNotifier::on_collector_state(std::string_view platform, const CollectorState& state) {
    // A collector may end before its first pass; unless its name came off here too, READY=1 would
    // never be sent.
    if (state.phase == CollectorPhase::Ended) {
        started(platform);
    }
}

void SystemdNotifier::on_pass_ended(std::string_view platform, PassOutcome outcome, const PassSummary& summary) {
    // Other outcomes leave the previous STATUS= text standing.
    if (outcome != PassOutcome::Listed && outcome != PassOutcome::Skipped) {
        return;
    }
    const PlatformDescriptor* d = find_platform(platform);
    std::string line = d != nullptr ? summary_text(*d, summary) : summary_text(platform, summary);
    // One line: STATUS= ends at the message's line end.
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    sd_notify(0, ("STATUS=" + line).c_str());
}

}  // namespace qm
