// The chinesean collector end to end: its captcha login, its program list and joins, the cookies
// each request carries, its mapping and its failures, against the chinesean stand-in (HTTPS), the
// website stand-in, a real store and a recording page; and the headless runner asking for the
// captcha on its terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <thread>

#include "base/data_dir.h"
#include "base/runtime_settings.h"
#include "base/settings_by_name.h"
#include "net/digest.h"
#include "net/encoding.h"
#include "publish/pricing.h"
#include "sandbox/chinesean_standin.h"
#include "sandbox/tctask_standin.h"
#include "sources/collectors.h"
#include "sources/platform_session.h"
#include "sources/platforms.h"
#include "standins/collector_fixture.h"
#include "standins/program_run.h"

namespace qm {
namespace {
using sandbox::ChineseanProgram;
using sandbox::SiteRequest;
using test::plain;
using test::triples;
using E = sandbox::ChineseanStandin::Endpoint;
using K = SiteRequest::Kind;

constexpr const char* kPlatform = "chinesean";
constexpr const char* kCode = "4321";
constexpr const char* kLoginFailed = "登陆失败，账号/密码/验证码错误！";

// Builds a program with one commission and currency pair. The url and description are derived from
// the id, and expected_body repeats the same derivation, so a change to either text here must be
// made there too.
ChineseanProgram program(std::string id, std::string name, std::string commission, std::string currency,
                         std::string logo = "https://img.example/p.png") {
    ChineseanProgram p;
    p.id = id;
    p.name = std::move(name);
    p.url = "https://track.example/c?p=" + id;
    p.currencies = {{std::move(commission), std::move(currency)}};
    p.description = "描述" + id;
    p.logo = std::move(logo);
    return p;
}

// Each program covers another conversion: upper-case USD and HKD are converted, lower-case "usd"
// is not. The first also has a name with words to strip and a logo whose "&" must survive inside a
// form body.
std::vector<ChineseanProgram> three_programs() {
    return {program("123", "中国CPA调查", "2.5", "USD", "https://img.example/l.png?a=1&b=2"),
            program("A-7", "汽车", "10", "HKD"), program("9", "Shoes", "1.5", "usd")};
}

// Drives the collector in this process through run_, one step at a time or as a whole. Tests
// script platform_, then compare what reached it, what reached site_, and what the observer was
// told.
class Chinesean : public test::CollectorFixture {
protected:
    void SetUp() override {
        CollectorFixture::SetUp();
        platform_.trust_certificate();
        platform_.use();
        platform_.set_captcha_code(kCode);
        // These values show up in the expected publishes: category 3 becomes adtasktype=3, and
        // "[Z]" opens each title.
        write_setting("中岸", "分类", "3");
        write_setting("中岸", "名称设定1", "[Z]");
        write_setting("中岸", "名称设定2", "1");
        fill_boxes(sandbox::ChineseanAccount{});
        observer_.set_code_answer(std::string(kCode));
        run_ = collector("chinesean");
    }

    void fill_boxes(const sandbox::ChineseanAccount& a) {
        inputs_.set(SettingKey::chinesean_account, a.account);
        inputs_.set(SettingKey::chinesean_password, a.password);
        inputs_.set(SettingKey::chinesean_website_id, a.website_id);
    }

    static PlatformSession& session() { return platform_session("chinesean"); }
    // The endpoints in the order the requests were recorded. Tests compare the whole sequence, so
    // an extra, missing or reordered request fails them.
    std::vector<E> endpoints() const {
        std::vector<E> out;
        for (const auto& r : platform_.requests()) {
            out.push_back(r.endpoint);
        }
        return out;
    }
    std::optional<int> state_of(std::string_view pid) { return CollectorFixture::state_of("chinesean", pid); }

    // Logged in, one pass published the three programs; the requests so far forgotten.
    void publish_three() {
        // Leaves the three programs live (state 1) and every recorder drained, so a test sees just
        // what its own passes cause. ErrorAnswer, for example, can expect its states to begin with
        // "reading" and not with the login.
        platform_.set_programs(three_programs());
        ASSERT_EQ(run_->start().kind, StepResult::Kind::Done);
        ASSERT_EQ(run_->pass(), PassOutcome::Listed);
        site_.clear();
        platform_.clear_requests();
        observer_.take_reports(kPlatform);
        states_.take(kPlatform);
        take_summaries();
    }

    // The publish body of a chinesean program, built from the rules with an independent encoder.
    static std::string expected_body(const std::string& pid, const std::string& title, const std::string& money,
                                     const std::string& vip, const std::string& logo) {
        // The signature is the MD5 of the site key followed by the unescaped OnlyId: for pid 123
        // that is md5("keychinesean_123"). The icon is escaped and comes last, and the tracking
        // link gets "&mId={userid}" appended to the program's own url.
        return "Title=" + triples(title) + "&Money=" + money + "&VipMoney=" + vip +
               "&adTask_Url=" + triples("https://track.example/c?p=" + pid + "&mId={userid}") + "&OnlyId=chinesean_" +
               plain(pid) + "&OverTime=&sign=" + md5_hex("key" + ("chinesean_" + pid)) +
               "&listcontent=" + triples("描述" + pid) + "&tag=" + triples("中岸") +
               "&adtasktype=3&icon=" + plain(logo);
    }

