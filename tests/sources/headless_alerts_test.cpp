// The runner's alerts, the program as a subprocess against the website, tctask and a group
// robot's webhook on loopback: the message in each format (signed where the robot asks for it),
// a webhook that holds its answer or cannot be reached never holding up a pass, the alerts still
// queued when the run ends (after --once, on SIGTERM) sent before the program exits, and the
// robot's address never in a log line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "base/settings_by_name.h"
#include "net/encoding.h"
#include "sandbox/webhook_standin.h"
#include "support/headless_tctask.h"

namespace qm::test {
namespace {
using namespace std::chrono_literals;
using sandbox::WebhookPost;
using sandbox::WebhookSignature;
using testing::HasSubstr;
using testing::Not;

constexpr const char* kToken = "t0ken-SECRET";

std::vector<sandbox::TctaskSurvey> surveys(int from, int to) {
    std::vector<sandbox::TctaskSurvey> list;
    for (int i = from; i < to; ++i) {
        sandbox::TctaskSurvey s;
        s.id = std::to_string(700 + i);
        s.name = "Survey " + s.id;
        list.push_back(s);
    }
    return list;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

// Everything the run wrote to its audit log.
std::string audit_text(const std::filesystem::path& data) {
    std::string text;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(data / "logs", error)) {
        text += read_file_bytes(entry.path());
    }
    return text;
}

class HeadlessAlerts : public HeadlessTctaskTest {
protected:
    void use_webhook(const std::string& address, const std::string& format, const std::string& secret = {}) {
        write_setting("通知", "地址", address);
        write_setting("通知", "格式", format);
        write_setting("通知", "密钥", secret);
    }
    // Waits (a minute at most) until holds is true.
    static bool eventually(const std::function<bool()>& holds) {
        for (int i = 0; i < 6000; ++i) {
            if (holds()) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return holds();
    }
    // The robot's address never shows whole: not on stdout, stderr or in the audit log.
    void expect_no_token(const ProgramRun& program) const {
        EXPECT_THAT(program.out(), Not(HasSubstr(kToken)));
        EXPECT_THAT(program.err(), Not(HasSubstr(kToken)));
        EXPECT_THAT(audit_text(data_), Not(HasSubstr(kToken)));
    }
};

struct FormatCase {
    const char* name;
    const char* format;  // as 通知/格式 holds it
    const char* secret;
    WebhookSignature dingtalk;
    WebhookSignature feishu;
    const char* text_at;             // the JSON pointer of TEXT in the body
    const char* log;                 // a log line the run must print (UTF-8), "" for none beyond the usual
    const char* user_info = "";      // put before the robot's host in 通知/地址: "robot:pw@"
    const char* authorization = "";  // the Authorization header the robot must see, "" for none
};

class HeadlessAlertFormats : public HeadlessAlerts, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(HeadlessAlertFormats, ACollectorThatEndsOnAFailureReachesTheRobot) {
    const FormatCase& c = GetParam();
    sandbox::WebhookStandin hook(c.secret);
    std::string address = hook.url();
    address.insert(std::string_view("http://").size(), c.user_info);
    use_webhook(address, c.format, c.secret);
    platform_.set_body(sandbox::tctask_answer({}, false));  // the platform refuses: the collector ends

    auto program = run();
    EXPECT_EQ(program->exit_code(), 1) << program->err();
    const std::string prefix = "quenmarkv: tctask: ";
    const std::size_t at = program->err().find(prefix);
    ASSERT_NE(at, std::string::npos) << program->err();
    const std::string message =
        program->err().substr(at + prefix.size(), program->err().find('\n', at) - at - prefix.size());

