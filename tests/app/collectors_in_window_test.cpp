// The start buttons and the resend button wired to a running collector, and closing the window
// while that collector runs.
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <mutex>
#include <string>
#include <vector>

#include "base/collector_lock.h"
#include "base/data_dir.h"
#include "base/runtime_settings.h"
#include "base/settings.h"
#include "base/worker.h"
#include "net/digest.h"
#include "net/encoding.h"
#include "publish/pricing.h"
#include "publish/task_store.h"
#include "sandbox/dianwenjuan_standin.h"
#include "sandbox/marketcube_standin.h"
#include "sandbox/tctask_standin.h"
#include "sandbox/website_standin.h"
#include "sources/collector_cycle.h"
#include "sources/collectors.h"
#include "window_fixture.h"

namespace qm::test {
namespace {
using sandbox::JsonField;
using sandbox::MarketcubeStandin;
using sandbox::MarketcubeSurvey;
using sandbox::TctaskStandin;
using sandbox::TctaskSurvey;
using sandbox::WebsiteStandin;

// The labels and texts compared below are Chinese literals, so they are decoded as UTF-8
// explicitly before they meet a QString from a widget.
QString u(const char* text) { return QString::fromUtf8(text); }

// Only the id and the name are set. The other fields keep their TctaskSurvey defaults, so the
// tests below check the id, the status and the counts, not survey details.
TctaskSurvey survey(const char* id, const char* name) {
    TctaskSurvey out;
    out.id = id;
    out.name = name;
    return out;
}

// Adds nothing to WindowTest but a suite name. The window, find(), wait_until() and the recorded
// message boxes used below come from that fixture.
class CollectorsInWindowTest : public WindowTest {};

// An observer beside the window's own pages: what it is told, as lines, in order. Log lines are
// kept by their tag ("【发布】") with the platform they belong to.
class EventLog final : public PassObserver {
public:
    void on_pass_started(std::string_view platform) override { add("pass " + std::string(platform)); }
    void on_survey(std::string_view platform, const SurveyReport& report) override {
        add("row " + std::string(platform) + " " + report.pid + " " + report.status);
    }
    void on_pass_ended(std::string_view platform, PassOutcome outcome, const PassSummary& s) override {
        add("ended " + std::string(platform) + " " + (outcome == PassOutcome::Listed ? "listed " : "other ") +
            std::to_string(s.listed) + " " + std::to_string(s.published));
    }
    void on_collector_state(std::string_view platform, const CollectorState& state) override {
        if (state.phase == CollectorPhase::Ended) {
            add("collector " + std::string(platform) + (state.end == CollectorEnd::Failed ? " failed " : " stopped ") +
                state.message);
        }
    }
    void on_log_line(std::string_view platform, const std::string& text, LogKind) override {
        const std::string utf8 = text;
        add("log " + std::string(platform) + " " + utf8.substr(0, utf8.find("】") + std::string("】").size()));
    }

    // Hands out a copy made under the lock, so a test polling in wait_until never walks the vector
    // while add() is growing it.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    // Mutable because lines() is const and still has to lock.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(CollectorsInWindowTest, ASecondObserverIsToldWhatTheWindowShowsInTheSameOrder) {
    TctaskStandin platform("coop1");
    platform.use();
    platform.set_surveys({survey("101", "Survey one"), survey("102", "Survey two")});
    WebsiteStandin site("key1");
    open_window();
    site.link(window_->runtime_settings());
    ASSERT_TRUE(started_);
    EventLog log;
    window_->add_observer(&log);
    find<QLineEdit>("编辑框_tctaskCoopid")->setText(u("coop1"));
    find<QPushButton>("按钮_启动_tctask")->click();

