// The liujinbao collector end to end: its request, mapping, the refusal that ends it and the
// passes it skips, against the liujinbao stand-in, the website stand-in, a real store and a
// recording observer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

#include "base/settings_by_name.h"
#include "net/digest.h"
#include "net/encoding.h"
#include "sandbox/liujinbao_standin.h"
#include "standins/collector_fixture.h"

namespace qm {
namespace {
using sandbox::JsonField;
using sandbox::LiujinbaoSurvey;
using test::triples;
using K = sandbox::SiteRequest::Kind;

constexpr const char* kPlatform = "liujinbao";
constexpr InputKey kKeysInput{SettingKey::liujinbao_keys};
constexpr InputKey kSecretInput{SettingKey::liujinbao_secret};
constexpr const char* kSecret = "s3cret-liu";

LiujinbaoSurvey phones() {
    return {.pno = "77",
            .name = " 手机调查 ",
            .money = "3.00",
            .url = "http://l.example/t?u=",
            .num = JsonField::number("40")};
}
LiujinbaoSurvey bare() {
    return {
        .pno = "78", .name = "Bare", .money = JsonField::absent(), .url = "http://l.example/b?id=78&u=", .num = "余5"};
}

class Liujinbao : public test::CollectorFixture {
protected:
    void SetUp() override {
        CollectorFixture::SetUp();
        platform_.use();
        write_setting("流金宝", "分类", "5");
        write_setting("流金宝", "名称设定1", "[P]");
        write_setting("流金宝", "名称设定2", "1");
        inputs_.set(kKeysInput, "k1");
        inputs_.set(kSecretInput, kSecret);
        run_ = collector("liujinbao");
    }

    // A liujinbao publish as the site must receive it, written out from the rules.
    static std::string expected_body(const std::string& pid, const std::string& title_utf8, const std::string& money,
                                     const std::string& vip, const std::string& link_utf8) {
        return "Title=" + triples(title_utf8) + "&Money=" + money + "&VipMoney=" + vip +
               "&adTask_Url=" + triples(link_utf8) + "&OnlyId=liujinbao_" + pid +
               "&sign=" + md5_hex("key" + ("liujinbao_" + pid)) + "&tag=" + triples("流金宝") + "&adtasktype=5";
    }

    sandbox::LiujinbaoStandin platform_{"k1", kSecret};
    std::unique_ptr<test::CollectorRun> run_;
};

TEST_F(Liujinbao, FirstPassPublishesEveryTaskWithTheExactBody) {
    platform_.set_surveys({phones(), bare()});
    ASSERT_EQ(run_->start().kind, StepResult::Kind::Done);
    EXPECT_EQ(read_setting("流金宝", "keys"), "k1");
    EXPECT_EQ(read_setting("流金宝", "secret"), kSecret);
    EXPECT_EQ(states_.take(kPlatform), std::vector<std::string>{"starting"});

    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_EQ(platform_.targets(),
              std::vector<std::string>{std::string("/Home/api/api.html?keys=k1&secret=") + kSecret + "&cid=5"});
    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 2u);
    // 3.00 is in the range 2..3; a task without money is priced 0, which no range covers.
    EXPECT_EQ(sent[0].raw,
              expected_body("77", "[P] 手机调查", "2", "2.5", "http://l.example/t?u={userid}&param={taskid}"));
    EXPECT_EQ(sent[1].raw,
              expected_body("78", "[P] Bare", "0", "0", "http://l.example/b?id=78&u={userid}&param={taskid}"));
    EXPECT_EQ(only_ids(K::Publish), (std::vector<std::string>{"liujinbao_77", "liujinbao_78"}));