    // Declared before run_, so it is destroyed after it: members go in reverse order, and the
    // collector's run is gone before the server it talks to.
    sandbox::ChineseanStandin platform_;
    std::unique_ptr<test::CollectorRun> run_;
};

// The start logs in (with the captcha's code), then each pass reads; the login is said as such.
TEST_F(Chinesean, ItsStartSaysItLogsIn) {
    platform_.set_programs(three_programs());
    // Two passes but a single "logging in": the login belongs to the start, and the second pass
    // goes straight to reading.
    ASSERT_EQ(run_->run({.max_passes = 2, .wait = false}), CollectorEnd::Stopped);
    EXPECT_EQ(states_.take("chinesean"), (std::vector<std::string>{"starting", "logging in", "reading", "publishing",
                                                                   "reading", "publishing", "ended"}));
}

TEST_F(Chinesean, FirstPassLogsInWithTheCaptchaJoinsEachProgramAndPublishesIt) {
    platform_.set_programs(three_programs());
    // Runs the whole collector by its name rather than stepping run_. It is handed events_ alone,
    // and the later checks on both observer_ and states_ rely on events_ reaching the two of them.
    ASSERT_EQ(run_collector("chinesean", events_, inputs_, *store_, settings_, {.max_passes = 1, .wait = false}),
              CollectorEnd::Stopped);

    // The observer fetched the picture through the collector; the code went into the login.
    EXPECT_EQ(observer_.pictures(), std::vector<std::string>{sandbox::chinesean_captcha_image(kCode)});
    // The captcha has to come first because its answer opens the session that the login then names
    // in its cookie. After the list there is one join for each of the three programs.
    EXPECT_EQ(endpoints(), (std::vector<E>{E::captcha, E::login, E::programs, E::join, E::join, E::join}));
    EXPECT_TRUE(platform_.requests_of(E::join_target).empty());  // the join's redirect is not followed

    const auto captcha = platform_.requests_of(E::captcha).at(0);
    EXPECT_EQ(captcha.wire.target, "/affiliate/code?w=52&h=20");
    EXPECT_EQ(captcha.cookie_header, "");

    const auto login = platform_.requests_of(E::login).at(0);
    const std::string session_id = login.cookie("JSESSIONID");
    ASSERT_FALSE(session_id.empty());
    EXPECT_EQ(login.cookie_header, "JSESSIONID=" + session_id);
    EXPECT_EQ(login.wire.method, "POST");
    EXPECT_EQ(login.wire.target, "/affiliate/signIn_submit.do");
    // 4321 is kCode as the observer answered it; x and y are constants of the form, the same for
    // every account in these tests.
    EXPECT_EQ(login.wire.body, "username=publisher1&password=pass-1&verificationCode=4321&x=56&y=18");
    EXPECT_EQ(login.wire.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(login.logged_in) << login.refusal;

    const auto list = platform_.requests_of(E::programs).at(0);
    EXPECT_EQ(list.wire.target,
              "/api/programInfo.do?publisher=publisher1&password=pass-1&websiteId=5001"
              "&output=json&programType=cpa&regionId=168");
    // The list request names the account and password in its query, and it goes out without the
    // jar although the login has already filled it.
    EXPECT_EQ(list.cookie_header, "");

    // Each join carries the jar as the previous answer left it: the login's cookie merged in first.
    const std::string login_cookie = "affiliate_user=" + platform_.login_cookie();
    const auto joins = platform_.requests_of(E::join);
    ASSERT_EQ(joins.size(), 3u);
    // A cookie that is new to the jar goes to the front, and one already there is replaced, not
    // added twice. So the login's cookie precedes JSESSIONID, the first join's answer puts
    // lastJoin=123 before both, and the second turns that into lastJoin=A-7. The header is
    // compared as text, so the order counts.
    const std::vector<std::pair<std::string, std::string>> expected_joins{
        {"/affiliate/joinprogram.do?wId=5001&pId=123", login_cookie + "; JSESSIONID=" + session_id},
        {"/affiliate/joinprogram.do?wId=5001&pId=A-7", "lastJoin=123; " + login_cookie + "; JSESSIONID=" + session_id},
        {"/affiliate/joinprogram.do?wId=5001&pId=9", "lastJoin=A-7; " + login_cookie + "; JSESSIONID=" + session_id}};
    for (std::size_t i = 0; i < joins.size(); ++i) {
        EXPECT_EQ(joins[i].wire.target, expected_joins[i].first);
        EXPECT_EQ(joins[i].cookie_header, expected_joins[i].second);
        EXPECT_TRUE(joins[i].logged_in) << joins[i].refusal;
    }
    // The third join's answer is merged as well, which leaves lastJoin=9 in the session after the
    // pass.
    EXPECT_EQ(session().cookies(), "lastJoin=9; " + login_cookie + "; JSESSIONID=" + session_id);

    // USD 2.5 is 15 yuan and HKD 10 is 8 (no price range covers them); "usd" is not converted.
    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 3u);
    // The name 中国CPA调查 loses 中国 and CPA, then gets the prefix in front and the id behind. The
    // money is 2.5 × 6 = 15 here and 10 × 0.8 = 8 for the next program.
    EXPECT_EQ(sent[0].raw, expected_body("123", "[Z] 调查 123", "15", "15", "https://img.example/l.png?a=1&b=2"));
    EXPECT_EQ(sent[1].raw, expected_body("A-7", "[Z] 汽车 A-7", "8", "8", "https://img.example/p.png"));
    // The one program whose two prices differ: an unconverted 1.5 is published as Money 1 and
    // VipMoney 1.5.
    EXPECT_EQ(sent[2].raw, expected_body("9", "[Z] Shoes 9", "1", "1.5", "https://img.example/p.png"));
    for (const auto& r : sent) {
        EXPECT_EQ(r.kind, K::Publish);
        EXPECT_TRUE(r.sign_ok);
        // Guards the escaping of the logo: with a raw "&" in the first program's address, the body
        // would split once more and its last key would be "b".
        EXPECT_EQ(r.keys().back(), "icon");
    }
    EXPECT_EQ(sent[0].field("icon"), "https://img.example/l.png?a=1&b=2");

    const auto reports = observer_.reports(kPlatform);
    EXPECT_EQ(test::describe(reports),
              (std::vector<std::string>{"123 | [Z] 调查 123 | 15 -> 15 / 15 | published | 已发",
                                        "A-7 | [Z] 汽车 A-7 | 8 -> 8 / 8 | published | 已发",
                                        "9 | [Z] Shoes 9 | 1.5 -> 1 / 1.5 | published | 已发"}));
    ASSERT_EQ(reports.size(), 3u);
    // The details have a fixed order that the checks by index rely on: 0 is the title, 1 the price
    // in yuan after conversion, 2 the platform's own amount with its currency as received.
    EXPECT_EQ(test::details(reports[0]), (std::vector<std::string>{"名称=[Z] 调查 123", "原价=15", "币种=2.5USD",
                                                                   "描述=描述123", "发布价格=15", "发布价格vip=15"}));
    EXPECT_EQ(test::details(reports[1]).at(1), "原价=8");
    EXPECT_EQ(test::details(reports[1]).at(2), "币种=10HKD");
    EXPECT_EQ(test::details(reports[2]).at(1), "原价=1.5");
    EXPECT_EQ(test::details(reports[2]).at(2), "币种=1.5usd");
    EXPECT_EQ(state_of("A-7"), 1);
    EXPECT_EQ(states_.take(kPlatform),
              (std::vector<std::string>{"starting", "logging in", "reading", "publishing", "ended"}));

    // The account, the password (protected) and the website id were saved.
    EXPECT_EQ(read_setting("中岸", "账号"), "publisher1");
    EXPECT_EQ(read_setting("中岸", "密码"), "pass-1");
    EXPECT_EQ(read_setting("中岸", "网站ID"), "5001");
    // read_setting returns the password decrypted, so the raw bytes of the file are searched to
    // show that it is not stored in the clear.
    const std::string file = test::read_file_bytes(data_file(kSettingsFileName));
    EXPECT_EQ(file.find("pass-1"), std::string::npos);
    // The password is part of the login body and of the list's address, so logging either of them
    // as sent would put it in the log.
    for (const std::string& line : take_log()) {
        EXPECT_EQ(line.find("pass-1"), std::string::npos) << line;
    }
}

TEST_F(Chinesean, LaterPassesJoinEveryListedProgramAgainAndSendNothingForLiveOnes) {
    publish_three();
    // A live, unchanged program is joined and reported again in each pass, but no publish is sent
    // for it. The three reports therefore do not mean three requests to the site.
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_EQ(endpoints(), (std::vector<E>{E::programs, E::join, E::join, E::join}));
    EXPECT_TRUE(site_.requests().empty());
    EXPECT_EQ(observer_.take_reports(kPlatform).size(), 3u);
    EXPECT_EQ(observer_.outcomes(kPlatform).back(), PassOutcome::Listed);
}

TEST_F(Chinesean, ACaptchaFetchedMeanwhileReplacesTheJarOfLaterJoins) {
    publish_three();
    // What the window does when the code box gets the focus.
    const PlatformDescriptor* d = find_platform("chinesean");
    ASSERT_NE(d->fetch_picture, nullptr);
    // A code other than kCode gives another picture, so the comparison that follows can't be met
    // by the picture fetched at the start.
    platform_.set_captcha_code("8765");
    EXPECT_EQ(d->fetch_picture(session()), sandbox::chinesean_captcha_image("8765"));
    const auto captcha = platform_.requests_of(E::captcha);
    ASSERT_EQ(captcha.size(), 1u);
    EXPECT_EQ(captcha[0].cookie_header, "");  // neither the old jar nor any stored cookie
    const std::string jar = session().cookies();
    // Starting with JSESSIONID and holding no ";" means the jar has exactly one cookie:
    // affiliate_user and lastJoin are gone, replaced rather than merged as they are after a join.
    ASSERT_EQ(jar.rfind("JSESSIONID=", 0), 0u) << jar;
    EXPECT_EQ(jar.find(';'), std::string::npos) << jar;

    // No second login: the list goes on, the joins carry the new, not logged-in session.
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    const auto joins = platform_.requests_of(E::join);
    ASSERT_EQ(joins.size(), 3u);
    // Just the first join is compared with the jar as it was fetched, because each join's answer
    // may change the jar for the one after it.
    EXPECT_EQ(joins[0].cookie_header, jar);
    EXPECT_FALSE(joins[0].logged_in);
    EXPECT_TRUE(platform_.requests_of(E::login).empty());
    EXPECT_TRUE(site_.requests().empty());
}

// The cases fill these fields by position, so their order matters. A code of nullopt means that
// the page gave no answer, while "" is an answer with nothing in it; both end the login before a
// request is made.
struct LoginCase {
    std::string name;
    std::optional<std::string> code;  // what the page answers
    std::string password = "pass-1";
    bool silent = false;
    bool login_sent = true;
};
// GoogleTest finds this by argument lookup and prints the case's name in failure messages instead
// of the bytes of the struct.
void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

class LoginFailure : public Chinesean, public ::testing::WithParamInterface<LoginCase> {};

// Every cause gives the same message, be it a wrong code, a wrong password, silence from the
// platform or no code at all. The account and password stay unsaved, whereas the first-pass test
// finds them saved after a login that worked.
TEST_P(LoginFailure, EndsTheCollectorWithTheControlsBackAndNothingSaved) {
    const LoginCase& c = GetParam();
    platform_.set_programs(three_programs());
    observer_.set_code_answer(c.code);
    inputs_.set(SettingKey::chinesean_password, c.password);
    platform_.answers().set_silent(E::login, c.silent);
    EXPECT_EQ(run_->run({.max_passes = 1, .wait = false}), CollectorEnd::Failed);

    // One comparison for both kinds of case: with login_sent false the list of logins must be
    // empty, with login_sent true it must not be.
    EXPECT_EQ(platform_.requests_of(E::login).empty(), !c.login_sent);
    EXPECT_TRUE(platform_.requests_of(E::programs).empty());
    EXPECT_TRUE(site_.requests().empty());
    EXPECT_EQ(states_.take(kPlatform),
              (std::vector<std::string>{"starting", "logging in", std::string("ended: ") + kLoginFailed}));
    EXPECT_EQ(read_setting("中岸", "账号"), "");
    EXPECT_EQ(read_setting("中岸", "密码"), "");
}

// Each case breaks one thing and leaves the rest right: 1111 goes with the correct password,
// "nope" with the correct code. The names become parts of test names, so they must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Logins, LoginFailure,
                         ::testing::Values(LoginCase{"WrongCode", "1111"}, LoginCase{"WrongPassword", kCode, "nope"},
                                           LoginCase{"NoAnswer", kCode, "pass-1", true},
                                           LoginCase{"NoCodeGiven", std::nullopt, "pass-1", false, false},
                                           LoginCase{"EmptyCode", "", "pass-1", false, false}),
                         [](const auto& info) { return info.param.name; });

// An answer that is a known error text ends the collector with the message for it. The match is on
// the whole body: NotAList shows that "[invalid login]" with a line end or a prefix merely skips
// the pass.
struct ErrorCase {
    std::string answer;
    std::string message;  // UTF-8
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.answer; }

class ErrorAnswer : public Chinesean, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorAnswer, EndsTheCollectorWithItsMessageAndPausesNothing) {
    publish_three();
    // Changed after publish_three saved 5001, so that the last check can tell whether the failed
    // pass stored the new value; it must not.
    inputs_.set(SettingKey::chinesean_website_id, "5002");
    platform_.answers().set_body(E::programs, GetParam().answer);
    EXPECT_EQ(run_->pass(), PassOutcome::Failed);
    // The collector ended mid-pass, as it read.
    EXPECT_EQ(states_.take(kPlatform), (std::vector<std::string>{"reading", "ended: " + GetParam().message}));
    EXPECT_TRUE(site_.requests().empty());
    EXPECT_TRUE(platform_.requests_of(E::join).empty());
    // A failed read says nothing about which programs are gone, so the published one stays live.
    EXPECT_EQ(state_of("123"), 1);
    EXPECT_EQ(read_setting("中岸", "网站ID"), "5001");
}

