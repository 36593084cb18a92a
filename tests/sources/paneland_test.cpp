// The paneland collector end to end: its request, mapping with the description and length, and
// which answers pause (a list that was read, an empty one included) and which do not, against the
// paneland stand-in, the website stand-in, a real store and a recording observer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "base/settings_by_name.h"
#include "net/digest.h"
#include "net/encoding.h"
#include "sandbox/paneland_standin.h"
#include "standins/collector_fixture.h"

namespace qm {
namespace {
using sandbox::JsonField;
using sandbox::PanelandSurvey;
using test::triples;
using K = sandbox::SiteRequest::Kind;

// Runs the paneland collector pass by pass and compares raw publish bodies, pause ids, stored
// states and observer reports with values written out by hand. Two sample projects give the
// contrast: one has every field filled, the other lacks its price, description and start. The
// fixture writes the settings and the media id before it creates the collector, and the
// parameterised suites then vary one project field or one platform answer. Tests about a later
// pass clear the recorded requests first, so what remains belongs to that pass.
constexpr const char* kPlatform = "paneland";

// Each odd value tests a rule: the spaces around the title must go, the & ending the description
// must be escaped, and the link has two [uid] markers to replace beside a [UID] that must stay.
// The price 1.2 is expected as Money 1 and VipMoney 1.5.
PanelandSurvey travel() {
    return {.cpi = "1.2",
            .url = "http://p.example/s?u=[uid]&again=[uid]&keep=[UID]",
            .pno = "P9",
            .title = " 旅游 ",
            .description = "问卷说明&",
            .loi = "15M",
            .device_type = "PC",
            .market = "CN",
            .start = "2024-05-01"};
}
// The missing price does not stop the publish: both amounts are sent as 0. The empty description
// leaves listcontent with the length sentence alone, and the small m in 20m is kept.
PanelandSurvey bare() {
    return {.cpi = JsonField::absent(),
            .url = "http://p.example/b",
            .pno = "P10",
            .title = "Bare",
            .description = "",
            .loi = "20m",
            .device_type = "Mobile",
            .market = "US",
            .start = ""};
}

class Paneland : public test::CollectorFixture {
protected:
    void SetUp() override {
        CollectorFixture::SetUp();
        platform_.use();
        // Comes back as adtasktype=9 at the end of the expected body.
        write_setting("paneland", "分类", "9");
        write_setting("paneland", "名称设定1", "[PL]");
        // Goes with the prefix above: the expected titles have the prefix, one space and then the
        // trimmed title, as in "[PL] Bare".
        write_setting("paneland", "名称设定2", "1");
        inputs_.set(SettingKey::paneland_mid, "m88");
        run_ = collector("paneland");
    }

    // A paneland publish as the site must receive it, written out from the rules.
    static std::string expected_body(const std::string& pid, const std::string& title_utf8, const std::string& money,
                                     const std::string& vip, const std::string& link_utf8,
                                     const std::string& description_utf8, const std::string& length,
                                     const std::string& effective_time) {
        // The whole body is compared as one string, so key order and escaping count too. The sign
        // for P9 is the MD5 of "keypaneland_P9". The description runs straight into the length
        // sentence with no separator, and effective_time is inserted as given, so callers pass it
        // already escaped.
        return "Title=" + triples(title_utf8) + "&Money=" + money + "&VipMoney=" + vip +
               "&adTask_Url=" + triples(link_utf8) + "&OnlyId=paneland_" + pid +
               "&sign=" + md5_hex("key" + ("paneland_" + pid)) +
               "&vestingurl=&tag=paneland&listcontent=" + triples(description_utf8) +
               triples("调查的总长度时间" + length) + "&adtasktype=9" + "&effectivetime=" + effective_time;
    }

