// The window's alerts: with section 通知 set, a collector started in the window that ends on a
// failure reaches the robot, and closing the window waits (bounded) for the answer still held.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <thread>

#include "base/settings_by_name.h"
#include "net/encoding.h"
#include "sandbox/tctask_standin.h"
#include "sandbox/webhook_standin.h"
#include "sandbox/website_standin.h"
#include "window_fixture.h"

namespace qm::test {
namespace {
using namespace std::chrono_literals;

class AlertsInWindowTest : public WindowTest {};

TEST_F(AlertsInWindowTest, ACollectorThatEndsOnAFailureReachesTheRobot) {
    sandbox::TctaskStandin platform("coop1");
    platform.use();
    platform.set_body(sandbox::tctask_answer({}, false));
    sandbox::WebsiteStandin site("key1");
    sandbox::WebhookStandin hook;
    write_setting("通知", "地址", hook.url());
    write_setting("通知", "格式", "wecom");
    open_window();
    site.link(window_->runtime_settings());
    ASSERT_TRUE(started_);
    auto* pane = window_->findChild<QPlainTextEdit*>();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(
        wait_until([&] { return pane->toPlainText().contains(QString::fromUtf8("【通知】告警发往 http://")); }));
    EXPECT_FALSE(pane->toPlainText().contains(QString::fromUtf8("t0ken")));

    hook.hold();
    find<QLineEdit>("编辑框_tctaskCoopid")->setText(QStringLiteral("coop1"));
    find<QPushButton>("按钮_启动_tctask")->click();
    ASSERT_TRUE(wait_until([&] { return !hook.posts().empty(); }));
    const sandbox::WebhookPost post = hook.posts().at(0);
    EXPECT_EQ(post.body["msgtype"], "text");
    EXPECT_EQ(post.body["text"]["content"], "Quenmarkv tctask 采集器结束：tctask采集失败，请确认coopid是否正确！");

    // Closing while the robot holds its answer: the window's end waits for it (within its bound).
    std::thread letting_go([&hook] {
        std::this_thread::sleep_for(200ms);
        hook.release();
    });
    window_->close();
    letting_go.join();
    EXPECT_EQ(hook.posts().size(), 1u);
}

}  // namespace
}  // namespace qm::test