INSTANTIATE_TEST_SUITE_P(Answers, ErrorAnswer,
                         ::testing::Values(ErrorCase{sandbox::kChineseanMissingWebsiteId, "网站ID错误！"},
                                           ErrorCase{sandbox::kChineseanInvalidLogin, "登陆失败，账号或密码错误！"},
                                           ErrorCase{sandbox::kChineseanApiNotAvailable,
                                                     "您的网站未开通API使用权限，请联系中岸客服申请！"}));

TEST_F(Chinesean, TheAccountsOwnErrorAnswersComeFromThePlatform) {
    platform_.set_programs(three_programs());
    ASSERT_EQ(run_->start().kind, StepResult::Kind::Done);
    platform_.set_api_available(false);
    EXPECT_EQ(run_->pass(), PassOutcome::Failed);
    EXPECT_EQ(states_.take(kPlatform).back(), "ended: 您的网站未开通API使用权限，请联系中岸客服申请！");
}

// An answer that is neither a list nor an exact error text. The scripted answer may be a body, a
// status or a dropped connection.
struct NotAListCase {
    std::string name;
    sandbox::ScriptedAnswer answer;
};

class NotAList : public Chinesean, public ::testing::WithParamInterface<NotAListCase> {};

TEST_P(NotAList, PublishesAndPausesNothing) {
    publish_three();
    platform_.answers().set(E::programs, GetParam().answer);
    // Two passes, because a skipped pass must not end the collector: the run still stops normally,
    // and two summaries are printed.
    EXPECT_EQ(run_->run({.max_passes = 2, .wait = false}), CollectorEnd::Stopped);
    EXPECT_TRUE(site_.requests().empty());
    EXPECT_TRUE(platform_.requests_of(E::join).empty());
    EXPECT_EQ(state_of("123"), 1);
    EXPECT_TRUE(observer_.take_reports(kPlatform).empty());
    EXPECT_EQ(states_.take(kPlatform).back(), "ended");  // no message
    EXPECT_EQ(observer_.outcomes(kPlatform).back(), PassOutcome::Skipped);
    const auto summaries = take_summaries();
    ASSERT_EQ(summaries.size(), 2u);
    // rfind with position 0 tests for a prefix, which leaves the reason after the colon open,
    // since it can differ between the cases.
    EXPECT_EQ(summaries.back().rfind("【本轮】中岸 跳过：", 0), 0u) << summaries.back();
}