    // One pass lists both surveys; the next is refused by the platform and ends the collector.
    auto* label = find<QLabel>("标签28");
    ASSERT_TRUE(wait_until([&] { return !label->text().isEmpty(); }));
    auto* list = find<QTreeWidget>("超级列表框6");
    std::vector<std::string> window_rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        window_rows.push_back("row tctask " + list->topLevelItem(i)->text(1).toStdString() + " " +
                              list->topLevelItem(i)->text(11).toStdString());
    }
    EXPECT_EQ(window_rows, (std::vector<std::string>{"row tctask 101 已发", "row tctask 102 已发"}));
    platform.set_body(sandbox::tctask_answer({}, false));
    ASSERT_TRUE(wait_until([&] {
        end_wait("tctask");  // the wait between passes ends once the collector is in it
        return !find<QWidget>("按钮_启动_tctask")->isHidden();
    }));
    // The start controls come back before the collector's end reaches the observers.
    ASSERT_TRUE(wait_until([&] {
        const std::vector<std::string> lines = log.lines();
        return !lines.empty() && lines.back().rfind("collector ", 0) == 0;
    }));

    const std::string message = "tctask采集失败，请确认coopid是否正确！";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"pass tctask", "log tctask 【发布】", "row tctask 101 已发",
                                                     "log tctask 【发布】", "row tctask 102 已发",
                                                     "ended tctask listed 2 2", "log tctask 【本轮】", "pass tctask",
                                                     "ended tctask other 0 0", "collector tctask failed " + message}));
    // The window showed the same: the rows above, then the list emptied by the refused pass, the
    // summary as the label's tooltip, the message in its box.
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_TRUE(label->toolTip().startsWith(u("【本轮】tctask 列出2 新发2")));
    EXPECT_EQ(take_recorded_messages(), std::vector<QString>{u(message.c_str())});
    window_->close();
}

TEST_F(CollectorsInWindowTest, StartResendAndCloseWhileTheCollectorRuns) {
    TctaskStandin platform("coop1");
    platform.use();
    platform.set_surveys({survey("101", "Survey one"), survey("102", "Survey two")});
    WebsiteStandin site("key1");
    open_window();
    site.link(window_->runtime_settings());
    ASSERT_TRUE(started_);
    find<QLineEdit>("编辑框_tctaskCoopid")->setText(u("coop1"));
    find<QPushButton>("按钮_启动_tctask")->click();

    auto* list = find<QTreeWidget>("超级列表框6");
    ASSERT_TRUE(wait_until([&] { return !find<QLabel>("标签28")->text().isEmpty(); }));
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_TRUE(find<QWidget>("按钮_启动_tctask")->isHidden());

    list->topLevelItem(0)->setCheckState(0, Qt::Checked);
    find<QPushButton>("按钮_重发_tctask")->click();
    // The resend runs on a worker; its status arrives through the window's event loop.
    EXPECT_TRUE(wait_until([&] { return list->topLevelItem(0)->text(11) == u("重发"); }));
    EXPECT_NE(list->topLevelItem(1)->text(11), u("重发"));

    // The collector now waits for its next pass; closing ends it, then closes the store.
    window_->close();
    EXPECT_FALSE(window_->workers_left_running());
    EXPECT_EQ(window_->store(), nullptr);
}

TEST_F(CollectorsInWindowTest, StartOfAPlatformRunningElsewhereIsRefusedAndThePageStays) {
    TctaskStandin platform("coop1");
    platform.use();
    platform.set_surveys({survey("101", "Survey one")});
    WebsiteStandin site("key1");
    open_window();
    site.link(window_->runtime_settings());
    ASSERT_TRUE(started_);
    find<QLineEdit>("编辑框_tctaskCoopid")->setText(u("coop1"));
    // Held through an open file of its own, as another process on this directory holds it.
    CollectorLockAttempt elsewhere = take_collector_lock(data_dir(), "tctask");
    ASSERT_TRUE(elsewhere.lock.held()) << elsewhere.refusal;
    take_recorded_messages();

    find<QPushButton>("按钮_启动_tctask")->click();
    const std::vector<QString> messages = take_recorded_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], QString::fromStdString("tctask is already running on " + data_dir().string() + " (pid " +
                                                  std::to_string(::getpid()) + ")"));
    EXPECT_FALSE(find<QWidget>("按钮_启动_tctask")->isHidden());
    EXPECT_FALSE(collector_running("tctask"));
    EXPECT_TRUE(platform.targets().empty());
    EXPECT_TRUE(site.requests().empty());

    // Once the other holder has ended, 启动 starts it.
    elsewhere.lock.release();
    find<QPushButton>("按钮_启动_tctask")->click();
    ASSERT_TRUE(wait_until([&] { return !find<QLabel>("标签28")->text().isEmpty(); }));
    EXPECT_TRUE(find<QWidget>("按钮_启动_tctask")->isHidden());
    EXPECT_TRUE(take_recorded_messages().empty());
}

