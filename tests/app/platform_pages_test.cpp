// What a platform's page shows of its collector, by its form: the start controls it puts away at a
// start, what its time label says, and how the surveys a pass reports become its list's rows (the
// serial numbers, the pid, the platform's details and the status column). The collectors' own
// tests pin the reports and states these are fed from.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/platform_forms.h"
#include "net/clock.h"
#include "sources/collector_cycle.h"
#include "sources/platforms.h"
#include "standins/collector_fixture.h"
#include "standins/recording_page.h"

namespace qm {
namespace {

using Cells = std::vector<std::string>;

SurveyReport report(std::string pid, std::vector<SurveyDetail> details, std::string status) {
    SurveyReport r;
    r.pid = std::move(pid);
    r.details = std::move(details);
    r.action = SurveyAction::Published;
    r.status = std::move(status);
    return r;
}

struct PageCase {
    const char* platform;
    const char* list;
    const char* label;
    std::vector<std::string> away;              // the controls put away as the collector starts
    std::optional<std::string> starting_label;  // what the label says once the start began
    std::vector<SurveyReport> reports;
    std::vector<Cells> rows;
    std::vector<std::string> kept = {};  // controls that stay in sight while it runs
};
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.platform; }

class PlatformPages : public ::testing::TestWithParam<PageCase> {
protected:
    void SetUp() override {
        set_local_clock([] { return test::k0905; });
    }
    void TearDown() override { set_local_clock(nullptr); }