// A list counts only when the root is an object whose "data" is an array. A missing "data" with a
// total of 0, an object, the text "[]" and an array around the object all look like an empty list,
// and reading them as one would pause every published program.
INSTANTIATE_TEST_SUITE_P(Answers, NotAList,
                         ::testing::Values(NotAListCase{"Page", {.body = "<html><body>502 Bad Gateway</body></html>"}},
                                           NotAListCase{"Empty", {.body = ""}},
                                           NotAListCase{"Cut", {.body = "{\"data\":[1,"}},
                                           NotAListCase{"ErrorTextAndLineEnd", {.body = "[invalid login]\r\n"}},
                                           NotAListCase{"ErrorTextInside", {.body = "error: [invalid login]"}},
                                           NotAListCase{"NoData", {.body = R"({"total":0})"}},
                                           NotAListCase{"DataObject", {.body = R"({"data":{}})"}},
                                           NotAListCase{"DataText", {.body = R"({"data":"[]"})"}},
                                           NotAListCase{"ArrayRoot", {.body = R"([{"data":[]}])"}},
                                           NotAListCase{"ServerError", {.status = 500}},
                                           NotAListCase{"NoAnswer", {.drop = true}}),
                         [](const auto& info) { return info.param.name; });

// The counterpart of NotAList: a well-formed answer with an empty array is believed, so all three
// programs are taken as gone.
TEST_F(Chinesean, AnEmptyListPausesEveryPublishedProgram) {
    publish_three();
    platform_.answers().set_body(E::programs, R"({"data": []})");
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_TRUE(observer_.take_reports(kPlatform).empty());
    std::vector<std::string> paused = only_ids(K::Pause);
    // Sorted so that the order of the pauses does not matter. The comparison is by bytes, digits
    // before letters, which puts 9 ahead of A-7.
    std::sort(paused.begin(), paused.end());
    EXPECT_EQ(paused, (std::vector<std::string>{"chinesean_123", "chinesean_9", "chinesean_A-7"}));
    EXPECT_EQ(observer_.outcomes(kPlatform).back(), PassOutcome::Listed);
}