TEST_F(CollectorsInWindowTest, ALockFileThatIsAHardLinkIsRefusedAsALockHeldElsewhereIs) {
    TctaskStandin platform("coop1");
    platform.use();
    platform.set_surveys({survey("101", "Survey one")});
    WebsiteStandin site("key1");
    open_window();
    site.link(window_->runtime_settings());
    ASSERT_TRUE(started_);
    find<QLineEdit>("编辑框_tctaskCoopid")->setText(u("coop1"));
    // The lock file's name given to 配置.ini as well: the pid must not go into the settings.
    const std::filesystem::path lock = collector_lock_file(data_dir(), "tctask");
    std::filesystem::create_hard_link(data_file(kSettingsFileName), lock);
    const std::string settings = read_file_bytes(data_file(kSettingsFileName));
    take_recorded_messages();

    find<QPushButton>("按钮_启动_tctask")->click();
    const std::vector<QString> messages = take_recorded_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], QString::fromStdString("cannot use " + lock.string() +
                                                  " as a lock file: it has 2 names (a hard link to another file)"));
    EXPECT_FALSE(find<QWidget>("按钮_启动_tctask")->isHidden());
    EXPECT_FALSE(collector_running("tctask"));
    EXPECT_TRUE(platform.targets().empty());
    EXPECT_TRUE(site.requests().empty());
    EXPECT_EQ(read_file_bytes(data_file(kSettingsFileName)), settings);
}

TEST_F(CollectorsInWindowTest, APriceTableOverItsCapIsSaidAndNoCollectorStarts) {
    TctaskStandin platform("coop1");
    platform.use();
    std::string huge = "1|2|1|1.5\r\n";
    // One byte over the cap, with a first line shaped like a table row. If the file were read in
    // part, that row could end up in the price table, which the last check of this test requires
    // to be empty.
    huge.resize(kPriceTableFileCap + 1, 'x');
    // Written before open_window(), because the window already reads the table while opening and
    // reports it there for the first time.
    write_file_bytes(file(kPriceTableFileName), huge);
    open_window();
    ASSERT_TRUE(started_);  // the window opens all the same
    const std::string said =
        file(kPriceTableFileName).string() + " 有 " + std::to_string(kPriceTableFileCap + 1) + " 字节";
    std::vector<QString> messages = take_recorded_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].startsWith(QString::fromStdString(said))) << messages[0].toStdString();

    find<QLineEdit>("编辑框_tctaskCoopid")->setText(u("coop1"));
    find<QPushButton>("按钮_启动_tctask")->click();
    // The same message appears again on the click: the start reads the table anew and stops there,
    // leaving the button visible and the platform without a request.
    messages = take_recorded_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].startsWith(QString::fromStdString(said))) << messages[0].toStdString();
    EXPECT_FALSE(find<QWidget>("按钮_启动_tctask")->isHidden());
    EXPECT_FALSE(collector_running("tctask"));
    EXPECT_TRUE(platform.targets().empty());
    EXPECT_TRUE(current_price_table()->empty());
}

