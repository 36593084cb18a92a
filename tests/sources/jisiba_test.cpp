// The jisiba collector end to end: its signed request, mapping, quota and failures, against the
// jisiba stand-in, the website stand-in, a real store and a recording observer, one pass at a time.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "base/settings_by_name.h"
#include "net/clock.h"
#include "net/digest.h"
#include "net/encoding.h"
#include "sandbox/jisiba_standin.h"
#include "standins/collector_fixture.h"

namespace qm {
namespace {
using namespace qm::literals;
using sandbox::JisibaSurvey;
using sandbox::JsonField;
using test::triples;
using K = sandbox::SiteRequest::Kind;

constexpr const char* kPlatform = "jisiba";
constexpr InputKey kIdInput{SettingKey::jisiba_id};
constexpr InputKey kKeyInput{SettingKey::jisiba_key};
// The clock is fixed at 9:05:00.042 local time (China Standard Time): the 13-digit stamp.
constexpr const char* kStamp = "1714525500042";

JisibaSurvey drinks(JsonField quota = JsonField::number("120")) {
    return {.project_id = "501", .project_name = " 饮料调查 ", .price = "2.50", .quota = std::move(quota)};
}
JisibaSurvey shoes() {
    return {.project_id = "502", .project_name = "Shoes", .price = "7", .quota = JsonField::absent()};
}

class Jisiba : public test::CollectorFixture {
protected:
    void SetUp() override {
        CollectorFixture::SetUp();
        set_local_clock([] { return test::k0905 + 42; });
        platform_.use();
        write_setting("集思吧", "分类", "7");
        write_setting("集思吧", "名称设定1", "[JS]");
        write_setting("集思吧", "名称设定2", "2");
        inputs_.set(kIdInput, "10086");
        inputs_.set(kKeyInput, "k3y");
        run_ = collector("jisiba");
    }

    std::string start_link(const std::string& pid, const std::string& partner = "10086") {
        return platform_.base_url() + "/po.html?survey=" + pid + "&pa=" + partner + "&sluid={userid}";
    }

    // A jisiba publish as the site must receive it, written out from the rules.
    std::string expected_body(const std::string& pid, const std::string& title_utf8, const std::string& money,
                              const std::string& vip, const std::string& number) {
        return "Title=" + triples(title_utf8) + "&Money=" + money + "&VipMoney=" + vip +
               "&adTask_Url=" + triples(start_link(pid)) + "&OnlyId=jisiba_" + pid +
               "&sign=" + md5_hex("key" + ("jisiba_" + pid)) + "&number=" + number + "&tag=" + triples("集思吧") +
               "&adtasktype=7";
    }

    sandbox::JisibaStandin platform_{"10086", "k3y"};
    std::unique_ptr<test::CollectorRun> run_;
};

TEST_F(Jisiba, FirstPassSendsTheSignedRequestAndPublishesEachSurveyWithItsQuota) {
    platform_.set_surveys({drinks(), shoes()});
    ASSERT_EQ(run_->start().kind, StepResult::Kind::Done);
    EXPECT_EQ(read_setting("集思吧", "id"), "10086");
    EXPECT_EQ(read_setting("集思吧", "key"), "k3y");
    EXPECT_EQ(states_.take(kPlatform), std::vector<std::string>{"starting"});

    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_EQ(platform_.targets(),
              std::vector<std::string>{std::string("/api/partner/getSurveys.php?partner_id=10086&rand=") + kStamp +
                                       "&sign=" + md5_hex(std::string("k3y10086") + kStamp)});
    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 2u);
    // 2.50 falls in the range 2..3; 7 in none, so it is its own price. A survey without a quota
    // sends an empty number.
    EXPECT_EQ(sent[0].raw, expected_body("501", "[JS] 饮料调查 501", "2", "2.5", "120"));
    EXPECT_EQ(sent[1].raw, expected_body("502", "[JS] Shoes 502", "7", "7", ""));
    EXPECT_EQ(only_ids(K::Publish), (std::vector<std::string>{"jisiba_501", "jisiba_502"}));

