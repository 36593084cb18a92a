#pragma once
// The day in numbers, from the audit log (logs/YYYY-MM-DD.log): per day and platform the tasks
// published, updated, paused, resent and excluded (the action words of its task lines), and per
// platform today's passes (the time and 用时 of each 【本轮】 summary line, and the skipped ones).
// Plain C++ without Qt: the 统计 page draws it, tests count with it directly.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Days the page shows, today included.
inline constexpr int kStatsDays = 30;

struct DayCounts {
    int published = 0;
    int updated = 0;
    int paused = 0;
    int resent = 0;
    int excluded = 0;
    friend bool operator==(const DayCounts&, const DayCounts&) = default;
};

// One pass that read its list: when its summary line was written, and how long it took.
struct PassTime {
    int second_of_day = 0;
    double seconds = 0;
    friend bool operator==(const PassTime&, const PassTime&) = default;
};

// What one day's lines add up to, by the runner's platform name ("ttdiaocha").
struct DayTally {
    std::map<std::string, DayCounts, std::less<>> counts;
    std::map<std::string, std::vector<PassTime>, std::less<>> passes;
    std::map<std::string, int, std::less<>> skipped;
};

// Adds one audit line (UTF-8, without its line end) to the day's tally; lines of other kinds, and
// of platforms the program does not know, are left out.
void tally_audit_line(std::string_view line, DayTally& tally);

// What the page shows: kStatsDays days, the oldest first and today last, and the platforms in page
// order.
struct StatsView {
    std::vector<std::string> platforms;  // the runner's names
    std::vector<std::string> labels;     // their pages' captions (UTF-8)
    std::vector<std::chrono::year_month_day> days;
    std::vector<std::vector<DayCounts>> counts;  // [day][platform]
    std::vector<std::vector<PassTime>> passes;   // [platform]: today's
    std::vector<int> skipped;                    // [platform]: today's skipped passes
};

// The audit log's folder read as it grows: the files of the days before today once, today's file
// from where the last read stopped (a line still being written waits for its end). Not
// thread-safe; one reader at a time.
class AuditStats {
public:
    explicit AuditStats(std::filesystem::path logs_folder) : folder_(std::move(logs_folder)) {}

    // Reads what is new for the kStatsDays days up to today. When today moved on, the last day's
    // file is read to its end and days that fell out are dropped.
    void update(std::chrono::year_month_day today);
    StatsView view() const;
    // The tally of a day read so far (empty when none).
    const DayTally& day(std::chrono::year_month_day date) const;

private:
    // Reads the day's file from offset on, whole lines only; the offset after the last whole line.
    std::uintmax_t read_file(std::chrono::year_month_day date, std::uintmax_t offset);

    std::filesystem::path folder_;
    std::map<std::chrono::sys_days, DayTally> days_;
    std::chrono::sys_days today_{};
    std::uintmax_t today_offset_ = 0;
    bool started_ = false;
};

// Today's date on the local clock.
std::chrono::year_month_day local_today();

}  // namespace qm