    test::RecordingPage page_;
    FormPage events_{page_};
};

// A start, a pass that reads its list and reports two surveys, then a pass that reads none.
TEST_P(PlatformPages, AStartAndItsPassesShowAsTheFormSays) {
    const PageCase& c = GetParam();
    events_.on_collector_state(c.platform, CollectorState::of(CollectorPhase::Starting));
    for (const std::string& control : c.away) {
        EXPECT_FALSE(page_.visible(control)) << control;
    }
    if (c.starting_label) {
        EXPECT_EQ(page_.text(c.label), *c.starting_label);
    }

    events_.on_pass_started(c.platform);
    events_.on_collector_state(c.platform, CollectorState::of(CollectorPhase::Reading));
    for (const SurveyReport& r : c.reports) {
        events_.on_survey(c.platform, r);
    }
    events_.on_collector_state(c.platform, CollectorState::of(CollectorPhase::Publishing));
    events_.on_pass_ended(c.platform, PassOutcome::Listed, {});
    std::vector<Cells> rows;
    for (const auto& row : page_.rows(c.list)) {
        rows.push_back(row.cells);
    }
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(page_.text(c.label), "更新时间 9:5");
    for (const std::string& control : c.kept) {
        EXPECT_TRUE(page_.visible(control)) << control;
    }

    // A pass that reads no list empties the list and keeps the label.
    page_.set_text(c.label, "更新时间 8:0");
    events_.on_pass_started(c.platform);
    events_.on_collector_state(c.platform, CollectorState::of(CollectorPhase::Reading));
    events_.on_pass_ended(c.platform, PassOutcome::Skipped, {});
    EXPECT_TRUE(page_.rows(c.list).empty());
    EXPECT_EQ(page_.text(c.label), "更新时间 8:0");
    EXPECT_TRUE(page_.messages().empty());

    // A list that was read and held nothing is a pass that read its list.
    events_.on_pass_started(c.platform);
    events_.on_collector_state(c.platform, CollectorState::of(CollectorPhase::Reading));
    events_.on_collector_state(c.platform, CollectorState::of(CollectorPhase::Publishing));
    events_.on_pass_ended(c.platform, PassOutcome::Listed, {});
    EXPECT_TRUE(page_.rows(c.list).empty());
    EXPECT_EQ(page_.text(c.label), "更新时间 9:5");
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, PlatformPages,
    ::testing::Values(
        PageCase{
            .platform = "wenjuanji",
            .list = "超级列表框9",
            .label = "标签38",
            .away = {"按钮_启动_问卷集", "编辑框_问卷集_id", "标签19"},
            .starting_label = "获取数据中",
            .reports =
                {report("512", {{"项目标题", "[W] 出行调查 512"}, {"价格", "4"}, {"发布价格", "4"}, {"VIP价格", "4"}},
                        "已发"),
                 report("513",
                        {{"项目标题", "[W] Linkless 513"}, {"价格", "1.5"}, {"发布价格", "1"}, {"VIP价格", "1.5"}},
                        "已发")},
            .rows = {{"1", "512", "[W] 出行调查 512", "4", "4", "4", "已发"},
                     {"2", "513", "[W] Linkless 513", "1.5", "1", "1.5", "已发"}}},
        PageCase{.platform = "paneland",
                 .list = "超级列表框11",
                 .label = "标签63",
                 .away = {"按钮_启动_paneland", "编辑框_paneland_mid", "标签62"},
                 .starting_label = "",
                 .reports = {report("P9",
                                    {{"项目标题", "[PL] 旅游"},
                                     {"调查用时", "15M"},
                                     {"适用平台", "PC"},
                                     {"地区", "CN"},
                                     {"开始日期", "2024-05-01"}},
                                    "已发"),
                             report("P10",
                                    {{"项目标题", "[PL] Bare"},
                                     {"调查用时", "20m"},
                                     {"适用平台", "Mobile"},
                                     {"地区", "US"},
                                     {"开始日期", ""}},
                                    "已发")},
                 .rows = {{"1", "P9", "[PL] 旅游", "15M", "PC", "CN", "2024-05-01", "已发"},
                          {"2", "P10", "[PL] Bare", "20m", "Mobile", "US", "", "已发"}}},
        PageCase{
            .platform = "marketcube",
            .list = "超级列表框8",
            .label = "标签37",
            .away = {"按钮_启动_marketcube", "编辑框_marketcube_id", "编辑框_marketcube_key", "标签34", "标签35"},
            .starting_label = "",
            .reports = {report("90001",
                               {{"项目标题", "SC-90001"},
                                {"价格", "2"},
                                {"发布价格", "13"},
                                {"VIP价格", "13"},
                                {"IR", "50"},
                                {"配额", "100"},
                                {"完成时间", "15"},
                                {"UpdateTimeStamp", "2024-05-01T09:00:00"},
                                {"国家", "美国"}},
                               "已发"),
                        report("90002",
                               {{"项目标题", "SC-90002"},
                                {"价格", "0.1"},
                                {"发布价格", "0.65000004"},
                                {"VIP价格", "0.65000004"},
                                {"IR", ""},
                                {"配额", "0"},
                                {"完成时间", ""},
                                {"UpdateTimeStamp", ""},
                                {"国家", ""}},
                               "更新配额")},
            .rows = {{"1", "90001", "SC-90001", "2", "13", "13", "50", "100", "15", "2024-05-01T09:00:00", "美国",
                      "已发"},
                     {"2", "90002", "SC-90002", "0.1", "0.65000004", "0.65000004", "", "0", "", "", "", "更新配额"}}},
        PageCase{
            .platform = "liujinbao",
            .list = "超级列表框7",
            .label = "标签32",
            .away = {"标签29", "标签30", "编辑框_流金宝keys", "编辑框_流金宝secret"},
            .starting_label = "",
            .reports =
                {report("77",
                        {{"项目标题", "[P] 手机调查"},
                         {"价格", "3.00"},
                         {"发布价格", "2"},
                         {"VIP价格", "2.5"},
                         {"配额", "40"}},
                        "已发"),
                 report("78",
                        {{"项目标题", "[P] Bare"}, {"价格", ""}, {"发布价格", "0"}, {"VIP价格", "0"}, {"配额", "余5"}},
                        "已发")},
            .rows = {{"1", "77", "[P] 手机调查", "3.00", "2", "2.5", "40", "已发"},
                     {"2", "78", "[P] Bare", "", "0", "0", "余5", "已发"}}},
        PageCase{.platform = "jisiba",
                 .list = "超级列表框10",
                 .label = "标签42",
                 .away = {"按钮_启动_集思吧", "编辑框_集思吧_id", "编辑框_集思吧_key", "标签39", "标签40"},
                 .starting_label = "获取数据中",
                 .reports = {report("501",
                                    {{"项目标题", "[JS] 饮料调查 501"},
                                     {"价格", "2.50"},
                                     {"发布价格", "2"},
                                     {"VIP价格", "2.5"},
                                     {"数量", "120"}},
                                    "已发"),
                             report("502",
                                    {{"项目标题", "[JS] Shoes 502"},
                                     {"价格", "7"},
                                     {"发布价格", "7"},
                                     {"VIP价格", "7"},
                                     {"数量", ""}},
                                    "更新配额")},
                 .rows = {{"1", "501", "[JS] 饮料调查 501", "2.50", "2", "2.5", "120", "已发"},
                          {"2", "502", "[JS] Shoes 502", "7", "7", "7", "", "更新配额"}}},
        PageCase{.platform = "tctask",
                 .list = "超级列表框6",
                 .label = "标签28",
                 .away = {"按钮_启动_tctask", "编辑框_tctaskCoopid", "标签21"},
                 .starting_label = "",
                 .reports = {report("1001",
                                    {{"名称", "[TC] 市场调查 A 1001"},
                                     {"原价", "1.5USD"},
                                     {"上线时间", "2024-05-01"},
                                     {"IR", "50"},
                                     {"调查用时", "15"},
                                     {"描述", "18-45岁"},
                                     {"国家语言", "CN-zh"},
                                     {"发布价格", "9"},
                                     {"发布价格VIP", "9"}},
                                    "已发"),
                             report("", {{"名称", ""}}, "无调查ID")},
                 .rows = {{"1", "1001", "[TC] 市场调查 A 1001", "1.5USD", "2024-05-01", "50", "15", "18-45岁", "CN-zh",
                           "9", "9", "已发"},
                          {"2", "", "", "无调查ID"}}},
        PageCase{.platform = "ttdiaocha",
                 .list = "超级列表框4",
                 .label = "标签33",
                 .away = {},
                 .starting_label = std::nullopt,
                 .reports = {report("o1",
                                    {{"项目标题", "[T] 家庭消费调查 o1"},
                                     {"调查ID", "D-101"},
                                     {"价格", "3.5"},
                                     {"发布价格", "3.5"},
                                     {"VIP价格", "3.5"}},
                                    "已发")},
                 .rows = {{"1", "o1", "[T] 家庭消费调查 o1", "D-101", "3.5", "3.5", "3.5", "已发"}},
                 .kept = {"按钮_启动_天天调查"}}),
    [](const auto& info) { return std::string(info.param.platform); });

// liujinbao's start button stays in sight, disabled while its collector runs; a refusal shows its
// message first, then gives the button and the boxes back.
TEST(LiujinbaoPage, ARefusalShowsItsMessageThenGivesTheControlsBack) {
    const std::vector<std::string> boxes{"标签29", "标签30", "编辑框_流金宝keys", "编辑框_流金宝secret"};
    constexpr const char* kStart = "按钮_启动_流金宝";
    test::RecordingPage page;
    FormPage events(page);
    events.on_collector_state("liujinbao", CollectorState::of(CollectorPhase::Starting));
    EXPECT_FALSE(page.enabled(kStart));
    EXPECT_TRUE(page.visible(kStart));

    events.on_pass_started("liujinbao");
    events.on_collector_state("liujinbao", CollectorState::of(CollectorPhase::Reading));
    events.on_pass_ended("liujinbao", PassOutcome::Failed, {});
    const std::size_t before = page.calls().size();
    events.on_collector_state("liujinbao", CollectorState::ended(CollectorEnd::Failed, "启动失败，keys或错误！"));
    EXPECT_EQ(page.messages(), std::vector<std::string>{"启动失败，keys或错误！"});
    EXPECT_TRUE(page.enabled(kStart));
    for (const std::string& control : boxes) {
        EXPECT_TRUE(page.visible(control)) << control;
    }
    const std::vector<std::string> calls = page.calls();
    const auto message = std::find(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end(), "show_message ");
    ASSERT_NE(message, calls.end());
    EXPECT_NE(std::find(message, calls.end(), std::string("set_enabled ") + kStart), calls.end());
    EXPECT_TRUE(page.rows("超级列表框7").empty());
}

// tctask's refusal gives its controls back and keeps the time label as the last pass left it.
TEST(TctaskPage, ARefusalGivesTheControlsBackAndKeepsTheLabel) {
    test::RecordingPage page;
    FormPage events(page);
    events.on_collector_state("tctask", CollectorState::of(CollectorPhase::Starting));
    page.set_text("标签28", "更新时间 8:0");
    events.on_pass_started("tctask");
    events.on_collector_state("tctask", CollectorState::of(CollectorPhase::Reading));
    events.on_pass_ended("tctask", PassOutcome::Failed, {});
    events.on_collector_state("tctask",
                              CollectorState::ended(CollectorEnd::Failed, "tctask采集失败，请确认coopid是否正确！"));
    EXPECT_EQ(page.messages(), std::vector<std::string>{"tctask采集失败，请确认coopid是否正确！"});
    for (const char* control : {"按钮_启动_tctask", "编辑框_tctaskCoopid", "标签21"}) {
        EXPECT_TRUE(page.visible(control)) << control;
    }
    EXPECT_EQ(page.text("标签28"), "更新时间 8:0");
    EXPECT_TRUE(page.rows("超级列表框6").empty());
}

// meeduo's page says the time once a pass's login succeeded, whether its list is then read or not;
// its controls stay away while it runs and after it ran out of passes, and a refused login shows
// its message before it gives them back.
TEST(MeeduoPage, TheTimeFollowsTheLoginAndARefusalShowsItsMessageFirst) {
    set_local_clock([] { return test::k0905; });
    const std::vector<std::string> controls{"编辑框_meeduo账号", "编辑框_meeduo密码", "按钮_启动_meeduo", "标签1",
                                            "标签2"};
    constexpr const char* kLabel = "标签_meeduo更新时间";
    test::RecordingPage page;
    FormPage events(page);
    const auto state = [&](CollectorPhase phase) { events.on_collector_state("meeduo", CollectorState::of(phase)); };
    state(CollectorPhase::Starting);
    for (const std::string& control : controls) {
        EXPECT_FALSE(page.visible(control)) << control;
    }

    // A pass whose login went unanswered keeps the label.
    page.set_text(kLabel, "更新时间 8:0");
    events.on_pass_started("meeduo");
    state(CollectorPhase::Reading);
    state(CollectorPhase::LoggingIn);
    events.on_pass_ended("meeduo", PassOutcome::Skipped, {});
    EXPECT_EQ(page.text(kLabel), "更新时间 8:0");

    // A pass that logged in and then read no list shows the time.
    events.on_pass_started("meeduo");
    state(CollectorPhase::Reading);
    state(CollectorPhase::LoggingIn);
    state(CollectorPhase::Reading);
    events.on_pass_ended("meeduo", PassOutcome::Skipped, {});
    EXPECT_EQ(page.text(kLabel), "更新时间 9:5");
    events.on_collector_state("meeduo", CollectorState::ended(CollectorEnd::Stopped, {}));
    for (const std::string& control : controls) {
        EXPECT_FALSE(page.visible(control)) << control;
    }

    state(CollectorPhase::Starting);
    page.set_text(kLabel, "更新时间 8:0");
    events.on_pass_started("meeduo");
    state(CollectorPhase::Reading);
    state(CollectorPhase::LoggingIn);
    events.on_pass_ended("meeduo", PassOutcome::Failed, {});
    const std::size_t before = page.calls().size();
    events.on_collector_state("meeduo", CollectorState::ended(CollectorEnd::Failed, "meeduo登陆失败！"));
    EXPECT_EQ(page.messages(), std::vector<std::string>{"meeduo登陆失败！"});
    EXPECT_EQ(page.text(kLabel), "更新时间 8:0");
    for (const std::string& control : controls) {
        EXPECT_TRUE(page.visible(control)) << control;
    }
    const std::vector<std::string> calls = page.calls();
    const std::vector<std::string> after(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
    const auto message = std::find(after.begin(), after.end(), "show_message ");
    const auto shown = std::find(after.rbegin(), after.rend(), "set_visible " + controls[0]);
    ASSERT_NE(message, after.end());
    ASSERT_NE(shown, after.rend());
    EXPECT_LT(message - after.begin(), after.rend() - shown - 1);
    set_local_clock(nullptr);
}

// dianwenjuan's page has no time label and keeps its start controls; its rows, numbered on across
// its panels, have no status column.
TEST(DianwenjuanPage, RowsWithoutStatusAndNoControlOrLabelTouched) {
    test::RecordingPage page;
    FormPage events(page);
    const auto state = [&](CollectorPhase phase) {
        events.on_collector_state("dianwenjuan", CollectorState::of(phase));
    };
    state(CollectorPhase::Starting);
    state(CollectorPhase::LoggingIn);
    events.on_pass_started("dianwenjuan");
    state(CollectorPhase::Reading);
    SurveyReport first = report("D123",
                                {{"项目标题", "[D] 汽车调查 D123"},
                                 {"价格", "12"},
                                 {"开始日期", "2019-05-01"},
                                 {"链接", "http://s.example/a?u={userID}&x=1"},
                                 {"项目攻略", "第一段 第二行第二段"}},
                                "");
    first.action = SurveyAction::Offered;
    events.on_survey("dianwenjuan", first);
    SurveyReport second = first;
    second.pid = "D125";
    events.on_survey("dianwenjuan", second);
    state(CollectorPhase::Publishing);
    events.on_pass_ended("dianwenjuan", PassOutcome::Listed, {});
    events.on_collector_state("dianwenjuan", CollectorState::ended(CollectorEnd::Stopped, {}));

    const auto rows = page.rows("超级列表框2");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].cells, (Cells{"1", "D123", "[D] 汽车调查 D123", "12", "2019-05-01",
                                    "http://s.example/a?u={userID}&x=1", "第一段 第二行第二段"}));
    EXPECT_EQ(rows[1].cells.at(0), "2");
    for (const std::string& call : page.calls()) {
        EXPECT_EQ(call.rfind("set_text", 0), std::string::npos) << call;
        EXPECT_EQ(call.rfind("set_visible", 0), std::string::npos) << call;
        EXPECT_EQ(call.rfind("set_enabled", 0), std::string::npos) << call;
    }
    EXPECT_TRUE(page.messages().empty());
}