TEST_F(CollectorsInWindowTest, MarketcubeStartLinksTheSiteFromTheSettingsBoxesAndShowsItsRows) {
    MarketcubeStandin platform("4321", "acc3ss");
    platform.use();
    MarketcubeSurvey survey;
    survey.survey_id = JsonField::number("90001");
    survey.live_link = "https://m.example/s?sid=[#scid#]&u=[#scid2#]";
    platform.set_surveys({survey});
    WebsiteStandin site("key1");
    open_window();
    ASSERT_TRUE(started_);
    // Typed, not confirmed with 登录: the start of marketcube links the site itself.
    find<QLineEdit>("编辑框_网站域名")->setText(QString::fromStdString(site.domain()));
    find<QLineEdit>("编辑框_通信密匙")->setText(u("key1"));
    find<QLineEdit>("编辑框_marketcube_id")->setText(u("4321"));
    find<QLineEdit>("编辑框_marketcube_key")->setText(u("acc3ss"));
    find<QPushButton>("按钮_启动_marketcube")->click();

    auto* list = find<QTreeWidget>("超级列表框8");
    ASSERT_TRUE(wait_until([&] { return !find<QLabel>("标签37")->text().isEmpty(); }));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(1), u("90001"));
    EXPECT_EQ(list->topLevelItem(0)->text(2), u("SC-90001"));
    EXPECT_EQ(list->topLevelItem(0)->text(11), u("已发"));
    for (const char* control : {"按钮_启动_marketcube", "编辑框_marketcube_id", "编辑框_marketcube_key"}) {
        EXPECT_TRUE(find<QWidget>(control)->isHidden()) << control;
    }
    const auto sent = site.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].only_id, "marketcube_90001");
    EXPECT_TRUE(sent[0].sign_ok);
    EXPECT_EQ(sent[0].field("adTask_Url"), "https://m.example/s?sid=4321&u={userid}");
    EXPECT_EQ(window_->runtime_settings().site_link().domain, site.domain());
    window_->close();
}

// Bytes of 配置.ini that are no character (a lead byte without its trail) show as U+FFFD in the
// boxes, and what goes back from a box left as it was is the file's bytes: 保存, 登录 and 启动 write
// them unchanged, and the site's key signs with them.
TEST_F(CollectorsInWindowTest, BytesOfTheSettingsFileThatAreNoCharacterShowAsReplacementAndGoBackUnchanged) {
    using namespace qm::literals;
    const std::string key = "k\x81 \xAA\xA1\x81";
    const std::string coopid = "a\xAA\xA1\x81";
    WebsiteStandin site(ansi_file_to_utf8(key));
    // The platform holds the coopid as it goes on the wire: the stray byte as itself.
    TctaskStandin platform(utf8_wire_bytes(ansi_file_to_utf8(coopid)));
    // As an earlier version wrote it: the key in clear.
    write_file_bytes(file("配置.ini"), "[通信]\r\n域名="_gbk + site.domain() + "\r\n密匙="_gbk + key +
                                           "\r\n[tctask]\r\ncoopid=" + coopid + "\r\n名称设定1="_gbk + "T\x81\r\n");
    platform.use();
    platform.set_surveys({survey("101", "Survey one")});
    open_window();
    ASSERT_TRUE(started_);
    const QString replacement(QChar(0xFFFD));
    EXPECT_EQ(find<QLineEdit>("编辑框_通信密匙")->text(), u("k") + replacement + u(" \uE000") + replacement);
    EXPECT_EQ(find<QLineEdit>("编辑框_tctaskCoopid")->text(), u("a\uE000") + replacement);
    EXPECT_EQ(find<QLineEdit>("编辑框_名称设定1_tctask")->text(), u("T") + replacement);

    find<QPushButton>("按钮_软件配置")->click();
    EXPECT_EQ(take_recorded_messages(), std::vector<QString>{u("保存成功！")});
    find<QPushButton>("按钮_通信")->click();
    ASSERT_TRUE(wait_until([&] { return find<QWidget>("按钮_通信")->isHidden(); }));
    ASSERT_TRUE(finish_workers());
    find<QPushButton>("按钮_启动_tctask")->click();
    ASSERT_TRUE(wait_until([&] { return !find<QLabel>("标签28")->text().isEmpty(); }));

    const auto sent = site.requests_of(sandbox::SiteRequest::Kind::Publish);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].field("sign"), md5_hex(key + "tctask_101"));
    EXPECT_TRUE(sent[0].sign_ok);
    const std::string settings = read_file_bytes(file("配置.ini"));
    EXPECT_NE(settings.find("\r\ncoopid=" + coopid + "\r\n"), std::string::npos);
    EXPECT_NE(settings.find("\r\n名称设定1="_gbk + "T\x81\r\n"), std::string::npos);
    EXPECT_EQ(utf8_to_ansi(read_setting(SettingKey::site_key)), key);  // sealed, from the same bytes
    // The list shows the title's stray byte as U+FFFD too.
    auto* list = find<QTreeWidget>("超级列表框6");
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_TRUE(list->topLevelItem(0)->text(2).startsWith(u("T") + replacement))
        << list->topLevelItem(0)->text(2).toStdString();
    window_->close();
}