// The first four fields are what the platform sends, the last three what the operator's page must
// show: the cleaned title, the price in yuan and the original amount with its currency.
struct MappingCase {
    std::string name, pid, commission, currency;
    std::string title, in_yuan, with_currency;  // UTF-8
};
void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.name << " " << c.commission << c.currency; }

class Mapping : public Chinesean, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(Mapping, CleansTheNameAndConvertsTheCommission) {
    const MappingCase& c = GetParam();
    platform_.set_programs({program(c.pid, c.name, c.commission, c.currency)});
    ASSERT_EQ(run_->start().kind, StepResult::Kind::Done);
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    const auto reports = observer_.reports(kPlatform);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(test::details(reports[0]).at(0), "名称=" + c.title);
    EXPECT_EQ(test::details(reports[0]).at(1), "原价=" + c.in_yuan);
    EXPECT_EQ(test::details(reports[0]).at(2), "币种=" + c.with_currency);
    ASSERT_EQ(site_.requests().size(), 1u);
    EXPECT_EQ(site_.requests()[0].field("Title"), c.title);
    // The expected price comes from the program's own pricing function, fed with the yuan amount,
    // so this checks the conversion and not the price rules. The literal prices are checked in the
    // first-pass test.
    EXPECT_EQ(site_.requests()[0].field("Money"),
              compute_publish_price(static_cast<float>(text_to_number(c.in_yuan)), 1,
                                    read_survey_settings("中岸", settings_.price_mode())));
}

