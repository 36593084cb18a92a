// The marketcube collector end to end: its start (which links the site), its request, mapping
// with the CPI factor, its own titles and the quota, its success mark and the passes it skips,
// against the marketcube stand-in, the website stand-in, a real store and a recording page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "base/runtime_settings.h"
#include "base/settings_by_name.h"
#include "net/digest.h"
#include "net/encoding.h"
#include "sandbox/marketcube_standin.h"
#include "standins/collector_fixture.h"

namespace qm {
namespace {
using sandbox::JsonField;
using sandbox::MarketcubeSurvey;
using test::triples;
using K = sandbox::SiteRequest::Kind;

constexpr const char* kList = "超级列表框8";
constexpr const char* kLabel = "标签37";
constexpr const char* kIdBox = "编辑框_marketcube_id";
constexpr const char* kKeyBox = "编辑框_marketcube_key";
constexpr const char* kAccessKey = "acc3ss-mc";

MarketcubeSurvey us_survey(JsonField remaining = JsonField::number("100")) {
    return {.survey_id = " 90001 ",
            .cpi = JsonField::number("2"),
            .live_link = "https://m.example/s?sid=[#scid#]&u=[#SCID2#]&c=[#Scid3#]&again=[#scid#]",
            .total_remaining = std::move(remaining),
            .language_id = JsonField::number("3"),
            .ir = JsonField::number("50"),
            .loi = JsonField::number("15"),
            .update_time_stamp = "2024-05-01T09:00:00"};
}
MarketcubeSurvey cheap_survey() {
    return {.survey_id = JsonField::number("90002"),
            .cpi = JsonField::number("0.1"),
            .live_link = "https://m.example/b?u=[#scid2#]",
            .total_remaining = JsonField::number("0"),
            .language_id = JsonField::number("1"),
            .ir = "",
            .loi = JsonField::absent(),
            .update_time_stamp = ""};
}
constexpr const char* kUsLink = "https://m.example/s?sid=4321&u={userid}&c=4321&again=4321";

class Marketcube : public test::CollectorFixture {
protected:
    void SetUp() override {
        CollectorFixture::SetUp();
        platform_.use();
        write_setting("marketcube", "分类", "7");  // not sent: this platform has no category
        page_.set_text(kIdBox, "4321");
        page_.set_text(kKeyBox, kAccessKey);
        page_.set_text("编辑框_网站域名", site_.domain());
        page_.set_text("编辑框_通信密匙", site_.key());
        run_ = collector("marketcube");
    }

    // A marketcube publish as the site must receive it, written out from the rules.
    static std::string expected_body(const std::string& pid, const std::string& money, const std::string& link_utf8,
                                     const std::string& remaining) {
        return "Title=" + triples("SC-" + pid) + "&Money=" + money + "&VipMoney=" + money +
               "&adTask_Url=" + triples(link_utf8) + "&OnlyId=marketcube_" + pid +
               "&sign=" + md5_hex("key" + ("marketcube_" + pid)) + "&vestingurl=" + triples(link_utf8) +
               "&number=" + remaining + "&tag=" + triples("marketcube");
    }

    sandbox::MarketcubeStandin platform_{"4321", kAccessKey};
    std::unique_ptr<test::CollectorRun> run_;
};

TEST_F(Marketcube, StartLinksTheSiteAndTheFirstPassPublishesEverySurvey) {
    platform_.set_surveys({us_survey(), cheap_survey()});
    settings_.set_site_link({});
    ASSERT_EQ(run_->start().kind, StepResult::Kind::Done);
    EXPECT_EQ(settings_.site_link().domain, site_.domain());
    EXPECT_EQ(settings_.site_link().key, site_.key());
    EXPECT_EQ(read_setting("marketcube", "SubscriberID"), "4321");
    EXPECT_EQ(read_setting("marketcube", "AccessKey"), kAccessKey);
    for (const char* control : {"按钮_启动_marketcube", kIdBox, kKeyBox, "标签34", "标签35"}) {
        EXPECT_FALSE(page_.visible(control)) << control;
    }

    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_EQ(platform_.targets(),
              std::vector<std::string>{std::string("/api/Survey/GetSupplierAllocatedSurveys/4321/") + kAccessKey});
    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 2u);
    // CPI 2 is 13 and 0.1 is 0.65 in single precision, both outside every range.
    EXPECT_EQ(sent[0].raw, expected_body("90001", "13", kUsLink, "100"));
    EXPECT_EQ(sent[1].raw, expected_body("90002", "0.65000004", "https://m.example/b?u={userid}", "0"));
    EXPECT_EQ(only_ids(K::Publish), (std::vector<std::string>{"marketcube_90001", "marketcube_90002"}));

    EXPECT_EQ(published_title("marketcube", "90001"), "SC-90001");
    const auto rows = page_.rows(kList);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].cells, (std::vector<std::string>{"1", "90001", "SC-90001", "2", "13", "13", "50", "100", "15",
                                                       "2024-05-01T09:00:00", "美国", "已发"}));
    EXPECT_EQ(rows[1].cells, (std::vector<std::string>{"2", "90002", "SC-90002", "0.1", "0.65000004", "0.65000004", "",
                                                       "0", "", "", "", "已发"}));
    EXPECT_EQ(take_log(), (std::vector<std::string>{"【发布】9:5SC-90001\r\n", "【发布】9:5SC-90002\r\n"}));
    EXPECT_EQ(page_.text(kLabel), "更新时间 9:5");
}