    const std::vector<WebhookPost> posts = hook.posts();
    ASSERT_EQ(posts.size(), 1u);
    const WebhookPost& post = posts[0];
    EXPECT_EQ(post.request.method, "POST");
    EXPECT_EQ(post.request.path, "/robot/send");
    EXPECT_EQ(post.request.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(post.request.header("Authorization"), c.authorization);
    EXPECT_FALSE(post.request.has_header("Cookie"));
    ASSERT_TRUE(post.body.is_object()) << post.request.body;
    EXPECT_EQ(post.body.at(nlohmann::json::json_pointer(c.text_at)), "Quenmarkv tctask 采集器结束：" + message);
    EXPECT_EQ(post.dingtalk, c.dingtalk) << post.request.target;
    EXPECT_EQ(post.feishu, c.feishu) << post.request.body;
    const std::string format = c.format;
    if (format == "wecom" || format == "dingtalk") {
        EXPECT_EQ(post.body["msgtype"], "text");
        EXPECT_EQ(post.body.size(), 2u);
    } else if (format == "feishu") {
        EXPECT_EQ(post.body["msg_type"], "text");
        EXPECT_EQ(post.body.size(), *c.secret != '\0' ? 4u : 2u);
    } else {
        EXPECT_EQ(post.body["platform"], "tctask");
        EXPECT_EQ(post.body["event"], "collector_ended");
        EXPECT_TRUE(post.body["time"].is_string());
        EXPECT_EQ(post.body.size(), 4u);
    }
    EXPECT_THAT(program->out(), HasSubstr("【通知】告警发往 http://" + hook.server().host_port() + "/…"));
    EXPECT_THAT(program->out(), HasSubstr(c.log));
    EXPECT_THAT(program->out(), Not(HasSubstr("告警未送达")));
    if (c.dingtalk == WebhookSignature::None && c.feishu == WebhookSignature::None) {
        EXPECT_THAT(program->out(), Not(HasSubstr("，签名")));
    }
    // Each start line is a line of its own.
    std::size_t notes = 0;
    for (std::size_t at = 0; at < program->out().size();) {
        const std::size_t end = program->out().find('\n', at);
        const std::string line = program->out().substr(at, end - at);
        notes += line.find("【通知】") != std::string::npos ? 1 : 0;
        EXPECT_LE(count_of(line, "【通知】"), 1u) << line;
        at = end == std::string::npos ? program->out().size() : end + 1;
    }
    EXPECT_EQ(notes, std::string(c.name) == "unknown" ? 2u : 1u) << program->out();
    expect_no_token(*program);
    if (*c.user_info != '\0') {
        EXPECT_THAT(program->out(), Not(HasSubstr(c.user_info)));
        EXPECT_THAT(audit_text(data_), Not(HasSubstr(c.user_info)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, HeadlessAlertFormats,
    ::testing::Values(
        FormatCase{"wecom", "wecom", "", WebhookSignature::None, WebhookSignature::None, "/text/content", ""},
        FormatCase{"dingtalk", "dingtalk", "", WebhookSignature::None, WebhookSignature::None, "/text/content", ""},
        FormatCase{"dingtalk_signed", "dingtalk", "SEC-d1ng+/=", WebhookSignature::Valid, WebhookSignature::None,
                   "/text/content", "格式 dingtalk，签名"},
        FormatCase{"feishu", "feishu", "", WebhookSignature::None, WebhookSignature::None, "/content/text", ""},
        FormatCase{"feishu_signed", "feishu", "SEC-fe1shu", WebhookSignature::None, WebhookSignature::Valid,
                   "/content/text", "格式 feishu，签名"},
        FormatCase{"json", "json", "", WebhookSignature::None, WebhookSignature::None, "/text", "格式 json"},
        // WeCom's robots and plain JSON sign nothing: the start says the secret goes unused.
        FormatCase{"wecom_secret", "wecom", "SEC-unused", WebhookSignature::None, WebhookSignature::None,
                   "/text/content", "格式 wecom，密钥不用于此格式"},
        FormatCase{"json_secret", "json", "SEC-unused", WebhookSignature::None, WebhookSignature::None, "/text",
                   "格式 json，密钥不用于此格式"},
        // A user and password before the host: HTTP Basic authentication, and the host stays 127.0.0.1.
        FormatCase{"basic_authentication", "json", "", WebhookSignature::None, WebhookSignature::None, "/text",
                   "格式 json", "robot:pw@", "Basic cm9ib3Q6cHc="},
        FormatCase{"unknown", "Slack", "", WebhookSignature::None, WebhookSignature::None, "/text",
                   "【通知】格式 Slack 不认识，按 json 发送"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadlessAlerts, ARobotsRefusalIsShownEscapedOnce) {
    sandbox::WebhookStandin hook;
    hook.answer(200, R"({"errcode":9,"errmsg":"bad\nline \\ end"})");
    use_webhook(hook.url(), "wecom");
    platform_.set_body(sandbox::tctask_answer({}, false));

    auto program = run();
    EXPECT_EQ(program->exit_code(), 1) << program->err();
    ASSERT_EQ(hook.posts().size(), 1u);
    EXPECT_THAT(program->out(), HasSubstr("）：拒绝：9 bad\\nline \\\\ end\n")) << program->out();
    EXPECT_THAT(audit_text(data_), HasSubstr("）：拒绝：9 bad\\nline \\\\ end\n"));
}

TEST_F(HeadlessAlerts, AWebhookThatCannotBeReachedIsSaidOnceMasked) {
    const std::string address =
        "http://127.0.0.1:" + std::to_string(sandbox::closed_loopback_port()) + "/robot/send?access_token=" + kToken;
    use_webhook(address, "wecom");
    platform_.set_body(sandbox::tctask_answer({}, false));

    auto program = run();
    EXPECT_EQ(program->exit_code(), 1) << program->err();
    const std::string failure =
        "【通知失败】告警未送达（" + address.substr(0, address.find("/robot")) + "/…）：无应答（";
    EXPECT_EQ(count_of(program->out(), failure), 1u) << program->out();
    expect_no_token(*program);
}

TEST_F(HeadlessAlerts, ThreeSkippedPassesInARowAndTheRecoveryOfAWaitingRunner) {
    sandbox::WebhookStandin hook;
    use_webhook(hook.url(), "wecom");
    platform_.set_http_error(500);
    ProgramRun program(root_.path(),
                       std::vector<std::string>{"--headless", "--platforms", "tctask", "--data-dir", data_.string()});
    // Run now until the n-th pass is over (a signal that comes during a pass changes nothing; none
    // before the first pass is over, while the program may not have taken the signals yet).
    const auto passes = [&](std::size_t n) {
        return eventually([&] {
            const std::size_t over = count_of(program.out(), "【本轮】tctask");
            if (over >= n) {
                return true;
            }
            if (over > 0) {
                program.signal(SIGUSR1);
            }
            return false;
        });
    };
    ASSERT_TRUE(passes(3)) << program.out();
    ASSERT_TRUE(hook.wait_for_posts(1, 60s));
    platform_.set_http_error(0);
    platform_.set_surveys(surveys(0, 3));
    ASSERT_TRUE(eventually([&] {
        if (program.out().find("【本轮】tctask 列出3") != std::string::npos) {
            return true;
        }
        program.signal(SIGUSR1);
        return false;
    })) << program.out();
    ASSERT_TRUE(hook.wait_for_posts(2, 60s));
    program.signal(SIGTERM);
    ASSERT_TRUE(program.wait(60s));
    EXPECT_EQ(program.exit_code(), 0) << program.err();

    const std::vector<WebhookPost> posts = hook.posts();
    ASSERT_EQ(posts.size(), 2u);
    const std::string skipped = posts[0].body["text"]["content"];
    EXPECT_EQ(skipped.rfind("Quenmarkv tctask 连续3轮跳过：平台应答状态 500", 0), 0u) << skipped;
    const std::string recovered = posts[1].body["text"]["content"];
    EXPECT_THAT(recovered, HasSubstr("轮跳过后恢复：本轮列出3 新发3 失败0"));
}

// The pass that makes the alerts: every survey the last run published is gone (the brake holds)
// and the site refuses every new one; the robot holds its answer until the test lets it go.
struct EndCase {
    const char* name;
    bool once;  // --once; else a waiting runner stopped by SIGTERM
};

class HeadlessAlertsAtTheEnd : public HeadlessAlerts, public ::testing::WithParamInterface<EndCase> {};

TEST_P(HeadlessAlertsAtTheEnd, TheAlertsStillQueuedGoOutBeforeTheProgramExits) {
    sandbox::WebhookStandin hook;
    use_webhook(hook.url(), "json");
    write_setting("发送设置", "暂停保护", "1");
    platform_.set_surveys(surveys(0, 12));
    auto first = run();
    ASSERT_EQ(first->exit_code(), 0) << first->err();
    EXPECT_TRUE(hook.posts().empty()) << "a pass that went well is no alert";

    platform_.set_surveys(surveys(12, 24));
    site_.answer_publish({.text = "error"});
    hook.hold();
    std::unique_ptr<ProgramRun> program;
    if (GetParam().once) {
        program = start();
    } else {
        program = std::make_unique<ProgramRun>(
            root_.path(),
            std::vector<std::string>{"--headless", "--platforms", "tctask", "--data-dir", data_.string()});
    }
    // The pass is over and said while the robot still holds the first alert.
    ASSERT_TRUE(eventually([&] { return program->out().find("【本轮】tctask") != std::string::npos; }))
        << program->out();
    ASSERT_TRUE(hook.wait_for_posts(1, 60s));
    EXPECT_EQ(hook.posts().size(), 1u);
    EXPECT_THAT(program->out(), HasSubstr("失败12"));
    if (!GetParam().once) {
        program->signal(SIGTERM);
        // The stop has cut off every request of the collectors by now; not the robot's.
        std::this_thread::sleep_for(300ms);
    }
    hook.release();
    ASSERT_TRUE(program->wait(60s));
    EXPECT_EQ(program->exit_code(), 0) << program->err();

    const std::vector<WebhookPost> posts = hook.posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].body["event"], "pause_brake");
    EXPECT_EQ(posts[0].body["text"],
              "Quenmarkv tctask 暂停保护：本轮将暂停12个，占已发布12个的一半以上，本轮不暂停；下一轮仍缺失的将暂停");
    EXPECT_EQ(posts[1].body["event"], "publishes_refused");
    EXPECT_EQ(posts[1].body["text"], "Quenmarkv tctask 网站拒绝或未确认本轮发布：12个中12个");
    EXPECT_THAT(program->out(), Not(HasSubstr("【通知失败】告警未送达")));
    EXPECT_THAT(program->out(), Not(HasSubstr("未及发出")));
}

INSTANTIATE_TEST_SUITE_P(Ends, HeadlessAlertsAtTheEnd,
                         ::testing::Values(EndCase{"once", true}, EndCase{"sigterm", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::test
