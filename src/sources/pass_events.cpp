#include "sources/pass_events.h"

#include "publish/pricing.h"

namespace qm {

void InputSnapshot::set(InputKey key, std::string value_text) {
    // Overwriting in place keeps one entry per key, which the lookup relies on: it stops at the
    // first match, so a second entry would never be read.
    for (auto& [k, value] : values_) {
        if (k == key) {
            value = std::move(value_text);
            return;
        }
    }
    values_.emplace_back(key, std::move(value_text));
}

const std::string& InputSnapshot::text(InputKey key) const {
    // Static because the result is a reference: an unknown key needs an empty string that outlives
    // the call. A caller cannot tell an unknown key from one stored empty.
    static const std::string kNone;
    for (const auto& [k, value] : values_) {
        if (k == key) {
            return value;
        }
    }
    return kNone;
}

int InputSnapshot::choice(InputKey key, int fallback) const {
    const std::string& value = text(key);
    // The fallback covers empty or unknown input only; a stored "0" is not empty and is converted.
    // The cast drops any fraction.
    return value.empty() ? fallback : static_cast<int>(text_to_number(value));
}

CollectorState CollectorState::of(CollectorPhase phase) { return {.phase = phase}; }

CollectorState CollectorState::waiting(std::chrono::system_clock::time_point until) {
    return {.phase = CollectorPhase::Waiting, .until = until};
}

CollectorState CollectorState::ended(CollectorEnd end, std::string message) {
    return {.phase = CollectorPhase::Ended, .end = end, .message = std::move(message)};
}

void PassObserver::on_collector_state(std::string_view, const CollectorState&) {}
void PassObserver::on_pass_started(std::string_view) {}
void PassObserver::on_pass_progress(std::string_view, int, int) {}
void PassObserver::on_survey(std::string_view, const SurveyReport&) {}
void PassObserver::on_pass_ended(std::string_view, PassOutcome, const PassSummary&) {}
std::optional<std::string> PassObserver::ask_code(std::string_view, const std::function<std::string()>&) {
    return std::nullopt;
}
void PassObserver::on_log_line(std::string_view, const std::string&, LogKind) {}

void PassObservers::on_collector_state(std::string_view platform, const CollectorState& state) {
    for (PassObserver* o : observers_) {
        o->on_collector_state(platform, state);
    }
}

void PassObservers::on_pass_started(std::string_view platform) {
    for (PassObserver* o : observers_) {
        o->on_pass_started(platform);
    }
}

void PassObservers::on_pass_progress(std::string_view platform, int listed, int expected) {
    for (PassObserver* o : observers_) {
        o->on_pass_progress(platform, listed, expected);
    }
}

bool lists_survey(const SurveyReport& report) {
    return !report.offered_before && report.request != SurveyRequest::Pause;
}

void PassObservers::on_survey(std::string_view platform, const SurveyReport& report) {
    for (PassObserver* o : observers_) {
        o->on_survey(platform, report);
    }
}

void PassObservers::on_pass_ended(std::string_view platform, PassOutcome outcome, const PassSummary& summary) {
    for (PassObserver* o : observers_) {
        o->on_pass_ended(platform, outcome, summary);
    }
}

std::optional<std::string> PassObservers::ask_code(std::string_view platform,
                                                   const std::function<std::string()>& fetch_picture) {
    for (PassObserver* o : observers_) {
        // Tests whether a value is present, not its text: an observer returning an empty string
        // also ends the search. With two observers, the second is asked only if the first returns
        // nullopt.
        if (std::optional<std::string> code = o->ask_code(platform, fetch_picture)) {
            return code;
        }
    }
    return std::nullopt;
}

void PassObservers::on_log_line(std::string_view platform, const std::string& text, LogKind kind) {
    for (PassObserver* o : observers_) {
        o->on_log_line(platform, text, kind);
    }
}

}  // namespace qm
