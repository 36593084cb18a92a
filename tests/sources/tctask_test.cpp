// The tctask collector end to end: its own request, mapping and failures, against the tctask
// stand-in, the website stand-in, a real store and a recording observer, one pass at a time.
#include <gtest/gtest.h>

#include <ostream>

#include "base/settings_by_name.h"
#include "net/digest.h"
#include "net/encoding.h"
#include "sandbox/tctask_standin.h"
#include "sources/collectors.h"
#include "standins/collector_fixture.h"

namespace qm {
namespace {
using sandbox::SiteRequest;
using sandbox::TctaskSurvey;
using test::triples;
using K = SiteRequest::Kind;

constexpr const char* kPlatform = "tctask";

// The survey with the most to convert: its name has outer spaces that the expected title drops,
// its USD reward is multiplied, and its link holds [userid] and [ext], which must leave as
// {userid} and {ext}.
TctaskSurvey survey_a() {
    TctaskSurvey s;
    s.id = "1001";
    s.name = "  市场调查 A ";
    s.money = "1.5";
    s.coin = "USD";
    s.live_link = "https://t.example/s?id=1001&uid=[userid]&x=[ext]";
    s.time_long = "15";
    s.describe = "18-45岁";
    return s;
}
// A CNY survey whose length is empty. The description is still sent, with nothing between its text
// and the unit.
TctaskSurvey survey_b() {
    TctaskSurvey s;
    s.id = "1002";
    s.name = "Shoes";
    s.money = "2.5";
    s.coin = "CNY";
    s.live_link = "https://t.example/b";
    s.time_long = "";
    return s;
}
TctaskSurvey survey_c() {
    TctaskSurvey s;
    s.id = "1003";
    s.name = "lower";
    s.money = "1.5";
    s.coin = "usd";
    s.live_link = "https://t.example/c";
    return s;
}

class Tctask : public test::CollectorFixture {
protected:
    void SetUp() override {
        CollectorFixture::SetUp();
        platform_.use();
        write_setting("tctask", "分类", "7");
        write_setting("tctask", "名称设定1", "[TC]");
        write_setting("tctask", "名称设定2", "2");
        inputs_.set(SettingKey::tctask_coopid, "coop1");
        run_ = collector("tctask");
    }

    PassOutcome pass() { return run_->pass(); }
    // Hides the base fixture's two-argument form, so the body has to name the base class to reach
    // it. The same holds for published_title.
    std::optional<int> state_of(std::string_view pid) { return CollectorFixture::state_of("tctask", pid); }
    std::string published_title(std::string_view pid) { return CollectorFixture::published_title("tctask", pid); }

    // The expected body of a tctask publish, built from the rules with an independent encoder.
    std::string expected_body(const std::string& pid, const std::string& title_utf8, const std::string& money,
                              const std::string& vip, const std::string& link_utf8, const std::string& time_long) {
        // The pid goes into this address unescaped, so the builder fits only ids without reserved
        // bytes. An id such as 7&Money=0 is checked field by field instead.
        const std::string quota_page =
            "http://" + platform_.server().host_port() + "/index.php?e=api.quotas_show&id=" + pid;
        // Tests compare the whole string, so the order of the keys counts as much as their values.
        // The sign is the digest of the site key followed by the full OnlyId, "keytctask_1001" for
        // survey 1001; title and money do not enter it.
        return "Title=" + triples(title_utf8) + "&Money=" + money + "&VipMoney=" + vip +
               "&adTask_Url=" + triples(link_utf8) + "&OnlyId=tctask_" + pid +
               "&sign=" + md5_hex("key" + ("tctask_" + pid)) + "&vestingurl=" + triples(quota_page) +
               "&tag=" + triples("tctask") + "&listcontent=" + triples("调查的总长度时间" + time_long + "分钟") +
               "&adtasktype=7";
    }

    // Declared before run_, so it is destroyed after it and the server outlives the collector that
    // talks to it.
    sandbox::TctaskStandin platform_{"coop1"};
    std::unique_ptr<test::CollectorRun> run_;
};

TEST_F(Tctask, FirstPassPublishesEverySurveyWithTheExactBody) {
    platform_.set_surveys({survey_a(), survey_b(), survey_c()});
    ASSERT_EQ(run_collector("tctask", events_, inputs_, *store_, settings_, {.max_passes = 1, .wait = false}),
              CollectorEnd::Stopped);

    EXPECT_EQ(platform_.targets(), std::vector<std::string>{"/GetSurveys/coop1/26"});
    EXPECT_EQ(read_setting("tctask", "coopid"), "coop1");

    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 3u);
    // USD 1.5 is 9 (no range covers it); CNY 2.5 is in the second range; "usd" is not USD.
    EXPECT_EQ(sent[0].raw, expected_body("1001", "[TC] 市场调查 A 1001", "9", "9",
                                         "https://t.example/s?id=1001&uid={userid}&x={ext}", "15"));
    EXPECT_EQ(sent[1].raw, expected_body("1002", "[TC] Shoes 1002", "2", "2.5", "https://t.example/b", ""));
    EXPECT_EQ(sent[2].raw, expected_body("1003", "[TC] lower 1003", "1", "1.5", "https://t.example/c", "10"));
    for (const auto& r : sent) {
        EXPECT_EQ(r.kind, K::Publish);
        EXPECT_TRUE(r.sign_ok);
    }

