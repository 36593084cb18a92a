// The window's side of what an operator running collectors all day relies on: the log pane keeps
// its last lines, the status line shows the pass in progress on the current page, the time label's
// tooltip holds the last pass's counts, and F5 starts the next pass at once.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "app/main_window_form.h"
#include "base/log_sink.h"
#include "base/settings_by_name.h"
#include "net/encoding.h"
#include "sandbox/tctask_standin.h"
#include "sandbox/website_standin.h"
#include "window_fixture.h"

namespace qm::test {
namespace {
using sandbox::TctaskStandin;
using sandbox::TctaskSurvey;
using sandbox::WebsiteStandin;

QString u(const char* text) { return QString::fromUtf8(text); }

std::vector<TctaskSurvey> surveys(int count) {
    std::vector<TctaskSurvey> list;
    for (int i = 0; i < count; ++i) {
        TctaskSurvey s;
        s.id = std::to_string(300 + i);
        s.name = "Survey " + s.id;
        list.push_back(s);
    }
    return list;
}

class OperatorWindowTest : public WindowTest {};

TEST_F(OperatorWindowTest, TheLogPaneKeepsItsLastLines) {
    open_window();
    ASSERT_TRUE(started_);
    for (int i = 0; i < kLogPaneLines + 100; ++i) {
        log_line("line " + std::to_string(i) + "\r\n");
    }
    auto* pane = find<QPlainTextEdit>("日志");
    ASSERT_TRUE(wait_until([&] { return pane->toPlainText().contains(QStringLiteral("line 5099")); }));
    EXPECT_LE(pane->document()->blockCount(), kLogPaneLines + 1);  // the last, empty block after the line end
    EXPECT_FALSE(pane->toPlainText().contains(QStringLiteral("line 99\n")));
    EXPECT_TRUE(pane->toPlainText().contains(QStringLiteral("line 200\n")));
}

TEST_F(OperatorWindowTest, StatusLineAndTooltip) {
    TctaskStandin platform("coop1");
    platform.use();
    platform.set_surveys(surveys(6));
    WebsiteStandin site("key1");
    site.set_latency(std::chrono::milliseconds(60));
    write_setting("发送设置", "并发", "1");  // one request after the other: the pass takes a while
    open_window();
    site.link(window_->runtime_settings());
    ASSERT_TRUE(started_);
    find<QTabWidget>("高级选择夹1")->setCurrentIndex(1);  // the tctask page
    find<QLineEdit>("编辑框_tctaskCoopid")->setText(u("coop1"));
    find<QPushButton>("按钮_启动_tctask")->click();

    // While the pass publishes, the status line says how far it is; after it, nothing.
    auto* status = find<QLabel>("状态栏");
    ASSERT_TRUE(wait_until([&] { return status->text().startsWith(u("tctask 发布中 ")); }));
    EXPECT_TRUE(status->text().endsWith(u("/6")));
    auto* label = find<QLabel>("标签28");
    ASSERT_TRUE(wait_until([&] { return !label->text().isEmpty(); }));
    ASSERT_TRUE(wait_until([&] { return status->text().isEmpty(); }));
    EXPECT_TRUE(label->toolTip().startsWith(u("【本轮】tctask 列出6 新发6 更新0 跳过0 暂停0 失败0 用时")))
        << label->toolTip().toStdString();
}

// F5 on the page (a shortcut of the page's widget, for the page and all its children) ends the
// collector's wait and its next pass starts at once. The shortcut is fired as Qt fires it for the key:
// a key press reaches it only in an active window, which the offscreen platform grants unreliably.
TEST_F(OperatorWindowTest, F5StartsTheNextPassAtOnce) {
    TctaskStandin platform("coop1");
    platform.use();
    platform.set_surveys(surveys(2));
    WebsiteStandin site("key1");
    open_window();
    site.link(window_->runtime_settings());
    ASSERT_TRUE(started_);
    find<QLineEdit>("编辑框_tctaskCoopid")->setText(u("coop1"));
    find<QPushButton>("按钮_启动_tctask")->click();
    ASSERT_TRUE(wait_until([&] { return !find<QLabel>("标签28")->text().isEmpty(); }));
    ASSERT_EQ(platform.targets().size(), 1u);
    auto* list = find<QTreeWidget>("超级列表框6");
    QShortcut* f5 = nullptr;
    for (QShortcut* shortcut : list->parentWidget()->findChildren<QShortcut*>()) {
        if (shortcut->key() == QKeySequence(Qt::Key_F5)) {
            f5 = shortcut;
        }
    }
    ASSERT_NE(f5, nullptr);
    EXPECT_EQ(f5->context(), Qt::WidgetWithChildrenShortcut);
    // The summary is written just before the collector begins its wait, and F5 while a pass runs
    // does nothing; so the key is pressed again until the next pass has started.
    EXPECT_TRUE(wait_until([&] {
        emit f5->activated();
        return platform.targets().size() >= 2u;
    }));
}

}  // namespace
}  // namespace qm::test
