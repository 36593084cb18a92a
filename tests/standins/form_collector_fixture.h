#pragma once
// The collector fixture with a window's page beside its observer: the collectors' events also
// reach a recording page by the window's form table, and their inputs come from that page's
// boxes. For the tests that still read what a page shows of a collector (its rows, labels and
// controls) rather than the reports and states themselves.
#include <string_view>
#include <vector>

#include "app/platform_forms.h"
#include "standins/collector_fixture.h"
#include "standins/recording_page.h"

namespace qm::test {

// A registered platform's collector through the real cycle, its events and inputs on page by the
// window's form table (as the window's own pages get them).
CollectorEnd run_collector(std::string_view platform, RecordingPage& page, TaskStore& store, RuntimeSettings& settings,
                           const CollectorRunOptions& options = {});

class FormCollectorFixture : public CollectorFixture {
protected:
    FormCollectorFixture();

    // The last cell of every row of list.
    std::vector<std::string> statuses(std::string_view list);
    // As the collector fixture's, and on the page: no message, no row in list, and the list's
    // time label kept.
    StepResult expect_skipped_passes(CollectorRun& run, std::string_view list, std::string_view label,
                                     std::string_view type_name, std::string_view pid, std::string_view reason_utf8);

    RecordingPage page_;
    // The collectors' events reach page_ by the form table (a test's own platform: add_form); their
    // inputs come from page_'s boxes.
    FormPage page_events_{page_};
};

}  // namespace qm::test