    for (const char* pid : {"1001", "1002", "1003"}) {
        EXPECT_EQ(state_of(pid), 1) << pid;
    }
    EXPECT_EQ(published_title("1001"), "[TC] 市场调查 A 1001");
    EXPECT_EQ(take_log(),
              (std::vector<std::string>{"【发布】9:5[TC] 市场调查 A 1001\r\n", "【发布】9:5[TC] Shoes 1002\r\n",
                                        "【发布】9:5[TC] lower 1003\r\n"}));

    const auto reports = observer_.reports(kPlatform);
    EXPECT_EQ(test::describe(reports),
              (std::vector<std::string>{"1001 | [TC] 市场调查 A 1001 | 9 -> 9 / 9 | published | 已发",
                                        "1002 | [TC] Shoes 1002 | 2.5 -> 2 / 2.5 | published | 已发",
                                        "1003 | [TC] lower 1003 | 1.5 -> 1 / 1.5 | published | 已发"}));
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(
        test::details(reports[0]),
        (std::vector<std::string>{"名称=[TC] 市场调查 A 1001", "原价=1.5USD", "上线时间=2024-05-01", "IR=50",
                                  "调查用时=15", "描述=18-45岁", "国家语言=CN-zh", "发布价格=9", "发布价格VIP=9"}));
    EXPECT_EQ(test::details(reports[2]).at(1), "原价=1.5usd");
    EXPECT_EQ(states_.take(kPlatform), (std::vector<std::string>{"starting", "reading", "publishing", "ended"}));
}

TEST_F(Tctask, RecordedAnswerIsMappedToReports) {
    platform_.set_body(test::read_file_bytes(test::fixture_path("tctask/surveys.json")));
    ASSERT_EQ(pass(), PassOutcome::Listed);
    const auto reports = observer_.reports(kPlatform);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(test::describe(reports[0]),
              "88231 | [TC] Consumer habits 消费习惯 88231 | 7.5 -> 7.5 / 7.5 | published | 已发");
    EXPECT_EQ(test::details(reports[0]),
              (std::vector<std::string>{"名称=[TC] Consumer habits 消费习惯 88231", "原价=1.25USD",
                                        "上线时间=2024-04-30 18:00", "IR=35%", "调查用时=12", "描述=年龄18-45",
                                        "国家语言=中国-中文", "发布价格=7.5", "发布价格VIP=7.5"}));
    EXPECT_EQ(test::details(reports[1]).at(1), "原价=3CNY");
    EXPECT_EQ(test::details(reports[1]).at(7), "发布价格=2");
    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].field("adTask_Url"), "https://s.tctask.example/entry?sid=88231&uid={uid}&src={src}");
    EXPECT_EQ(sent[0].field("listcontent"), "调查的总长度时间12分钟");
}

TEST_F(Tctask, EmptyListPausesEveryPublishedTask) {
    platform_.set_surveys({survey_a(), survey_b()});
    pass();
    site_.clear();
    observer_.take_reports(kPlatform);
    platform_.set_surveys({});
    ASSERT_EQ(pass(), PassOutcome::Listed);
    EXPECT_TRUE(observer_.take_reports(kPlatform).empty());
    EXPECT_EQ(only_ids(K::Pause), (std::vector<std::string>{"tctask_1001", "tctask_1002"}));
    EXPECT_EQ(observer_.outcomes(kPlatform).back(), PassOutcome::Listed);
}

class Refusal : public Tctask, public ::testing::WithParamInterface<std::string> {};

TEST_P(Refusal, EndsTheCollectorWithItsMessageAndPausesNothing) {
    platform_.set_surveys({survey_a()});
    pass();
    site_.clear();
    observer_.take_reports(kPlatform);
    states_.take(kPlatform);

    platform_.set_body(GetParam());
    EXPECT_EQ(run_collector("tctask", events_, inputs_, *store_, settings_, {.max_passes = 3, .wait = false}),
              CollectorEnd::Failed);
    EXPECT_EQ(platform_.targets().size(), 2u);  // one pass, then the collector ended
    const std::vector<std::string> said = states_.take(kPlatform);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), "ended: tctask采集失败，请确认coopid是否正确！");
    EXPECT_EQ(observer_.outcomes(kPlatform).back(), PassOutcome::Failed);
    EXPECT_TRUE(observer_.take_reports(kPlatform).empty());
    EXPECT_TRUE(site_.requests().empty());
    EXPECT_EQ(state_of("1001"), 1);
}

