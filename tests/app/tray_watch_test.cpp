// What the tray tells the operator: the decision from a collector's events (a failure ending it,
// three skipped passes in a row, the recovery after them, the tooltip of the running collectors'
// summary lines), and the window handing a real collector's failure to its notifier.
#include <QLineEdit>
#include <QPushButton>
#include <mutex>

#include "app/tray_notifier.h"
#include "net/encoding.h"
#include "sandbox/tctask_standin.h"
#include "sandbox/website_standin.h"
#include "sources/collector_cycle.h"
#include "sources/collectors.h"
#include "window_fixture.h"

namespace qm::test {
namespace {

// Records what would be shown in the tray, so that a test can read it back. The tests either feed
// events straight to a TrayWatch or open a real window with this notifier and let a collector
// fail. Every access takes the mutex, because the window test polls the notices while a collector
// may be reporting from another thread.
class RecordingNotifier final : public Notifier {
public:
    void notify(const std::string& title, const std::string& text) override {
        std::lock_guard lock(mutex_);
        notices_.push_back(title + " | " + text);
    }
    void show_summaries(const std::string& text) override {
        std::lock_guard lock(mutex_);
        // Each call replaces the whole tooltip, so only the latest set of summary lines can be
        // read back.
        tooltip_ = text;
    }
    // Returns a copy made under the lock, so the caller's comparison cannot overlap with a later
    // notify().
    std::vector<std::string> notices() const {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    std::string tooltip() const {
        std::lock_guard lock(mutex_);
        return tooltip_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> notices_;
    std::string tooltip_;
};

// One event of a case: L a listed pass, S a skipped one (reason "平台应答不可用"), F the collector
// ending on a failure, E its end without one.
struct TrayCase {
    // Becomes the suffix of the test's name, so it has to be unique in the suite and made of
    // characters GoogleTest accepts there.
    const char* name;
    const char* events;
    // The complete list in order: an extra notice fails the case just as a missing one does.
    std::vector<std::string> notices;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const TrayCase& c, std::ostream* os) { *os << c.name; }

class TrayWatchTest : public ::testing::TestWithParam<TrayCase> {};

const std::string kRecovered = "tctask 已恢复 | 【本轮】tctask 列出2 新发1 更新0 跳过1 暂停0 失败0 用时0.5秒";
const std::string kSkipped = "tctask 连续3轮跳过 | 平台应答不可用";
// Also expected by the window test at the end, where the text comes from a real collector and not
// from a hand-made event.
const std::string kFailed = "tctask 采集已结束 | tctask采集失败，请确认coopid是否正确！";

TEST_P(TrayWatchTest, NoticesFollowTheEvents) {
    RecordingNotifier notifier;
    TrayWatch watch(notifier);
    PassSummary listed;
    listed.listed = 2;
    listed.published = 1;
    listed.live = 1;
    listed.seconds = 0.5;
    PassSummary skipped{.skip_reason = "平台应答不可用"};
    for (const char* e = GetParam().events; *e != '\0'; ++e) {
        switch (*e) {
            case 'L':
                watch.on_pass_started("tctask");
                watch.on_pass_ended("tctask", PassOutcome::Listed, listed);
                break;
            case 'S':
                watch.on_pass_started("tctask");
                watch.on_pass_ended("tctask", PassOutcome::Skipped, skipped);
                break;
            case 'F':
                watch.on_collector_state(
                    "tctask", CollectorState::ended(CollectorEnd::Failed, "tctask采集失败，请确认coopid是否正确！"));
                break;
            default:
                watch.on_collector_state("tctask", CollectorState::ended(CollectorEnd::Stopped, {}));
                break;
        }
    }
    EXPECT_EQ(notifier.notices(), GetParam().notices);
}

// In LSSSSSL the third of five skips gives the one notice, the next two are silent, and the final
// L reports the recovery. In SSLSSL the listed pass resets the count at two, so there is neither a
// warning nor a recovery to tell. In SSESSL the stop resets it in the same way.
INSTANTIATE_TEST_SUITE_P(Cases, TrayWatchTest,
                         ::testing::Values(TrayCase{"AFailureEndsIt", "LF", {kFailed}},
                                           TrayCase{"AStopSaysNothing", "LSSE", {}},
                                           TrayCase{"TwoSkipsAreNotTold", "SSLSSL", {}},
                                           TrayCase{"ThreeSkipsOnceThenTheRecovery", "LSSSSSL", {kSkipped, kRecovered}},
                                           TrayCase{"ListedAfterARecoveryIsQuiet", "SSSLL", {kSkipped, kRecovered}},
                                           TrayCase{"ANewStartCountsAfresh", "SSESSL", {}},
                                           TrayCase{"SkipsThenAFailure", "SSSSF", {kSkipped, kFailed}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrayTooltipTest, EachRunningCollectorsLastSummaryLine) {
    RecordingNotifier notifier;
    TrayWatch watch(notifier);
    watch.on_pass_started("tctask");
    // A collector has no summary before its first pass ends, so a line saying that the first round
    // is in progress stands in for it.
    EXPECT_EQ(notifier.tooltip(), "tctask 第一轮进行中");
    watch.on_pass_started("ttdiaocha");
    watch.on_pass_ended("ttdiaocha", PassOutcome::Skipped, PassSummary{.skip_reason = "无应答"});
    PassSummary one;
    one.listed = 1;
    one.published = 1;
    one.seconds = 1.5;
    watch.on_pass_ended("tctask", PassOutcome::Listed, one);
    // ttdiaocha finished its pass first but is listed second, so the lines do not follow the order
    // in which passes end.
    EXPECT_EQ(notifier.tooltip(),
              "【本轮】tctask 列出1 新发1 更新0 跳过0 暂停0 失败0 用时1.5秒\n【本轮】天天调查 跳过：无应答");
    // Ending a collector removes its line at once and leaves the other's untouched; when the last
    // one ends, the tooltip becomes empty.
    watch.on_collector_state("tctask", CollectorState::ended(CollectorEnd::Stopped, {}));
    EXPECT_EQ(notifier.tooltip(), "【本轮】天天调查 跳过：无应答");
    watch.on_collector_state("ttdiaocha", CollectorState::ended(CollectorEnd::Stopped, {}));
    EXPECT_EQ(notifier.tooltip(), "");
}

class TrayWindowTest : public WindowTest {};

TEST_F(TrayWindowTest, ACollectorEndingOnAFailureReachesTheNotifier) {
    sandbox::TctaskStandin platform("coop1");
    platform.use();
    platform.set_body(sandbox::tctask_answer({}, false));  // the platform refuses the coopid
    sandbox::WebsiteStandin site("key1");
    RecordingNotifier notifier;
    // The window is started by hand here because the notifier has to be handed over in the
    // start-up options.
    StartUpOptions options;
    options.check_for_update = false;
    options.notifier = &notifier;
    window_ = std::make_unique<MainWindow>();
    ASSERT_TRUE(window_->start_up(options));
    site.link(window_->runtime_settings());
    find<QLineEdit>("编辑框_tctaskCoopid")->setText(QStringLiteral("coop1"));
    find<QPushButton>("按钮_启动_tctask")->click();
    ASSERT_TRUE(wait_until([&] { return !notifier.notices().empty(); }));
    EXPECT_EQ(notifier.notices(), std::vector<std::string>{kFailed});
    // Waited for separately, since a recorded notice does not yet prove that the collector has
    // stopped counting as running.
    EXPECT_TRUE(wait_until([] { return !collector_running("tctask"); }));
}

}  // namespace
}  // namespace qm::test
