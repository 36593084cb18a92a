// The meeduo collector end to end: its login at every pass and the cookies each request carries,
// its paged activity table, its link and detail pages, its exact publish bodies and its failures,
// against the meeduo stand-in, the website stand-in and a real store, through the real cycle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <ostream>

#include "base/data_dir.h"
#include "base/settings_by_name.h"
#include "base/worker.h"
#include "net/cookie_store.h"
#include "net/digest.h"
#include "net/encoding.h"
#include "sandbox/meeduo_standin.h"
#include "sources/collectors.h"
#include "sources/platform_session.h"
#include "standins/collector_fixture.h"
#include "standins/headless_program.h"

namespace qm {
namespace {
using sandbox::MeeduoActivity;
using sandbox::SiteRequest;
using test::triples;
using ::testing::HasSubstr;
using ::testing::Not;
using Endpoint = sandbox::MeeduoStandin::Endpoint;
using K = SiteRequest::Kind;

constexpr const char* kPlatform = "meeduo";
constexpr const char* kAccount = "tester+1@example.com";
constexpr const char* kPassword = "p&ss+%= 1";  // every byte a form would misread

MeeduoActivity phone() { return {.number = "A1001", .name = "手机调查", .aid = "55"}; }
MeeduoActivity home() {
    return {.number = "A1002", .category = "问卷", .name = "家居", .price = "3.5 元", .aid = "56"};
}
// Has a link of its own instead of the default start page, and a price that goes out as two
// different amounts.
MeeduoActivity drink() {
    return {.number = "A1003", .name = "饮料", .region = "上海", .price = "1.5 元", .aid = "57", .link = "go?x=1&u="};
}

// "/login.mdq", "/activity.mdq?curPage=2", ... in arrival order, each checked to be a form POST.
std::vector<std::string> targets(const std::vector<sandbox::MeeduoStandin::Request>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) {
        // List, link and detail pages are fetched by POST as well, although their bodies are
        // empty.
        EXPECT_EQ(r.wire.method, "POST") << r.wire.target;
        EXPECT_EQ(r.wire.header("Content-Type"), "application/x-www-form-urlencoded") << r.wire.target;
        out.push_back(r.wire.target);
    }
    return out;
}

class Meeduo : public test::CollectorFixture {
protected:
    void SetUp() override {
        CollectorFixture::SetUp();
        clear_http_cookie_store();
        platform_.use();
        write_setting("meeduo", "分类", "5");
        write_setting("meeduo", "名称设定1", "[M]");
        write_setting("meeduo", "名称设定2", "2");
        inputs_.set(SettingKey::meeduo_account, kAccount);
        inputs_.set(SettingKey::meeduo_password, kPassword);
        platform_.set_pages({{phone()}, {home()}, {drink()}});
        run_ = collector("meeduo");
    }
    void TearDown() override {
        clear_http_cookie_store();
        CollectorFixture::TearDown();
    }

    std::optional<int> state_of(std::string_view pid) { return CollectorFixture::state_of("meeduo", pid); }
    // The activity numbers reported since the last call.
    std::vector<std::string> listed() {
        std::vector<std::string> numbers;
        for (const SurveyReport& report : observer_.take_reports(kPlatform)) {
            numbers.push_back(report.pid);
        }
        return numbers;
    }
    CollectorEnd run(int passes) {
        return run_collector("meeduo", events_, inputs_, *store_, settings_, {.max_passes = passes, .wait = false});
    }

    // The publish body of an activity, written out from the rules.
    std::string expected_body(const std::string& number, const std::string& title, const std::string& money,
                              const std::string& vip, const std::string& link, const std::string& requirements) {
        // OverTime is sent although it is empty, and adtasktype is the category 5 from the setup.
        // The signature hashes the site key followed by the OnlyId, for example keymeeduo_A1001.
        return "Title=" + triples(title) + "&Money=" + money + "&VipMoney=" + vip + "&adTask_Url=" + triples(link) +
               "&OnlyId=meeduo_" + number + "&OverTime=&sign=" + md5_hex("key" + ("meeduo_" + number)) +
               "&listcontent=" + triples(requirements) + "&tag=" + triples("meeduo") + "&adtasktype=5";
    }

