// The marketcube collector end to end: its start (which links the site), its request, mapping
// with the CPI factor, its own titles and the quota, its success mark and the passes it skips,
// against the marketcube stand-in, the website stand-in, a real store and a recording observer.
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

constexpr const char* kPlatform = "marketcube";
constexpr InputKey kIdInput{SettingKey::marketcube_subscriber_id};
constexpr InputKey kKeyInput{SettingKey::marketcube_access_key};
constexpr const char* kAccessKey = "acc3ss-mc";

// Built to exercise the clean-up: the id has blanks around it that must be trimmed, and the link
// names its placeholders in mixed letter case and uses one of them twice.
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
// The sparse counterpart: a numeric id, no places remaining, an empty ir and no loi at all. It
// must still be published, with empty cells where there is no value.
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
// The link of us_survey after replacement: scid and scid3 become the subscriber id 4321, at both
// places where scid stands, and scid2 becomes the {userid} mark.
constexpr const char* kUsLink = "https://m.example/s?sid=4321&u={userid}&c=4321&again=4321";

class Marketcube : public test::CollectorFixture {
protected:
    void SetUp() override {
        CollectorFixture::SetUp();
        platform_.use();
        write_setting("marketcube", "分类", "7");  // not sent: this platform has no category
        inputs_.set(kIdInput, "4321");
        inputs_.set(kKeyInput, kAccessKey);
        inputs_.set(kSiteDomainInput, site_.domain());
        inputs_.set(kSiteKeyInput, site_.key());
        run_ = collector("marketcube");
    }

    // A marketcube publish as the site must receive it, written out from the rules.
    static std::string expected_body(const std::string& pid, const std::string& money, const std::string& link_utf8,
                                     const std::string& remaining) {
        // The amount stands in both Money and VipMoney because the prices used here fall outside
        // the price ranges. The signature hashes the site key followed directly by the OnlyId, for
        // example keymarketcube_90001. No adtasktype field appears although the setup stores a
        // category.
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
    EXPECT_EQ(states_.take(kPlatform), std::vector<std::string>{"starting"});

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
    // The source price is the CPI by the factor; the 价格 column shows the CPI itself.
    const auto reports = observer_.reports(kPlatform);
    EXPECT_EQ(test::describe(reports),
              (std::vector<std::string>{"90001 | SC-90001 | 13 -> 13 / 13 | published | 已发",
                                        "90002 | SC-90002 | 0.65 -> 0.65000004 / 0.65000004 | published | 已发"}));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(test::details(reports[0]),
              (std::vector<std::string>{"项目标题=SC-90001", "价格=2", "发布价格=13", "VIP价格=13", "IR=50", "配额=100",
                                        "完成时间=15", "UpdateTimeStamp=2024-05-01T09:00:00", "国家=美国"}));
    EXPECT_EQ(test::details(reports[1]),
              (std::vector<std::string>{"项目标题=SC-90002", "价格=0.1", "发布价格=0.65000004", "VIP价格=0.65000004",
                                        "IR=", "配额=0", "完成时间=", "UpdateTimeStamp=", "国家="}));
    EXPECT_EQ(take_log(), (std::vector<std::string>{"【发布】9:5SC-90001\r\n", "【发布】9:5SC-90002\r\n"}));
    EXPECT_EQ(states_.take(kPlatform), (std::vector<std::string>{"reading", "publishing"}));
    EXPECT_EQ(observer_.outcomes(kPlatform), std::vector<PassOutcome>{PassOutcome::Listed});
}

TEST_F(Marketcube, LaterPassesSendTheCurrentQuotaAndAnEmptyListPausesEveryTask) {
    platform_.set_surveys({us_survey(), cheap_survey()});
    run_->pass();
    site_.clear();
    observer_.take_reports(kPlatform);
    platform_.set_surveys({us_survey(JsonField::number("37"))});
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].kind, K::QuotaUpdate);
    EXPECT_EQ(sent[0].raw, expected_body("90001", "13", kUsLink, "37") + "&replacernumber=true");
    EXPECT_EQ(sent[1].kind, K::Pause);
    EXPECT_EQ(sent[1].only_id, "marketcube_90002");
    EXPECT_EQ(test::describe(observer_.take_reports(kPlatform)),
              std::vector<std::string>{"90001 | SC-90001 | 13 -> 13 / 13 | updated | 更新配额"});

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
    inputs_.set(kIdInput, "a/b");
    inputs_.set(kKeyInput, "k y&#");
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_EQ(platform.targets(),
              std::vector<std::string>{"/api/Survey/GetSupplierAllocatedSurveys/a%2Fb/k%20y%26%23"});
    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].field("adTask_Url"), "https://m.example/s?sid=a%2Fb&u={userid}&c=a%2Fb&again=a%2Fb");
}

struct MarkCase {
    const char* name;
    std::function<void(sandbox::MarketcubeStandin&, test::KeyedInputs&)> script;
    std::string reason;  // UTF-8, part of the skip reason; empty where the pass goes on
};
void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

// The survey stays in the answer, so the success mark alone decides whether the pass goes on.
void answer_with(sandbox::MarketcubeStandin& p, JsonField success) { p.set_surveys({us_survey()}, success); }

class MarketcubeSuccess : public Marketcube, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(MarketcubeSuccess, PassGoesOn) {
    GetParam().script(platform_, inputs_);
    EXPECT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_EQ(only_ids(K::Publish), std::vector<std::string>{"marketcube_90001"});
}

// JSON true, the lower-case text true and the number -1 are accepted. The number 1 is not, as the
// case One below shows.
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

    GetParam().script(platform_, inputs_);
    const StepResult read = expect_skipped_passes(*run_, "marketcube", "90001", GetParam().reason);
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
        MarkCase{"WrongKey", [](auto&, auto& inputs) { inputs.set(kKeyInput, "wrong"); }, "Result.Success"},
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
