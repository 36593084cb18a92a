// The wenjuanji collector end to end: its request, mapping with the quota link, and the passes
// that find no survey (which pause nothing), against the wenjuanji stand-in, the website
// stand-in, a real store and a recording page.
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

// Names of the page controls these tests read or fill: the survey list, its time label and the box
// with the app id.
constexpr const char* kList = "超级列表框9";
constexpr const char* kLabel = "标签38";
constexpr const char* kIdBox = "编辑框_问卷集_id";

// The spaces around the name are deliberate: the published title is "[W] 出行调查 512", so they must
// be trimmed on the way. The url ends in "u=", and the link sent to the site has {userid} directly
// after it.
WenjuanjiSurvey travel() {
    return {.id = "512", .name = " 出行调查 ", .price = "4", .url = "http://w.example/s?sid=512&u="};
}
// With no url field at all the survey is still published, its link being "{userid}" alone.
WenjuanjiSurvey linkless() { return {.id = "513", .name = "Linkless", .price = "1.5", .url = JsonField::absent()}; }

class Wenjuanji : public test::CollectorFixture {
protected:
    // The base goes first because collector() dereferences the store it opens. The settings
    // written here show up in the expected publish: 3 as adtasktype and [W] as the title's prefix.
    void SetUp() override {
        CollectorFixture::SetUp();
        platform_.use();
        write_setting("问卷集", "分类", "3");
        write_setting("问卷集", "名称设定1", "[W]");
        write_setting("问卷集", "名称设定2", "2");
        page_.set_text(kIdBox, "2001");
        run_ = collector("wenjuanji");
    }

    // A wenjuanji publish as the site must receive it, written out from the rules.
    std::string expected_body(const std::string& pid, const std::string& title_utf8, const std::string& money,
                              const std::string& vip, const std::string& link_utf8) {
        const std::string quota_link = platform_.base_url() + "/Quota.aspx?sub_id=43&project_id=" + pid;
        // The sign is the MD5 of the site's key followed by the OnlyId, and "key" must stay the
        // value site_ is built with in the fixture. Texts and links travel as triples, prices as
        // they are.
        return "Title=" + triples(title_utf8) + "&Money=" + money + "&VipMoney=" + vip +
               "&adTask_Url=" + triples(link_utf8) + "&OnlyId=wenjuanji_" + pid +
               "&sign=" + md5_hex("key" + ("wenjuanji_" + pid)) + "&vestingurl=" + triples(quota_link) +
               "&tag=" + triples("问卷集") + "&adtasktype=3";
    }

    // The id must equal the one SetUp puts in the box; with another id the list comes back empty,
    // as the UnknownAppId case shows.
    sandbox::WenjuanjiStandin platform_{"2001"};
    // Being a member of the derived class, it is destroyed before the store and observers of the
    // base it was built on.
    std::unique_ptr<test::CollectorRun> run_;
};

TEST_F(Wenjuanji, FirstPassPublishesEverySurveyWithItsQuotaLink) {
    platform_.set_surveys({travel(), linkless()});
    // Starting stores the box's id in the settings, hides the start controls and sets the label,
    // all before a pass has asked the platform for anything.
    ASSERT_EQ(run_->start().kind, StepResult::Kind::Done);
    EXPECT_EQ(read_setting("问卷集", "id"), "2001");
    for (const char* control : {"按钮_启动_问卷集", kIdBox, "标签19"}) {
        EXPECT_FALSE(page_.visible(control)) << control;
    }
    EXPECT_EQ(page_.text(kLabel), "获取数据中");

    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_EQ(platform_.targets(), std::vector<std::string>{"/JsonList.aspx?app_id=2001&user_id=api"});
    const auto sent = site_.requests();
    // Requests go out one at a time, so they can be checked by position, in the order of the
    // platform's list.
    ASSERT_EQ(sent.size(), 2u);
    // 4 lies in no range; 1.5 in the range 1..2.
    EXPECT_EQ(sent[0].raw, expected_body("512", "[W] 出行调查 512", "4", "4", "http://w.example/s?sid=512&u={userid}"));
    // For the price 1.5, Money drops to 1 while VipMoney keeps 1.5.
    EXPECT_EQ(sent[1].raw, expected_body("513", "[W] Linkless 513", "1", "1.5", "{userid}"));
    EXPECT_EQ(only_ids(K::Publish), (std::vector<std::string>{"wenjuanji_512", "wenjuanji_513"}));

    EXPECT_EQ(state_of("wenjuanji", "512"), 1);
    const auto rows = page_.rows(kList);
    ASSERT_EQ(rows.size(), 2u);
    // The cells are running number, id, title, the platform's price, Money, VipMoney and status.
    // The second row tells the prices apart: 1.5, 1, 1.5.
    EXPECT_EQ(rows[0].cells, (std::vector<std::string>{"1", "512", "[W] 出行调查 512", "4", "4", "4", "已发"}));
    EXPECT_EQ(rows[1].cells, (std::vector<std::string>{"2", "513", "[W] Linkless 513", "1.5", "1", "1.5", "已发"}));
    // The fixed clock stands at 09:05, and the label shows hour and minute without leading zeros.
    EXPECT_EQ(page_.text(kLabel), "更新时间 9:5");
}