    sandbox::MeeduoStandin platform_{{kAccount, kPassword}};
    std::unique_ptr<test::CollectorRun> run_;
};

// Each pass logs in before it reads its list, and says so.
TEST_F(Meeduo, EachPassSaysItLogsInBeforeItReads) {
    ASSERT_EQ(run_->run({.max_passes = 2, .wait = false}), CollectorEnd::Stopped);
    EXPECT_EQ(states_.take("meeduo"),
              (std::vector<std::string>{"starting", "reading", "logging in", "reading", "publishing", "reading",
                                        "logging in", "reading", "publishing", "ended"}));
}

TEST_F(Meeduo, FirstPassLogsInReadsEveryPageAndPublishesWithTheExactBody) {
    ASSERT_EQ(run(1), CollectorEnd::Stopped);

    EXPECT_EQ(read_setting("meeduo", "账号"), kAccount);
    EXPECT_EQ(read_setting("meeduo", "密码"), kPassword);
    EXPECT_THAT(test::read_file_bytes(data_file("配置.ini")), Not(HasSubstr("p&ss")));

    // A pager of 1/3: three list pages, the first without a page number.
    const auto requests = platform_.requests();
    EXPECT_EQ(targets(requests), (std::vector<std::string>{"/login.mdq", "/login.mdq", "/activity.mdq",
                                                           "/activityLink.mdq?aid=55", "/activityDetails.mdq?aid=55",
                                                           "/activity.mdq?curPage=2", "/activityLink.mdq?aid=56",
                                                           "/activityDetails.mdq?aid=56", "/activity.mdq?curPage=3",
                                                           "/activityLink.mdq?aid=57", "/activityDetails.mdq?aid=57"}));
    ASSERT_EQ(requests.size(), 11u);
    EXPECT_EQ(requests[0].wire.body, "");
    EXPECT_EQ(requests[1].wire.body, "login_email=tester%2B1%40example.com&login_password=p%26ss%2B%25%3D%201");
    for (std::size_t i = 2; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].wire.body, "") << requests[i].wire.target;
        // The HTTP layer's store carries the login, and only it: the pre-login's cookie never went there.
        EXPECT_EQ(requests[i].cookie_header, std::string("MDQSESSIONID=") + platform_.login_cookie())
            << requests[i].wire.target;
    }
    EXPECT_EQ(requests[0].cookie_header, "");
    EXPECT_EQ(requests[1].cookie_header, "");

    const std::string base = platform_.base_url();
    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].raw,
              expected_body("A1001", "[M] 手机调查 A1001", "12", "12",
                            base + "/survey/start.mdq?aid=55&mid={userid}&pm2={taskid}", "每人限答一次请用电脑作答"));
    EXPECT_EQ(sent[1].raw,
              expected_body("A1002", "[M] 家居 A1002", "3.5", "3.5",
                            base + "/survey/start.mdq?aid=56&mid={userid}&pm2={taskid}", "每人限答一次请用电脑作答"));
    EXPECT_EQ(sent[2].raw, expected_body("A1003", "[M] 饮料 A1003", "1", "1.5",
                                         base + "/go?x=1&u={userid}&pm2={taskid}", "每人限答一次请用电脑作答"));
    for (const SiteRequest& r : sent) {
        EXPECT_EQ(r.kind, K::Publish);
        EXPECT_TRUE(r.sign_ok);
    }

    const auto reports = observer_.reports(kPlatform);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(test::describe(reports[0]), "A1001 | [M] 手机调查 A1001 | 12 -> 12 / 12 | published | 已发");
    EXPECT_EQ(
        test::details(reports[0]),
        (std::vector<std::string>{"类别=调查", "项目=[M] 手机调查 A1001", "地区=全国", "单价=12", "开始日期=2024-05-01",
                                  "结束日期=2024-06-30", "aid=55", "攻略=每人限答一次请用电脑作答"}));
    EXPECT_EQ(test::details(reports[1]).at(3), "单价=3.5");
    for (const char* pid : {"A1001", "A1002", "A1003"}) {
        EXPECT_EQ(state_of(pid), 1) << pid;
    }
}

