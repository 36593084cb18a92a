// What a platform's page makes of its collector's states, by its form: which start controls it puts
// away and gives back, in which order beside a failure's message, and what its time label says.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/platform_forms.h"
#include "net/clock.h"
#include "sources/collector_cycle.h"
#include "standins/collector_fixture.h"
#include "standins/recording_page.h"

namespace qm {
namespace {

constexpr const char* kLabel = "标签_时间";
constexpr const char* kList = "列表";
constexpr const char* kStart = "启动";
constexpr const char* kBox = "账号框";

PlatformForm scripted_form() {
    return {.platform = "scripted",
            .start_button = kStart,
            .time_label = kLabel,
            .list = kList,
            .start_controls = {kBox, kStart}};
}

CollectorState of(CollectorPhase phase) { return CollectorState::of(phase); }

class FormStates : public ::testing::Test {
protected:
    void SetUp() override {
        set_local_clock([] { return test::k0905; });
        page_.set_text(kLabel, "earlier");
    }
    void TearDown() override { set_local_clock(nullptr); }

    // The page's calls from here on.
    std::vector<std::string> calls_since(std::size_t from) const {
        const std::vector<std::string> calls = page_.calls();
        return {calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end()};
    }
    void pass_ended(FormPage& events, PassOutcome outcome) { events.on_pass_ended("scripted", outcome, {}); }