// The first answer says no success yet carries a survey, so the flag outweighs the list. The
// second has "True" with a capital, which is not taken as success, whereas the text "true" is; its
// empty list must not pause anything.
INSTANTIATE_TEST_SUITE_P(Answers, Refusal,
                         ::testing::Values(sandbox::tctask_answer({survey_a()}, false),
                                           R"({"Result":{"Success":"True"},"Surveys":[]})"));

// Answers that hold no list: the platform refused nothing, so no pass pauses and the collector
// reads on; once the list is back, the surveys it holds are left alone.
struct UnreadCase {
    std::string name;
    int status = 0;  // 0: the answer is a 200
    // Sent with the error status as well when there is one, so a readable list can arrive under a
    // 503.
    std::string body;
    std::string reason;  // UTF-8, part of the skip reason
};
// Lets the test framework print a failing case by its name instead of dumping the bytes of the
// struct.
void PrintTo(const UnreadCase& c, std::ostream* os) { *os << c.name; }

class Unread : public Tctask, public ::testing::WithParamInterface<UnreadCase> {};

TEST_P(Unread, SkipsThePassPausesNothingAndTheCollectorRunsOn) {
    const UnreadCase& c = GetParam();
    platform_.set_surveys({survey_a(), survey_b()});
    ASSERT_EQ(pass(), PassOutcome::Listed);
    site_.clear();

    if (c.status != 0) {
        platform_.set_http_error(c.status, c.body);
    } else {
        platform_.set_body(c.body);
    }
    expect_skipped_passes(*run_, "tctask", "1001", c.reason);
    EXPECT_EQ(state_of("1002"), 1);
    EXPECT_EQ(run_collector("tctask", events_, inputs_, *store_, settings_, {.max_passes = 2, .wait = false}),
              CollectorEnd::Stopped);
    EXPECT_EQ(states_.take(kPlatform).back(), "ended");  // no message
    EXPECT_TRUE(site_.requests().empty());
    observer_.take_reports(kPlatform);

    platform_.set_http_error(0, {});
    platform_.set_surveys({survey_a(), survey_b()});
    EXPECT_EQ(pass(), PassOutcome::Listed);
    EXPECT_TRUE(site_.requests().empty());  // both still live
    EXPECT_EQ(state_of("1001"), 1);
    EXPECT_EQ(observer_.take_reports(kPlatform).size(), 2u);
}

// A complete, readable list. In the cases that use it, the status alone is what makes the answer
// unread.
const std::string kListOfA = sandbox::tctask_answer({survey_a()});

// The bodies after the status cases each break one thing: the JSON itself, the type of Surveys, or
// a key that is absent. SuccessMissing has an empty list, and taking it at its word would pause
// both surveys; a missing flag is not read as a refusal either.
INSTANTIATE_TEST_SUITE_P(
    Answers, Unread,
    ::testing::Values(
        UnreadCase{"UnavailableWithAList", 503, kListOfA, "平台应答状态 503"},
        UnreadCase{"BadGatewayPage", 502, "", "平台应答状态 502"},
        UnreadCase{"NotFoundWithAList", 404, kListOfA, "平台应答状态 404"},
        UnreadCase{"NotJson", 0, "<html>error</html>", "平台应答无法读取"},
        UnreadCase{"Empty", 0, "", "平台应答无法读取"},
        UnreadCase{"SurveysText", 0, R"({"Result":{"Success":"true"},"Surveys":"1001"})", "平台应答无法读取"},
        UnreadCase{"SurveysObject", 0, R"({"Result":{"Success":true},"Surveys":{"0":{"SurveyId":"1001"}}})",
                   "平台应答无法读取"},
        UnreadCase{"SurveysMissing", 0, R"({"Result":{"Success":true}})", "平台应答无法读取"},
        UnreadCase{"SuccessMissing", 0, R"({"Surveys":[]})", "平台应答无法读取"}),
    [](const auto& info) { return info.param.name; });