// A site that speaks GBK: its login, list, link and detail pages read as GBK whether the answer
// says so or leaves the charset unsaid (bytes that are not UTF-8), and its activities go out as they read.
class GbkPages : public Meeduo, public ::testing::WithParamInterface<std::string> {};

TEST_P(GbkPages, ReadAsGbk) {
    for (const Endpoint endpoint :
         {Endpoint::login, Endpoint::list, Endpoint::list_page, Endpoint::link, Endpoint::detail}) {
        platform_.answers().set(endpoint, {.content_type = GetParam(), .gbk = true});
    }
    ASSERT_EQ(run(1), CollectorEnd::Stopped);
    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].raw, expected_body("A1001", "[M] 手机调查 A1001", "12", "12",
                                         platform_.base_url() + "/survey/start.mdq?aid=55&mid={userid}&pm2={taskid}",
                                         "每人限答一次请用电脑作答"));
    EXPECT_EQ(test::details(observer_.reports(kPlatform).at(0)).at(0), "类别=调查");
}

INSTANTIATE_TEST_SUITE_P(Charsets, GbkPages, ::testing::Values("text/html", "text/html;charset=gbk"));

TEST_F(Meeduo, EveryPassLogsInAgainAndPausesWhatIsGone) {
    ASSERT_EQ(run_->start().kind, StepResult::Kind::Done);
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    const std::string first_login = platform_.login_cookie();
    // Every answer replaced the platform's cookie text with its own cookies: the last one set none.
    EXPECT_EQ(platform_session("meeduo").cookies(), "");
    platform_session("meeduo").set_cookies("keep=1");
    platform_.clear_requests();
    site_.clear();
    listed();
    platform_.set_pages({{phone(), home()}});

    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    const auto requests = platform_.requests();
    EXPECT_EQ(targets(requests), (std::vector<std::string>{"/login.mdq", "/login.mdq", "/activity.mdq",
                                                           "/activityLink.mdq?aid=55", "/activityDetails.mdq?aid=55",
                                                           "/activityLink.mdq?aid=56", "/activityDetails.mdq?aid=56"}));
    ASSERT_EQ(requests.size(), 7u);
    // The pre-login carries the platform's cookie text, the login the store's old login; the pages
    // the new one.
    EXPECT_EQ(requests[0].cookie_header, "keep=1");
    EXPECT_EQ(requests[1].cookie_header, "MDQSESSIONID=" + first_login);
    EXPECT_NE(platform_.login_cookie(), first_login);
    EXPECT_EQ(requests[2].cookie_header, "MDQSESSIONID=" + platform_.login_cookie());

    EXPECT_EQ(only_ids(K::Publish), std::vector<std::string>{});  // both were live
    EXPECT_EQ(only_ids(K::Pause), std::vector<std::string>{"meeduo_A1003"});
    EXPECT_EQ(listed(), (std::vector<std::string>{"A1001", "A1002"}));
    EXPECT_EQ(state_of("A1003"), 2);
}

