// What the website's answers do to the record, through the real cycle against the website stand-in:
// a redirect is the site's refusal and is never followed, every failed request says why in one
// log line, and a request that never left changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/runtime_settings.h"
#include "base/settings_by_name.h"
#include "net/encoding.h"
#include "publish/manual_actions.h"
#include "publish/task_store.h"
#include "sandbox/loopback_server.h"
#include "sandbox/tctask_standin.h"
#include "standins/collector_fixture.h"

namespace qm {
namespace {
using sandbox::SiteReply;
using sandbox::SiteRequest;
using sandbox::TctaskSurvey;
using sandbox::WebsiteStandin;
using K = SiteRequest::Kind;

TctaskSurvey survey(int id) {
    TctaskSurvey s;
    s.id = std::to_string(id);
    s.name = "Survey " + s.id;
    s.live_link = "https://t.example/" + s.id;
    return s;
}

std::vector<TctaskSurvey> surveys(std::initializer_list<int> ids) {
    std::vector<TctaskSurvey> list;
    for (int id : ids) {
        list.push_back(survey(id));
    }
    return list;
}

// "[TC] Survey 101".
std::string title(int id) { return "[TC] Survey " + std::to_string(id); }

class SiteAnswers : public test::CollectorFixture {
protected:
    void SetUp() override {
        CollectorFixture::SetUp();
        platform_.use();
        inputs_.set(SettingKey::tctask_coopid, "coop1");
        write_setting("tctask", "名称设定1", "[TC]");
        write_setting("tctask", "名称设定2", "1");
    }

    // The log lines that start with tag, without their line end.
    static std::vector<std::string> tagged(const std::vector<std::string>& log, const std::string& tag) {
        std::vector<std::string> lines;
        for (const std::string& line : log) {
            if (line.rfind(tag, 0) == 0) {
                lines.push_back(line.substr(0, line.size() - 2));
            }
        }
        return lines;
    }
    std::optional<int> mark_of(std::string_view pid) {
        auto found = store_->find_tasks("tctask", pid);
        return found && found->count > 0 ? std::optional<int>(static_cast<int>(found->pending)) : std::nullopt;
    }