    test::RecordingPage page_;
};

struct FailureCase {
    std::string name;
    bool back = false;
    FailureOrder order = FailureOrder::ControlsFirst;
    std::vector<std::string> calls;  // after the failure, the tooltip and progress left out
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureOrders : public FormStates, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureOrders, AFailureGivesTheControlsBackWhereAndWhenTheFormSays) {
    const FailureCase& c = GetParam();
    PlatformForm form = scripted_form();
    form.controls_back_on_failure = c.back;
    form.failure_order = c.order;
    FormPage events(page_);
    events.add_form(form);
    events.on_collector_state("scripted", of(CollectorPhase::Starting));
    EXPECT_FALSE(page_.visible(kBox));
    EXPECT_FALSE(page_.visible(kStart));
    events.on_collector_state("scripted", of(CollectorPhase::Reading));
    pass_ended(events, PassOutcome::Failed);
    const std::size_t before = page_.calls().size();
    events.on_collector_state("scripted", CollectorState::ended(CollectorEnd::Failed, "平台拒绝"));
    EXPECT_EQ(calls_since(before), c.calls);
    EXPECT_EQ(page_.messages(), std::vector<std::string>{"平台拒绝"});
    EXPECT_EQ(page_.visible(kBox), c.back);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureOrders,
    ::testing::Values(FailureCase{.name = "ControlsFirst",
                                  .back = true,
                                  .calls = {"set_visible 账号框", "set_visible 启动", "show_message "}},
                      FailureCase{.name = "MessageFirst",
                                  .back = true,
                                  .order = FailureOrder::MessageFirst,
                                  .calls = {"show_message ", "set_visible 账号框", "set_visible 启动"}},
                      FailureCase{.name = "ControlsStayAway", .calls = {"show_message "}}),
    [](const auto& info) { return info.param.name; });

TEST_F(FormStates, OnlyControlsPutAwayComeBackAndAStopGivesThemBack) {
    PlatformForm form = scripted_form();
    form.controls_back_on_failure = true;
    FormPage events(page_);
    events.add_form(form);

    // A start refused before it began (an input left empty) leaves the page as it was.
    const std::size_t before = page_.calls().size();
    events.on_collector_state("scripted", CollectorState::ended(CollectorEnd::Failed, "请填写账号，采集未启动"));
    EXPECT_EQ(calls_since(before), std::vector<std::string>{"show_message "});

    // A collector that ran out of passes (or the program's end) keeps them away.
    events.on_collector_state("scripted", of(CollectorPhase::Starting));
    events.on_collector_state("scripted", CollectorState::ended(CollectorEnd::Stopped, {}));
    EXPECT_FALSE(page_.visible(kBox));

    // 停止采集 gives them back.
    events.on_collector_state("scripted", of(CollectorPhase::Starting));
    events.on_collector_state("scripted", of(CollectorPhase::Stopped));
    events.on_collector_state("scripted", CollectorState::ended(CollectorEnd::Stopped, {}));
    EXPECT_TRUE(page_.visible(kBox));
    EXPECT_TRUE(page_.visible(kStart));
}

// A start that logs in first (a captcha) keeps its controls while it does, its start button
// disabled; they go out of the way as its first pass begins, before the list is emptied. A failed
// login gives them back with the button enabled.
TEST_F(FormStates, AStartThatLogsInFirstPutsItsControlsAwayAtItsFirstPass) {
    PlatformForm form = scripted_form();
    form.controls_away = ControlsAway::AfterLogin;
    form.start_button_disables = true;
    form.controls_back_on_failure = true;
    FormPage events(page_);
    events.add_form(form);

    events.on_collector_state("scripted", of(CollectorPhase::Starting));
    events.on_collector_state("scripted", of(CollectorPhase::LoggingIn));
    EXPECT_TRUE(page_.visible(kBox));
    EXPECT_FALSE(page_.enabled(kStart));
    events.on_collector_state("scripted", CollectorState::ended(CollectorEnd::Failed, "登陆失败"));
    EXPECT_TRUE(page_.visible(kBox));
    EXPECT_TRUE(page_.enabled(kStart));

    events.on_collector_state("scripted", of(CollectorPhase::Starting));
    events.on_collector_state("scripted", of(CollectorPhase::LoggingIn));
    const std::size_t before = page_.calls().size();
    events.on_pass_started("scripted");
    const std::vector<std::string> calls = calls_since(before);
    EXPECT_EQ(calls.front(), "set_enabled 启动");
    EXPECT_EQ(calls.back(), "clear_rows 列表");
    EXPECT_FALSE(page_.visible(kBox));
    EXPECT_FALSE(page_.visible(kStart));
    // A second pass leaves them as they are.
    const std::size_t second = page_.calls().size();
    events.on_pass_started("scripted");
    EXPECT_EQ(calls_since(second), std::vector<std::string>{"clear_rows 列表"});
}

struct LabelCase {
    std::string name;
    std::function<void(PlatformForm&)> tweak;
    // What the collector says: a phase, or a pass's end ("listed", "skipped", "failed", "stopped").
    std::vector<std::string> said;
    std::string label;  // what the label shows after
};
void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class TimeLabels : public FormStates, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(TimeLabels, TheLabelFollowsTheFormsRule) {
    const LabelCase& c = GetParam();
    PlatformForm form = scripted_form();
    if (c.tweak) {
        c.tweak(form);
    }
    FormPage events(page_);
    events.add_form(form);
    for (const std::string& said : c.said) {
        if (said == "starting") {
            events.on_collector_state("scripted", of(CollectorPhase::Starting));
        } else if (said == "logging in") {
            events.on_collector_state("scripted", of(CollectorPhase::LoggingIn));
        } else if (said == "reading") {
            events.on_pass_started("scripted");
            events.on_collector_state("scripted", of(CollectorPhase::Reading));
        } else if (said == "reading again") {
            events.on_collector_state("scripted", of(CollectorPhase::Reading));
        } else if (said == "publishing") {
            events.on_collector_state("scripted", of(CollectorPhase::Publishing));
        } else if (said == "listed") {
            pass_ended(events, PassOutcome::Listed);
        } else if (said == "skipped") {
            pass_ended(events, PassOutcome::Skipped);
        } else if (said == "failed") {
            pass_ended(events, PassOutcome::Failed);
        } else if (said == "stopped") {
            pass_ended(events, PassOutcome::Stopped);
        } else {
            FAIL() << said;
        }
    }
    EXPECT_EQ(page_.text(kLabel), c.label);
}

void reads(PlatformForm& form) { form.reading_text = "获取数据中..."; }
void after_login(PlatformForm& form) { form.time_rule = TimeLabelRule::AfterLogin; }

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeLabels,
    ::testing::Values(
        LabelCase{"TheTimeAfterAListedPass", {}, {"starting", "reading", "publishing", "listed"}, "更新时间 9:5"},
        LabelCase{"ASkippedPassKeepsTheLabel", {}, {"starting", "reading", "skipped"}, "earlier"},
        LabelCase{"NeverTheTime",
                  [](PlatformForm& f) { f.time_rule = TimeLabelRule::Never; },
                  {"starting", "reading", "publishing", "listed"},
                  "earlier"},
        LabelCase{"WhatItSaysAtTheStart",
                  [](PlatformForm& f) { f.starting_text = "获取数据中"; },
                  {"starting", "reading", "skipped"},
                  "获取数据中"},
        LabelCase{"WhatItSaysWhileReading", reads, {"starting", "reading"}, "获取数据中..."},
        LabelCase{"ReadingThenTheTime", reads, {"starting", "reading", "publishing", "listed"}, "更新时间 9:5"},
        LabelCase{"APassThatReadNoListShowsAgainWhatWasBefore", reads, {"starting", "reading", "skipped"}, "earlier"},
        LabelCase{"AStoppedPassThatReadNoList", reads, {"starting", "reading", "stopped"}, "earlier"},
        LabelCase{"AListReadThenSkippedKeepsReading",
                  reads,
                  {"starting", "reading", "publishing", "skipped"},
                  "获取数据中..."},
        LabelCase{"AFailureLeavesItReading", reads, {"starting", "reading", "failed"}, "获取数据中..."},
        LabelCase{"TheTimeOnceAPassLoggedIn",
                  after_login,
                  {"starting", "reading", "logging in", "reading again"},
                  "更新时间 9:5"},
        LabelCase{"NotAfterTheList", after_login, {"starting", "reading", "publishing", "listed"}, "earlier"},
        LabelCase{"NotAfterAFailedLoginOfTheLastPass",
                  after_login,
                  {"starting", "reading", "logging in", "skipped", "reading"},
                  "earlier"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qm
