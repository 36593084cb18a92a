// chinesean's captcha in the window: focusing the code box (when no picture was fetched since the
// last login attempt) or clicking the picture fetches the picture on a worker and shows it beside
// the box, the page shown fetches it by itself, so does a failed login, and the start button logs
// in with the code typed into the box.
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "net/encoding.h"
#include "sandbox/chinesean_standin.h"
#include "sandbox/website_standin.h"
#include "sources/collectors.h"
#include "sources/platform_session.h"
#include "window_fixture.h"

namespace qm::test {
namespace {
using sandbox::chinesean_captcha_image;
using sandbox::ChineseanProgram;
using sandbox::ChineseanStandin;
using sandbox::RecordedRequest;
using sandbox::Reply;
using sandbox::WebsiteStandin;
using E = ChineseanStandin::Endpoint;

QString u(const char* text) { return QString::fromUtf8(text); }

class ChineseanWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        platform_session("chinesean").reset();
        platform_.trust_certificate();
        platform_.use();
    }

    QLineEdit* code_box() { return find<QLineEdit>("编辑框_中岸验证码"); }
    // What Qt delivers to the box when it takes the input focus (the window is not shown, so no
    // real focus change can happen offscreen without painting it).
    static void focus(QLineEdit* box) {
        QFocusEvent event(QEvent::FocusIn, Qt::OtherFocusReason);
        QApplication::sendEvent(box, &event);
    }
    QLabel* picture() { return find<QLabel>("图片框_中岸验证码"); }

    ChineseanStandin platform_;
};

TEST_F(ChineseanWindowTest, FocusingTheCodeBoxFetchesThePictureOnAWorker) {
    // The captcha answer is held until the test lets it go; a fetch on the window's thread would
    // keep the focus event from returning until the hold gave up.
    struct Hold {
        std::mutex mutex;
        std::condition_variable cv;
        bool held = false;
        bool released = false;
        void release() {
            std::lock_guard lock(mutex);
            released = true;
            cv.notify_all();
        }
    };
    auto hold = std::make_shared<Hold>();
    platform_.server().on("GET", "/affiliate/code", [hold](const RecordedRequest&) {
        std::unique_lock lock(hold->mutex);
        hold->held = true;
        hold->cv.notify_all();
        hold->cv.wait_for(lock, std::chrono::seconds(30), [&] { return hold->released; });
        hold->held = false;
        return Reply{.headers = {{"Content-Type", "image/png"}, {"Set-Cookie", "JSESSIONID=held-1; path=/; HttpOnly"}},
                     .body = chinesean_captcha_image("2468")};
    });
    struct Release {
        std::shared_ptr<Hold> hold;
        ~Release() { hold->release(); }
    } release_at_end{hold};
    platform_session("chinesean").set_cookies("JSESSIONID=old; affiliate_user=u1");
    open_window();
    ASSERT_TRUE(started_);
    QLineEdit* box = code_box();

    focus(box);
    {
        std::unique_lock lock(hold->mutex);
        ASSERT_TRUE(hold->cv.wait_for(lock, std::chrono::seconds(30), [&] { return hold->held; }));
    }
    // While the platform holds the answer, the window's event loop runs and the jar is already empty.
    bool timer_ran = false;
    QTimer::singleShot(0, [&] { timer_ran = true; });
    EXPECT_TRUE(wait_until([&] { return timer_ran; }));
    EXPECT_TRUE(picture()->pixmap().isNull());
    EXPECT_EQ(platform_session("chinesean").cookies(), "");
    hold->release();

    ASSERT_TRUE(wait_until([&] { return !picture()->pixmap().isNull(); }));
    EXPECT_EQ(picture()->pixmap().size(), QSize(52, 20));
    EXPECT_EQ(platform_session("chinesean").cookies(), "JSESSIONID=held-1");
    const auto requests = platform_.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/affiliate/code?w=52&h=20");
    EXPECT_FALSE(requests[0].has_header("Cookie"));
}

TEST_F(ChineseanWindowTest, StartLogsInWithTheCodeTypedIntoTheBox) {
    WebsiteStandin site("key1");
    ChineseanProgram p;
    p.id = "123";
    p.name = "调查";
    p.url = "https://track.example/c?p=123";
    platform_.set_programs({p});
    open_window();
    site.link(window_->runtime_settings());
    ASSERT_TRUE(started_);
    QLineEdit* box = code_box();
    focus(box);
    ASSERT_TRUE(wait_until([&] { return !picture()->pixmap().isNull(); }));

    find<QLineEdit>("编辑框_中岸账号")->setText(u("publisher1"));
    find<QLineEdit>("编辑框_中岸密码")->setText(u("pass-1"));
    find<QLineEdit>("编辑框_中岸网站ID")->setText(u("5001"));
    box->setText(QString::fromStdString(platform_.captcha_code()));
    find<QPushButton>("按钮_启动_中岸")->click();

    auto* list = find<QTreeWidget>("超级列表框5");
    ASSERT_TRUE(
        wait_until([&] { return list->topLevelItemCount() == 1 && !list->topLevelItem(0)->text(8).isEmpty(); }));
    EXPECT_EQ(list->topLevelItem(0)->text(1), u("123"));
    EXPECT_TRUE(platform_.requests_of(E::login).at(0).logged_in);
    EXPECT_TRUE(platform_.requests_of(E::join).at(0).logged_in);
    EXPECT_TRUE(find<QWidget>("按钮_启动_中岸")->isHidden());
    EXPECT_TRUE(find<QWidget>("图片框_中岸验证码")->isHidden());
}