// Words are removed whatever their case, and leading blanks go, but a trailing one stays: "  ipsos
// TOLUNA 汽车 " becomes 汽车 with a blank, then the separator, hence two blanks before A-7. A name
// made up only of such words leaves just prefix and id. Currency codes are matched exactly, so 1
// Usd stays 1 and 0.5 hkd stays 0.5.
INSTANTIATE_TEST_SUITE_P(
    Programs, Mapping,
    ::testing::Values(MappingCase{"中国CPA调查", "123", "2.5", "USD", "[Z] 调查 123", "15", "2.5USD"},
                      MappingCase{"  ipsos TOLUNA 汽车 ", "A-7", "10", "HKD", "[Z] 汽车  A-7", "8", "10HKD"},
                      MappingCase{"KuRunDataGMO集思网问卷cps", "10", "3", "CNY", "[Z] 问卷 10", "3", "3CNY"},
                      MappingCase{"iPanel ZSW TTDC 爱调研 Paneland", "11", "1", "Usd", "[Z] 11", "1", "1Usd"},
                      MappingCase{"Ipsos", "12", "0.5", "hkd", "[Z] 12", "0.5", "0.5hkd"}));

struct AccountCase {
    std::string name;
    sandbox::ChineseanAccount account;
};
void PrintTo(const AccountCase& c, std::ostream* os) { *os << c.name; }

class Credentials : public Chinesean, public ::testing::WithParamInterface<AccountCase> {};

TEST_P(Credentials, ArriveIntactEveryReservedByteEscaped) {
    const sandbox::ChineseanAccount& a = GetParam().account;
    platform_.set_account(a);
    fill_boxes(a);
    // Unescaped, this id would end at "7" and add a parameter x=1 to the join's address.
    platform_.set_programs({program("7&x=1", "问卷", "2", "CNY")});
    ASSERT_EQ(run_->start().kind, StepResult::Kind::Done);
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);

    const auto login = platform_.requests_of(E::login).at(0);
    EXPECT_TRUE(login.logged_in) << login.refusal;
    EXPECT_EQ(login.wire.body,
              "username=" + plain(a.account) + "&password=" + plain(a.password) + "&verificationCode=4321&x=56&y=18");
    EXPECT_EQ(platform_.requests_of(E::programs).at(0).wire.target,
              "/api/programInfo.do?publisher=" + plain(a.account) + "&password=" + plain(a.password) +
                  "&websiteId=" + plain(a.website_id) + "&output=json&programType=cpa&regionId=168");
    const auto join = platform_.requests_of(E::join).at(0);
    EXPECT_EQ(join.wire.target, "/affiliate/joinprogram.do?wId=" + plain(a.website_id) + "&pId=7%26x%3D1");
    EXPECT_TRUE(join.logged_in) << join.refusal;
    EXPECT_TRUE(join.refusal.empty()) << join.refusal;

    ASSERT_EQ(site_.requests().size(), 1u);
    // The site gets the id back with its "&" and "=", and the signature still matches, since it is
    // made over the unescaped id.
    EXPECT_EQ(site_.requests()[0].only_id, "chinesean_7&x=1");
    EXPECT_TRUE(site_.requests()[0].sign_ok);
    EXPECT_EQ(read_setting("中岸", "密码"), a.password);
    for (const std::string& line : take_log()) {
        EXPECT_EQ(line.find(a.password), std::string::npos) << line;
    }
}

// The second password holds characters that change meaning in a form: "&" would end the value, "+"
// would read as a blank and "%" would start an escape.
INSTANTIATE_TEST_SUITE_P(Accounts, Credentials,
                         ::testing::Values(AccountCase{"Plain", {"publisher1", "pass-1", "5001"}},
                                           AccountCase{"Reserved", {"发布者 1", "p&w+d%= x~", "50&01"}}),
                         [](const auto& info) { return info.param.name; });

// The headless runner as a subprocess, its standard input kept open for the code.
constexpr auto kRunBound = std::chrono::seconds(60);

