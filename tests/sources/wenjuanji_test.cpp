// The wenjuanji collector end to end: its request, mapping with the quota link, and the passes
// that find no survey (which pause nothing), against the wenjuanji stand-in, the website
// stand-in, a real store and a recording observer.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "base/settings_by_name.h"
#include "net/digest.h"
#include "net/encoding.h"
#include "sandbox/wenjuanji_standin.h"
#include "standins/collector_fixture.h"

namespace qm {
namespace {
using sandbox::JsonField;
using sandbox::WenjuanjiSurvey;
using test::triples;
using K = sandbox::SiteRequest::Kind;

constexpr const char* kPlatform = "wenjuanji";

// The name carries outer spaces and the address ends in "u=", so a pass has to trim the first,
// giving the title "[W] 出行调查 512", and complete the second to "u={userid}".
WenjuanjiSurvey travel() {
    return {.id = "512", .name = " 出行调查 ", .price = "4", .url = "http://w.example/s?sid=512&u="};
}
// The list entry has no url field at all, rather than an empty one; the published link is then the
// bare "{userid}".
WenjuanjiSurvey linkless() { return {.id = "513", .name = "Linkless", .price = "1.5", .url = JsonField::absent()}; }

class Wenjuanji : public test::CollectorFixture {
protected:
    // The base SetUp has to run first: it sets the data directory and opens the store, and
    // collector() dereferences that store when it builds run_.
    void SetUp() override {
        CollectorFixture::SetUp();
        platform_.use();
        // The category "3" comes back as adtasktype=3 in expected_body, and the "[W]" below opens
        // each published title.
        write_setting("问卷集", "分类", "3");
        write_setting("问卷集", "名称设定1", "[W]");
        write_setting("问卷集", "名称设定2", "2");
        inputs_.set(SettingKey::wenjuanji_id, "2001");
        run_ = collector("wenjuanji");
    }

    // A wenjuanji publish as the site must receive it, written out from the rules.
    std::string expected_body(const std::string& pid, const std::string& title_utf8, const std::string& money,
                              const std::string& vip, const std::string& link_utf8) {
        const std::string quota_link = platform_.base_url() + "/Quota.aspx?sub_id=43&project_id=" + pid;
        // The tests compare the raw body, so field order counts as much as the values. The sign is
        // the MD5 of the site key, the "key" that site_ is built with, followed directly by the
        // OnlyId, for example "keywenjuanji_512".
        return "Title=" + triples(title_utf8) + "&Money=" + money + "&VipMoney=" + vip +
               "&adTask_Url=" + triples(link_utf8) + "&OnlyId=wenjuanji_" + pid +
               "&sign=" + md5_hex("key" + ("wenjuanji_" + pid)) + "&vestingurl=" + triples(quota_link) +
               "&tag=" + triples("问卷集") + "&adtasktype=3";
    }