// What a failed pass leaves: the previous pass published A1001.
struct FailureCase {
    std::string name;
    std::function<void(sandbox::MeeduoStandin&)> setup;
    CollectorEnd end;  // of a run of two passes
    std::vector<std::string> messages{};
    bool logged_in = false;  // the last pass's login succeeded (its page then shows the time)
    std::vector<std::string> paused{};
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failures : public Meeduo, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, SkipThePassOrEndTheCollector) {
    const FailureCase& c = GetParam();
    platform_.set_activities({phone()});
    ASSERT_EQ(run(1), CollectorEnd::Stopped);
    site_.clear();
    listed();
    states_.take(kPlatform);

    c.setup(platform_);
    EXPECT_EQ(run(2), c.end);
    const std::vector<std::string> said = states_.take(kPlatform);
    ASSERT_FALSE(said.empty());
    std::vector<std::string> messages;
    for (const std::string& state : said) {
        if (state.rfind("ended: ", 0) == 0) {
            messages.push_back(state.substr(7));
        }
    }
    EXPECT_EQ(messages, c.messages);
    // The last pass: from its "reading" on, a login that succeeded reads again.
    const auto last_pass = std::find(said.rbegin(), said.rend(), "logging in");
    ASSERT_NE(last_pass, said.rend());
    EXPECT_EQ(last_pass != said.rbegin() && *(last_pass - 1) == "reading", c.logged_in);
    EXPECT_EQ(only_ids(K::Pause), c.paused);
    EXPECT_TRUE(site_.requests_of(K::Publish).empty());
    EXPECT_EQ(state_of("A1001"), c.paused.empty() ? 1 : 2);
    if (c.end == CollectorEnd::Stopped && c.paused.empty()) {
        // The collector runs on: once the site answers again, the next pass reads the list and
        // leaves the live activity alone.
        for (Endpoint e : {Endpoint::pre_login, Endpoint::login, Endpoint::list, Endpoint::list_page, Endpoint::link,
                           Endpoint::detail}) {
            platform_.answers().reset(e);
        }
        platform_.set_shown_page_count(-1);
        platform_.set_pager_shown(true);
        platform_.set_activities({phone()});
        site_.clear();
        listed();
        EXPECT_EQ(run(1), CollectorEnd::Stopped);
        EXPECT_TRUE(site_.requests().empty());
        EXPECT_EQ(listed(), std::vector<std::string>{"A1001"});
    }
}

const char* const kRefused = "meeduo登陆失败！";

INSTANTIATE_TEST_SUITE_P(
    Answers, Failures,
    ::testing::Values(
        FailureCase{"PreLoginNoAnswer",
                    [](auto& p) { p.answers().set_silent(Endpoint::pre_login, true); },
                    CollectorEnd::Stopped,
                    {},
                    false},
        FailureCase{"LoginNoAnswer",
                    [](auto& p) { p.answers().set_silent(Endpoint::login, true); },
                    CollectorEnd::Stopped,
                    {},
                    false},
        FailureCase{"WrongPassword",
                    [](auto& p) {
                        p.set_account({kAccount, "other"});
                    },
                    CollectorEnd::Failed,
                    {kRefused},
                    false},
        // An error page refuses nothing: only the site's own login page without the mark does.
        FailureCase{"PreLoginBadGateway",
                    [](auto& p) { p.answers().set_status(Endpoint::pre_login, 502); },
                    CollectorEnd::Stopped,
                    {},
                    false},
        FailureCase{"LoginErrorPage",
                    [](auto& p) { p.answers().set_status(Endpoint::login, 500); },
                    CollectorEnd::Stopped,
                    {},
                    false},
        FailureCase{"LoginUnavailableWithTheMark",
                    [](auto& p) {
                        p.answers().set(Endpoint::login, {.body = sandbox::meeduo_home_page(kAccount), .status = 503});
                    },
                    CollectorEnd::Stopped,
                    {},
                    false},
        FailureCase{"LoginEmptyAnswer",
                    [](auto& p) { p.answers().set_body(Endpoint::login, ""); },
                    CollectorEnd::Stopped,
                    {},
                    false},
        FailureCase{"FirstPageUnavailable",
                    [](auto& p) { p.answers().set_status(Endpoint::list, 503); },
                    CollectorEnd::Stopped,
                    {},
                    true},
        FailureCase{"LinkPageError",
                    [](auto& p) { p.answers().set_status(Endpoint::link, 500); },
                    CollectorEnd::Stopped,
                    {},
                    true},
        FailureCase{"DetailPageError",
                    [](auto& p) { p.answers().set_status(Endpoint::detail, 503); },
                    CollectorEnd::Stopped,
                    {},
                    true},
        FailureCase{
            "PagerPastTheCap", [](auto& p) { p.set_shown_page_count(2000000000); }, CollectorEnd::Stopped, {}, true},
        FailureCase{
            "FirstPageWithoutPager", [](auto& p) { p.set_pager_shown(false); }, CollectorEnd::Stopped, {}, true},
        FailureCase{"FirstPageNoAnswer",
                    [](auto& p) { p.answers().set_silent(Endpoint::list, true); },
                    CollectorEnd::Stopped,
                    {},
                    true},
        FailureCase{"FurtherPageNoAnswer",
                    [](auto& p) {
                        p.set_pages({{phone()}, {home()}});
                        p.answers().set_silent(Endpoint::list_page, true);
                    },
                    CollectorEnd::Stopped,
                    {},
                    true},
        // A pager that counts no page is a list of nothing: every published task is paused.
        FailureCase{"PagerOfNoPage",
                    [](auto& p) { p.set_shown_page_count(0); },
                    CollectorEnd::Stopped,
                    {},
                    true,
                    {"meeduo_A1001"}}),
    [](const auto& info) { return info.param.name; });

