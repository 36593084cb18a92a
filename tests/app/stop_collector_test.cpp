// 停止采集 in a platform list's context menu: the collector ends after its site requests in flight,
// its page gets its start controls back, its thread and its lock are gone, nothing it sent is left
// unrecorded, and 启动 starts it again.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <fstream>
#include <set>

#include "base/collector_lock.h"
#include "publish/task_store.h"
#include "sandbox/tctask_standin.h"
#include "sandbox/website_standin.h"
#include "sources/collectors.h"
#include "window_fixture.h"

namespace qm::test {
namespace {
using sandbox::SiteRequest;

QString u(const char* text) { return QString::fromUtf8(text); }

// Whether a thread of this process carries the name (a worker is named by its collector).
bool thread_named(const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(entry.path() / "comm"), comm);
        if (comm == name) {
            return true;
        }
    }
    return false;
}

class StopCollectorTest : public WindowTest {
protected:
    // The list's context menu as the operator opens it; its actions by name.
    QMenu* open_menu(QTreeWidget* list) {
        emit list->customContextMenuRequested(QPoint(10, 10));
        QMenu* menu = nullptr;
        wait_until([&] { return (menu = list->findChild<QMenu*>(u("菜单_列表"))) != nullptr; });
        return menu;
    }
    static QAction* action(QMenu* menu, const char* name) {
        for (QAction* a : menu->actions()) {
            if (a->objectName() == u(name)) {
                return a;
            }
        }
        return nullptr;
    }
};

TEST_F(StopCollectorTest, StopEndsTheCollectorSettledAndStartRunsItAgain) {
    sandbox::TctaskStandin platform("coop1");
    platform.use();
    std::vector<sandbox::TctaskSurvey> surveys;
    for (const char* id : {"101", "102", "103", "104", "105", "106"}) {
        sandbox::TctaskSurvey survey;
        survey.id = id;
        survey.name = std::string("Survey ") + id;
        surveys.push_back(survey);
    }
    platform.set_surveys(surveys);
    sandbox::WebsiteStandin site("key1");
    // Each publish takes its time, so the stop is likely to find requests in flight.
    site.answer_publish({.text = "ok", .delay = std::chrono::milliseconds(150)});
    open_window();
    site.link(window_->runtime_settings());
    ASSERT_TRUE(started_);
    find<QLineEdit>("编辑框_tctaskCoopid")->setText(u("coop1"));
    auto* list = find<QTreeWidget>("超级列表框6");
    auto* start = find<QPushButton>("按钮_启动_tctask");

    // Nothing to stop before the start.
    QMenu* menu = open_menu(list);
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(action(menu, "动作_立即采集"), nullptr);
    EXPECT_EQ(action(menu, "动作_停止采集"), nullptr);
    menu->close();

    start->click();
    ASSERT_TRUE(wait_until([&] { return list->topLevelItemCount() >= 1; }));
    menu = open_menu(list);
    ASSERT_NE(menu, nullptr);
    QAction* stop = action(menu, "动作_停止采集");
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->text(), u("停止采集"));
    stop->trigger();
    menu->close();

    ASSERT_TRUE(wait_until([] { return !collector_running("tctask"); }));
    EXPECT_TRUE(wait_until([] { return !thread_named("tctask"); }));
    EXPECT_TRUE(wait_until([&] { return !start->isHidden(); }));
    EXPECT_FALSE(find<QWidget>("编辑框_tctaskCoopid")->isHidden());
    auto* log = find<QPlainTextEdit>("日志");
    EXPECT_TRUE(wait_until([&] { return log->toPlainText().contains(u("【停止采集】tctask")); }))
        << log->toPlainText().toStdString();
    // Every request it sent was answered and recorded before it ended; it paused nothing.
    const auto pending = window_->store()->find_pending("tctask");
    ASSERT_TRUE(pending.has_value());
    EXPECT_TRUE(pending->empty());
    EXPECT_TRUE(site.requests_of(SiteRequest::Kind::Pause).empty());
    {
        CollectorLockAttempt lock = take_collector_lock(data_dir(), "tctask");
        EXPECT_TRUE(lock.lock.held()) << lock.refusal;
    }
    menu = open_menu(list);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(action(menu, "动作_停止采集"), nullptr);
    menu->close();

    // 启动 again: the next pass publishes what the stopped one had not reached, each survey once.
    auto* label = find<QLabel>("标签28");
    label->setToolTip({});
    start->click();
    ASSERT_TRUE(wait_until([&] { return label->toolTip().startsWith(u("【本轮】tctask 列出6")); }))
        << label->toolTip().toStdString();
    std::multiset<std::string> published;
    for (const SiteRequest& r : site.requests_of(SiteRequest::Kind::Publish)) {
        published.insert(r.only_id);
    }
    EXPECT_EQ(published, (std::multiset<std::string>{"tctask_101", "tctask_102", "tctask_103", "tctask_104",
                                                     "tctask_105", "tctask_106"}));
    const auto after = window_->store()->find_pending("tctask");
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->empty());
    EXPECT_TRUE(collector_running("tctask"));
    window_->close();
    EXPECT_FALSE(window_->workers_left_running());
}

}  // namespace
}  // namespace qm::test