    sandbox::WenjuanjiStandin platform_{"2001"};
    std::unique_ptr<test::CollectorRun> run_;
};

TEST_F(Wenjuanji, FirstPassPublishesEverySurveyWithItsQuotaLink) {
    platform_.set_surveys({travel(), linkless()});
    ASSERT_EQ(run_->start().kind, StepResult::Kind::Done);
    EXPECT_EQ(read_setting("问卷集", "id"), "2001");
    // Taking the states here also empties them, so the check at the end sees only what the pass
    // itself said.
    EXPECT_EQ(states_.take(kPlatform), std::vector<std::string>{"starting"});

    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_EQ(platform_.targets(), std::vector<std::string>{"/JsonList.aspx?app_id=2001&user_id=api"});
    const auto sent = site_.requests();
    // A fatal check, because the lines below index both requests.
    ASSERT_EQ(sent.size(), 2u);
    // 4 lies in no range; 1.5 in the range 1..2.
    EXPECT_EQ(sent[0].raw, expected_body("512", "[W] 出行调查 512", "4", "4", "http://w.example/s?sid=512&u={userid}"));
    // The price 1.5 is sent as Money 1 and stays 1.5 as VipMoney, while 4 went out unchanged in
    // both fields.
    EXPECT_EQ(sent[1].raw, expected_body("513", "[W] Linkless 513", "1", "1.5", "{userid}"));
    EXPECT_EQ(only_ids(K::Publish), (std::vector<std::string>{"wenjuanji_512", "wenjuanji_513"}));

    EXPECT_EQ(state_of("wenjuanji", "512"), 1);
    const auto reports = observer_.reports(kPlatform);
    EXPECT_EQ(test::describe(reports),
              (std::vector<std::string>{"512 | [W] 出行调查 512 | 4 -> 4 / 4 | published | 已发",
                                        "513 | [W] Linkless 513 | 1.5 -> 1 / 1.5 | published | 已发"}));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(test::details(reports[0]),
              (std::vector<std::string>{"项目标题=[W] 出行调查 512", "价格=4", "发布价格=4", "VIP价格=4"}));
    EXPECT_EQ(test::details(reports[1]),
              (std::vector<std::string>{"项目标题=[W] Linkless 513", "价格=1.5", "发布价格=1", "VIP价格=1.5"}));
    EXPECT_EQ(states_.take(kPlatform), (std::vector<std::string>{"reading", "publishing"}));
    EXPECT_EQ(observer_.outcomes(kPlatform), std::vector<PassOutcome>{PassOutcome::Listed});
}

// Both surveys are published first, then the list shrinks to 513, so 512 is the one missing from
// the second pass.
TEST_F(Wenjuanji, LaterPassesSendNothingForLiveSurveysAndPauseTheMissing) {
    platform_.set_surveys({travel(), linkless()});
    run_->pass();
    // The two publishes of the first pass would otherwise count among the requests checked below.
    site_.clear();
    observer_.take_reports(kPlatform);
    platform_.set_surveys({linkless()});
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_EQ(only_ids(K::Pause), std::vector<std::string>{"wenjuanji_512"});
    // The pause is the one request sent, which shows that the live survey 513 caused none.
    EXPECT_EQ(site_.requests().size(), 1u);
    // The paused survey 512 gets no report of its own; the pass reports just the survey it read.
    EXPECT_EQ(test::describe(observer_.take_reports(kPlatform)),
              std::vector<std::string>{"513 | [W] Linkless 513 | 1.5 -> 1 / 1.5 | left alone | 已发"});
}

TEST_F(Wenjuanji, AnAppIdOfAnyBytesTravelsEscaped) {
    sandbox::WenjuanjiStandin platform("app&id=1 集");
    platform.use();
    platform.set_surveys({travel()});
    // Changed after run_ was built, yet the next pass uses it, because inputs are read anew for a
    // pass.
    inputs_.set(SettingKey::wenjuanji_id, "app&id=1 集");
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    // "&" becomes %26, "=" %3D, the space %20 and 集 its three UTF-8 bytes E9 9B 86. Left bare, the
    // "&" would cut the id short and start another query parameter.
    EXPECT_EQ(platform.targets(),
              std::vector<std::string>{"/JsonList.aspx?app_id=app%26id%3D1%20%E9%9B%86&user_id=api"});
    EXPECT_EQ(site_.requests().size(), 1u);
}

struct SkipCase {
    const char* name;
    std::function<void(sandbox::WenjuanjiStandin&, test::KeyedInputs&)> script;
    std::string reason;  // UTF-8, part of the skip reason
};
// googletest calls this to show a parameter; without it a failure would print the bytes of the
// struct.
void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class WenjuanjiSkip : public Wenjuanji, public ::testing::WithParamInterface<SkipCase> {};

// Unlike most platforms, a list without surveys pauses nothing either.
TEST_P(WenjuanjiSkip, PublishesAndPausesNothing) {
    // A good pass comes first so that 512 is live; only then can the check that nothing was paused
    // mean something.
    platform_.set_surveys({travel()});
    run_->pass();
    // expect_skipped_passes wants no site request at all, so the first publish has to be cleared
    // away.
    site_.clear();

    GetParam().script(platform_, inputs_);
    expect_skipped_passes(*run_, "wenjuanji", "512", GetParam().reason);
}

// An unknown id gives the same reason as an empty list, since both answers hold no survey.
// "AnObject" is valid JSON but not a list, so it counts as unreadable just like text that is no
// JSON.
INSTANTIATE_TEST_SUITE_P(
    Answers, WenjuanjiSkip,
    ::testing::Values(
        SkipCase{"EmptyList", [](auto& p, auto&) { p.set_surveys({}); }, "平台列表为空"},
        SkipCase{"UnknownAppId", [](auto&, auto& inputs) { inputs.set(SettingKey::wenjuanji_id, "9999"); },
                 "平台列表为空"},
        SkipCase{"NoAnswer", [](auto& p, auto&) { p.set_silent(true); }, "平台无应答"},
        SkipCase{"ServerError", [](auto& p, auto&) { p.set_http_error(500, sandbox::wenjuanji_error_page()); },
                 "平台应答状态 500"},
        SkipCase{"AnObject", [](auto& p, auto&) { p.set_body(R"({"id":"512","price":"4"})"); }, "平台应答无法读取"},
        SkipCase{"NotJson", [](auto& p, auto&) { p.set_body("Object moved"); }, "平台应答无法读取"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
