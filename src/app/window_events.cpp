#include "app/window_events.h"

#include "app/qt_page.h"
#include "sources/collector_cycle.h"
#include "sources/platforms.h"

namespace qm {

WindowEvents::WindowEvents(QtPage& page) : page_(page), form_(page) {}

InputSnapshot WindowEvents::take_inputs(std::string_view platform, const std::vector<InputSpec>& inputs) {
    InputSnapshot snapshot;
    page_.run_on_window([&] { snapshot = form_.take_inputs(platform, inputs); });
    return snapshot;
}

void WindowEvents::on_collector_state(std::string_view platform, const CollectorState& state) {
    if (state.phase == CollectorPhase::Ended && !state.message.empty()) {
        // The message box is answered before the collector goes on.
        page_.run_on_window([&] { form_.on_collector_state(platform, state); });
        return;
    }
    page_.post_to_window(
        [this, platform = std::string(platform), state] { form_.on_collector_state(platform, state); });
}

void WindowEvents::on_pass_started(std::string_view platform) {
    serials_.restart(platform);
    page_.post_to_window([this, platform = std::string(platform)] { form_.on_pass_started(platform); });
}

void WindowEvents::on_pass_progress(std::string_view platform, int listed, int expected) {
    // The page keeps only the latest progress text of each list and never waits.
    form_.on_pass_progress(platform, listed, expected);
}

void WindowEvents::on_survey(std::string_view platform, const SurveyReport& report) {
    // Rows reach the list in batches, in their order among the platform's other events.
    const std::string_view list = form_.list_of(platform);
    const PlatformDescriptor* d = find_platform(platform);
    if (!list.empty() && d != nullptr && lists_survey(report)) {
        page_.post_row(list, survey_row_cells(*d, serials_.next(platform), report));
    }
}

void WindowEvents::on_pass_ended(std::string_view platform, PassOutcome outcome, const PassSummary& summary) {
    // summary is copied too: the reference belongs to the collector's call, which may return
    // first.
    page_.post_to_window([this, platform = std::string(platform), outcome, summary] {
        form_.on_pass_ended(platform, outcome, summary);
    });
}

std::optional<std::string> WindowEvents::ask_code(std::string_view platform,
                                                  const std::function<std::string()>& fetch_picture) {
    // Stays nullopt unless the form supplies a code.
    std::optional<std::string> code;
    page_.run_on_window([&] { code = form_.ask_code(platform, fetch_picture); });
    return code;
}

void WindowEvents::on_log_line(std::string_view platform, const std::string& text, LogKind kind) {
    page_.post_log(std::string(platform), text, kind);
}

}  // namespace qm
