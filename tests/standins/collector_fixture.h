#pragma once
// What every collector test shares: a fresh data directory with a real store (and a config
// directory of its own for the secrets' key), the website stand-in linked as the site, the default
// price table in range mode, one site request at a time (发送设置/并发 1), the clock fixed at
// 2024-05-01 09:05, the log captured, the collectors' inputs given by settings key, and an
// observer that records their reports, passes and states. A platform's collector is then driven
// through the real cycle, one start or one pass at a time. No window's form takes part: what a
// page makes of the reports and states is tested where the forms are.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "publish/publisher.h"
#include "publish/task_store.h"
#include "sandbox/website_standin.h"
#include "sources/collector_cycle.h"
#include "sources/platform.h"
#include "standins/recording_observer.h"
#include "standins/test_paths.h"

namespace qm::test {

// 2024-05-01 09:05:00 local: log lines read "9:5".
inline constexpr std::int64_t k0905 = 1714554300000;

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

// A collector's inputs as a test sets them, by settings key; an input never set is empty.
class KeyedInputs final : public InputSource {
public:
    void set(InputKey key, std::string value);
    InputSnapshot take_inputs(std::string_view platform, const std::vector<InputSpec>& inputs) override;
    // How many snapshots were taken so far.
    int takes();

private:
    std::mutex mutex_;
    InputSnapshot values_;
    int takes_ = 0;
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
    // The OnlyIds of the site requests of one kind, in order (each sign checked).
    std::vector<std::string> only_ids(sandbox::SiteRequest::Kind kind);
    // A platform answer that leaves the pass unread (set up just before): the next two passes end
    // skipped, send nothing, report no survey, say no end and pause nothing
    // (pid stays live); the platform's reading alone gives reason_utf8 as why. Returns that reading.
    StepResult expect_skipped_passes(CollectorRun& run, std::string_view type_name, std::string_view pid,
                                     std::string_view reason_utf8);

    TempDir dir_;
    std::unique_ptr<TaskStore> store_;
    sandbox::WebsiteStandin site_{"key"};
    RuntimeSettings settings_;    // the collectors' site link (site_) and 类型 (1)
    RecordingObserver observer_;  // the reports, the passes' ends, the log lines
    StateRecorder states_;        // what the collectors said they were doing
    KeyedInputs inputs_;          // what the collectors read
    // The collectors' events reach every observer here (the log lines too); a fixture built on
    // this one may add its own before any collector runs, and give the inputs from elsewhere.
    PassObservers events_{&observer_, &states_};
    InputSource* input_source_ = &inputs_;

private:
    std::mutex log_mutex_;
    std::vector<std::string> log_;
    std::vector<std::string> summaries_;
};

// A survey report in one line, for comparing what a pass did with a survey: its pid, title, prices,
// action and status, and the site's failure where it has one:
// "512 | [W] 出行调查 512 | 4 -> 4 / 4 | published | 已发" (… " | status 500" / " | no answer: <text>").
// What was done with a survey, in a word or two ("published", "left alone", ...).
const char* action_name(SurveyAction action);
std::string describe(const SurveyReport& report);
std::vector<std::string> describe(const std::vector<SurveyReport>& reports);
// The platform's named details of a survey, "name=value" in the platform's column order.
std::vector<std::string> details(const SurveyReport& report);

// Every byte of a UTF-8 text as a capital-hex triple, written out independently of the program's
// own encoder.
std::string triples(std::string_view utf8);
// A value as a query or form carries it, written out the same way: letters, digits and "-._~" as
// they are, every other byte of the UTF-8 form as a triple.
std::string plain(std::string_view utf8);

}  // namespace qm::test