TEST_F(CollectorsInWindowTest, DianwenjuanStartEmptiesItsListFirst) {
    open_window();
    page().add_row("超级列表框2", {"1", "old"});
    find<QPushButton>("按钮_启动_点问卷")->click();
    // Checked without running the event loop, so the list has to be emptied within the click
    // itself.
    EXPECT_EQ(find<QTreeWidget>("超级列表框2")->topLevelItemCount(), 0);
    // Its resend and exclude buttons do nothing.
    page().add_row("超级列表框2", {"1", "p"});
    page().set_checked("超级列表框2", 0, true);
    find<QPushButton>("按钮_重发_点问卷")->click();
    find<QPushButton>("按钮_排除_点问卷")->click();
    // Waits for workers first. Had either button started one, its effect on the row would be
    // visible to the two checks that follow.
    EXPECT_TRUE(finish_workers());
    EXPECT_EQ(page().cell_text("超级列表框2", 0, 1), "p");
    EXPECT_TRUE(page().is_checked("超级列表框2", 0));
}

TEST_F(CollectorsInWindowTest, DianwenjuanStartPressedWhileItRunsLeavesTheListOfThePassAlone) {
    sandbox::DianwenjuanStandin platform;
    platform.use();
    platform.set_projects(
        "W1",
        {{.number = "D123", .name = "汽车调查", .link = "http://s.example/a?u=#userID#", .price = "12", .pid = "77"}});
    WebsiteStandin site("key1");
    open_window();
    site.link(window_->runtime_settings());
    ASSERT_TRUE(started_);
    find<QLineEdit>("编辑框_获取账号1")->setText(u("dwj_user"));
    find<QLineEdit>("编辑框_获取密码1")->setText(u("pass-1"));
    find<QPushButton>("按钮_启动_点问卷")->click();

    // The first pass has listed its project and the collector waits for the next one.
    auto* list = find<QTreeWidget>("超级列表框2");
    auto* log = find<QPlainTextEdit>("日志");
    ASSERT_TRUE(wait_until([&] { return log->toPlainText().contains(u("【本轮】点问卷 列出1")); }))
        << log->toPlainText().toStdString();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    ASSERT_TRUE(collector_running("dianwenjuan"));

    find<QPushButton>("按钮_启动_点问卷")->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(1), u("D123"));
    EXPECT_TRUE(collector_running("dianwenjuan"));
    EXPECT_EQ(platform.requests_of(sandbox::DianwenjuanStandin::Endpoint::login).size(), 1u);
    window_->close();
}

TEST_F(CollectorsInWindowTest, ExcludeAgainstASlowSiteKeepsTheWindowResponsive) {
    WebsiteStandin site("key1");
    open_window();
    site.link(window_->runtime_settings());
    ASSERT_TRUE(started_);
    ASSERT_TRUE(window_->store()->insert_task("101", "tctask", "T101"));
    page().add_row("超级列表框6", {"1", "101", "T101", "", "", "", "", "", "", "", "", "已发"});
    page().set_checked("超级列表框6", 0, true);
    site.answer_pause({.text = "ok", .delay = std::chrono::seconds(3)});

    // A timer on the window's thread keeps firing while the site takes its time.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(50);
    find<QPushButton>("按钮_排除_tctask")->click();
    EXPECT_EQ(ticks, 0);  // the click returned before any tick could run
    auto* list = find<QTreeWidget>("超级列表框6");
    ASSERT_TRUE(wait_until([&] { return list->topLevelItem(0)->text(11) == u("排除"); }));
    EXPECT_GT(ticks, 10);
    EXPECT_EQ(list->topLevelItem(0)->checkState(0), Qt::Unchecked);
    auto found = window_->store()->find_tasks("tctask", "101");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->state, TaskState::Excluded);
}

}  // namespace
}  // namespace qm::test
