#include "app/status_model.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "base/ordered_requests.h"
#include "net/clock.h"
#include "net/encoding.h"
#include "net/escapes.h"
#include "net/text_helpers.h"
#include "sources/collector_cycle.h"
#include "sources/collectors.h"
#include "sources/platforms.h"

namespace qm {

namespace {

using Clock = std::chrono::system_clock;

// Takes off every trailing CR and LF, not just one pair: "done\r\n\n" becomes "done", and a text
// of line ends alone becomes empty. Line ends inside the text stay.
std::string without_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

std::tm local_tm(Clock::time_point t) {
    const std::time_t seconds = Clock::to_time_t(t);
    std::tm parts{};
    // localtime_r fills the caller's own struct, where localtime would share one buffer between
    // threads that render at the same time.
    localtime_r(&seconds, &parts);
    return parts;
}

std::string formatted(Clock::time_point t, const char* format) {
    const std::tm parts = local_tm(t);
    char text[64];
    // strftime returns the length without the closing NUL, or 0 when the text does not fit, which
    // would give an empty string. The two formats used here need 8 and 19 of the 64 characters.
    const std::size_t n = std::strftime(text, sizeof text, format, &parts);
    return {text, n};
}

std::string clock_text(Clock::time_point t) { return formatted(t, "%H:%M:%S"); }
std::string date_time_text(Clock::time_point t) { return formatted(t, "%Y-%m-%d %H:%M:%S"); }

double epoch_seconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

const char* state_name(CollectorPhase state) {
    switch (state) {
        case CollectorPhase::NotStarted:
            return "not started";
        case CollectorPhase::Starting:
        case CollectorPhase::LoggingIn:
        case CollectorPhase::Reading:
        case CollectorPhase::Publishing:
            return "running";
        case CollectorPhase::Waiting:
            return "waiting";
        case CollectorPhase::Stopped:
        case CollectorPhase::Ended:
            return "ended";
    }
    return "";
}

bool running(CollectorPhase state) {
    return state == CollectorPhase::Starting || state == CollectorPhase::LoggingIn ||
           state == CollectorPhase::Reading || state == CollectorPhase::Publishing;
}

// A label value: backslash, double quote and line feed escaped.
std::string label_value(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        if (ch == '\\' || ch == '"') {
            out += '\\';
            out += ch;
        } else if (ch == '\n') {
            out += "\\n";
        } else {
            out += ch;
        }
    }
    return out;
}

std::string number(double value) {
    char text[64];
    // 17 significant digits are enough to read back the same double, and 0.5 still prints as
    // "0.5". The longest finite result, with sign, point and exponent, has 24 characters.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

void metric_header(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// labels is the finished list without its braces; an empty one leaves the braces out too. The
// label platform="tctask" with the value 1 gives name{platform="tctask"} 1.
void sample(std::string& out, std::string_view name, const std::string& labels, const std::string& value) {
    out += name;
    if (!labels.empty()) {
        out += '{' + labels + '}';
    }
    out += ' ' + value + '\n';
}

std::string platform_label(const PlatformStatus& p) { return "platform=\"" + label_value(p.platform) + "\""; }

}  // namespace

std::string state_text(const PlatformStatus& p) {
    switch (p.state) {
        case CollectorPhase::Waiting:
            return "waiting until " + clock_text(p.waiting_until);
        case CollectorPhase::Ended:
            return p.end_message.empty() ? "ended" : "ended: " + p.end_message;
        default:
            return state_name(p.state);
    }
}

StatusModel::StatusModel(const std::vector<std::string>& platforms) {
    for (const std::string& name : platforms) {
        PlatformStatus status;
        status.platform = name;
        const PlatformDescriptor* d = find_platform(name);
        // A name that find_platform does not know is still tracked, and is shown as it stands.
        status.display_name = d != nullptr ? d->display_name_text() : name;
        platforms_.push_back(std::move(status));
    }
    // pass_starts_[i] belongs to platforms_[i]. Neither vector changes its size after this, so a
    // pointer from find() stays valid and its offset from platforms_.data() is the index into
    // both.
    pass_starts_.resize(platforms_.size());
}

// Call it with mutex_ held and keep the lock while the result is in use, as the pointer leads into
// the shared records. Null means a platform the model was not given.
PlatformStatus* StatusModel::find(std::string_view platform) {
    for (PlatformStatus& p : platforms_) {
        if (p.platform == platform) {
            return &p;
        }
    }
    return nullptr;
}

StatusSnapshot StatusModel::snapshot() const {
    StatusSnapshot s;
    // The request count and the time are taken before the lock, so an event that gets in between
    // can carry a time slightly later than s.now.
    s.site_requests_out = site_requests_out();
    s.now = Clock::now();
    std::lock_guard lock(mutex_);
    s.platforms = platforms_;
    s.log.assign(log_.begin(), log_.end());
    return s;
}

void StatusModel::on_collector_state(std::string_view platform, const CollectorState& state) {
    std::lock_guard lock(mutex_);
    PlatformStatus* p = find(platform);
    if (p == nullptr || state.phase == CollectorPhase::NotStarted || state.phase == CollectorPhase::Stopped) {
        return;
    }
    p->state = state.phase;
    if (state.phase == CollectorPhase::Waiting) {
        p->waiting_until = state.until;
    }
    if (state.phase == CollectorPhase::Ended) {
        p->end_message = state.message;
        if (state.end == CollectorEnd::Failed) {
            p->has_trouble = true;
            p->trouble_time = Clock::now();
            p->trouble_reason = p->end_message;
        }
    }
}

void StatusModel::on_pass_started(std::string_view platform) {
    std::lock_guard lock(mutex_);
    if (PlatformStatus* p = find(platform)) {
        p->state = CollectorPhase::Reading;
        pass_starts_[static_cast<std::size_t>(p - platforms_.data())] = std::chrono::steady_clock::now();
    }
}

void StatusModel::on_pass_ended(std::string_view platform, PassOutcome outcome, const PassSummary& summary) {
    if (outcome == PassOutcome::Stopped) {
        return;  // cut short by the program's exit: neither read nor skipped
    }
    const auto now = Clock::now();
    const PlatformDescriptor* d = find_platform(platform);
    std::lock_guard lock(mutex_);
    PlatformStatus* p = find(platform);
    if (p == nullptr) {
        return;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                         pass_starts_[static_cast<std::size_t>(p - platforms_.data())])
                               .count();
    // The state is left alone here; on_waiting or on_collector_ended sets what follows the pass.
    p->has_pass = true;
    p->last_pass_end = now;
    // A pass that gets here is also counted in exactly one of passes_read, passes_skipped and
    // passes_failed, so those three add up to duration_count.
    ++p->duration_count;
    p->duration_sum += seconds;
    for (std::size_t i = 0; i < kPassDurationBuckets.size(); ++i) {
        // The first bound not below the duration takes the pass: 3 s and exactly 5 s both land
        // under the bound 5, in duration_buckets[3]. A pass of 400 s fits no bound and shows in
        // duration_count and duration_sum alone.
        if (seconds <= kPassDurationBuckets[i]) {
            ++p->duration_buckets[i];
            break;
        }
    }
    // The duration and end time of a failed pass are recorded by now, but its task counts are not
    // added and last_summary keeps the text of an earlier pass.
    if (outcome == PassOutcome::Failed) {
        ++p->passes_failed;  // its reason follows as the collector's end
        return;
    }
    if (outcome == PassOutcome::Skipped) {
        ++p->passes_skipped;
        // Nothing clears has_trouble, so the latest skip or failure stays on show after later good
        // passes.
        p->has_trouble = true;
        p->trouble_time = now;
        p->trouble_reason = summary.skip_reason;
    } else {
        ++p->passes_read;
    }
    // Skipped passes come through here as well, so their counts and summary line are taken like
    // those of a read pass.
    p->published += summary.published;
    p->updated += summary.updated;
    p->paused += summary.paused;
    p->held += summary.held;
    p->failed += summary.failed;
    p->last_summary = d != nullptr ? summary_text(*d, summary) : summary_text(platform, summary);
}

void StatusModel::on_log_line(std::string_view platform, const std::string& text, LogKind) {
    StatusLogLine line{.time = Clock::now(), .platform = std::string(platform), .text = without_line_end(text)};
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
    if (log_.size() > kStatusLogLines) {
        log_.pop_front();
    }
}

namespace {

// A text as the page shows it: every control character written as stdout writes it ("\n",
// "\x1B"), so that no title or message can break a line of the page or forge one; then
// HTML-escaped.
std::string page_text(std::string_view utf8) { return html_escape(escape_controls(utf8)); }

}  // namespace

std::string status_html(const StatusSnapshot& s) {
    std::string out =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"10\">"
        "<title>Quenmarkv</title></head><body>\n<h1>Quenmarkv</h1>\n<p>" +
        html_escape(date_time_text(s.now)) +
        "</p>\n<table border=\"1\">\n<tr><th>platform</th><th>state</th><th>last pass</th>"
        "<th>last skip or failure</th></tr>\n";
    for (const PlatformStatus& p : s.platforms) {
        out += "<tr><td>" + page_text(p.display_name) + " (" + page_text(p.platform) + ")</td><td>" +
               page_text(state_text(p)) + "</td><td>" + page_text(p.last_summary) + "</td><td>";
        if (p.has_trouble) {
            out += html_escape(date_time_text(p.trouble_time)) + " " + page_text(p.trouble_reason);
        }
        out += "</td></tr>\n";
    }
    out += "</table>\n<h2>log</h2>\n<pre>";
    for (const StatusLogLine& line : s.log) {
        out += html_escape(clock_text(line.time)) + " " + page_text(line.text) + "\n";
    }
    out += "</pre>\n</body></html>\n";
    return out;
}

std::string status_json(const StatusSnapshot& s) {
    using nlohmann::ordered_json;
    ordered_json root;
    root["time"] = iso_local_time(s.now);
    root["site_requests_in_flight"] = s.site_requests_out;
    ordered_json platforms = ordered_json::array();
    for (const PlatformStatus& p : s.platforms) {
        ordered_json j;
        j["platform"] = p.platform;
        j["name"] = p.display_name;
        j["state"] = state_name(p.state);
        j["state_text"] = state_text(p);
        j["waiting_until"] =
            p.state == CollectorPhase::Waiting ? ordered_json(iso_local_time(p.waiting_until)) : nullptr;
        j["end_message"] = p.state == CollectorPhase::Ended ? ordered_json(p.end_message) : nullptr;
        j["last_summary"] = p.last_summary.empty() ? ordered_json(nullptr) : ordered_json(p.last_summary);
        j["last_trouble"] = p.has_trouble
                                ? ordered_json{{"time", iso_local_time(p.trouble_time)}, {"reason", p.trouble_reason}}
                                : ordered_json(nullptr);
        j["last_pass"] = p.has_pass ? ordered_json(iso_local_time(p.last_pass_end)) : nullptr;
        j["passes"] = {{"read", p.passes_read}, {"skipped", p.passes_skipped}, {"failed", p.passes_failed}};
        j["tasks"] = {{"published", p.published},
                      {"updated", p.updated},
                      {"paused", p.paused},
                      {"held", p.held},
                      {"failed", p.failed}};
        platforms.push_back(std::move(j));
    }
    root["platforms"] = std::move(platforms);
    ordered_json log = ordered_json::array();
    for (const StatusLogLine& line : s.log) {
        log.push_back({{"time", iso_local_time(line.time)},
                       {"platform", line.platform.empty() ? ordered_json(nullptr) : ordered_json(line.platform)},
                       {"text", line.text}});
    }
    root["log"] = std::move(log);
    return root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string status_metrics(const StatusSnapshot& s) {
    std::string out;
    metric_header(out, "quenmarkv_collector_up", "gauge", "Whether the platform's collector runs (1) or not (0).");
    for (const PlatformStatus& p : s.platforms) {
        const bool up = running(p.state) || p.state == CollectorPhase::Waiting;
        sample(out, "quenmarkv_collector_up", platform_label(p), up ? "1" : "0");
    }
    metric_header(out, "quenmarkv_passes_total", "counter", "Passes by outcome.");
    for (const PlatformStatus& p : s.platforms) {
        const std::pair<const char*, long> outcomes[] = {
            {"read", p.passes_read}, {"skipped", p.passes_skipped}, {"failed", p.passes_failed}};
        for (const auto& [outcome, count] : outcomes) {
            sample(out, "quenmarkv_passes_total", platform_label(p) + ",outcome=\"" + outcome + "\"",
                   std::to_string(count));
        }
    }
    metric_header(out, "quenmarkv_tasks_total", "counter", "Tasks by what a pass did with them.");
    for (const PlatformStatus& p : s.platforms) {
        const std::pair<const char*, long> actions[] = {{"published", p.published},
                                                        {"updated", p.updated},
                                                        {"paused", p.paused},
                                                        {"held", p.held},
                                                        {"failed", p.failed}};
        for (const auto& [action, count] : actions) {
            sample(out, "quenmarkv_tasks_total", platform_label(p) + ",action=\"" + action + "\"",
                   std::to_string(count));
        }
    }
    metric_header(out, "quenmarkv_last_pass_timestamp_seconds", "gauge",
                  "When the platform's last pass ended, in seconds since the epoch.");
    for (const PlatformStatus& p : s.platforms) {
        if (p.has_pass) {
            sample(out, "quenmarkv_last_pass_timestamp_seconds", platform_label(p),
                   number(epoch_seconds(p.last_pass_end)));
        }
    }
    metric_header(out, "quenmarkv_pass_duration_seconds", "histogram", "How long a pass took.");
    for (const PlatformStatus& p : s.platforms) {
        long cumulative = 0;
        for (std::size_t i = 0; i < kPassDurationBuckets.size(); ++i) {
            cumulative += p.duration_buckets[i];
            sample(out, "quenmarkv_pass_duration_seconds_bucket",
                   platform_label(p) + ",le=\"" + number(kPassDurationBuckets[i]) + "\"", std::to_string(cumulative));
        }
        sample(out, "quenmarkv_pass_duration_seconds_bucket", platform_label(p) + ",le=\"+Inf\"",
               std::to_string(p.duration_count));
        sample(out, "quenmarkv_pass_duration_seconds_sum", platform_label(p), number(p.duration_sum));
        sample(out, "quenmarkv_pass_duration_seconds_count", platform_label(p), std::to_string(p.duration_count));
    }
    metric_header(out, "quenmarkv_site_requests_in_flight", "gauge", "Requests to the website out right now.");
    sample(out, "quenmarkv_site_requests_in_flight", "", std::to_string(s.site_requests_out));
    return out;
}

}  // namespace qm
