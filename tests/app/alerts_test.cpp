// The alerts on their own: the four bodies and their signatures, the masked address, what section
// 通知 asks for, and the notifier against a loopback webhook with its clock moved by hand: which
// passes make an alert, the rate limit, a failing webhook said once an hour, what is still queued
// when the program ends.
#include "app/alerts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/data_dir.h"
#include "base/log_sink.h"
#include "base/settings_by_name.h"
#include "net/encoding.h"
#include "net/request_cancel.h"
#include "sandbox/loopback_server.h"
#include "sandbox/webhook_standin.h"
#include "sources/collector_cycle.h"
#include "standins/test_paths.h"

namespace qm::test {
namespace {
using namespace std::chrono_literals;
using sandbox::WebhookSignature;
using SystemClock = std::chrono::system_clock;
using testing::HasSubstr;
using testing::Not;

// 2024-05-01 06:05:09.123 UTC.
const SystemClock::time_point kMay1 = SystemClock::time_point(std::chrono::milliseconds(1714543509123));

TEST(WebhookMessage, EachFormatsBodyAndSignature) {
    const Alert alert{.platform = "tctask",
                      .kind = AlertKind::collector_ended,
                      .text = "Quenmarkv tctask 采集器结束：\"账号\"错误",
                      .time = kMay1};
    const std::string text_json = R"("Quenmarkv tctask 采集器结束：\"账号\"错误")";
    const std::string robot = "https://robot.example/send?access_token=abc";

    const WebhookMessage wecom = webhook_message({.address = robot, .format = WebhookFormat::wecom}, alert, kMay1);
    EXPECT_EQ(wecom.url, robot);
    EXPECT_EQ(wecom.body, R"({"msgtype":"text","text":{"content":)" + text_json + "}}");

    // Without a secret DingTalk's message is WeCom's; with one, the query is signed.
    const WebhookMessage plain_ding =
        webhook_message({.address = robot, .format = WebhookFormat::dingtalk}, alert, kMay1);
    EXPECT_EQ(plain_ding.url, robot);
    EXPECT_EQ(plain_ding.body, wecom.body);
    const WebhookMessage ding =
        webhook_message({.address = robot, .format = WebhookFormat::dingtalk, .secret = "SEC+x/y"}, alert, kMay1);
    EXPECT_EQ(ding.body, wecom.body);
    const std::string sign = sandbox::dingtalk_sign("1714543509123", "SEC+x/y");
    EXPECT_EQ(ding.url, robot + "&timestamp=1714543509123&sign=" + url_encode(sign, true));
    EXPECT_EQ(ding.url.substr(ding.url.find("&sign=") + 6).find_first_of("+/="), std::string::npos)
        << "the sign is URL-encoded";
    const WebhookMessage ding_bare = webhook_message(
        {.address = "https://robot.example/send", .format = WebhookFormat::dingtalk, .secret = "s"}, alert, kMay1);
    EXPECT_EQ(ding_bare.url.rfind("https://robot.example/send?timestamp=1714543509123&sign=", 0), 0u) << ding_bare.url;

    const WebhookMessage feishu = webhook_message({.address = robot, .format = WebhookFormat::feishu}, alert, kMay1);
    EXPECT_EQ(feishu.body, R"({"msg_type":"text","content":{"text":)" + text_json + "}}");
    const WebhookMessage signed_feishu =
        webhook_message({.address = robot, .format = WebhookFormat::feishu, .secret = "SEC"}, alert, kMay1);
    EXPECT_EQ(signed_feishu.url, robot);
    EXPECT_EQ(signed_feishu.body, R"({"timestamp":"1714543509","sign":")" + sandbox::feishu_sign("1714543509", "SEC") +
                                      R"(","msg_type":"text","content":{"text":)" + text_json + "}}");

    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    const WebhookMessage json =
        webhook_message({.address = robot, .format = WebhookFormat::json, .secret = "SEC"}, alert, kMay1);
    EXPECT_EQ(json.url, robot);
    EXPECT_EQ(json.body, R"({"platform":"tctask","event":"collector_ended","text":)" + text_json +
                             R"(,"time":"2024-05-01T14:05:09+08:00"})");
    EXPECT_EQ(json.authorization, "");
}