// The collector runs in a process of its own here, so it sees nothing of this process's objects.
// What it needs reaches it through the settings in the data directory, its arguments, its
// environment and its standard input.
class ChineseanHeadless : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(test::quenmarkv_path()))
            << "build quenmarkv first: " << test::quenmarkv_path();
        ::setenv("XDG_CONFIG_HOME", (root_.path() / "config").c_str(), 1);
        // Must come before the settings are written: it points this process at the directory that
        // start() passes to the program as --data-dir.
        ASSERT_TRUE(set_data_dir(data_dir()));
        write_setting("通信", "域名", site_.domain());
        write_setting("通信", "密匙", site_.key());
        write_setting("发布价格配置", "类型", "1");
        write_setting("中岸", "账号", "publisher1");
        write_setting("中岸", "密码", "pass-1");
        write_setting("中岸", "网站ID", "5001");
        platform_.use();
        platform_.set_captcha_code(kCode);
        platform_.set_programs({program("123", "中国CPA调查", "2.5", "USD")});
    }

    std::filesystem::path data_dir() const { return root_.path() / "data"; }
    std::unique_ptr<test::ProgramRun> start(const std::string& platforms, bool once = true) {
        std::vector<std::string> args{"--headless", "--platforms", platforms, "--data-dir", data_dir().string()};
        if (once) {
            args.emplace_back("--once");
        }
        return std::make_unique<test::ProgramRun>(
            root_.path(), args,
            std::vector<std::pair<std::string, std::string>>{{"SSL_CERT_FILE", platform_.server().ca_file().string()}},
            "", /*keep_stdin_open=*/true);
    }
    // The captcha's file, named on the line that asks for the code.
    std::filesystem::path captcha_file() const { return data_dir() / "chinesean-captcha.png"; }
    // True once a whole line of its standard error names the captcha's file; false when the program
    // ended first or took far too long.
    bool wait_for_prompt(test::ProgramRun& program) const {
        return program.wait_for_err(
            [&](const std::string& err) {
                // Standard error arrives in pieces, so the path alone is not enough: the line end
                // after it shows that the whole prompt has been written.
                const std::size_t at = err.find(captcha_file().string());
                return at != std::string::npos && err.find('\n', at) != std::string::npos;
            },
            kRunBound);
    }
    // Writes text to its standard input, closes it and waits for the program to end: its exit code,
    // -1 when it was ended by a signal or did not end.
    static int finish(test::ProgramRun& program, const std::string& text = "") {
        // With the default empty text the program sees just the end of its input, which is how a
        // test gives no code. The result of the wait is not needed, as the exit code already tells
        // a timeout by -1.
        program.write_stdin_and_close(text);
        program.wait(kRunBound);
        return program.exit_code();
    }

    test::TempDir root_;
    sandbox::WebsiteStandin site_{"key"};
    sandbox::ChineseanStandin platform_;
};

TEST_F(ChineseanHeadless, OncePassTakesTheCaptchaCodeFromStandardInput) {
    auto program = start("chinesean");
    ASSERT_TRUE(wait_for_prompt(*program)) << program->err();
    // Read while the program still waits for the code, which is when a person would open the
    // picture.
    EXPECT_EQ(test::read_file_bytes(captcha_file()), sandbox::chinesean_captcha_image(kCode));
    EXPECT_NE(program->err().find("code"), std::string::npos) << program->err();
    EXPECT_EQ(finish(*program, std::string(kCode) + "\n"), 0) << program->err();

    EXPECT_TRUE(platform_.requests_of(E::login).at(0).logged_in);
    ASSERT_EQ(site_.requests().size(), 1u);
    EXPECT_EQ(site_.requests()[0].only_id, "chinesean_123");
    EXPECT_NE(program->out().find("【发布】"), std::string::npos) << program->out();
    EXPECT_EQ(program->out().find("pass-1"), std::string::npos);
    EXPECT_EQ(program->err().find("pass-1"), std::string::npos);
}

TEST_F(ChineseanHeadless, NoCodeEndsTheCollectorAsAFailedLogin) {
    auto program = start("chinesean");
    ASSERT_TRUE(wait_for_prompt(*program)) << program->err();
    // No text is written, so the input ends at once. The exit code is 1, unlike the 0 of a stop by
    // signal during the same wait.
    EXPECT_EQ(finish(*program), 1);
    EXPECT_NE(program->err().find("quenmarkv: standard input ended without a captcha code: the code is refused\n"),
              std::string::npos)
        << program->err();
    EXPECT_NE(program->err().find(kLoginFailed), std::string::npos) << program->err();
    EXPECT_TRUE(platform_.requests_of(E::login).empty());
    EXPECT_TRUE(site_.requests().empty());
}

