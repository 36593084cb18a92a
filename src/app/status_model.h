#pragma once
// What the runner knows about its collectors, kept from their pass events for the status page,
// /status.json and /metrics (and for whatever else wants to read the same state). The events come
// from every collector's thread and the pages are read from the server's: everything is behind one
// lock, and a page is rendered from a copy taken under it.
#include <array>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sources/pass_events.h"

namespace qm {

// The upper bounds (seconds) of the pass duration histogram's buckets, +Inf beside them.
inline constexpr std::array<double, 9> kPassDurationBuckets = {0.5, 1, 2.5, 5, 10, 30, 60, 120, 300};

// Texts here are UTF-8.
struct PlatformStatus {
    std::string platform;      // the runner's name, "tctask"
    std::string display_name;  // its display name
    // The last state its collector said (Stopped is followed by Ended, and not kept).
    CollectorPhase state = CollectorPhase::NotStarted;
    std::chrono::system_clock::time_point waiting_until{};  // Waiting
    std::string end_message;                                // Ended ("" when it stopped as asked)
    std::string last_summary;                               // the summary line of its last pass ("" before one)
    bool has_trouble = false;                               // a skipped pass or a failure so far
    std::chrono::system_clock::time_point trouble_time{};
    std::string trouble_reason;
    // Passes by outcome.
    long passes_read = 0;
    long passes_skipped = 0;
    long passes_failed = 0;
    // Tasks by what was done to them, over every pass.
    long published = 0;
    long updated = 0;
    long paused = 0;
    long held = 0;
    long failed = 0;
    bool has_pass = false;
    std::chrono::system_clock::time_point last_pass_end{};
    std::array<long, kPassDurationBuckets.size()> duration_buckets{};  // not cumulative
    long duration_count = 0;
    double duration_sum = 0;
};

struct StatusLogLine {
    std::chrono::system_clock::time_point time{};
    std::string platform;  // "" for none
    std::string text;      // without its line ending
};

struct StatusSnapshot {
    std::chrono::system_clock::time_point now{};
    std::vector<PlatformStatus> platforms;  // in the order they were named
    std::vector<StatusLogLine> log;         // the last kStatusLogLines, oldest first
    int site_requests_out = 0;
};

inline constexpr std::size_t kStatusLogLines = 50;

class StatusModel final : public PassObserver {
public:
    // platforms: the runner's names of the collectors this program runs.
    explicit StatusModel(const std::vector<std::string>& platforms);

    StatusSnapshot snapshot() const;

    void on_collector_state(std::string_view platform, const CollectorState& state) override;
    void on_pass_started(std::string_view platform) override;
    void on_pass_ended(std::string_view platform, PassOutcome outcome, const PassSummary& summary) override;
    void on_log_line(std::string_view platform, const std::string& text, LogKind kind) override;

private:
    PlatformStatus* find(std::string_view platform);

    mutable std::mutex mutex_;
    std::vector<PlatformStatus> platforms_;
    std::vector<std::chrono::steady_clock::time_point> pass_starts_;  // beside platforms_
    std::deque<StatusLogLine> log_;
};

// The pages, rendered from a snapshot.
std::string status_html(const StatusSnapshot& snapshot);
std::string status_json(const StatusSnapshot& snapshot);
std::string status_metrics(const StatusSnapshot& snapshot);  // Prometheus text format 0.0.4

// "running" (starting, logging in, reading or publishing), "waiting until 14:05:09", "ended:
// <message>", "ended", "not started".
std::string state_text(const PlatformStatus& status);

}  // namespace qm