    EXPECT_EQ(state_of("jisiba", "501"), 1);
    EXPECT_EQ(published_title("jisiba", "502"), "[JS] Shoes 502");
    const auto reports = observer_.reports(kPlatform);
    EXPECT_EQ(test::describe(reports),
              (std::vector<std::string>{"501 | [JS] 饮料调查 501 | 2.5 -> 2 / 2.5 | published | 已发",
                                        "502 | [JS] Shoes 502 | 7 -> 7 / 7 | published | 已发"}));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(test::details(reports[0]), (std::vector<std::string>{"项目标题=[JS] 饮料调查 501", "价格=2.50",
                                                                   "发布价格=2", "VIP价格=2.5", "数量=120"}));
    EXPECT_EQ(test::details(reports[1]),
              (std::vector<std::string>{"项目标题=[JS] Shoes 502", "价格=7", "发布价格=7", "VIP价格=7", "数量="}));
    EXPECT_EQ(take_log(),
              (std::vector<std::string>{"【发布】9:5[JS] 饮料调查 501\r\n", "【发布】9:5[JS] Shoes 502\r\n"}));
    EXPECT_EQ(states_.take(kPlatform), (std::vector<std::string>{"reading", "publishing"}));
    EXPECT_EQ(observer_.outcomes(kPlatform), std::vector<PassOutcome>{PassOutcome::Listed});
}

// Changes the partner id as the pass reports its first survey.
class ChangeAtFirstSurvey final : public PassObserver {
public:
    explicit ChangeAtFirstSurvey(test::KeyedInputs& inputs) : inputs_(inputs) {}
    void on_survey(std::string_view, const SurveyReport&) override {
        if (!done_) {
            done_ = true;
            inputs_.set(kIdInput, "10087");
        }
    }

private:
    test::KeyedInputs& inputs_;
    bool done_ = false;
};

// The inputs are read once per pass: a change during a pass applies from the next one.
TEST_F(Jisiba, AnInputChangedDuringAPassAppliesFromTheNextPass) {
    platform_.set_surveys({drinks(), shoes()});
    ChangeAtFirstSurvey change(inputs_);
    events_.add(&change);
    const int takes_before = inputs_.takes();
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_EQ(inputs_.takes() - takes_before, 1);
    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].field("adTask_Url"), start_link("502"));

    run_->pass();
    ASSERT_EQ(platform_.targets().size(), 2u);
    EXPECT_NE(platform_.targets()[1].find("partner_id=10087&"), std::string::npos) << platform_.targets()[1];
}

TEST_F(Jisiba, LaterPassesSendTheCurrentQuotaOfLiveSurveys) {
    platform_.set_surveys({drinks(), shoes()});
    run_->pass();
    site_.clear();
    observer_.take_reports(kPlatform);
    platform_.set_surveys({drinks(JsonField::number("80")), shoes()});
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].kind, K::QuotaUpdate);
    EXPECT_EQ(sent[0].raw, expected_body("501", "[JS] 饮料调查 501", "2", "2.5", "80") + "&replacernumber=true");
    EXPECT_EQ(sent[1].raw, expected_body("502", "[JS] Shoes 502", "7", "7", "") + "&replacernumber=true");
    EXPECT_EQ(observer_.statuses(kPlatform).size(), 4u);
    for (const SurveyReport& r : observer_.take_reports(kPlatform)) {
        EXPECT_EQ(r.action, SurveyAction::Updated) << r.pid;
        EXPECT_EQ(r.status, "更新配额") << r.pid;
    }
}

TEST_F(Jisiba, EmptyListPausesEveryPublishedTask) {
    platform_.set_surveys({drinks(), shoes()});
    run_->pass();
    site_.clear();
    observer_.take_reports(kPlatform);
    platform_.set_surveys({});
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_TRUE(observer_.take_reports(kPlatform).empty());
    EXPECT_EQ(only_ids(K::Pause), (std::vector<std::string>{"jisiba_501", "jisiba_502"}));
    EXPECT_EQ(state_of("jisiba", "501"), 2);
    EXPECT_EQ(observer_.outcomes(kPlatform).back(), PassOutcome::Listed);
}