// A pass reads at most 500 list pages: a pager claiming more is not followed, and pauses nothing.
struct CapCase {
    int shown;
    std::size_t further_pages;  // requests with curPage
    std::vector<std::string> paused;
};
void PrintTo(const CapCase& c, std::ostream* os) { *os << c.shown; }

class PageCap : public Meeduo, public ::testing::WithParamInterface<CapCase> {};

TEST_P(PageCap, BoundsTheListPagesOfAPass) {
    platform_.keep_every_request();  // up to 500 list pages are counted
    platform_.set_pages({{phone()}, {home()}});
    ASSERT_EQ(run(1), CollectorEnd::Stopped);
    site_.clear();
    platform_.clear_requests();
    take_summaries();

    platform_.set_pages({{phone()}});
    platform_.set_shown_page_count(GetParam().shown);
    EXPECT_EQ(run(1), CollectorEnd::Stopped);
    EXPECT_EQ(platform_.requests_of(Endpoint::list_page).size(), GetParam().further_pages);
    EXPECT_EQ(only_ids(K::Pause), GetParam().paused);
    EXPECT_TRUE(site_.requests_of(K::Publish).empty());
    const auto summaries = take_summaries();
    ASSERT_EQ(summaries.size(), 1u);
    const bool capped = GetParam().further_pages == 0;
    EXPECT_EQ(summaries[0].find("列表页数超过上限（500）") != std::string::npos, capped) << summaries[0];
}

// 500 is the highest count followed: the first page has no number, which leaves 499 requests with
// curPage. At 501 the pass gives up before asking for page 2.
INSTANTIATE_TEST_SUITE_P(Pagers, PageCap,
                         ::testing::Values(CapCase{500, 499, {"meeduo_A1002"}}, CapCase{501, 0, {}},
                                           CapCase{2000000000, 0, {}}));

TEST_F(Meeduo, ActivityWithoutItsLinkIsHeldAndNotPaused) {
    ASSERT_EQ(run(1), CollectorEnd::Stopped);
    site_.clear();
    platform_.clear_requests();
    MeeduoActivity unlinked = home();
    unlinked.link_span = false;
    platform_.set_pages({{phone(), unlinked, drink()}});

    listed();
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    const auto reports = observer_.reports(kPlatform);
    ASSERT_GE(reports.size(), 3u);
    const SurveyReport& unlinked_report = reports[reports.size() - 2];
    EXPECT_EQ(unlinked_report.pid, "A1002");
    EXPECT_EQ(unlinked_report.action, SurveyAction::Held);
    EXPECT_EQ(unlinked_report.status, "链接读取失败，本轮未发布");
    EXPECT_TRUE(site_.requests().empty());  // nothing sent for it, and it was seen
    EXPECT_EQ(state_of("A1002"), 1);
    // Without its link, its detail page is not asked for.
    std::vector<std::string> details = targets(platform_.requests_of(Endpoint::detail));
    EXPECT_EQ(details, (std::vector<std::string>{"/activityDetails.mdq?aid=55", "/activityDetails.mdq?aid=57"}));
}

