#include "app/day_stats.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/audit_log.h"
#include "net/clock.h"
#include "sources/collector_cycle.h"
#include "sources/platforms.h"

namespace qm {

namespace {

// The platform a display name ("天天调查") belongs to, or null.
const PlatformDescriptor* by_display_name(std::string_view name) {
    for (const PlatformDescriptor* d : all_platforms()) {
        if (d->display_name == name) {
            return d;
        }
    }
    return nullptr;
}

// "2024-05-01T14:03:09+08:00" -> 14 * 3600 + 3 * 60 + 9; -1 when it is not a stamp.
int second_of_day(std::string_view stamp) {
    // The length check comes first, since the fixed positions up to 18 are read without another
    // one. The zone offset after them is ignored: the result is the time of day as written, 50589
    // for the example above.
    if (stamp.size() < 19 || stamp[10] != 'T' || stamp[13] != ':' || stamp[16] != ':') {
        return -1;
    }
    const auto two = [&](std::size_t at) {
        const char a = stamp[at];
        const char b = stamp[at + 1];
        return a >= '0' && a <= '9' && b >= '0' && b <= '9' ? (a - '0') * 10 + (b - '0') : -1;
    };
    const int h = two(11);
    const int m = two(14);
    const int s = two(17);
    return h < 0 || m < 0 || s < 0 ? -1 : h * 3600 + m * 60 + s;
}

// "task <type> <pid> <old>→<new> <action>": counted by its action word.
void tally_task(std::string_view text, DayTally& tally) {
    const std::optional<AuditTaskChange> change = read_audit_task_change(text);
    if (!change) {
        return;
    }
    const PlatformDescriptor* d = find_platform_by_source_key(change->type_name);
    if (d == nullptr) {
        return;
    }
    const std::string_view action = change->reason;
    DayCounts& counts = tally.counts[std::string(d->platform)];
    if (action == "published") {
        ++counts.published;
    } else if (action == "updated") {
        ++counts.updated;
    } else if (action == "paused") {
        ++counts.paused;
    } else if (action == "resent") {
        ++counts.resent;
    } else if (action == "excluded") {
        ++counts.excluded;
    }
}

// "log 【本轮】<name> 列出12 ... 用时1.8秒" or "log 【本轮】<name> 跳过：<reason>".
void tally_summary(std::string_view stamp, std::string_view text, DayTally& tally) {
    const std::optional<SummaryLine> summary = read_summary_text(text);
    if (!summary) {
        return;
    }
    const PlatformDescriptor* d = by_display_name(summary->display_name);
    if (d == nullptr) {
        return;
    }
    if (summary->skipped) {
        ++tally.skipped[std::string(d->platform)];
        return;
    }
    const int when = second_of_day(stamp);
    if (when < 0) {
        return;
    }
    tally.passes[std::string(d->platform)].push_back({.second_of_day = when, .seconds = summary->seconds});
}

std::filesystem::path file_of(const std::filesystem::path& folder, std::chrono::year_month_day date) {
    // chrono's month and day convert only to unsigned, hence the double casts to int.
    return folder / audit_file_name(static_cast<int>(date.year()),
                                    static_cast<int>(static_cast<unsigned>(date.month())),
                                    static_cast<int>(static_cast<unsigned>(date.day())));
}

}  // namespace

void tally_audit_line(std::string_view line, DayTally& tally) {
    const std::optional<AuditLine> read = read_audit_line(line);
    if (!read) {
        return;
    }
    if (read->kind == "task") {
        tally_task(read->text, tally);
    } else if (read->kind == "log") {
        tally_summary(read->stamp, read->text, tally);
    }
}

std::uintmax_t AuditStats::read_file(std::chrono::year_month_day date, std::uintmax_t offset) {
    const std::filesystem::path path = file_of(folder_, date);
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // A file that is missing or cannot be examined leaves the offset as it was, so a later call
    // tries again from the same place.
    if (error) {
        return offset;
    }
    DayTally& tally = days_[std::chrono::sys_days(date)];
    if (size < offset) {
        // Not the file read before (replaced or cut): counted again from its start.
        tally = DayTally{};
        offset = 0;
    }
    if (size == offset) {
        return offset;
    }
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    // May hold more than size bytes if the log grew in the meantime. That does no harm, as the
    // returned offset follows from the lines found here and not from size.
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::size_t start = 0;
    for (std::size_t end = bytes.find('\n'); end != std::string::npos; end = bytes.find('\n', start)) {
        tally_audit_line(std::string_view(bytes).substr(start, end - start), tally);
        start = end + 1;
    }
    // start counts within bytes, so it is added to the old offset: from offset 100, "abc\nde"
    // returns 104, and "de" is read again once its line is complete.
    return offset + start;  // a line without its end yet is read again next time
}

void AuditStats::update(std::chrono::year_month_day today) {
    const std::chrono::sys_days now(today);
    // Must come before today_ and today_offset_ change, as both still describe the day being
    // finished. Without it, lines written after the last update of that day would be lost, since
    // the loop below skips days that already have an entry.
    if (started_ && now != today_) {
        // The day that was today is finished: the rest of its file, then it counts as a past day.
        read_file(std::chrono::year_month_day(today_), today_offset_);
        today_offset_ = 0;
    }
    // Today is one of the kStatsDays days, so with 30 the first one lies 29 days back.
    const std::chrono::sys_days first = now - std::chrono::days(kStatsDays - 1);
    days_.erase(days_.begin(), days_.lower_bound(first));
    for (std::chrono::sys_days d = first; d < now; d += std::chrono::days(1)) {
        if (days_.find(d) == days_.end()) {
            // The entry is made here because read_file returns before making one when the file is
            // missing; without it, each update would look for that file again.
            days_[d];  // read once, whether or not it has a file
            read_file(std::chrono::year_month_day(d), 0);
        }
    }
    if (!started_ || now != today_) {
        // The offset is 0 at this point, so the tally has to start empty too. If the clock was set
        // back to a day already counted, its lines would otherwise be added a second time.
        days_[now] = DayTally{};
    }
    today_ = now;
    started_ = true;
    today_offset_ = read_file(today, today_offset_);
}

const DayTally& AuditStats::day(std::chrono::year_month_day date) const {
    // Lives as long as the program, so a reference to it can be returned for a day without a
    // tally. A reference to a stored day holds until update drops that day.
    static const DayTally kNone;
    const auto it = days_.find(std::chrono::sys_days(date));
    return it == days_.end() ? kNone : it->second;
}

StatsView AuditStats::view() const {
    StatsView v;
    for (const PlatformDescriptor* d : all_platforms()) {
        v.platforms.emplace_back(d->platform);
        v.labels.emplace_back(d->display_name);
    }
    const std::chrono::sys_days first = today_ - std::chrono::days(kStatsDays - 1);
    // Each day gets a row and each row a cell per platform, with zeros where nothing was counted,
    // so the indexes of days, platforms and counts always fit together.
    for (std::chrono::sys_days d = first; d <= today_; d += std::chrono::days(1)) {
        const std::chrono::year_month_day date(d);
        const DayTally& tally = day(date);
        v.days.push_back(date);
        std::vector<DayCounts>& row = v.counts.emplace_back();
        for (const std::string& platform : v.platforms) {
            const auto it = tally.counts.find(platform);
            row.push_back(it == tally.counts.end() ? DayCounts{} : it->second);
        }
    }
    const DayTally& now = day(std::chrono::year_month_day(today_));
    for (const std::string& platform : v.platforms) {
        const auto passes = now.passes.find(platform);
        v.passes.push_back(passes == now.passes.end() ? std::vector<PassTime>{} : passes->second);
        const auto skipped = now.skipped.find(platform);
        v.skipped.push_back(skipped == now.skipped.end() ? 0 : skipped->second);
    }
    return v;
}

std::chrono::year_month_day local_today() {
    const LocalClockParts now = local_clock_parts();
    return {std::chrono::year(now.year), std::chrono::month(static_cast<unsigned>(now.month)),
            std::chrono::day(static_cast<unsigned>(now.day))};
}

}  // namespace qm