// Every registered platform has its page, in the window's order, each with controls of its own.
TEST(PlatformPageForms, TenInPageOrderWithControlsOfTheirOwn) {
    std::vector<std::string_view> tabs;
    std::set<std::string_view> controls;
    for (const PlatformDescriptor* d : all_platforms()) {
        const PlatformForm& form = form_of(*d);
        EXPECT_EQ(form.platform, d->platform);
        tabs.push_back(form.tab);
        for (std::string_view name : {form.list, form.start_button, form.resend_button, form.exclude_button}) {
            EXPECT_TRUE(controls.insert(name).second) << name;
        }
    }
    EXPECT_EQ(tabs, (std::vector<std::string_view>{"tctask", "meeduo", "点问卷", "天天调查", "中岸", "流金宝",
                                                   "marketcube", "问卷集", "集思吧", "paneland"}));
}

// chinesean's page says it is reading while a pass reads, and keeps saying so when the collector
// ends mid-pass; its controls go away once its start logged in, and a failure gives them back,
// the start button enabled before the message shows.
TEST(ChineseanPage, ReadingIsSaidAndAFailureGivesTheControlsBackFirst) {
    set_local_clock([] { return test::k0905; });
    const std::vector<std::string> controls{
        "编辑框_中岸密码", "编辑框_中岸账号",   "编辑框_中岸验证码", "标签11",        "标签12", "标签13",
        "标签14",          "图片框_中岸验证码", "编辑框_中岸网站ID", "按钮_启动_中岸"};
    constexpr const char* kStart = "按钮_启动_中岸";
    constexpr const char* kLabel = "标签27";
    test::RecordingPage page;
    FormPage events(page);
    const auto state = [&](CollectorPhase phase) { events.on_collector_state("chinesean", CollectorState::of(phase)); };
    state(CollectorPhase::Starting);
    state(CollectorPhase::LoggingIn);
    // The login's captcha: the picture is shown beside the code box, whose code answers.
    page.set_code_answer("4321");
    EXPECT_EQ(events.ask_code("chinesean", [] { return std::string("picture bytes"); }), "4321");
    EXPECT_EQ(page.picture("图片框_中岸验证码"), "picture bytes");
    events.on_pass_started("chinesean");
    state(CollectorPhase::Reading);
    EXPECT_EQ(page.text(kLabel), "获取数据中...");
    for (const std::string& control : controls) {
        EXPECT_FALSE(page.visible(control)) << control;
    }
    state(CollectorPhase::Publishing);
    events.on_pass_ended("chinesean", PassOutcome::Listed, {});
    EXPECT_EQ(page.text(kLabel), "更新时间 9:5");

    events.on_pass_started("chinesean");
    state(CollectorPhase::Reading);
    events.on_pass_ended("chinesean", PassOutcome::Failed, {});
    const std::size_t before = page.calls().size();
    events.on_collector_state("chinesean", CollectorState::ended(CollectorEnd::Failed, "网站ID错误！"));
    EXPECT_EQ(page.messages(), std::vector<std::string>{"网站ID错误！"});
    EXPECT_EQ(page.text(kLabel), "获取数据中...");
    EXPECT_TRUE(page.enabled(kStart));
    for (const std::string& control : controls) {
        EXPECT_TRUE(page.visible(control)) << control;
    }
    const std::vector<std::string> calls = page.calls();
    const std::vector<std::string> after(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
    const auto enabled = std::find(after.begin(), after.end(), std::string("set_enabled ") + kStart);
    const auto message = std::find(after.begin(), after.end(), "show_message ");
    ASSERT_NE(enabled, after.end());
    ASSERT_NE(message, after.end());
    EXPECT_LT(enabled, message);
    set_local_clock(nullptr);
}

}  // namespace
}  // namespace qm
