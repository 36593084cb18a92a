#pragma once
// An observer for tests: keeps what the collectors report of each survey, how their passes end and
// the log lines they say with their kinds, in order, and answers the captcha's question with the
// code a test set. Safe to use from collector threads while the test reads.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/collector_cycle.h"
#include "sources/pass_events.h"

namespace qm::test {

class RecordingObserver final : public PassObserver {
public:
    struct Reported {
        std::string platform;
        SurveyReport report;
    };
    struct LogLine {
        std::string text;  // with its line ending
        LogKind kind;
    };

    void on_pass_started(std::string_view platform) override;
    void on_survey(std::string_view platform, const SurveyReport& report) override;
    void on_pass_ended(std::string_view platform, PassOutcome outcome, const PassSummary& summary) override;
    // Once a test set an answer: fetches the picture (as a page without a window does), records
    // it, and answers that code (nullopt: no code given). Before that it leaves the question to
    // the observers after it, fetching nothing.
    std::optional<std::string> ask_code(std::string_view platform,
                                        const std::function<std::string()>& fetch_picture) override;
    void on_log_line(std::string_view platform, const std::string& text, LogKind kind) override;

    // Test side.
    void set_code_answer(std::optional<std::string> code);
    // Runs once, inside the next report of a survey, before it is recorded: lets a test change the
    // world between two steps of a pass.
    void before_next_survey(std::function<void()> hook);
    // The reports of platform's latest pass (since its last start of a pass), in order.
    std::vector<SurveyReport> last_pass(std::string_view platform) const;
    // Every report of every platform, in order: the pauses of surveys no longer listed and the
    // answers to surveys offered before too.
    std::vector<Reported> reports() const;
    // The reports of one platform's collector, in order: its passes' surveys (as a list shows
    // them; so too below).
    std::vector<SurveyReport> reports(std::string_view platform) const;
    // The reports of platform since the last take_reports of it (all of them at first).
    std::vector<SurveyReport> take_reports(std::string_view platform);
    // The publisher's word on each survey of platform ("已发", "更新", ...), in order.
    std::vector<std::string> statuses(std::string_view platform) const;
    // How each pass of platform ended, in order.
    std::vector<PassOutcome> outcomes(std::string_view platform) const;
    // The bytes of every picture fetched for a code, in order.
    std::vector<std::string> pictures() const;
    std::vector<LogLine> log() const;

private:
    mutable std::mutex mutex_;
    std::vector<Reported> reports_;                                 // the passes' surveys
    std::vector<Reported> all_reports_;                             // and the other reports, in order
    std::vector<std::pair<std::string, std::size_t>> taken_;        // by platform: its reports taken so far
    std::vector<std::pair<std::string, std::size_t>> pass_starts_;  // by platform: reports_.size() then
    std::function<void()> hook_;
    std::vector<std::pair<std::string, PassOutcome>> outcomes_;
    bool answers_ = false;
    std::optional<std::string> code_answer_;
    std::vector<std::string> pictures_;
    std::vector<LogLine> log_;
};

}  // namespace qm::test