// Closes the program as the first survey is reported.
class ShutdownAtFirstSurvey final : public PassObserver {
public:
    void on_survey(std::string_view, const SurveyReport&) override { request_shutdown(); }
};

TEST_F(Meeduo, ClosingStopsBetweenTwoRequestsAndPausesNothing) {
    ASSERT_EQ(run(1), CollectorEnd::Stopped);
    site_.clear();
    platform_.clear_requests();
    platform_.set_pages({{phone(), home(), drink()}});
    ShutdownAtFirstSurvey closing;
    events_.add(&closing);
    EXPECT_EQ(run_->pass(), PassOutcome::Stopped);
    EXPECT_EQ(targets(platform_.requests_of(Endpoint::link)), std::vector<std::string>{"/activityLink.mdq?aid=55"});
    EXPECT_TRUE(site_.requests_of(K::Pause).empty());
}

// One table row as the site may write it, and what its report holds: the pid, then the details
// (nullopt: skipped).
struct RowCase {
    std::string name;
    MeeduoActivity activity;
    std::optional<std::vector<std::string>> cells;  // UTF-8, columns 1 to 9
};
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

MeeduoActivity raw(std::string row) {
    MeeduoActivity a{.number = "R1", .aid = "61"};
    a.raw_row = std::move(row);
    return a;
}
std::string cells_of(const std::vector<std::string>& cells) {
    std::string row;
    for (const std::string& cell : cells) {
        // A cell that already begins with its own td tag is kept as it is, so that a case can give
        // it attributes.
        row += cell.rfind("<td", 0) == 0 ? cell : "<td>" + cell + "</td>";
    }
    return row;
}
const std::string kRequirements = "每人限答一次请用电脑作答";
const std::string kDetailCell = "<a href=\"activityDetails.mdq?aid=61\" target=\"_blank\">详情</a>";

class Rows : public Meeduo, public ::testing::WithParamInterface<RowCase> {};

TEST_P(Rows, AreCutCellByCell) {
    platform_.set_activities({GetParam().activity, phone()});
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    const auto reports = observer_.reports(kPlatform);
    if (!GetParam().cells) {
        EXPECT_EQ(listed(), std::vector<std::string>{"A1001"});
        EXPECT_EQ(targets(platform_.requests_of(Endpoint::link)), std::vector<std::string>{"/activityLink.mdq?aid=55"});
        return;
    }
    ASSERT_EQ(reports.size(), 2u);
    std::vector<std::string> shown{reports[0].pid};
    for (const SurveyDetail& detail : reports[0].details) {
        shown.push_back(detail.value);
    }
    EXPECT_EQ(shown, *GetParam().cells);
}