TEST_F(ChineseanHeadless, TctaskRunsWhileTheCaptchaWaitsForItsCode) {
    sandbox::TctaskStandin tctask{"coop9"};
    sandbox::TctaskSurvey survey;
    survey.id = "501";
    survey.name = "家庭消费";
    tctask.set_surveys({survey});
    write_setting("tctask", "coopid", "coop9");
    tctask.use();

    auto program = start("tctask,chinesean");
    ASSERT_TRUE(wait_for_prompt(*program)) << program->err();
    // The code is not given yet, and tctask's pass is already published.
    ASSERT_TRUE(site_.server().wait_for_requests(1, std::chrono::seconds(60)));
    // The "&" on both sides pins the whole field, so a longer id that begins with 501 would not
    // match.
    EXPECT_NE(site_.server().requests().at(0).body.find("&OnlyId=tctask_501&"), std::string::npos);
    EXPECT_TRUE(platform_.requests_of(E::login).empty());

    EXPECT_EQ(finish(*program, std::string(kCode) + "\n"), 0) << program->err();
    std::vector<std::string> published;
    for (const SiteRequest& r : site_.requests()) {
        published.push_back(r.only_id);
    }
    // The order is certain: chinesean can't publish before its login, and the code was held back
    // until tctask's publish had arrived.
    EXPECT_EQ(published, (std::vector<std::string>{"tctask_501", "chinesean_123"}));
}

// The prompt is the last line a person sees before the wait: said again once other output came
// after it. A stop signal ends the wait at once, though standard input stays open and unwritten.
class CaptchaWaitStopped : public ChineseanHeadless, public ::testing::WithParamInterface<int> {};

TEST_P(CaptchaWaitStopped, ThePromptIsSaidAgainAfterOtherOutputAndTheStopEndsItsWait) {
    sandbox::TctaskStandin tctask{"coop9"};
    sandbox::TctaskSurvey survey;
    survey.id = "501";
    survey.name = "家庭消费";
    tctask.set_surveys({survey});
    write_setting("tctask", "coopid", "coop9");
    tctask.use();
    // The full line, path and line end included. The two helpers below count its occurrences and
    // test whether it is the last thing on standard error.
    const std::string prompt =
        "quenmarkv: the captcha is in " + captcha_file().string() + "; type its code and press Enter:\n";
    const auto prompts = [&prompt](const std::string& err) {
        std::size_t n = 0;
        for (std::size_t at = err.find(prompt); at != std::string::npos; at = err.find(prompt, at + 1)) {
            ++n;
        }
        return n;
    };
    const auto ends_with_prompt = [&](const std::string& err) { return err.ends_with(prompt); };

    // Without --once the runner goes on after tctask's first pass, so there is a later pass whose
    // output can come after the prompt.
    auto program = start("tctask,chinesean", /*once=*/false);
    // Until stdout holds text, or the program has ended (false) or taken far too long.
    const auto wait_for_out = [&program](const std::string& text) {
        const auto give_up = std::chrono::steady_clock::now() + kRunBound;
        while (program->out().find(text) == std::string::npos) {
            // The short wait is also the polling interval. Once the program has ended or time is
            // up, the output is searched a last time, because the text may have arrived since the
            // loop's own check.
            if (program->wait(std::chrono::milliseconds(50)) || std::chrono::steady_clock::now() > give_up) {
                return program->out().find(text) != std::string::npos;
            }
        }
        return true;
    };
    ASSERT_TRUE(wait_for_prompt(*program)) << program->err();
    ASSERT_TRUE(wait_for_out("【本轮】tctask 列出1 新发1")) << program->out();
    // tctask's first pass may have printed after the prompt: once it settles, the prompt is last,
    // and is not said again while nothing more is printed.
    ASSERT_TRUE(program->wait_for_err(ends_with_prompt, kRunBound)) << program->err();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // Counted after the pause, when the first pass's output has settled, so that any further
    // prompt is due to the pass started by the signal.
    const std::size_t before = prompts(program->err());
    ASSERT_TRUE(ends_with_prompt(program->err())) << program->err();

    program->signal(SIGUSR1);  // tctask's next pass, printed while the prompt waits
    // The survey is unchanged and already live, so the second pass skips it. That gives a summary
    // which the first pass, with its 新发1, could not have printed.
    ASSERT_TRUE(wait_for_out("【本轮】tctask 列出1 新发0 更新0 跳过1")) << program->out();
    ASSERT_TRUE(program->wait_for_err(
        [&](const std::string& err) { return prompts(err) > before && ends_with_prompt(err); }, kRunBound))
        << program->err();

    // Standard input is still open and nothing was written to it, so neither a code nor an end of
    // input can be what ends the wait.
    program->signal(GetParam());
    ASSERT_TRUE(program->wait(kRunBound));
    // The signal is handled and does not kill the process: the exit code is 0, and the
    // login-failed message is absent, because a stopped wait is not a refused code.
    EXPECT_FALSE(program->killed_by_signal());
    EXPECT_EQ(program->exit_code(), 0) << program->err();
    EXPECT_EQ(program->err().find("did not stop in time"), std::string::npos) << program->err();
    EXPECT_EQ(program->err().find(kLoginFailed), std::string::npos) << program->err();
    EXPECT_TRUE(platform_.requests_of(E::login).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, CaptchaWaitStopped, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Sigterm" : "Sigint"; });

}  // namespace
}  // namespace qm