    sandbox::TctaskStandin platform_{"coop1"};
    WebsiteStandin other_{"key"};  // another host a redirect may point at
};

// ---- a failed request says why, and what the record keeps --------------------------------------

struct FailureCase {
    std::string name;
    // Makes the site (or the way to it) fail; other is the second host, settings the collector's.
    std::function<void(WebsiteStandin& site, WebsiteStandin& other, RuntimeSettings& settings)> fail;
    // The reason the log gives; only how it starts where libcurl's own words follow.
    std::function<std::string(WebsiteStandin& site, WebsiteStandin& other)> reason;
    bool whole;       // the reason is the whole rest of the line
    bool marks_kept;  // the request may have reached the site: its marks stay for the next pass
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

std::string refusal_text() {
    std::string text = "\n余额不足";
    for (int i = 0; i < 90; ++i) {
        text += "错";
    }
    return text;
}

class FailedRequests : public SiteAnswers, public ::testing::WithParamInterface<FailureCase> {};

// One pass publishes 101 and 102; the next, against a failing site, publishes 103 (new) and pauses
// 101 (gone); the one after, against the site back up, settles them.
TEST_P(FailedRequests, SayWhyAndLeaveTheRecordAsTheSiteHasIt) {
    const FailureCase& c = GetParam();
    auto run = collector("tctask");
    platform_.set_surveys(surveys({101, 102}));
    ASSERT_EQ(run->pass(), PassOutcome::Listed);
    site_.clear();
    take_log();

    c.fail(site_, other_, settings_);
    platform_.set_surveys(surveys({102, 103}));
    ASSERT_EQ(run->pass(), PassOutcome::Listed);
    const std::string reason = c.reason(site_, other_);
    const auto log = take_log();
    const auto expect_line = [&](const std::string& tag, int id) {
        const std::vector<std::string> lines = tagged(log, tag);
        ASSERT_EQ(lines.size(), 1u) << tag;
        const std::string expected = tag + "9:5" + title(id) + "：" + reason;
        if (c.whole) {
            EXPECT_EQ(lines[0], expected);
        } else {
            EXPECT_EQ(lines[0].rfind(expected, 0), 0u) << lines[0];
            EXPECT_EQ(lines[0].substr(lines[0].size() - std::string_view("）").size()), "）") << lines[0];
        }
    };
    expect_line("【发布失败】", 103);
    expect_line("【暂停失败】", 101);
    EXPECT_EQ(take_summaries().back(), "【本轮】tctask 列出2 新发0 更新0 跳过1 暂停0 失败2 用时*秒");
    EXPECT_TRUE(other_.requests().empty()) << "a redirect was followed";
    EXPECT_EQ(state_of("tctask", "101"), 1);
    if (c.marks_kept) {
        EXPECT_EQ(mark_of("103"), static_cast<int>(Pending::Publish));
        EXPECT_EQ(mark_of("101"), static_cast<int>(Pending::Pause));
        return;
    }
    // Refused or never sent: nothing confirmed, nothing left marked.
    EXPECT_EQ(state_of("tctask", "103"), std::nullopt);
    EXPECT_EQ(mark_of("101"), 0);

    // Back up: the new survey goes out as new, the gone one is paused, and nothing is "updated".
    settings_.set_site_scheme("http://");
    site_.link(settings_);
    site_.answer_publish({"ok"});
    site_.answer_pause({"ok"});
    ASSERT_EQ(run->pass(), PassOutcome::Listed);
    const auto after = take_log();
    EXPECT_TRUE(tagged(after, "【更新】").empty());
    EXPECT_EQ(tagged(after, "【发布】"), std::vector<std::string>{"【发布】9:5" + title(103)});
    EXPECT_EQ(state_of("tctask", "101"), 2);
    EXPECT_EQ(state_of("tctask", "103"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedRequests,
    ::testing::Values(
        FailureCase{"ConnectionRefused",
                    [](WebsiteStandin&, WebsiteStandin&, RuntimeSettings& settings) {
                        settings.set_site_link({"127.0.0.1:" + std::to_string(sandbox::closed_loopback_port()), "key"});
                    },
                    [](WebsiteStandin&, WebsiteStandin&) { return "网站无应答（"; }, false, false},
        FailureCase{"SelfSignedCertificate",
                    [](WebsiteStandin&, WebsiteStandin&, RuntimeSettings& settings) {
                        // An https site whose certificate nobody trusts.
                        static WebsiteStandin tls("key", sandbox::LoopbackServer::Scheme::https);
                        settings.set_site_scheme("https://");
                        tls.link(settings);
                    },
                    [](WebsiteStandin&, WebsiteStandin&) { return "网站无应答（SSL certificate problem: "; }, false,
                    false},
        FailureCase{"ErrorPage",
                    [](WebsiteStandin& site, WebsiteStandin&, RuntimeSettings&) {
                        site.answer_publish({.text = "ok", .status = 500});
                        site.answer_pause({.text = "ok", .status = 500});
                    },
                    [](WebsiteStandin&, WebsiteStandin&) { return "网站应答状态 500"; }, true, false},
        FailureCase{"RefusalText",
                    [](WebsiteStandin& site, WebsiteStandin&, RuntimeSettings&) {
                        site.answer_publish({refusal_text()});
                        site.answer_pause({refusal_text()});
                    },
                    [](WebsiteStandin&, WebsiteStandin&) {
                        // The first 80 characters, the line feed escaped.
                        std::string shown = "网站拒绝：\\n余额不足";
                        for (int i = 0; i < 75; ++i) {
                            shown += "错";
                        }
                        return shown;
                    },
                    true, false},
        FailureCase{
            "RedirectToAnotherHost",
            [](WebsiteStandin& site, WebsiteStandin& other, RuntimeSettings&) {
                const SiteReply moved{.text = "ok", .status = 302, .location = other.server().url("/")};
                site.answer_publish(moved);
                site.answer_pause(moved);
            },
            [](WebsiteStandin&, WebsiteStandin& other) { return "网站应答状态 302，转到 " + other.server().url("/"); },
            true, false},
        FailureCase{"MovedToHttps",
                    [](WebsiteStandin& site, WebsiteStandin&, RuntimeSettings&) {
                        const std::string target = "https://127.0.0.1:8443/?type=QtaskCOLL";
                        site.answer_publish({.text = "", .status = 301, .location = target});
                        site.answer_pause({.text = "", .status = 301, .location = target});
                    },
                    [](WebsiteStandin&, WebsiteStandin&) {
                        return "网站应答状态 301，转到 https://127.0.0.1:8443/?type=QtaskCOLL（请检查启用https）";
                    },
                    true, false},
        FailureCase{"ConnectionDropped",
                    [](WebsiteStandin& site, WebsiteStandin&, RuntimeSettings&) { site.set_down(true); },
                    [](WebsiteStandin&, WebsiteStandin&) { return "网站无应答（"; }, false, true}),
    [](const auto& info) { return info.param.name; });

// ---- quota update, resend and exclude ------------------------------------------------------------

TEST_F(SiteAnswers, FailedResendAndExcludeSayWhyAndKeepTheirState) {
    auto run = collector("tctask");
    platform_.set_surveys(surveys({101, 102}));
    ASSERT_EQ(run->pass(), PassOutcome::Listed);
    take_log();

    // Exclude of 101 against a site that refuses.
    site_.answer_pause({"no"});
    auto results = exclude_pids(settings_.site_base(), "tctask", {"101"}, *store_);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, ManualOutcome::PauseFailed);
    EXPECT_EQ(take_log(), std::vector<std::string>{"【排除失败】9:5101：网站拒绝：no\r\n"});
    EXPECT_EQ(state_of("tctask", "101"), 1);
    EXPECT_EQ(mark_of("101"), 0);

    // Exclude of 102 while the site cannot be reached: the row keeps the mark it had (none).
    settings_.set_site_link({"127.0.0.1:" + std::to_string(sandbox::closed_loopback_port()), "key"});
    results = exclude_pids(settings_.site_base(), "tctask", {"102"}, *store_);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, ManualOutcome::PauseFailed);
    EXPECT_FALSE(results[0].answer.answered());
    const auto log = take_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("【排除失败】9:5102：网站无应答（", 0), 0u) << log[0];
    EXPECT_EQ(state_of("tctask", "102"), 1);
    EXPECT_EQ(mark_of("102"), 0);