TEST_F(Wenjuanji, LaterPassesSendNothingForLiveSurveysAndPauseTheMissing) {
    platform_.set_surveys({travel(), linkless()});
    run_->pass();
    // Drops the first pass's two publishes, so what is counted below belongs to the second pass
    // alone.
    site_.clear();
    platform_.set_surveys({linkless()});
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_EQ(only_ids(K::Pause), std::vector<std::string>{"wenjuanji_512"});
    // The single request is the pause of 512; the survey still listed, 513, causes none.
    EXPECT_EQ(site_.requests().size(), 1u);
    EXPECT_EQ(statuses(kList), std::vector<std::string>{"已发"});
}

TEST_F(Wenjuanji, AnAppIdOfAnyBytesTravelsEscaped) {
    sandbox::WenjuanjiStandin platform("app&id=1 集");
    platform.use();
    platform.set_surveys({travel()});
    page_.set_text(kIdBox, "app&id=1 集");
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_EQ(platform.targets(),
              std::vector<std::string>{"/JsonList.aspx?app_id=app%26id%3D1%20%E9%9B%86&user_id=api"});
    EXPECT_EQ(site_.requests().size(), 1u);
}

struct SkipCase {
    const char* name;
    std::function<void(sandbox::WenjuanjiStandin&, test::RecordingPage&)> script;
    std::string reason;  // UTF-8, part of the skip reason
};
// Lets gtest name the case in its messages instead of dumping the bytes of the struct.
void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class WenjuanjiSkip : public Wenjuanji, public ::testing::WithParamInterface<SkipCase> {};

// Unlike most platforms, a list without surveys pauses nothing either.
TEST_P(WenjuanjiSkip, PublishesAndPausesNothingAndKeepsTheLabel) {
    // A good pass first makes 512 live, so a wrong pause would show in its stored state.
    platform_.set_surveys({travel()});
    run_->pass();
    site_.clear();
    // A time other than the fixed clock's 9:5, so a pass that updated the label would be noticed.
    page_.set_text(kLabel, "更新时间 8:0");

    GetParam().script(platform_, page_);
    expect_skipped_passes(*run_, kList, kLabel, "wenjuanji", "512", GetParam().reason);
}

// Each script spoils one thing after the good pass. An unknown id and an empty list give the same
// reason, and valid JSON that is an object is as unreadable as plain text. The case names become
// test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, WenjuanjiSkip,
    ::testing::Values(
        SkipCase{"EmptyList", [](auto& p, auto&) { p.set_surveys({}); }, "平台列表为空"},
        SkipCase{"UnknownAppId", [](auto&, auto& page) { page.set_text(kIdBox, "9999"); }, "平台列表为空"},
        SkipCase{"NoAnswer", [](auto& p, auto&) { p.set_silent(true); }, "平台无应答"},
        SkipCase{"ServerError", [](auto& p, auto&) { p.set_http_error(500, sandbox::wenjuanji_error_page()); },
                 "平台应答状态 500"},
        SkipCase{"AnObject", [](auto& p, auto&) { p.set_body(R"({"id":"512","price":"4"})"); }, "平台应答无法读取"},
        SkipCase{"NotJson", [](auto& p, auto&) { p.set_body("Object moved"); }, "平台应答无法读取"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
