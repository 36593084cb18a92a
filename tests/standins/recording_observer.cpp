#include "standins/recording_observer.h"

#include <algorithm>
#include <utility>

namespace qm::test {

void RecordingObserver::on_pass_started(std::string_view platform) {
    std::lock_guard lock(mutex_);
    for (auto& [name, start] : pass_starts_) {
        if (name == platform) {
            start = reports_.size();
            return;
        }
    }
    pass_starts_.emplace_back(std::string(platform), reports_.size());
}

void RecordingObserver::on_survey(std::string_view platform, const SurveyReport& report) {
    if (!lists_survey(report)) {
        // A pause of a survey the list no longer holds, or the answer to one offered before: kept
        // among every report, not among the pass's surveys.
        std::lock_guard lock(mutex_);
        all_reports_.push_back({std::string(platform), report});
        return;
    }
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        hook = std::exchange(hook_, nullptr);
    }
    if (hook) {
        hook();
    }
    std::lock_guard lock(mutex_);
    reports_.push_back({std::string(platform), report});
    all_reports_.push_back({std::string(platform), report});
}

void RecordingObserver::on_pass_ended(std::string_view platform, PassOutcome outcome, const PassSummary&) {
    std::lock_guard lock(mutex_);
    outcomes_.emplace_back(std::string(platform), outcome);
}

std::optional<std::string> RecordingObserver::ask_code(std::string_view,
                                                       const std::function<std::string()>& fetch_picture) {
    {
        std::lock_guard lock(mutex_);
        if (!answers_) {
            return std::nullopt;
        }
    }
    // Fetched outside the lock: the picture comes from a stand-in over loopback.
    std::string picture = fetch_picture();
    std::lock_guard lock(mutex_);
    pictures_.push_back(std::move(picture));
    return code_answer_;
}

void RecordingObserver::on_log_line(std::string_view, const std::string& text, LogKind kind) {
    std::lock_guard lock(mutex_);
    log_.push_back({text, kind});
}

void RecordingObserver::set_code_answer(std::optional<std::string> code) {
    std::lock_guard lock(mutex_);
    answers_ = true;
    code_answer_ = std::move(code);
}

std::vector<RecordingObserver::Reported> RecordingObserver::reports() const {
    std::lock_guard lock(mutex_);
    return all_reports_;
}

std::vector<SurveyReport> RecordingObserver::reports(std::string_view platform) const {
    std::lock_guard lock(mutex_);
    std::vector<SurveyReport> out;
    for (const Reported& r : reports_) {
        if (r.platform == platform) {
            out.push_back(r.report);
        }
    }
    return out;
}

void RecordingObserver::before_next_survey(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<SurveyReport> RecordingObserver::last_pass(std::string_view platform) const {
    std::lock_guard lock(mutex_);
    std::size_t start = 0;
    for (const auto& [name, at] : pass_starts_) {
        if (name == platform) {
            start = at;
        }
    }
    std::vector<SurveyReport> out;
    for (std::size_t i = start; i < reports_.size(); ++i) {
        if (reports_[i].platform == platform) {
            out.push_back(reports_[i].report);
        }
    }
    return out;
}

std::vector<SurveyReport> RecordingObserver::take_reports(std::string_view platform) {
    std::vector<SurveyReport> all = reports(platform);
    std::lock_guard lock(mutex_);
    std::size_t* taken = nullptr;
    for (auto& [name, count] : taken_) {
        if (name == platform) {
            taken = &count;
        }
    }
    if (taken == nullptr) {
        taken = &taken_.emplace_back(std::string(platform), 0).second;
    }
    std::vector<SurveyReport> out(all.begin() + static_cast<std::ptrdiff_t>(std::min(*taken, all.size())), all.end());
    *taken = all.size();
    return out;
}

std::vector<std::string> RecordingObserver::statuses(std::string_view platform) const {
    std::vector<std::string> out;
    for (const SurveyReport& r : reports(platform)) {
        out.push_back(r.status);
    }
    return out;
}

std::vector<PassOutcome> RecordingObserver::outcomes(std::string_view platform) const {
    std::lock_guard lock(mutex_);
    std::vector<PassOutcome> out;
    for (const auto& [name, outcome] : outcomes_) {
        if (name == platform) {
            out.push_back(outcome);
        }
    }
    return out;
}

std::vector<std::string> RecordingObserver::pictures() const {
    std::lock_guard lock(mutex_);
    return pictures_;
}

std::vector<RecordingObserver::LogLine> RecordingObserver::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

}  // namespace qm::test