TEST_F(Marketcube, LaterPassesSendTheCurrentQuotaAndAnEmptyListPausesEveryTask) {
    platform_.set_surveys({us_survey(), cheap_survey()});
    run_->pass();
    site_.clear();
    platform_.set_surveys({us_survey(JsonField::number("37"))});
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].kind, K::QuotaUpdate);
    EXPECT_EQ(sent[0].raw, expected_body("90001", "13", kUsLink, "37") + "&replacernumber=true");
    EXPECT_EQ(sent[1].kind, K::Pause);
    EXPECT_EQ(sent[1].only_id, "marketcube_90002");
    EXPECT_EQ(statuses(kList), std::vector<std::string>{"更新配额"});

    site_.clear();
    platform_.set_surveys({});
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_THAT(only_ids(K::Pause), ::testing::ElementsAre("marketcube_90001"));
    EXPECT_EQ(state_of("marketcube", "90001"), 2);
}

TEST_F(Marketcube, CredentialsOfAnyBytesTravelEscapedInThePath) {
    sandbox::MarketcubeStandin platform("a/b", "k y&#");
    platform.use();
    platform.set_surveys({us_survey()});
    page_.set_text(kIdBox, "a/b");
    page_.set_text(kKeyBox, "k y&#");
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_EQ(platform.targets(),
              std::vector<std::string>{"/api/Survey/GetSupplierAllocatedSurveys/a%2Fb/k%20y%26%23"});
    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].field("adTask_Url"), "https://m.example/s?sid=a%2Fb&u={userid}&c=a%2Fb&again=a%2Fb");
}

struct MarkCase {
    const char* name;
    std::function<void(sandbox::MarketcubeStandin&, test::RecordingPage&)> script;
    std::string reason;  // UTF-8, part of the skip reason; empty where the pass goes on
};
void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

void answer_with(sandbox::MarketcubeStandin& p, JsonField success) { p.set_surveys({us_survey()}, success); }

class MarketcubeSuccess : public Marketcube, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(MarketcubeSuccess, PassGoesOn) {
    GetParam().script(platform_, page_);
    EXPECT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_EQ(only_ids(K::Publish), std::vector<std::string>{"marketcube_90001"});
}

INSTANTIATE_TEST_SUITE_P(
    Marks, MarketcubeSuccess,
    ::testing::Values(MarkCase{"JsonTrue", [](auto& p, auto&) { answer_with(p, JsonField::raw("true")); }, ""},
                      MarkCase{"TextTrue", [](auto& p, auto&) { answer_with(p, "true"); }, ""},
                      MarkCase{"MinusOne", [](auto& p, auto&) { answer_with(p, JsonField::number("-1")); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

class MarketcubeSkip : public Marketcube, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(MarketcubeSkip, PublishesAndPausesNothingAndShowsNoMessage) {
    platform_.set_surveys({us_survey()});
    run_->pass();
    site_.clear();
    page_.set_text(kLabel, "更新时间 8:0");

    GetParam().script(platform_, page_);
    const StepResult read = expect_skipped_passes(*run_, kList, kLabel, "marketcube", "90001", GetParam().reason);
    EXPECT_EQ(read.text.find(kAccessKey), std::string::npos) << read.text;
}

INSTANTIATE_TEST_SUITE_P(
    Marks, MarketcubeSkip,
    ::testing::Values(
        MarkCase{"JsonFalse", [](auto& p, auto&) { answer_with(p, JsonField::raw("false")); }, "Result.Success"},
        MarkCase{"TextFalse", [](auto& p, auto&) { answer_with(p, "false"); }, "Result.Success"},
        MarkCase{"CapitalTrue", [](auto& p, auto&) { answer_with(p, "True"); }, "Result.Success"},
        MarkCase{"Zero", [](auto& p, auto&) { answer_with(p, JsonField::number("0")); }, "Result.Success"},
        MarkCase{"One", [](auto& p, auto&) { answer_with(p, JsonField::number("1")); }, "Result.Success"},
        MarkCase{"Missing", [](auto& p, auto&) { answer_with(p, JsonField::absent()); }, "Result.Success"},
        MarkCase{"WrongKey", [](auto&, auto& page) { page.set_text(kKeyBox, "wrong"); }, "Result.Success"},
        MarkCase{"NotJson", [](auto& p, auto&) { p.set_body("<html>Service Unavailable</html>"); }, "平台应答无法读取"},
        MarkCase{"NoAnswer", [](auto& p, auto&) { p.set_silent(true); }, "平台无应答"},
        MarkCase{"ServerError", [](auto& p, auto&) { p.set_http_error(500); }, "平台应答状态 500"},
        MarkCase{"UnavailableWithAList",
                 [](auto& p, auto&) { p.set_http_error(503, sandbox::marketcube_answer({us_survey()})); },
                 "平台应答状态 503"},
        MarkCase{"SurveysText", [](auto& p, auto&) { p.set_body(R"({"Result":{"Success":true},"Surveys":"90001"})"); },
                 "平台应答无法读取"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
