#pragma once
// The window's subscriber to its collectors' events, and where their inputs come from. Each event
// that only informs is posted to the window's thread and mapped to the controls there by the form
// table, so a collector never waits for the window to draw; rows reach their list in batches, in
// their order among the other events. The inputs are read from the boxes in one round trip per
// start and per pass; only a message box and the captcha's code wait for the window.
#include "app/platform_forms.h"
#include "sources/pass_events.h"

namespace qm {

class QtPage;

class WindowEvents final : public PassObserver, public InputSource {
public:
    explicit WindowEvents(QtPage& page);

    InputSnapshot take_inputs(std::string_view platform, const std::vector<InputSpec>& inputs) override;

    void on_collector_state(std::string_view platform, const CollectorState& state) override;
    void on_pass_started(std::string_view platform) override;
    void on_pass_progress(std::string_view platform, int listed, int expected) override;
    void on_survey(std::string_view platform, const SurveyReport& report) override;
    void on_pass_ended(std::string_view platform, PassOutcome outcome, const PassSummary& summary) override;
    std::optional<std::string> ask_code(std::string_view platform,
                                        const std::function<std::string()>& fetch_picture) override;
    void on_log_line(std::string_view platform, const std::string& text, LogKind kind) override;

private:
    QtPage& page_;
    FormPage form_;       // used on the window's thread only
    RowNumbers serials_;  // the rows' serial numbers, given on the collectors' threads
};

}  // namespace qm