    sandbox::PanelandStandin platform_{"m88"};
    std::unique_ptr<test::CollectorRun> run_;
};

TEST_F(Paneland, FirstPassPublishesEveryProjectWithDescriptionAndLength) {
    platform_.set_surveys({travel(), bare()});
    ASSERT_EQ(run_->start().kind, StepResult::Kind::Done);
    EXPECT_EQ(read_setting("paneland", "mid"), "m88");
    // Taking the states also empties them, so the later check sees only what the pass itself
    // reported.
    EXPECT_EQ(states_.take(kPlatform), std::vector<std::string>{"starting"});

    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    // One read per pass, with the media id in the query.
    EXPECT_EQ(platform_.targets(), std::vector<std::string>{"/MediaJson.php?Mid=m88"});
    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 2u);
    // Only "[uid]" in small letters is the marker; only a capital M leaves the length.
    EXPECT_EQ(sent[0].raw, expected_body("P9", "[PL] 旅游", "1", "1.5",
                                         "http://p.example/s?u={userid},{taskid}&again={userid},{taskid}&keep=[UID]",
                                         "问卷说明&", "15M", "15"));
    EXPECT_EQ(sent[1].raw, expected_body("P10", "[PL] Bare", "0", "0", "http://p.example/b", "", "20m", "20m"));
    EXPECT_EQ(only_ids(K::Publish), (std::vector<std::string>{"paneland_P9", "paneland_P10"}));

    EXPECT_EQ(state_of("paneland", "P9"), 1);
    const auto reports = observer_.reports(kPlatform);
    EXPECT_EQ(test::describe(reports), (std::vector<std::string>{"P9 | [PL] 旅游 | 1.2 -> 1 / 1.5 | published | 已发",
                                                                 "P10 | [PL] Bare | 0 -> 0 / 0 | published | 已发"}));
    // Stops the test here if a report is missing, since both are indexed below.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(test::details(reports[0]), (std::vector<std::string>{"项目标题=[PL] 旅游", "调查用时=15M", "适用平台=PC",
                                                                   "地区=CN", "开始日期=2024-05-01"}));
    // A start the platform left empty still gets its detail line, with nothing after the equals
    // sign.
    EXPECT_EQ(test::details(reports[1]), (std::vector<std::string>{"项目标题=[PL] Bare", "调查用时=20m",
                                                                   "适用平台=Mobile", "地区=US", "开始日期="}));
    EXPECT_EQ(states_.take(kPlatform), (std::vector<std::string>{"reading", "publishing"}));
    EXPECT_EQ(observer_.outcomes(kPlatform), std::vector<PassOutcome>{PassOutcome::Listed});
}

TEST_F(Paneland, LaterPassesSendNothingForLiveProjectsAndAnEmptyListPausesThemAll) {
    platform_.set_surveys({travel(), bare()});
    // Publishes both projects, so the next pass finds them live and has nothing to send.
    run_->pass();
    site_.clear();
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_TRUE(site_.requests().empty());

    platform_.set_surveys({});
    // Throws away the reports of the earlier passes; the check after the pass then shows that
    // pausing produces no project report.
    observer_.take_reports(kPlatform);
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_TRUE(observer_.take_reports(kPlatform).empty());
    // Compared without order: the test requires both pauses but not which goes first.
    EXPECT_THAT(only_ids(K::Pause), ::testing::UnorderedElementsAre("paneland_P9", "paneland_P10"));
    EXPECT_EQ(state_of("paneland", "P9"), 2);
    // An empty list that was read is a pass that read its list.
    EXPECT_EQ(observer_.outcomes(kPlatform).back(), PassOutcome::Listed);
}

TEST_F(Paneland, AMediaIdOfAnyBytesTravelsEscaped) {
    sandbox::PanelandStandin platform("m&Mid=2 媒");
    platform.use();
    platform.set_surveys({travel()});
    // The collector was created in SetUp while the input still held m88, so the pass has to use
    // the input as it stands now.
    inputs_.set(SettingKey::paneland_mid, "m&Mid=2 媒");
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    // Every reserved or non-ASCII byte is escaped: & becomes %26, = becomes %3D, the space %20 and
    // 媒 its three UTF-8 bytes. Left raw, "&Mid=2" would read as a second parameter.
    EXPECT_EQ(platform.targets(), std::vector<std::string>{"/MediaJson.php?Mid=m%26Mid%3D2%20%E5%AA%92"});
    EXPECT_EQ(site_.requests().size(), 1u);
}