// The key is signed with the bytes 配置.ini holds (GBK), the partner id with the bytes that are
// sent (UTF-8): the platform's md5 over what it received is the sign.
TEST_F(Jisiba, CredentialsOfAnyBytesTravelEscapedAndAreSignedAsSent) {
    sandbox::JisibaStandin platform("渠道&1", "密 钥");
    platform.use();
    platform.set_surveys({drinks()});
    inputs_.set(kIdInput, "渠道&1");
    inputs_.set(kKeyInput, "密 钥");
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    const std::string escaped_id = "%E6%B8%A0%E9%81%93%261";
    EXPECT_EQ(platform.targets(),
              std::vector<std::string>{"/api/partner/getSurveys.php?partner_id=" + escaped_id + "&rand=" + kStamp +
                                       "&sign=" + md5_hex("密 钥"_gbk + "渠道&1" + kStamp)});
    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].field("adTask_Url"),
              platform.base_url() + "/po.html?survey=501&pa=" + escaped_id + "&sluid={userid}");
}

struct SkipCase {
    const char* name;
    std::function<void(sandbox::JisibaStandin&, test::KeyedInputs&)> script;
    std::string reason;  // UTF-8, part of the skip reason
};
void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class JisibaSkip : public Jisiba, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(JisibaSkip, PublishesAndPausesNothing) {
    platform_.set_surveys({drinks()});
    run_->pass();
    site_.clear();

    GetParam().script(platform_, inputs_);
    expect_skipped_passes(*run_, "jisiba", "501", GetParam().reason);

    // The collector reads on: once the list is back, the live survey is left alone.
    platform_.set_http_error(0);
    platform_.set_silent(false);
    platform_.set_surveys({drinks()});
    inputs_.set(kIdInput, "10086");
    inputs_.set(kKeyInput, "k3y");
    EXPECT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_TRUE(site_.requests_of(K::Pause).empty());
    EXPECT_TRUE(site_.requests_of(K::Publish).empty());
    EXPECT_EQ(state_of("jisiba", "501"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, JisibaSkip,
    ::testing::Values(
        SkipCase{"NoAnswer", [](auto& p, auto&) { p.set_silent(true); }, "平台无应答"},
        SkipCase{"ServerError", [](auto& p, auto&) { p.set_http_error(500); }, "平台应答状态 500"},
        SkipCase{"NotJson", [](auto& p, auto&) { p.set_body("<html>busy</html>"); }, "平台应答无法读取"},
        SkipCase{"UnavailableWithAList",
                 [](auto& p, auto&) { p.set_http_error(503, sandbox::jisiba_answer({drinks()})); }, "平台应答状态 503"},
        SkipCase{"DataText", [](auto& p, auto&) { p.set_body(R"({"txt":"success","data":"501"})"); },
                 "平台应答无法读取"},
        SkipCase{"DataObject", [](auto& p, auto&) { p.set_body(R"({"txt":"success","data":{"project_id":"501"}})"); },
                 "平台应答无法读取"},
        SkipCase{"DataMissing", [](auto& p, auto&) { p.set_body(R"({"txt":"success"})"); }, "平台应答无法读取"},
        SkipCase{"WrongKey", [](auto&, auto& inputs) { inputs.set(kIdInput, "10087"); }, "txt"},
        SkipCase{"SignRefused", [](auto&, auto& inputs) { inputs.set(kKeyInput, "other"); }, "txt"},
        SkipCase{"SuccessInOtherCase",
                 [](auto& p, auto&) { p.set_body(sandbox::jisiba_answer({drinks()}, "Success")); }, "txt"},
        SkipCase{"NoMark", [](auto& p, auto&) { p.set_body(R"({"data":[{"project_id":"501"}]})"); }, "txt"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