TEST(WebhookMessage, AUserAndPasswordGoAsBasicAuthenticationNeverAsTheHost) {
    struct Case {
        const char* address;
        const char* url;            // where the request goes
        const char* authorization;  // "" for none
    };
    for (const Case& c : {
             Case{"http://robot:pw@127.0.0.1/hook", "http://127.0.0.1/hook", "Basic cm9ib3Q6cHc="},
             // Escapes decoded ("a@b:p:w"), the port kept, the fragment never sent.
             Case{"http://a%40b:p%3Aw@127.0.0.1:8080/x?t=1#top", "http://127.0.0.1:8080/x?t=1", "Basic YUBiOnA6dw=="},
             Case{"https://robot@hooks.example", "https://hooks.example/", "Basic cm9ib3Q6"},
             Case{"https://hooks.example/send?key=k", "https://hooks.example/send?key=k", ""},
         }) {
        const Alert alert{.platform = "tctask", .kind = AlertKind::collector_ended, .text = "x", .time = kMay1};
        const WebhookMessage message =
            webhook_message({.address = c.address, .format = WebhookFormat::wecom}, alert, kMay1);
        EXPECT_EQ(message.url, c.url) << c.address;
        EXPECT_EQ(message.authorization, c.authorization) << c.address;
    }
}

TEST(MaskedAddress, ShowsSchemeAndHostOnly) {
    struct Case {
        const char* address;
        const char* shown;
    };
    for (const Case& c : {
             Case{"https://oapi.dingtalk.com/robot/send?access_token=abc", "https://oapi.dingtalk.com/…"},
             Case{"HTTP://127.0.0.1:8080/hook", "http://127.0.0.1:8080/…"},
             Case{"https://user:secret@hooks.example?key=1", "https://hooks.example/…"},
             Case{"http://robot:pw@127.0.0.1", "http://127.0.0.1/…"},
             Case{"https://hooks.example", "https://hooks.example"},
             Case{"https://hooks.example/", "https://hooks.example"},
             Case{"https://hooks.example/#token", "https://hooks.example/…"},
             Case{"ftp://host/token", "…"},
             Case{"https://", "…"},
             Case{"robot:pw@127.0.0.1/hook", "…"},
         }) {
        EXPECT_EQ(masked_address(c.address), c.shown) << c.address;
    }
}

// Section 通知 in a data directory of its own, the secrets sealed with a key of the test's.
class WebhookSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (root_.path() / "config").c_str(), 1);
        ASSERT_TRUE(set_data_dir(root_.path() / "data"));
    }
    TempDir root_;
};

