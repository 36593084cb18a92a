// 登录 (the website link and the category fetch) and the update check, against loopback servers.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <atomic>
#include <mutex>
#include <optional>

#include "app/site_link.h"
#include "app/update_check.h"
#include "base/settings_by_name.h"
#include "net/encoding.h"
#include "sandbox/loopback_server.h"
#include "window_fixture.h"

namespace qm::test {
namespace {
using sandbox::LoopbackServer;
using sandbox::RecordedRequest;
using sandbox::Reply;

QString u(const char* text) { return QString::fromUtf8(text); }

// The status defaults to 200, so a test names one only when the failure or redirect itself is the
// point.
Reply answer(std::string body, int status = 200) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// An update endpoint that never answers within a test: its answer is held half a minute, and the
// server drops it when it is destroyed first.
Reply silent_answer() {
    // 9.0 is newer than the running version, so the link would show if this answer were ever used.
    // A link that stays hidden therefore proves that the check ended without it.
    Reply reply = answer("9.0");
    reply.delay = std::chrono::seconds(30);
    return reply;
}

class SiteLinkTest : public WindowTest {
protected:
    // Types both values and presses 登录, then returns without waiting for the outcome. A test calls
    // link_done() before it looks at the result, or waits on the window when it wants to see the
    // state in between.
    void link(const QString& domain, const QString& key) {
        find<QLineEdit>("编辑框_网站域名")->setText(domain);
        find<QLineEdit>("编辑框_通信密匙")->setText(key);
        find<QPushButton>("按钮_通信")->click();
    }
    bool link_done() { return finish_workers(); }
    // Gives each entry as text=number, for example 问卷A=5, so that one list comparison covers the
    // captions, the stored ids and their order. Data that is no number would read as 0.
    QStringList items(const char* combo) {
        QStringList out;
        auto* box = find<QComboBox>(combo);
        for (int i = 0; i < box->count(); ++i) {
            out << box->itemText(i) + "=" + QString::number(box->itemData(i).toInt());
        }
        return out;
    }
    // Belongs to the fixture, so it still answers while TearDown runs: the test framework calls
    // TearDown before it destroys the fixture's members.
    LoopbackServer site_;
};

TEST_F(SiteLinkTest, EmptyDomainOrKeyIsRefusedAndTheButtonRestored) {
    open_window();
    struct Case {
        const char* domain;
        const char* key;
        const char* message;
    };
    for (const Case c : {Case{"", "k", "请填写网站域名！"}, Case{"d", "", "请填写通信密匙！"}}) {
        SCOPED_TRACE(c.message);
        link(u(c.domain), u(c.key));
        ASSERT_TRUE(link_done());
        EXPECT_EQ(take_recorded_messages(), std::vector<QString>{u(c.message)});
        auto* button = find<QPushButton>("按钮_通信");
        EXPECT_EQ(button->text(), u("登录"));
        EXPECT_TRUE(button->isEnabled());
        EXPECT_FALSE(button->isHidden());
        EXPECT_EQ(read_setting("通信", "域名"), "");
        EXPECT_EQ(window_->runtime_settings().site_link().domain, "");
    }
    EXPECT_TRUE(site_.requests().empty());
}

TEST_F(SiteLinkTest, LinkFetchesTheCategoriesAndRestoresTheBinding) {
    std::atomic<bool> release{false};
    QString caption_during_fetch;
    site_.on("GET", "/", [&](const RecordedRequest&) {
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return answer("{\"list\":[{\"id\":5,\"name\":\"问卷A\"},{\"id\":\"7\",\"name\":\"B\",\"x\":1}],\"n\":2}");
    });
    write_setting("tctask", "分类", "7");
    write_setting("中岸", "分类", "5");
    write_setting("流金宝", "分类", "99");
    open_window();
    const QString domain = QString::fromStdString(site_.host_port());
    link(domain, u("密匙 1"));
    // The worker reaches the site only through the window's thread, so the loop keeps running.
    ASSERT_TRUE(wait_until([&] { return !site_.requests().empty(); }));
    // While the site answers: the button is disabled and says so.
    ASSERT_TRUE(wait_until([&] { return find<QPushButton>("按钮_通信")->isHidden(); }));
    EXPECT_FALSE(find<QPushButton>("按钮_通信")->isEnabled());
    EXPECT_EQ(find<QPushButton>("按钮_通信")->text(), u("通信中..."));
    release = true;
    ASSERT_TRUE(link_done());

    EXPECT_EQ(site_.requests()[0].target, "/?type=qtasktype");
    EXPECT_EQ(read_setting("通信", "域名"), site_.host_port());
    EXPECT_EQ(read_setting("通信", "密匙"), "密匙 1");
    EXPECT_EQ(window_->runtime_settings().site_link().domain, site_.host_port());
    EXPECT_EQ(window_->runtime_settings().site_link().key, "密匙 1");
    EXPECT_FALSE(find<QLineEdit>("编辑框_网站域名")->isEnabled());
    EXPECT_FALSE(find<QLineEdit>("编辑框_通信密匙")->isEnabled());

    const QStringList expected = {u("未指定=0"), u("问卷A=5"), u("B=7")};
    for (const char* combo : {"组合框2", "组合框3", "组合框6", "组合框9", "组合框10"}) {
        EXPECT_EQ(items(combo), expected) << combo;
    }
    EXPECT_EQ(find<QComboBox>("组合框2")->currentText(), u("B"));       // tctask: 7
    EXPECT_EQ(find<QComboBox>("组合框6")->currentText(), u("问卷A"));   // 中岸: 5
    EXPECT_EQ(find<QComboBox>("组合框3")->currentText(), u("未指定"));  // 天天调查: none stored
    EXPECT_EQ(find<QComboBox>("组合框9")->currentIndex(), -1);          // 流金宝: 99 matches nothing
    EXPECT_TRUE(take_recorded_messages().empty());
}

// Two entries now carry the value 0: 未指定 at index 0 and Z at index 1. The stored 0 matches both,
// and the later match stays selected, hence index 1.
TEST_F(SiteLinkTest, ACategoryWithIdZeroWinsOverUnassigned) {
    site_.on("GET", "/", answer("{\"list\":[{\"id\":0,\"name\":\"Z\"}]}"));
    write_setting("meeduo", "分类", "0");
    open_window();
    link(QString::fromStdString(site_.host_port()), u("k"));
    ASSERT_TRUE(link_done());
    EXPECT_EQ(find<QComboBox>("组合框7")->currentIndex(), 1);
    EXPECT_EQ(find<QComboBox>("组合框7")->currentText(), u("Z"));
}

// A failed category fetch does not undo the login. The button still goes away and no message
// appears, but the combos keep their single entry, so a stored 4 selects nothing while a stored or
// missing 0 selects 未指定.
TEST_F(SiteLinkTest, AnAnswerThatIsNotTheListAddsNothing) {
    site_.on("GET", "/", answer("<html>error</html>", 500));
    write_setting("tctask", "分类", "0");
    write_setting("问卷集", "分类", "4");
    open_window();
    link(QString::fromStdString(site_.host_port()), u("k"));
    ASSERT_TRUE(link_done());
    EXPECT_EQ(items("组合框2"), QStringList{u("未指定=0")});
    EXPECT_EQ(find<QComboBox>("组合框2")->currentText(), u("未指定"));
    EXPECT_EQ(find<QComboBox>("组合框3")->currentText(), u("未指定"));  // no 分类 stored: 0
    EXPECT_EQ(find<QComboBox>("组合框4")->currentIndex(), -1);          // 4: no such category
    EXPECT_TRUE(find<QPushButton>("按钮_通信")->isHidden());
    EXPECT_TRUE(take_recorded_messages().empty());
}

TEST_F(SiteLinkTest, ARedirectIsNotFollowed) {
    // Whatever answers at another address is not the site.
    LoopbackServer other;
    other.on("GET", "/", answer("{\"list\":[{\"id\":5,\"name\":\"Elsewhere\"}]}"));
    // The redirect carries a valid list of its own. Following it would add Elsewhere, and reading
    // its body despite the 302 would add Moved, so the bare combo at the end rules out both.
    Reply moved = answer("{\"list\":[{\"id\":6,\"name\":\"Moved\"}]}", 302);
    moved.headers = {{"Location", other.url("/?type=qtasktype")}};
    site_.on("GET", "/", moved);
    open_window();
    link(QString::fromStdString(site_.host_port()), u("k"));
    ASSERT_TRUE(link_done());
    EXPECT_EQ(site_.requests().size(), 1u);
    EXPECT_TRUE(other.requests().empty());
    EXPECT_EQ(items("组合框2"), QStringList{u("未指定=0")});
}

TEST(VersionTest, IsNewerVersion) {
    struct Case {
        const char* offered;
        bool newer;
    };
    const Case cases[] = {
        {"1.0.25", true},  {"1.1", true},          {"2", true}, {"1.0.24", false},
        {"1.0.3", false},  {"1.0.24.1", false},    {"", false}, {"<html>404</html>", false},
        {"0.9.99", false}, {"1.0.24000001", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_newer_version("1.0.24", c.offered), c.newer) << c.offered;
    }
}

// Only a 2xx answer whose text is a version offers one; an error page's number is no version.
TEST(VersionTest, OfferedVersion) {
    struct Case {
        long status;
        const char* answer;
        const char* offered;  // nullptr: none
    };
    // 204 and 299 show that the whole 2xx range is accepted, and 301 and 0 that nothing outside it
    // is. Blanks and line ends around the version are cut off, while anything else beside it, an
    // empty part or a second line makes the answer no version.
    const Case cases[] = {
        {200, "1.0.25", "1.0.25"},
        {204, " 2\r\n", "2"},
        {299, "\t1.1.0 \n", "1.1.0"},
        {200, "404 page not found", nullptr},
        {404, "1.0.25", nullptr},
        {500, "9.0", nullptr},
        {301, "9.0", nullptr},
        {0, "9.0", nullptr},
        {200, "", nullptr},
        {200, " \r\n", nullptr},
        {200, "v1.0.25", nullptr},
        {200, "1.0.25 beta", nullptr},
        {200, "1..2", nullptr},
        {200, ".1", nullptr},
        {200, "1.", nullptr},
        {200, "1.0\n2.0", nullptr},
        {200, "<html>2.0</html>", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<std::string_view> offered = offered_version(c.status, c.answer);
        if (c.offered == nullptr) {
            EXPECT_FALSE(offered.has_value()) << c.status << " " << c.answer;
        } else {
            // Comparing whole optionals makes a missing version fail here in the same way as a
            // wrong one, without reading an empty optional.
            EXPECT_EQ(offered, std::optional<std::string_view>(c.offered)) << c.status << " " << c.answer;
        }
    }
}

class UpdateCheckTest : public WindowTest {};

// The name becomes part of the test's name, so it must be unique within the suite and free of
// blanks and punctuation.
struct UpdateAnswer {
    const char* name;
    int status;
    const char* body;
    bool shown;
};
// The test framework finds this through argument-dependent lookup, so it has to stay in the
// namespace of UpdateAnswer. Without it a failure would print the struct's raw bytes.
void PrintTo(const UpdateAnswer& a, std::ostream* os) { *os << a.name; }

// WindowTest already brings the framework's Test base, so the parameter is added through
// WithParamInterface; TestWithParam would bring in a second Test base.
class UpdateAnswerTest : public WindowTest, public ::testing::WithParamInterface<UpdateAnswer> {};

// The window shows the link for a newer version only, whatever number an error page starts with.
TEST_P(UpdateAnswerTest, TheLinkShowsForANewerVersionOnly) {
    LoopbackServer maker;
    maker.on("GET", "/upload.asp", answer(GetParam().body, GetParam().status));
    open_window(maker.base_url());
    ASSERT_TRUE(maker.wait_for_requests(1, std::chrono::seconds(10)));
    auto* link = find<QLabel>("超级链接框2");
    if (GetParam().shown) {
        ASSERT_TRUE(wait_until([&] { return !link->isHidden(); }));
    } else {
        // A hidden link proves nothing until the answer has been dealt with, because it is hidden
        // at the start as well. The workers are therefore finished before it is checked.
        ASSERT_TRUE(finish_workers());
        EXPECT_TRUE(link->isHidden());
    }
}

// The ErrorStatus case answers 9.0, which would count as newer, so only its status can reject it.
// ErrorPageText is the reverse: the status is fine, and the text has to be refused although it
// starts with a number.
INSTANTIATE_TEST_SUITE_P(Answers, UpdateAnswerTest,
                         ::testing::Values(UpdateAnswer{"NewerWithBlanks", 200, " 1.0.25\r\n", true},
                                           UpdateAnswer{"ErrorPageText", 200, "404 page not found", false},
                                           UpdateAnswer{"ErrorStatus", 404, "9.0", false},
                                           UpdateAnswer{"NotFound", 404, "404 page not found", false}),
                         [](const ::testing::TestParamInfo<UpdateAnswer>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(UpdateCheckTest, ANewerVersionShowsTheLink) {
    LoopbackServer maker;
    maker.on("GET", "/upload.asp", answer("1.0.25"));
    open_window(maker.base_url());
    ASSERT_TRUE(maker.wait_for_requests(1, std::chrono::seconds(10)));
    // The handler is registered for the path alone and answers whatever the query is, so the query
    // needs this check of its own.
    EXPECT_EQ(maker.requests()[0].target, "/upload.asp?action=checkupdates&id=47");
    auto* link = find<QLabel>("超级链接框2");
    ASSERT_TRUE(wait_until([&] { return !link->isHidden(); }));
}

TEST_F(UpdateCheckTest, TheSameVersionOrNoAnswerLeavesTheLinkHidden) {
    LoopbackServer maker;
    maker.on("GET", "/upload.asp", answer("1.0.24"));
    open_window(maker.base_url());
    ASSERT_TRUE(maker.wait_for_requests(1, std::chrono::seconds(10)));
    ASSERT_TRUE(finish_workers());
    EXPECT_TRUE(find<QLabel>("超级链接框2")->isHidden());
}

// The window is ready while the endpoint has not answered yet: the check never holds it up.
TEST_F(UpdateCheckTest, ASlowEndpointDoesNotHoldTheStartUp) {
    LoopbackServer maker;
    std::atomic<bool> release{false};
    std::atomic<bool> answered{false};
    maker.on("GET", "/upload.asp", [&](const RecordedRequest&) {
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        answered = true;
        return answer("9.0");
    });
    open_window(maker.base_url());
    EXPECT_TRUE(started_);
    // The reply is held until release is set further down. Reaching this line with answered still
    // false shows that open_window returned while the request was open; a start that waited for
    // the answer would hang instead.
    EXPECT_FALSE(answered.load());
    EXPECT_TRUE(std::filesystem::exists(file("配置.ini")));
    release = true;
    ASSERT_TRUE(wait_until([&] { return !find<QLabel>("超级链接框2")->isHidden(); }));
}

// An endpoint that never answers: the check gives up after its own short time-out instead of
// the general client's minute, so closing the window soon after start does not wait for it.
TEST_F(UpdateCheckTest, ASilentEndpointIsGivenUpOnAfterTheShortTimeOut) {
    LoopbackServer maker;
    maker.on("GET", "/upload.asp", silent_answer());
    open_window(maker.base_url());
    // The request must have arrived first; otherwise the workers might finish without the time-out
    // having been tried.
    ASSERT_TRUE(wait_until([&] { return !maker.requests().empty(); }));
    // finish_workers waits ten seconds at most; the endpoint would answer after thirty.
    EXPECT_TRUE(finish_workers());
    EXPECT_TRUE(find<QLabel>("超级链接框2")->isHidden());
}

// Closing the window while the endpoint is silent cuts the update check's request off at once: the
// close never waits for it.
TEST_F(UpdateCheckTest, ClosingEndsTheCheckOfASilentEndpoint) {
    LoopbackServer maker;
    maker.on("GET", "/upload.asp", silent_answer());
    // Guards outcome, which the callback may write from another thread. Both are declared before
    // the window opens because the callback refers to them.
    std::mutex mutex;
    std::optional<HttpResponse> outcome;
    open_window(maker.base_url(), [&](const HttpResponse& o) {
        std::lock_guard lock(mutex);
        outcome = o;
    });
    ASSERT_TRUE(wait_until([&] { return !maker.requests().empty(); }));
    // The mutex is not held during the close: the callback needs it to report, and the close could
    // then be left waiting for a worker that waits for the test.
    window_->close();
    EXPECT_FALSE(window_->workers_left_running());
    std::lock_guard lock(mutex);
    ASSERT_TRUE(outcome.has_value());
    // Cancelled tells a request cut off by the close from one that ran into its time-out, which
    // would also have ended without an answer.
    EXPECT_EQ(outcome->failure, HttpFailure::Cancelled);
}

}  // namespace
}  // namespace qm::test