// Elements that name no survey are shown, held and counted, but never sent, recorded or kept
// alive: a survey that is no longer listed is paused as ever.
TEST_F(Tctask, ElementsWithoutASurveyIdAreHeld) {
    platform_.set_surveys({survey_a(), survey_b()});
    ASSERT_EQ(pass(), PassOutcome::Listed);
    site_.clear();

    std::string body = sandbox::tctask_answer({survey_b()});
    const std::size_t list = body.find("\"Surveys\":[");
    ASSERT_NE(list, std::string::npos);
    body.insert(list + 11, R"(1001,"1001",{},{"SurveyId":"","Name":"Blank"},)");
    platform_.set_body(body);
    take_summaries();
    observer_.take_reports(kPlatform);
    ASSERT_EQ(pass(), PassOutcome::Listed);

    const std::vector<SurveyReport> reports = observer_.take_reports(kPlatform);
    ASSERT_EQ(reports.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(reports[i].action, SurveyAction::Held) << i;
        EXPECT_EQ(reports[i].hold_reason, "无调查ID") << i;
        EXPECT_EQ(reports[i].status, "无调查ID") << i;
    }
    EXPECT_EQ(reports[4].pid, "1002");
    EXPECT_EQ(reports[4].action, SurveyAction::LeftAlone);
    EXPECT_TRUE(site_.requests_of(K::Publish).empty());
    EXPECT_EQ(only_ids(K::Pause), std::vector<std::string>{"tctask_1001"});
    EXPECT_EQ(state_of(""), std::nullopt);
    EXPECT_EQ(state_of("1002"), 1);
    const auto summaries = take_summaries();
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_NE(summaries[0].find("列出5 新发0"), std::string::npos) << summaries[0];
}

TEST_F(Tctask, NoAnswerSkipsThePassAndTheCollectorKeepsRunning) {
    platform_.set_surveys({survey_a()});
    pass();
    site_.clear();
    observer_.take_reports(kPlatform);
    states_.take(kPlatform);

    platform_.set_silent(true);
    EXPECT_EQ(run_collector("tctask", events_, inputs_, *store_, settings_, {.max_passes = 2, .wait = false}),
              CollectorEnd::Stopped);
    EXPECT_EQ(states_.take(kPlatform).back(), "ended");  // no message
    EXPECT_TRUE(site_.requests().empty());               // nothing paused without a list
    EXPECT_EQ(state_of("1001"), 1);
    EXPECT_TRUE(observer_.take_reports(kPlatform).empty());
    const std::vector<PassOutcome> outcomes = observer_.outcomes(kPlatform);
    EXPECT_EQ(std::vector<PassOutcome>(outcomes.end() - 2, outcomes.end()),
              (std::vector<PassOutcome>{PassOutcome::Skipped, PassOutcome::Skipped}));
}

TEST_F(Tctask, ReservedBytesInOutsideValuesCannotAddKeys) {
    TctaskSurvey s = survey_a();
    s.id = "7&Money=0";
    platform_.set_surveys({s});
    // Written after the collector was made, so this also shows that the setting is read when a
    // pass runs. Unescaped, it would add a second tag key to the body.
    write_setting("tctask", "分类", "7&tag=x");
    pass();
    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].keys(), (std::vector<std::string>{"Title", "Money", "VipMoney", "adTask_Url", "OnlyId", "sign",
                                                        "vestingurl", "tag", "listcontent", "adtasktype"}));
    EXPECT_EQ(sent[0].only_id, "tctask_7&Money=0");
    EXPECT_TRUE(sent[0].sign_ok);
    EXPECT_EQ(sent[0].field("adtasktype"), "7&tag=x");
    EXPECT_NE(sent[0].raw.find("&OnlyId=tctask_7%26Money%3D0&"), std::string::npos);
    // The field is already decoded once and the id in it is still escaped. The id is therefore
    // escaped inside the address first, and the address is then escaped as a whole.
    EXPECT_NE(sent[0].field("vestingurl").find("id=7%26Money%3D0"), std::string::npos);
}

struct PathCase {
    int country;  // 0: nothing selected
    std::string coopid;
    std::string target;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.target; }

class RequestPath : public Tctask, public ::testing::WithParamInterface<PathCase> {};

TEST_P(RequestPath, CarriesCoopidAndCountry) {
    if (GetParam().country != 0) {
        inputs_.set(SettingKey::tctask_country, std::to_string(GetParam().country));
    }
    inputs_.set(SettingKey::tctask_coopid, GetParam().coopid);
    pass();
    EXPECT_EQ(platform_.targets(), std::vector<std::string>{GetParam().target});
}

// In the last case the slash and the ampersand have to be escaped, or the coopid would split into
// two path segments.
INSTANTIATE_TEST_SUITE_P(Paths, RequestPath,
                         ::testing::Values(PathCase{2, "abc", "/GetSurveys/abc/2"},
                                           PathCase{25, "abc", "/GetSurveys/abc/25"},
                                           PathCase{0, "coop1", "/GetSurveys/coop1/26"},
                                           PathCase{0, "a/b&c", "/GetSurveys/a%2Fb%26c/26"}));

}  // namespace
}  // namespace qm