TEST_F(WebhookSetupTest, WhatSection通知AsksFor) {
    struct Case {
        const char* name;
        const char* address;
        const char* format;  // nullptr: the key is absent
        const char* secret;
        bool alerts;
        WebhookFormat expected;
        const char* log;  // UTF-8, what the start's log lines say
    };
    const Case cases[] = {
        {"default", "https://h.example/x?t=TOKEN", nullptr, "", true, WebhookFormat::json,
         "【通知】告警发往 https://h.example/…，格式 json\r\n"},
        {"none", "", "dingtalk", "", false, WebhookFormat::json, ""},
        {"dingtalk_signed", " https://h.example/x?t=TOKEN ", "DingTalk", "sig-S3cr3t", true, WebhookFormat::dingtalk,
         "【通知】告警发往 https://h.example/…，格式 dingtalk，签名\r\n"},
        {"feishu_signed", "https://h.example/x?t=TOKEN", "feishu", "sig-S3cr3t", true, WebhookFormat::feishu,
         "【通知】告警发往 https://h.example/…，格式 feishu，签名\r\n"},
        // WeCom's robots and plain JSON receivers sign nothing: the secret is said to go unused.
        {"wecom_secret", "https://h.example/x?t=TOKEN", "wecom", "sig-S3cr3t", true, WebhookFormat::wecom,
         "【通知】告警发往 https://h.example/…，格式 wecom，密钥不用于此格式\r\n"},
        {"json_secret", "https://h.example/x?t=TOKEN", "json", "sig-S3cr3t", true, WebhookFormat::json,
         "【通知】告警发往 https://h.example/…，格式 json，密钥不用于此格式\r\n"},
        {"unknown_format", "http://h.example/x?t=TOKEN", " slack ", "", true, WebhookFormat::json,
         "【通知】格式 slack 不认识，按 json 发送\r\n【通知】告警发往 http://h.example/…，格式 json\r\n"},
        {"unknown_format_with_secret", "http://h.example/x?t=TOKEN", "slack", "sig-S3cr3t", true, WebhookFormat::json,
         "【通知】格式 slack 不认识，按 json 发送\r\n【通知】告警发往 http://h.example/…，格式 "
         "json，密钥不用于此格式\r\n"},
        {"user_in_address", "http://robot:S3cr3t@127.0.0.1:9/x?t=TOKEN", "json", "", true, WebhookFormat::json,
         "【通知】告警发往 http://127.0.0.1:9/…，格式 json\r\n"},
        {"not_http", "mailto:ops@example.com", "wecom", "", false, WebhookFormat::json,
         "【通知】地址不是 http 或 https 地址，不发送告警\r\n"},
        {"no_host", "https://?t=TOKEN", "wecom", "", false, WebhookFormat::json,
         "【通知】地址不是 http 或 https 地址，不发送告警\r\n"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(write_setting(SettingKey::notify_address, c.address));
        if (c.format != nullptr) {
            ASSERT_TRUE(write_setting(SettingKey::notify_format, c.format));
        }
        ASSERT_TRUE(write_setting(SettingKey::notify_secret, c.secret));
        const WebhookSetup setup = read_webhook_setup();
        EXPECT_EQ(setup.settings.has_value(), c.alerts) << c.name;
        if (setup.settings) {
            EXPECT_EQ(setup.settings->format, c.expected) << c.name;
            EXPECT_EQ(setup.settings->secret, c.secret) << c.name;
            EXPECT_EQ(setup.settings->address.find(' '), std::string::npos) << c.name;
        }
        std::string said;
        for (const std::string& line : setup.log_lines) {
            // Each is a line of its own: a sink writes it as one line, its CR LF as its end.
            EXPECT_EQ(line.find("\r\n"), line.size() - 2) << c.name << ": " << line;
            said += line;
        }
        EXPECT_EQ(said, c.log) << c.name;
    }
    // The address and the secret are sealed in the file like every other secret.
    const std::string file = read_file_bytes(root_.path() / "data" / "配置.ini");
    EXPECT_THAT(file, Not(HasSubstr("TOKEN")));
    EXPECT_THAT(file, Not(HasSubstr("S3cr3t")));
}

TEST_F(WebhookSetupTest, AnAddressThatDoesNotDecryptSendsNothing) {
    ASSERT_TRUE(write_setting(SettingKey::notify_address, "https://h.example/x?t=TOKEN"));
    ::setenv("XDG_CONFIG_HOME", (root_.path() / "another-user").c_str(), 1);
    const WebhookSetup setup = read_webhook_setup();
    EXPECT_FALSE(setup.settings.has_value());
    ASSERT_EQ(setup.log_lines.size(), 1u);
    EXPECT_THAT(setup.log_lines[0], HasSubstr("【通知】地址无法解密"));
}

// The log lines said while a test runs.
class LogLines {
public:
    LogLines() {
        set_log_sink([this](const std::string& line, LogKind) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogLines() { set_log_sink(nullptr); }
    std::vector<std::string> containing(const std::string& gbk) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        for (const std::string& line : lines_) {
            if (line.find(gbk) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The notifier against a webhook on loopback, its wall clock moved by the test.
class NotifierTest : public ::testing::Test {
protected:
    std::unique_ptr<AlertNotifier> make(WebhookFormat format = WebhookFormat::json) {
        return std::make_unique<AlertNotifier>(WebhookSettings{.address = hook_.url(), .format = format},
                                               [this] { return now_.load(); });
    }
    void move_clock(std::chrono::seconds by) { now_.store(now_.load() + by); }

    // The events of each alert the webhook received, in order.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const sandbox::WebhookPost& post : hook_.posts()) {
            out.push_back(post.body.value("platform", "") + " " + post.body.value("event", ""));
        }
        return out;
    }
    // Each alert said so far has been sent.
    std::vector<std::string> sent(AlertNotifier& alerts) const {
        EXPECT_TRUE(alerts.wait_until_idle(30s));
        return events();
    }

    static PassSummary listed(int published = 12) { return PassSummary{.listed = 12, .published = published}; }
    static PassSummary skipped() { return PassSummary{.skip_reason = "平台无应答"}; }

    sandbox::WebhookStandin hook_;
    std::atomic<SystemClock::time_point> now_{kMay1};
    LogLines log_;
};

TEST_F(NotifierTest, ThreeSkipsInARowThenTheRecovery) {
    auto alerts = make();
    alerts->on_pass_ended("tctask", PassOutcome::Skipped, skipped());
    alerts->on_pass_ended("tctask", PassOutcome::Skipped, skipped());
    alerts->on_pass_ended("tctask", PassOutcome::Listed, listed());  // the streak starts again
    alerts->on_pass_ended("tctask", PassOutcome::Skipped, skipped());
    alerts->on_pass_ended("tctask", PassOutcome::Skipped, skipped());
    alerts->on_pass_ended("tctask", PassOutcome::Stopped, listed());  // a stop is no pass read
    EXPECT_TRUE(sent(*alerts).empty());
    alerts->on_pass_ended("jisiba", PassOutcome::Skipped, skipped());  // another platform's streak
    alerts->on_pass_ended("tctask", PassOutcome::Skipped, skipped());
    alerts->on_pass_ended("tctask", PassOutcome::Skipped, skipped());  // the fourth: said already
    EXPECT_EQ(sent(*alerts), std::vector<std::string>{"tctask passes_skipped"});
    const sandbox::WebhookPost skip = hook_.posts().at(0);
    EXPECT_EQ(skip.body.value("text", ""), "Quenmarkv tctask 连续3轮跳过：平台无应答");

    alerts->on_pass_ended("tctask", PassOutcome::Listed, listed());
    alerts->on_pass_ended("tctask", PassOutcome::Listed, listed());  // read again: nothing more
    EXPECT_EQ(sent(*alerts), (std::vector<std::string>{"tctask passes_skipped", "tctask recovered"}));
    EXPECT_EQ(hook_.posts().at(1).body.value("text", ""),
              "Quenmarkv tctask 连续4轮跳过后恢复：本轮列出12 新发12 失败0");
}

TEST_F(NotifierTest, OneAlertPerPlatformAndKindInTenMinutes) {
    auto alerts = make();
    alerts->on_collector_state("tctask", CollectorState::ended(CollectorEnd::Failed, "账号错误"));
    move_clock(9min + 59s);
    alerts->on_collector_state("tctask", CollectorState::ended(CollectorEnd::Failed, "账号错误"));  // held back
    alerts->on_collector_state("jisiba", CollectorState::ended(CollectorEnd::Failed, "key错误"));   // another platform
    alerts->on_pass_ended("tctask", PassOutcome::Listed, PassSummary{.listed = 5, .failed = 5});    // another kind
    alerts->on_collector_state("tctask", CollectorState::ended(CollectorEnd::Stopped, ""));         // stopped as asked
    move_clock(1s);
    alerts->on_collector_state("tctask", CollectorState::ended(CollectorEnd::Failed, "账号错误"));  // ten minutes on
    EXPECT_EQ(sent(*alerts), (std::vector<std::string>{"tctask collector_ended", "jisiba collector_ended",
                                                       "tctask publishes_refused", "tctask collector_ended"}));
    EXPECT_EQ(hook_.posts().at(1).body.value("text", ""), "Quenmarkv 集思吧 采集器结束：key错误");
    // A clock set back does not silence the platform.
    move_clock(-std::chrono::seconds(3600));
    alerts->on_collector_state("tctask", CollectorState::ended(CollectorEnd::Failed, "账号错误"));
    EXPECT_EQ(sent(*alerts).size(), 5u);
}

TEST_F(NotifierTest, TheBrakeAndPassesWhoseMostPublishesTheSiteRefused) {
    struct Case {
        const char* name;
        PassSummary summary;
        const char* text;  // "" for no alert
    };
    const Case cases[] = {
        {"half_refused", {.listed = 12, .published = 6, .failed = 6}, ""},
        {"most_refused",
         {.listed = 12, .published = 5, .updated = 1, .failed = 7},
         "Quenmarkv tctask 网站拒绝或未确认本轮发布：13个中7个"},
        {"pauses_are_not_publishes", {.listed = 12, .published = 2, .paused = 0, .failed = 9, .pauses_failed = 9}, ""},
        {"one_of_one", {.listed = 1, .failed = 1}, "Quenmarkv tctask 网站拒绝或未确认本轮发布：1个中1个"},
        {"nothing_sent", {.listed = 12, .live = 12}, ""},
        {"brake",
         {.listed = 2, .live = 2, .brake_would_pause = 10, .brake_published = 12},
         "Quenmarkv tctask 暂停保护：本轮将暂停10个，占已发布12个的一半以上，本轮不暂停；下一轮仍缺失的将暂停"},
    };
    for (const Case& c : cases) {
        auto alerts = make();
        hook_.server().clear_requests();
        alerts->on_pass_ended("tctask", PassOutcome::Listed, c.summary);
        // A skipped pass's counts say nothing of the site.
        alerts->on_pass_ended("tctask", PassOutcome::Skipped, c.summary);
        alerts->finish();
        const std::vector<sandbox::WebhookPost> posts = hook_.posts();
        if (*c.text == '\0') {
            EXPECT_TRUE(posts.empty()) << c.name;
        } else {
            ASSERT_EQ(posts.size(), 1u) << c.name;
            EXPECT_EQ(posts[0].body.value("text", ""), c.text) << c.name;
        }
    }
}

TEST_F(NotifierTest, AFailingWebhookIsSaidOnceAnHourWithItsAddressMasked) {
    hook_.answer(500, "down");
    auto alerts = make(WebhookFormat::dingtalk);
    for (const char* platform : {"tctask", "jisiba", "meeduo"}) {
        alerts->on_collector_state(platform, CollectorState::ended(CollectorEnd::Failed, "x"));
    }
    EXPECT_EQ(sent(*alerts).size(), 3u) << "each alert is tried once";
    const std::vector<std::string> first = log_.containing("【通知");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], "【通知失败】告警未送达（http://" + hook_.server().host_port() + "/…）：应答状态 500\r\n");

    move_clock(1h);
    // A robot that answers 200 but did not take the message failed too.
    hook_.answer(200, R"({"errcode":310000,"errmsg":"sign not match"})");
    alerts->on_collector_state("tctask", CollectorState::ended(CollectorEnd::Failed, "x"));
    EXPECT_EQ(sent(*alerts).size(), 4u);
    const std::vector<std::string> both = log_.containing("【通知");
    ASSERT_EQ(both.size(), 2u);
    EXPECT_THAT(both[1], HasSubstr("：拒绝：310000 sign not match；此前一小时内另有2次失败"));

    // The refusal goes into the line as the robot wrote it: the log's sinks escape it, once.
    move_clock(1h);
    hook_.answer(200, R"({"errcode":9,"errmsg":"bad\nline \\ end"})");
    alerts->on_collector_state("tctask", CollectorState::ended(CollectorEnd::Failed, "x"));
    EXPECT_EQ(sent(*alerts).size(), 5u);
    const std::vector<std::string> third = log_.containing("拒绝：9");
    ASSERT_EQ(third.size(), 1u);
    EXPECT_THAT(third[0], HasSubstr("：拒绝：9 bad\nline \\ end\r\n"));
    for (const std::string& line : both) {
        EXPECT_THAT(line, Not(HasSubstr("t0ken-SECRET")));
    }
}

TEST_F(NotifierTest, TheProgramsEndSendsWhatIsQueuedEvenAfterRequestsWereCutOff) {
    hook_.hold();
    auto alerts = make(WebhookFormat::wecom);
    alerts->on_collector_state("tctask", CollectorState::ended(CollectorEnd::Failed, "a"));
    ASSERT_TRUE(hook_.wait_for_posts(1, 30s));
    alerts->on_collector_state("jisiba", CollectorState::ended(CollectorEnd::Failed, "b"));
    alerts->on_collector_state("meeduo", CollectorState::ended(CollectorEnd::Failed, "c"));
    // The program's exit cuts off every request in flight and refuses later ones: not these.
    cancel_all_requests();
    std::thread letting_go([this] {
        std::this_thread::sleep_for(100ms);
        hook_.release();
    });
    alerts->finish();
    letting_go.join();
    allow_requests();
    EXPECT_EQ(hook_.posts().size(), 3u);
    EXPECT_TRUE(log_.containing("【通知").empty());
    // Said after the end: dropped.
    alerts->on_collector_state("paneland", CollectorState::ended(CollectorEnd::Failed, "d"));
    EXPECT_EQ(hook_.posts().size(), 3u);
}

TEST_F(NotifierTest, AnEndWhoseBoundPassesSaysWhatWasNotSent) {
    hook_.hold();  // never answers while the notifier lives
    auto alerts = make();
    alerts->on_collector_state("tctask", CollectorState::ended(CollectorEnd::Failed, "a"));
    ASSERT_TRUE(hook_.wait_for_posts(1, 30s));
    alerts->on_collector_state("jisiba", CollectorState::ended(CollectorEnd::Failed, "b"));
    alerts->on_collector_state("meeduo", CollectorState::ended(CollectorEnd::Failed, "c"));
    alerts->finish(0ms);
    EXPECT_EQ(hook_.posts().size(), 1u);
    EXPECT_EQ(log_.containing("【通知】程序结束，2条告警未及发出").size(), 1u);
    hook_.release();
}

}  // namespace
}  // namespace qm::test