// A row needs eight cells: number, category, name, region, price, two dates and the detail link. A
// cell with attributes or with nothing but white space is not counted, so the later ones move up
// by one, and a row left with seven is skipped. Capital tags count like small ones. Blanks in the
// requirements are not simply trimmed: fifteen in a row vanish, but ten leave two. The opening
// span tag stays in the text while its closing tag, strong, br and nbsp go.
INSTANTIATE_TEST_SUITE_P(
    Tables, Rows,
    ::testing::Values(
        RowCase{"PriceWithoutBlank",
                {.number = "P1", .name = "n", .price = "7元", .aid = "61"},
                std::vector<std::string>{"P1", "调查", "[M] n P1", "全国", "7", "2024-05-01", "2024-06-30", "61",
                                         "每人限答一次请用电脑作答"}},
        RowCase{"CellWithAttributesMovesTheRestUp",
                raw(cells_of({"R1", "<td class=\"hot\">热门</td>", "问卷", "名字", "全国", "5 元", "2024-05-01",
                              "2024-06-30", kDetailCell})),
                std::vector<std::string>{"R1", "问卷", "[M] 名字 R1", "全国", "5", "2024-05-01", "2024-06-30", "61",
                                         kRequirements}},
        RowCase{
            "EmptyCellMovesTheRestUp",
            raw(cells_of({"R1", " \r\n\t ", "问卷", "名字", "全国", "5 元", "2024-05-01", "2024-06-30", kDetailCell})),
            std::vector<std::string>{"R1", "问卷", "[M] 名字 R1", "全国", "5", "2024-05-01", "2024-06-30", "61",
                                     kRequirements}},
        RowCase{"TagsInCapitals",
                raw("<TD>R1</TD><td>问卷</td><td>名字</td><td>全国</td><td>5 元</td><td>x</td><td>y</td><TD>" +
                    kDetailCell + "</TD>"),
                std::vector<std::string>{"R1", "问卷", "[M] 名字 R1", "全国", "5", "x", "y", "61", kRequirements}},
        RowCase{"FewerThanEightCellsSkipped",
                raw(cells_of({"R1", "问卷", "名字", "全国", "5 元", "2024-05-01", kDetailCell})), std::nullopt},
        RowCase{
            "FifteenBlanksAllGo",
            {.number = "B1", .name = "n", .aid = "61", .requirements = "甲" + std::string(15, ' ') + "乙"},
            std::vector<std::string>{"B1", "调查", "[M] n B1", "全国", "12", "2024-05-01", "2024-06-30", "61", "甲乙"}},
        RowCase{"TenBlanksKeepTwo",
                {.number = "B1", .name = "n", .aid = "61", .requirements = "甲" + std::string(10, ' ') + "乙"},
                std::vector<std::string>{"B1", "调查", "[M] n B1", "全国", "12", "2024-05-01", "2024-06-30", "61",
                                         "甲  乙"}},
        RowCase{"MarkupLeavesTheRequirements",
                {.number = "B1",
                 .name = "n",
                 .aid = "61",
                 .requirements = "<span>甲</span>&nbsp;<br /><STRONG>乙</STRONG>\r\n\t丙"},
                std::vector<std::string>{"B1", "调查", "[M] n B1", "全国", "12", "2024-05-01", "2024-06-30", "61",
                                         "<span>甲乙丙"}}),
    [](const auto& info) { return info.param.name; });

// The runner reads the site link and the account from the settings written here, as there is no
// page to type them into. One pass with meeduo alone has to publish the same three activities as
// the run through the page.
TEST_F(Meeduo, HeadlessRunnerRunsOncePublishesAndKeepsThePasswordToItself) {
    write_setting("通信", "域名", site_.domain());
    write_setting("通信", "密匙", site_.key());
    write_setting("发布价格配置", "类型", "1");
    write_setting("meeduo", "账号", kAccount);
    write_setting("meeduo", "密码", kPassword);
    const test::HeadlessRun run = test::run_headless_program(dir_.path(), "--once --platforms meeduo", dir_.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(only_ids(K::Publish), (std::vector<std::string>{"meeduo_A1001", "meeduo_A1002", "meeduo_A1003"}));
    EXPECT_THAT(run.out, HasSubstr("meeduo | 1 | A1001 | 调查 | [M] 手机调查 A1001 | 全国 | 12"));
    EXPECT_THAT(run.out, HasSubstr("meeduo = 更新时间 "));
    // The summary of the pass counts three listed and three newly published activities.
    EXPECT_THAT(run.out, HasSubstr("【本轮】meeduo 列出3 新发3"));
    // Looks for the plain beginning of the password in both output streams, so a line that printed
    // the login form unescaped would fail here.
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("p&ss")));
}

}  // namespace
}  // namespace qm