    EXPECT_EQ(state_of("liujinbao", "77"), 1);
    const auto reports = observer_.reports(kPlatform);
    EXPECT_EQ(test::describe(reports), (std::vector<std::string>{"77 | [P] 手机调查 | 3 -> 2 / 2.5 | published | 已发",
                                                                 "78 | [P] Bare | 0 -> 0 / 0 | published | 已发"}));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(test::details(reports[0]),
              (std::vector<std::string>{"项目标题=[P] 手机调查", "价格=3.00", "发布价格=2", "VIP价格=2.5", "配额=40"}));
    EXPECT_EQ(test::details(reports[1]),
              (std::vector<std::string>{"项目标题=[P] Bare", "价格=", "发布价格=0", "VIP价格=0", "配额=余5"}));
    EXPECT_EQ(states_.take(kPlatform), (std::vector<std::string>{"reading", "publishing"}));
    EXPECT_EQ(observer_.outcomes(kPlatform), std::vector<PassOutcome>{PassOutcome::Listed});
}

TEST_F(Liujinbao, LaterPassesSendNothingForLiveTasksAndAnEmptyListPausesThemAll) {
    platform_.set_surveys({phones(), bare()});
    run_->pass();
    site_.clear();
    observer_.take_reports(kPlatform);
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_TRUE(site_.requests().empty());
    EXPECT_EQ(test::describe(observer_.take_reports(kPlatform)),
              (std::vector<std::string>{"77 | [P] 手机调查 | 3 -> 2 / 2.5 | left alone | 已发",
                                        "78 | [P] Bare | 0 -> 0 / 0 | left alone | 已发"}));

    platform_.set_surveys({});
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_TRUE(observer_.take_reports(kPlatform).empty());
    EXPECT_EQ(only_ids(K::Pause), (std::vector<std::string>{"liujinbao_77", "liujinbao_78"}));
    EXPECT_EQ(state_of("liujinbao", "78"), 2);
}

TEST_F(Liujinbao, CredentialsOfAnyBytesTravelEscaped) {
    sandbox::LiujinbaoStandin platform("k&1=2", "秘 密");
    platform.use();
    platform.set_surveys({phones()});
    inputs_.set(kKeysInput, "k&1=2");
    inputs_.set(kSecretInput, "秘 密");
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_EQ(platform.targets(),
              std::vector<std::string>{"/Home/api/api.html?keys=k%261%3D2&secret=%E7%A7%98%20%E5%AF%86&cid=5"});
    EXPECT_EQ(site_.requests().size(), 1u);
}

struct AnswerCase {
    const char* name;
    std::function<void(sandbox::LiujinbaoStandin&, test::KeyedInputs&)> script;
    std::string reason;  // UTF-8, part of the skip reason; empty for a refusal
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// What both kinds of failed pass share: nothing sent, nothing paused, no survey reported.
class LiujinbaoFailure : public Liujinbao, public ::testing::WithParamInterface<AnswerCase> {
protected:
    void publish_one_and_script() {
        platform_.set_surveys({phones()});
        run_->pass();
        site_.clear();
        platform_.server().clear_requests();
        observer_.take_reports(kPlatform);
        states_.take(kPlatform);
        GetParam().script(platform_, inputs_);
    }
    void expect_nothing_changed() {
        EXPECT_TRUE(site_.requests().empty());
        EXPECT_TRUE(observer_.take_reports(kPlatform).empty());
        EXPECT_EQ(state_of("liujinbao", "77"), 1);
    }
};

class LiujinbaoRefusal : public LiujinbaoFailure {};

TEST_P(LiujinbaoRefusal, EndsTheCollectorWithItsMessage) {
    publish_one_and_script();
    EXPECT_EQ(run_->run({.max_passes = 3, .wait = false}), CollectorEnd::Failed);
    EXPECT_EQ(platform_.targets().size(), 1u);  // one pass, then the collector ended
    const std::vector<std::string> said = states_.take(kPlatform);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), "ended: 启动失败，keys或错误！");
    EXPECT_EQ(std::count_if(said.begin(), said.end(), [](const std::string& s) { return s.rfind("ended", 0) == 0; }),
              1);
    EXPECT_EQ(observer_.outcomes(kPlatform).back(), PassOutcome::Failed);
    expect_nothing_changed();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LiujinbaoRefusal,
    ::testing::Values(AnswerCase{"WrongSecret", [](auto&, auto& inputs) { inputs.set(kSecretInput, "wrong"); }, ""},
                      AnswerCase{"CodeAsText", [](auto& p, auto&) { p.set_surveys({phones()}, "0"); }, ""},
                      AnswerCase{"CodeOne", [](auto& p, auto&) { p.set_body(R"({"code":1,"programes":[]})"); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

class LiujinbaoSkip : public LiujinbaoFailure {};

TEST_P(LiujinbaoSkip, SkipsThePassAndTheCollectorKeepsRunning) {
    publish_one_and_script();
    EXPECT_EQ(run_->pass(), PassOutcome::Skipped);
    EXPECT_EQ(run_->pass(), PassOutcome::Skipped);
    for (const std::string& state : states_.take(kPlatform)) {
        EXPECT_EQ(state.rfind("ended", 0), std::string::npos) << state;
    }
    expect_nothing_changed();

    const StepResult read = run_->read_alone();
    EXPECT_EQ(read.kind, StepResult::Kind::Skipped);
    EXPECT_NE(read.text.find(GetParam().reason), std::string::npos) << read.text;
    EXPECT_EQ(read.text.find(kSecret), std::string::npos) << read.text;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LiujinbaoSkip,
    ::testing::Values(
        AnswerCase{"NoAnswer", [](auto& p, auto&) { p.set_silent(true); }, "平台无应答"},
        AnswerCase{"ServerError", [](auto& p, auto&) { p.set_http_error(500); }, "平台应答状态 500"},
        AnswerCase{"Unavailable", [](auto& p, auto&) { p.set_http_error(503); }, "平台应答状态 503"},
        AnswerCase{"RefusalInAnErrorPage", [](auto& p, auto&) { p.set_http_error(502, R"({"code":1,"msg":"busy"})"); },
                   "平台应答状态 502"},
        AnswerCase{"CodeMissing", [](auto& p, auto&) { p.set_body(R"({"programes":[]})"); }, "平台应答无法读取"},
        AnswerCase{"NotJson", [](auto& p, auto&) { p.set_body("<html>maintenance</html>"); }, "平台应答无法读取"},
        AnswerCase{"Empty", [](auto& p, auto&) { p.set_body(""); }, "平台应答无法读取"},
        AnswerCase{"ListText", [](auto& p, auto&) { p.set_body(R"({"code":0,"programes":"77"})"); },
                   "平台应答无法读取"},
        AnswerCase{"NoSuchHost", [](auto&, auto&) { write_setting("平台地址", "liujinbao", "http://127.0.0.1:1"); },
                   "平台无应答"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
