#pragma once
// What every collector test shares: a fresh data directory with a real store (and a config
// directory of its own for the secrets' key), the website stand-in linked as the site, the default
// price table in range mode, one site request at a time (发送设置/并发 1), the clock fixed at
// 2024-05-01 09:05, the log captured, and a recording page. A platform's collector is then driven
// through the real cycle, one start or one pass at a time.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform_forms.h"
#include "publish/publisher.h"
#include "publish/task_store.h"
#include "sandbox/website_standin.h"
#include "sources/collector_cycle.h"
#include "sources/platform.h"
#include "standins/recording_page.h"
#include "standins/test_paths.h"

namespace qm::test {

// 2024-05-01 09:05:00 local: log lines read "9:5".
inline constexpr std::int64_t k0905 = 1714554300000;

// A registered platform's collector through the real cycle, its events and inputs on page by the
// window's form table (as the window's own pages get them).
CollectorEnd run_collector(std::string_view platform, RecordingPage& page, TaskStore& store, RuntimeSettings& settings,
                           const CollectorRunOptions& options = {});

// One collector of a platform with its own publisher, driven by hand.
class CollectorRun {
public:
    CollectorRun(const PlatformDescriptor& platform, std::unique_ptr<PlatformCollector> collector, PassObserver& events,
                 InputSource& inputs, TaskStore& store, RuntimeSettings& settings);
    StepResult start() { return run_start(context_); }
    PassOutcome pass() { return run_pass(context_); }
    CollectorEnd run(const CollectorRunOptions& options) { return run_cycle(context_, options); }
    // The platform's reading of one pass alone, without the cycle: its offers are counted and
    // dropped. For what a pass says about itself (the reason it was skipped).
    StepResult read_alone(int* offers = nullptr);
    Publisher& publisher() { return *publisher_; }
    CollectorContext& context() { return context_; }

private:
    std::unique_ptr<PlatformCollector> collector_;
    std::unique_ptr<Publisher> publisher_;
    CollectorContext context_;
};

// A collector state as the tests name it: "starting", "logging in", "reading", "publishing",
// "waiting", "stopped", "ended", or "ended: <message>" for a failure.
std::string state_name(const CollectorState& state);

// Every collector state said, by platform, in order.
class StateRecorder final : public PassObserver {
public:
    void on_collector_state(std::string_view platform, const CollectorState& state) override;
    // The states platform's collector said since the last call, by state_name.
    std::vector<std::string> take(std::string_view platform);

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> states_;
};

class CollectorFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The registered platform's collector, with its session as a fresh program has it.
    std::unique_ptr<CollectorRun> collector(std::string_view platform);
    // Any descriptor and collector (a scripted platform of a test).
    std::unique_ptr<CollectorRun> collector(const PlatformDescriptor& platform,
                                            std::unique_ptr<PlatformCollector> behaviour);

    std::optional<int> state_of(std::string_view type_name, std::string_view pid);
    // The stored title of a published survey, "(not published)" otherwise.
    std::string published_title(std::string_view type_name, std::string_view pid);
    // The log lines since the last call, the passes' summary lines left out.
    std::vector<std::string> take_log();
    // The summary lines ("【本轮】…") since the last call, the time a pass took shown as "用时*秒".
    std::vector<std::string> take_summaries();
    // The last cell of every row of list.
    std::vector<std::string> statuses(std::string_view list);
    // The OnlyIds of the site requests of one kind, in order (each sign checked).
    std::vector<std::string> only_ids(sandbox::SiteRequest::Kind kind);
    // A platform answer that leaves the pass unread (set up just before): the next two passes are
    // skipped, send nothing, show no message or row, pause nothing (pid stays live) and keep the
    // list's time label; the platform's reading alone gives reason_utf8 as why. Returns that reading.
    StepResult expect_skipped_passes(CollectorRun& run, std::string_view list, std::string_view label,
                                     std::string_view type_name, std::string_view pid, std::string_view reason_utf8);

    TempDir dir_;
    std::unique_ptr<TaskStore> store_;
    sandbox::WebsiteStandin site_{"key"};
    RuntimeSettings settings_;  // the collectors' site link (site_) and 类型 (1)
    RecordingPage page_;
    // The collectors' events reach page_ by the form table (a test's own platform: add_form), then
    // any observer a test adds to events_ (the log lines too); their inputs come from page_'s boxes.
    FormPage page_events_{page_};
    StateRecorder states_;  // what the collectors said they were doing
    PassObservers events_{&page_events_, &states_};

private:
    std::mutex log_mutex_;
    std::vector<std::string> log_;
    std::vector<std::string> summaries_;
};

// Every byte of a UTF-8 text as a capital-hex triple, written out independently of the program's
// own encoder.
std::string triples(std::string_view utf8);
// A value as a query or form carries it, written out the same way: letters, digits and "-._~" as
// they are, every other byte of the UTF-8 form as a triple.
std::string plain(std::string_view utf8);

}  // namespace qm::test