    // Resend of 101, whose publish the site then answers with an error page: still to resend.
    site_.link(settings_);
    EXPECT_EQ(resend_pids("tctask", {"101"}, *store_).at(0).outcome, ManualOutcome::Resent);
    site_.answer_publish({.text = "ok", .status = 503});
    ASSERT_EQ(run->pass(), PassOutcome::Listed);
    EXPECT_EQ(tagged(take_log(), "【重发失败】"),
              std::vector<std::string>{"【重发失败】9:5" + title(101) + "：网站应答状态 503"});
    EXPECT_EQ(state_of("tctask", "101"), 0);
    EXPECT_EQ(mark_of("101"), 0);
}

// ---- connections the site closes -----------------------------------------------------------

// The site closes every kept-alive connection after its answer without a "Connection: close",
// and the close crosses the next request sent on it: that request is sent once more on a new
// connection, so a pass loses none of its sixty publishes or pauses and sends none twice, with
// one request out at a time or several.
class ClosedConnections : public SiteAnswers, public ::testing::WithParamInterface<int> {};

TEST_P(ClosedConnections, EveryPublishAndPauseArrivesExactlyOnce) {
    write_setting(SettingKey::requests_in_flight, std::to_string(GetParam()));
    site_.server().set_close_after_answer(true);
    std::vector<TctaskSurvey> sixty;
    std::vector<std::string> expected;
    for (int id = 1001; id <= 1060; ++id) {
        sixty.push_back(survey(id));
        expected.push_back("tctask_" + std::to_string(id));
    }
    const auto each_once = [&](K kind) {
        std::vector<std::string> ids = only_ids(kind);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, expected);
    };
    auto run = collector("tctask");
    platform_.set_surveys(sixty);
    ASSERT_EQ(run->pass(), PassOutcome::Listed);
    each_once(K::Publish);
    EXPECT_EQ(take_summaries().back(), "【本轮】tctask 列出60 新发60 更新0 跳过0 暂停0 失败0 用时*秒");

    site_.clear();
    platform_.set_surveys({});
    ASSERT_EQ(run->pass(), PassOutcome::Listed);
    each_once(K::Pause);
    EXPECT_EQ(take_summaries().back(), "【本轮】tctask 列出0 新发0 更新0 跳过0 暂停60 失败0 用时*秒");
    EXPECT_EQ(state_of("tctask", "1060"), 2);
}

INSTANTIATE_TEST_SUITE_P(InFlight, ClosedConnections, ::testing::Values(1, 4));

}  // namespace
}  // namespace qm
