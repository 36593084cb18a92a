#include "standins/form_collector_fixture.h"

namespace qm::test {

CollectorEnd run_collector(std::string_view platform, RecordingPage& page, TaskStore& store, RuntimeSettings& settings,
                           const CollectorRunOptions& options) {
    FormPage events(page);
    return qm::run_collector(platform, events, events, store, settings, options);
}

FormCollectorFixture::FormCollectorFixture() {
    events_.add(&page_events_);
    input_source_ = &page_events_;
}

std::vector<std::string> FormCollectorFixture::statuses(std::string_view list) {
    std::vector<std::string> out;
    for (const auto& row : page_.rows(list)) {
        out.push_back(row.cells.empty() ? std::string() : row.cells.back());
    }
    return out;
}

StepResult FormCollectorFixture::expect_skipped_passes(CollectorRun& run, std::string_view list, std::string_view label,
                                                       std::string_view type_name, std::string_view pid,
                                                       std::string_view reason_utf8) {
    const std::string label_before = page_.text(label);
    StepResult read = CollectorFixture::expect_skipped_passes(run, type_name, pid, reason_utf8);
    EXPECT_TRUE(page_.messages().empty());
    EXPECT_TRUE(page_.rows(list).empty());
    EXPECT_EQ(page_.text(label), label_before);
    return read;
}

}  // namespace qm::test