TEST_F(ChineseanWindowTest, AClickOnThePictureFetchesANewOne) {
    open_window();
    ASSERT_TRUE(started_);
    for (std::size_t fetched = 1; fetched <= 2; ++fetched) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(picture(), &press);
        ASSERT_TRUE(wait_until([&] { return platform_.requests_of(E::captcha).size() == fetched; }));
        ASSERT_TRUE(wait_until([&] { return !picture()->pixmap().isNull(); }));
        picture()->clear();
    }
}

TEST_F(ChineseanWindowTest, ThePageShownFetchesItsPictureAndAFailedLoginTheNext) {
    WebsiteStandin site("key1");
    open_window();
    site.link(window_->runtime_settings());
    ASSERT_TRUE(started_);
    window_->show();
    EXPECT_TRUE(platform_.requests_of(E::captcha).empty());  // the settings page needs none
    find<QTabWidget>("高级选择夹1")->setCurrentIndex(5);     // the 中岸 page
    ASSERT_TRUE(wait_until([&] { return !picture()->pixmap().isNull(); }));
    EXPECT_EQ(platform_.requests_of(E::captcha).size(), 1u);

    find<QLineEdit>("编辑框_中岸账号")->setText(u("publisher1"));
    find<QLineEdit>("编辑框_中岸密码")->setText(u("pass-1"));
    find<QLineEdit>("编辑框_中岸网站ID")->setText(u("5001"));
    code_box()->setText(u("0000"));  // not the picture's code
    take_recorded_messages();
    find<QPushButton>("按钮_启动_中岸")->click();
    ASSERT_TRUE(wait_until([&] { return platform_.requests_of(E::captcha).size() == 2u; }));
    EXPECT_EQ(platform_.requests_of(E::login).size(), 1u);
    EXPECT_EQ(take_recorded_messages(), std::vector<QString>{u("登陆失败，账号/密码/验证码错误！")});
    EXPECT_TRUE(wait_until([] { return !collector_running("chinesean"); }));
    EXPECT_FALSE(find<QWidget>("按钮_启动_中岸")->isHidden());
}

// Each fetch opens a new session: a focus that fetched over the picture shown would make its code
// a refused one. So the focus fetches only a first picture since the last login attempt.
TEST_F(ChineseanWindowTest, TheFocusKeepsThePictureShownUntilALoginUsedIt) {
    WebsiteStandin site("key1");
    open_window();
    site.link(window_->runtime_settings());
    ASSERT_TRUE(started_);
    window_->show();
    const auto fetched_after = [&](auto action) {
        action();
        EXPECT_TRUE(finish_workers());
        EXPECT_TRUE(wait_until([&] { return !picture()->pixmap().isNull(); }));
        return platform_.requests_of(E::captcha).size();
    };
    const auto click = [&] {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(picture(), &press);
    };
    const auto start_with = [&](const std::string& code) {
        code_box()->setText(QString::fromStdString(code));
        find<QPushButton>("按钮_启动_中岸")->click();
    };
    find<QLineEdit>("编辑框_中岸账号")->setText(u("publisher1"));
    find<QLineEdit>("编辑框_中岸密码")->setText(u("pass-1"));
    find<QLineEdit>("编辑框_中岸网站ID")->setText(u("5001"));

    EXPECT_EQ(fetched_after([&] { find<QTabWidget>("高级选择夹1")->setCurrentIndex(5); }), 1u);
    EXPECT_EQ(fetched_after([&] { focus(code_box()); }), 1u);
    EXPECT_EQ(fetched_after(click), 2u);  // a click always fetches
    EXPECT_EQ(fetched_after([&] { focus(code_box()); }), 2u);

    take_recorded_messages();
    start_with("0000");  // a refused login: its page gets the next picture by itself
    ASSERT_TRUE(wait_until([&] { return platform_.requests_of(E::captcha).size() == 3u; }));
    ASSERT_TRUE(wait_until([] { return !collector_running("chinesean"); }));
    EXPECT_EQ(take_recorded_messages(), std::vector<QString>{u("登陆失败，账号/密码/验证码错误！")});
    EXPECT_EQ(fetched_after([&] { focus(code_box()); }), 3u);

    start_with(platform_.captcha_code());  // the code of the picture still shown
    ASSERT_TRUE(wait_until([&] { return platform_.requests_of(E::login).size() == 2u; }));
    EXPECT_TRUE(wait_until([&] { return find<QWidget>("按钮_启动_中岸")->isHidden(); }));
    EXPECT_TRUE(platform_.requests_of(E::login).at(1).logged_in);
    EXPECT_TRUE(take_recorded_messages().empty());
}

}  // namespace
}  // namespace qm::test