struct LengthCase {
    const char* name;
    std::string loi;             // UTF-8
    std::string effective_time;  // as sent
};
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class PanelandLength : public Paneland, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(PanelandLength, EffectiveTimeIsTheLengthWithoutCapitalM) {
    PanelandSurvey s = travel();
    s.loi = GetParam().loi;
    platform_.set_surveys({s});
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 1u);
    const std::string& raw = sent[0].raw;
    // The 15 skips "&effectivetime=" itself. The field is the last in the body, so the rest of the
    // string is its value, compared in escaped form.
    EXPECT_EQ(raw.substr(raw.rfind("&effectivetime=") + 15), GetParam().effective_time);
    // The sentence shown to users keeps the length as the platform gave it, capital M included;
    // only effectivetime loses it.
    EXPECT_EQ(sent[0].field("listcontent"), "问卷说明&调查的总长度时间" + GetParam().loi);
    const auto reports = observer_.reports(kPlatform);
    ASSERT_EQ(reports.size(), 1u);
    // Index 1 is the length, right after the title; the report keeps the M as well.
    EXPECT_EQ(test::details(reports[0]).at(1), "调查用时=" + GetParam().loi);
}

// "M1M5M" gives 15, so every capital M goes and not just a trailing one. "15M&x=1" gives
// "15%26x%3D1": the M is gone and the rest is escaped for the form.
INSTANTIATE_TEST_SUITE_P(Lengths, PanelandLength,
                         ::testing::Values(LengthCase{"Minutes", "15M", "15"}, LengthCase{"SmallLetter", "15m", "15m"},
                                           LengthCase{"Several", "M1M5M", "15"}, LengthCase{"Empty", "", ""},
                                           // The second byte of 丮 in GBK is the letter M: it is not one.
                                           LengthCase{"ChineseCharacter", "丮15M", "%E4%B8%AE15"},
                                           LengthCase{"ReservedBytes", "15M&x=1", "15%26x%3D1"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SkipCase {
    const char* name;
    std::function<void(sandbox::PanelandStandin&)> script;
    std::string reason;  // UTF-8, part of the skip reason
};
void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class PanelandSkip : public Paneland, public ::testing::WithParamInterface<SkipCase> {};

// Without a list that was read we cannot tell which projects went missing.
TEST_P(PanelandSkip, PublishesAndPausesNothing) {
    // Puts P9 live on the site first, so there is something a wrongly handled answer could pause.
    platform_.set_surveys({travel()});
    run_->pass();
    site_.clear();

    GetParam().script(platform_);
    expect_skipped_passes(*run_, "paneland", "P9", GetParam().reason);
}

// The 500 answer with "[]" is the telling case: judged by its body alone it is an empty list,
// which would pause everything, so the status has to count before the body does. The last three
// arrive without an error status and fail because no list can be read from them.
INSTANTIATE_TEST_SUITE_P(
    Answers, PanelandSkip,
    ::testing::Values(SkipCase{"NoAnswer", [](auto& p) { p.set_silent(true); }, "平台无应答"},
                      SkipCase{"ErrorPage", [](auto& p) { p.set_http_error(502); }, "平台应答状态 502"},
                      SkipCase{"ErrorStatusWithAList", [](auto& p) { p.set_http_error(500, "[]"); },
                               "平台应答状态 500"},
                      SkipCase{"AnObject", [](auto& p) { p.set_body(R"({"error":"no media"})"); }, "平台应答无法读取"},
                      SkipCase{"NotJson", [](auto& p) { p.set_body("<html>down</html>"); }, "平台应答无法读取"},
                      SkipCase{"EmptyBody", [](auto& p) { p.set_body(""); }, "平台应答无法读取"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
