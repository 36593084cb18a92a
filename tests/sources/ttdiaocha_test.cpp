// The ttdiaocha collector end to end: its login and the cookies its offers request carries, the
// offers cut out of the JSONP answer, its mapping and its failures, against the ttdiaocha stand-in
// (API and partner host), the website stand-in, a real store and a recording observer; and one headless
// pass as a subprocess.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>

#include "base/data_dir.h"
#include "base/runtime_settings.h"
#include "base/settings_by_name.h"
#include "net/answer_text.h"
#include "net/digest.h"
#include "net/encoding.h"
#include "publish/task_store.h"
#include "sandbox/ttdiaocha_standin.h"
#include "sources/collectors.h"
#include "sources/platform_session.h"
#include "standins/collector_fixture.h"
#include "standins/headless_program.h"
#include "standins/program_run.h"
#include "standins/test_paths.h"

namespace qm {
namespace {
using sandbox::SiteRequest;
using sandbox::TtdiaochaOffer;
using test::plain;
using test::triples;
using E = sandbox::TtdiaochaStandin::Endpoint;
using K = SiteRequest::Kind;

constexpr const char* kPlatform = "ttdiaocha";
constexpr const char* kLoginFailed = "天天调查的账号或密码错误！";
// Both stamps of a request at the fixed clock (2024-05-01 09:05:00.000 local, UTC+8 as the stamp reads it).
constexpr const char* kStamp = "1714525500000";

TtdiaochaOffer offer(std::string oid, std::string name, std::string price, std::string diaocha_id = "D1") {
    TtdiaochaOffer o;
    o.oid = std::move(oid);
    o.name = std::move(name);
    o.price = std::move(price);
    o.diaocha_id = std::move(diaocha_id);
    return o;
}

// Every object closed by "null}", the last one too.
std::vector<TtdiaochaOffer> three_offers() {
    // The first name holds a tab and a line break to be removed, and its price lies outside the
    // price ranges. The other two, 1.5 and 1 yuan, fall into one range.
    return {offer("o1", "家庭\t消费\r\n调查", "350", "D-101"), offer("o2", "Cars", "150"),
            offer("o3", "Shoes 鞋", "100")};
}

class Ttdiaocha : public test::CollectorFixture {
protected:
    void SetUp() override {
        CollectorFixture::SetUp();
        platform_.use();
        write_setting("天天调查", "分类", "6");
        write_setting("天天调查", "名称设定1", "[T]");
        write_setting("天天调查", "名称设定2", "2");
        fill_boxes(sandbox::TtdiaochaAccount{});
        run_ = collector("ttdiaocha");
    }

    void fill_boxes(const sandbox::TtdiaochaAccount& a) {
        inputs_.set(SettingKey::ttdiaocha_account, a.account);
        inputs_.set(SettingKey::ttdiaocha_password, a.password);
    }
    static PlatformSession& session() { return platform_session("ttdiaocha"); }
    std::optional<int> state_of(std::string_view pid) { return CollectorFixture::state_of("ttdc", pid); }

    void publish_three() {
        platform_.set_offers(three_offers());
        ASSERT_EQ(run_->start().kind, StepResult::Kind::Done);
        ASSERT_EQ(run_->pass(), PassOutcome::Listed);
        site_.clear();
        platform_.clear_requests();
        observer_.take_reports(kPlatform);
        states_.take(kPlatform);
        take_summaries();
    }

    std::string expected_body(const std::string& oid, const std::string& title, const std::string& money,
                              const std::string& vip) const {
        // The uid is the token the login handed out, so the link depends on a successful login.
        // The oid goes in unescaped, which limits this builder to plain ids.
        const std::string link =
            platform_.partner_base_url() + "/start.php?oid=" + oid + "&uid=" + platform_.token() + "&extra={userid}";
        // The order of the keys is part of the check, since whole bodies are compared. The sign
        // covers the site key and the full OnlyId, "keyttdc_o1" for the first offer.
        return "Title=" + triples(title) + "&Money=" + money + "&VipMoney=" + vip + "&adTask_Url=" + triples(link) +
               "&OnlyId=ttdc_" + oid + "&sign=" + md5_hex("key" + ("ttdc_" + oid)) + "&tag=" + triples("天天调查") +
               "&adtasktype=6";
    }

    // Declared before run_ and so destroyed after it: the collector is gone before its server is.
    sandbox::TtdiaochaStandin platform_;
    std::unique_ptr<test::CollectorRun> run_;
};

TEST_F(Ttdiaocha, FirstPassLogsInAndPublishesEveryOfferTheLastOneToo) {
    platform_.set_offers(three_offers());
    ASSERT_EQ(run_collector("ttdiaocha", events_, inputs_, *store_, settings_, {.max_passes = 1, .wait = false}),
              CollectorEnd::Stopped);

    const auto requests = platform_.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& login = requests[0];
    EXPECT_EQ(login.endpoint, E::login);
    EXPECT_EQ(login.wire.target, std::string("/api/Public/ttdiaocha/?service=Hackuser.checkLogin"
                                             "&callback=jQuery21401672553544416021_") +
                                     kStamp + "&username=tt_user&password=pass-1&_=" + kStamp);
    EXPECT_EQ(login.cookie_header, "");
    EXPECT_TRUE(login.logged_in) << login.refusal;

    // The offers carry the login's cookies, in the order its answer set them.
    const auto& offers = requests[1];
    EXPECT_EQ(offers.endpoint, E::offers);
    EXPECT_EQ(offers.wire.target, std::string("/api/Public/ttdiaocha/?service=HackOffers.getOids&status=published"
                                              "&callback=jQuery21401683270569977361_") +
                                      kStamp + "&_=" + kStamp);
    const std::string login_cookies = "PHPSESSID=" + offers.cookie("PHPSESSID") + "; ttdc_token=" + platform_.token();
    EXPECT_EQ(offers.cookie_header, login_cookies);
    EXPECT_TRUE(offers.logged_in) << offers.refusal;
    EXPECT_EQ(session().cookies(), "ttdc_pass=1; " + login_cookies);
    EXPECT_EQ(session().token(), platform_.token());

    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 3u);
    // 350 hundredths are 3.5 yuan (no price range covers it); the name decoded, its tab and line break gone.
    EXPECT_EQ(sent[0].raw, expected_body("o1", "[T] 家庭消费调查 o1", "3.5", "3.5"));
    EXPECT_EQ(sent[1].raw, expected_body("o2", "[T] Cars o2", "1", "1.5"));
    EXPECT_EQ(sent[2].raw, expected_body("o3", "[T] Shoes 鞋 o3", "1", "1.5"));
    for (const auto& r : sent) {
        EXPECT_EQ(r.kind, K::Publish);
        EXPECT_TRUE(r.sign_ok);
    }

    const auto reports = observer_.reports(kPlatform);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(test::describe(reports[0]), "o1 | [T] 家庭消费调查 o1 | 3.5 -> 3.5 / 3.5 | published | 已发");
    EXPECT_EQ(test::details(reports[0]), (std::vector<std::string>{"项目标题=[T] 家庭消费调查 o1", "调查ID=D-101",
                                                                   "价格=3.5", "发布价格=3.5", "VIP价格=3.5"}));
    EXPECT_EQ(test::details(reports[2]).at(2), "价格=1");
    EXPECT_EQ(state_of("o3"), 1);
    // It logs in as it starts; the pass reads the list.
    EXPECT_EQ(states_.take(kPlatform),
              (std::vector<std::string>{"starting", "logging in", "reading", "publishing", "ended"}));

    EXPECT_EQ(read_setting("天天", "账号"), "tt_user");
    EXPECT_EQ(read_setting("天天", "密码"), "pass-1");
    EXPECT_EQ(test::read_file_bytes(data_file(kSettingsFileName)).find("pass-1"), std::string::npos);
    for (const std::string& line : take_log()) {
        EXPECT_EQ(line.find("pass-1"), std::string::npos) << line;
        EXPECT_EQ(line.find(platform_.token()), std::string::npos) << line;
    }
}

TEST_F(Ttdiaocha, LaterPassesReuseTheLoginAndSendNothingForLiveOffers) {
    publish_three();
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    const auto requests = platform_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].endpoint, E::offers);
    EXPECT_EQ(requests[0].cookie("ttdc_pass"), "1");  // the merged jar of the pass before
    EXPECT_TRUE(requests[0].logged_in);
    EXPECT_TRUE(site_.requests().empty());
    EXPECT_EQ(test::describe(observer_.take_reports(kPlatform)),
              (std::vector<std::string>{"o1 | [T] 家庭消费调查 o1 | 3.5 -> 3.5 / 3.5 | left alone | 已发",
                                        "o2 | [T] Cars o2 | 1.5 -> 1 / 1.5 | left alone | 已发",
                                        "o3 | [T] Shoes 鞋 o3 | 1 -> 1 / 1.5 | left alone | 已发"}));
}

TEST_F(Ttdiaocha, AnOfferNotClosedByNullIsNotCutOut) {
    TtdiaochaOffer open = offer("o2", "Open", "200");
    // With status moved to the end, the object closes with that value instead of null, and the cut
    // finds no end there.
    open.order = {"oid", "name", "diaochaId", "price", "status"};
    platform_.set_offers({offer("o1", "One", "100"), open, offer("o3", "Three", "100"), open});
    ASSERT_EQ(run_->start().kind, StepResult::Kind::Done);
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    // o2's piece runs on to o3's "null},"; the last, closed by "}" alone, is lost.
    std::vector<std::string> published;
    for (const auto& r : site_.requests()) {
        published.push_back(r.only_id);
    }
    // Four offers go in and two come out. The piece that starts at o2 also holds o3's fields, and
    // the id taken from it is o2's, so o3 is not published.
    EXPECT_EQ(published, (std::vector<std::string>{"ttdc_o1", "ttdc_o2"}));
}

struct LoginCase {
    std::string name;
    std::string password = "pass-1";
    std::optional<sandbox::ScriptedAnswer> answer{};
};
void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

class LoginFailure : public Ttdiaocha, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginFailure, EndsTheCollectorWithItsMessage) {
    const LoginCase& c = GetParam();
    platform_.set_offers(three_offers());
    inputs_.set(SettingKey::ttdiaocha_password, c.password);
    if (c.answer) {
        platform_.answers().set(E::login, *c.answer);
    }
    EXPECT_EQ(run_->run({.max_passes = 1, .wait = false}), CollectorEnd::Failed);
    EXPECT_EQ(states_.take(kPlatform),
              (std::vector<std::string>{"starting", "logging in", std::string("ended: ") + kLoginFailed}));
    EXPECT_TRUE(platform_.requests_of(E::offers).empty());
    EXPECT_TRUE(site_.requests().empty());
    EXPECT_EQ(session().token(), "");
    // The boxes were saved before the login, as they are at every start.
    EXPECT_EQ(read_setting("天天", "密码"), c.password);
}

INSTANTIATE_TEST_SUITE_P(
    Logins, LoginFailure,
    ::testing::Values(LoginCase{"WrongPassword", "nope"},
                      LoginCase{"EmptyData", "pass-1",
                                sandbox::ScriptedAnswer{.body = std::string(sandbox::kTtdiaochaLoginCallback) +
                                                                "1({\"ret\":200,\"data\":\"\",\"msg\":\"\"})"}},
                      LoginCase{"NullData", "pass-1",
                                sandbox::ScriptedAnswer{.body = "cb({\"ret\":200,\"data\":null,\"msg\":\"\\\"\"})"}}),
    [](const auto& info) { return info.param.name; });

// A login that got no usable answer refuses nothing: each pass logs in again, reads no list and
// pauses nothing, and the first login that is answered starts the reading.
class LoginUnanswered : public Ttdiaocha, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginUnanswered, IsTriedAgainAtEveryPass) {
    platform_.set_offers(three_offers());
    platform_.answers().set(E::login, *GetParam().answer);
    EXPECT_EQ(run_->run({.max_passes = 2, .wait = false}), CollectorEnd::Stopped);
    EXPECT_EQ(states_.take(kPlatform).back(), "ended");     // no message
    EXPECT_EQ(platform_.requests_of(E::login).size(), 3u);  // the start, then each pass
    EXPECT_TRUE(platform_.requests_of(E::offers).empty());
    EXPECT_TRUE(site_.requests().empty());
    const auto summaries = take_summaries();
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries.back().rfind("【本轮】天天调查 跳过：登录", 0), 0u) << summaries.back();

    platform_.answers().reset(E::login);
    EXPECT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_EQ(site_.requests().size(), 3u);
}

// The last case holds a usable token under a 503. The status decides, so that token must not be
// taken.
INSTANTIATE_TEST_SUITE_P(Logins, LoginUnanswered,
                         ::testing::Values(LoginCase{"ErrorPage", "pass-1", sandbox::ScriptedAnswer{.status = 500}},
                                           LoginCase{"NoAnswer", "pass-1", sandbox::ScriptedAnswer{.drop = true}},
                                           LoginCase{"UnavailableWithAToken", "pass-1",
                                                     sandbox::ScriptedAnswer{
                                                         .body = std::string(sandbox::kTtdiaochaLoginCallback) +
                                                                 "1({\"ret\":200,\"data\":\"tok\",\"msg\":\"\"})",
                                                         .status = 503}}),
                         [](const auto& info) { return info.param.name; });

struct NoListCase {
    std::string name;
    sandbox::ScriptedAnswer answer;
};

class NoList : public Ttdiaocha, public ::testing::WithParamInterface<NoListCase> {};

TEST_P(NoList, PublishesAndPausesNothing) {
    publish_three();
    platform_.answers().set(E::offers, GetParam().answer);
    EXPECT_EQ(run_->run({.max_passes = 2, .wait = false}), CollectorEnd::Stopped);
    EXPECT_TRUE(site_.requests().empty());
    EXPECT_EQ(state_of("o1"), 1);
    EXPECT_TRUE(observer_.take_reports(kPlatform).empty());
    EXPECT_EQ(states_.take(kPlatform).back(), "ended");  // no message
    EXPECT_EQ(observer_.outcomes(kPlatform).back(), PassOutcome::Skipped);
    const auto summaries = take_summaries();
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries.back().rfind("【本轮】天天调查 跳过：", 0), 0u) << summaries.back();
}

// NoEndMarker breaks off after the array, and its one object does not close with null. Read as a
// list, it would leave o2 and o3 missing and have them paused. NotLoggedIn is well formed but
// holds null where the list should be.
INSTANTIATE_TEST_SUITE_P(
    Answers, NoList,
    ::testing::Values(NoListCase{"NotLoggedIn", {.body = "cb({\"ret\":401,\"data\":null,\"msg\":\"\\u8bf7\"})"}},
                      NoListCase{"NoEndMarker", {.body = "cb({\"ret\":200,\"data\":[{\"oid\":\"o1\",\"name\":\"x\"}]"}},
                      NoListCase{"Page", {.body = "<html>error</html>"}}, NoListCase{"Empty", {.body = ""}},
                      NoListCase{"BadGateway", {.status = 502}}, NoListCase{"NoAnswer", {.drop = true}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Ttdiaocha, AnExpiredLoginPausesNothing) {
    publish_three();
    platform_.expire_login();
    // A login lost between passes gives a skipped pass, not a failed collector, and the offers
    // stay live.
    EXPECT_EQ(run_->pass(), PassOutcome::Skipped);
    EXPECT_TRUE(site_.requests().empty());
    EXPECT_EQ(state_of("o2"), 1);
}

TEST_F(Ttdiaocha, AnEmptyListPausesEveryPublishedOffer) {
    publish_three();
    platform_.set_offers({});
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    std::vector<std::string> paused = only_ids(K::Pause);
    std::sort(paused.begin(), paused.end());
    EXPECT_EQ(paused, (std::vector<std::string>{"ttdc_o1", "ttdc_o2", "ttdc_o3"}));
    EXPECT_EQ(observer_.outcomes(kPlatform).back(), PassOutcome::Listed);
}

struct PriceCase {
    std::string price;
    std::string shown;
};
void PrintTo(const PriceCase& c, std::ostream* os) { *os << c.price; }

class Price : public Ttdiaocha, public ::testing::WithParamInterface<PriceCase> {};

TEST_P(Price, IsTheWholeNumberOfHundredths) {
    platform_.set_offers({offer("p1", "P", GetParam().price)});
    ASSERT_EQ(run_->start().kind, StepResult::Kind::Done);
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    const auto reports = observer_.reports(kPlatform);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(test::details(reports[0]).at(2), "价格=" + GetParam().shown);
}

// Digits after the point are dropped before dividing: 199.9 becomes 199 and then 1.99. Empty or
// non-numeric text gives 0, and the offer still gets its row.
INSTANTIATE_TEST_SUITE_P(Prices, Price,
                         ::testing::Values(PriceCase{"350", "3.5"}, PriceCase{"100", "1"}, PriceCase{"5", "0.05"},
                                           PriceCase{"199.9", "1.99"}, PriceCase{"", "0"}, PriceCase{"abc", "0"}));

struct AccountCase {
    std::string name;
    sandbox::TtdiaochaAccount account;
};
void PrintTo(const AccountCase& c, std::ostream* os) { *os << c.name; }

class Credentials : public Ttdiaocha, public ::testing::WithParamInterface<AccountCase> {};

TEST_P(Credentials, ArriveIntactEveryReservedByteEscaped) {
    const sandbox::TtdiaochaAccount& a = GetParam().account;
    platform_.set_account(a);
    fill_boxes(a);
    platform_.set_offers({offer("7&x=1", "问卷", "300")});
    ASSERT_EQ(run_->start().kind, StepResult::Kind::Done);
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);

    const auto login = platform_.requests_of(E::login).at(0);
    EXPECT_TRUE(login.logged_in) << login.refusal;
    // The searched text runs from the username to the last parameter without a gap, so an
    // unescaped & or = in the account or the password would break the match.
    EXPECT_NE(login.wire.target.find("&username=" + plain(a.account) + "&password=" + plain(a.password) + "&_="),
              std::string::npos)
        << login.wire.target;
    ASSERT_EQ(site_.requests().size(), 1u);
    EXPECT_EQ(site_.requests()[0].only_id, "ttdc_7&x=1");
    // The field is decoded once and the oid in it is still escaped, so an & in the id cannot add a
    // parameter to the partner link.
    EXPECT_EQ(site_.requests()[0].field("adTask_Url"),
              platform_.partner_base_url() + "/start.php?oid=7%26x%3D1&uid=" + platform_.token() + "&extra={userid}");
}

INSTANTIATE_TEST_SUITE_P(Accounts, Credentials,
                         ::testing::Values(AccountCase{"Plain", {"tt_user", "pass-1"}},
                                           AccountCase{"Reserved", {"tt 用户", "p&w+d%= x~"}}),
                         [](const auto& info) { return info.param.name; });

TEST(TtdiaochaHeadless, OncePassAgainstTheStandinsExitsZero) {
    ASSERT_TRUE(std::filesystem::exists(test::quenmarkv_path())) << test::quenmarkv_path();
    test::TempDir root;
    ::setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
    sandbox::WebsiteStandin site{"key"};
    sandbox::TtdiaochaStandin platform;
    platform.set_offers(three_offers());
    const std::filesystem::path dir = root.path() / "data";
    ASSERT_TRUE(set_data_dir(dir));
    write_setting("通信", "域名", site.domain());
    write_setting("通信", "密匙", site.key());
    write_setting("天天", "账号", "tt_user");
    write_setting("天天", "密码", "pass-1");
    write_setting("天天调查", "名称设定2", "1");
    platform.use();

    const test::HeadlessRun run = test::run_headless_program(dir, "--once --platforms ttdiaocha", root.path());
    ASSERT_GE(run.exit_code, 0);  // it exited, not ended by a signal
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> published;
    for (const auto& r : site.requests()) {
        published.push_back(r.only_id);
    }
    // Several publishes are in flight at once: they reach the site in any order.
    std::sort(published.begin(), published.end());
    EXPECT_EQ(published, (std::vector<std::string>{"ttdc_o1", "ttdc_o2", "ttdc_o3"}));
    const std::string printed = run.out + run.err;
    EXPECT_NE(printed.find("ttdiaocha | 1 | o1 |  家庭消费调查 | D-101 | 3.5 |"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("pass-1"), std::string::npos);
    EXPECT_EQ(printed.find(platform.token()), std::string::npos);
}

// The offers answer read as the text it is, whichever form the platform writes 问卷二 in: as \u
// escapes, as raw GBK or raw UTF-8 without a charset, or under a charset that says which. The
// name and the id come through alike in the title sent, the stored pid and title, the --json row
// and the logs; the sign covers the OnlyId as it was sent.
struct EncodingCase {
    std::string name;
    bool raw = false;            // the texts as they are, not as \u escapes
    bool gbk = false;            // the raw answer's bytes in GBK
    std::string content_type{};  // of a raw answer
};
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

class TtdiaochaAnswerEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(TtdiaochaAnswerEncoding, ReadsTheNameAndIdAsTheySpellThem) {
    const EncodingCase& c = GetParam();
    ASSERT_TRUE(std::filesystem::exists(test::quenmarkv_path())) << test::quenmarkv_path();
    test::TempDir root;
    ::setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
    sandbox::WebsiteStandin site{"key"};
    sandbox::TtdiaochaStandin platform;
    const std::vector<TtdiaochaOffer> offers{offer("问卷二", "问卷二", "300")};
    platform.set_offers(offers);
    if (c.raw) {
        const std::string utf8 = sandbox::ttdiaocha_offers_answer("cb", offers, false);
        platform.answers().set(E::offers, {.body = c.gbk ? utf8_to_ansi(utf8) : utf8, .content_type = c.content_type});
    }
    const std::filesystem::path dir = root.path() / "data";
    ASSERT_TRUE(set_data_dir(dir));
    write_setting("通信", "域名", site.domain());
    write_setting("通信", "密匙", site.key());
    write_setting("天天", "账号", "tt_user");
    write_setting("天天", "密码", "pass-1");
    write_setting("天天调查", "名称设定1", "[T]");
    write_setting("天天调查", "名称设定2", "2");
    platform.use();

    const test::HeadlessRun run = test::run_headless_program(dir, "--once --json --platforms ttdiaocha", root.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string title = "[T] 问卷二 问卷二";

    const auto sent = site.requests_of(K::Publish);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].field("Title"), title);
    EXPECT_EQ(sent[0].only_id, "ttdc_问卷二");
    EXPECT_EQ(sent[0].field("sign"), md5_hex("key" + std::string("ttdc_问卷二")));
    EXPECT_TRUE(sent[0].sign_ok);

    auto store = TaskStore::open(dir / "db.sqlite").value_or(nullptr);
    ASSERT_NE(store, nullptr);
    const auto rows = store->find_missing_published("ttdc", SeenIds()).value_or(std::vector<TaskRow>{});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].pid, "问卷二");
    EXPECT_EQ(rows[0].title, title);

    int json_rows = 0;
    for (const std::string& line : test::lines_of(run.out)) {
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(event.is_object()) << line;
        if (event["event"] == "row") {
            ++json_rows;
            EXPECT_EQ(event["cells"]["项目ID"], "问卷二") << line;
            EXPECT_EQ(event["cells"]["项目标题"], title) << line;
        }
    }
    EXPECT_EQ(json_rows, 1) << run.out;

    // What was printed and logged is UTF-8 throughout, and names the survey as it is.
    EXPECT_TRUE(holds_valid_utf8(run.out));
    EXPECT_TRUE(holds_valid_utf8(run.err)) << run.err;
    std::string audit;
    for (const auto& file : std::filesystem::directory_iterator(dir / "logs")) {
        audit += test::read_file_bytes(file.path());
    }
    EXPECT_TRUE(holds_valid_utf8(audit)) << audit;
    EXPECT_NE(audit.find("问卷二"), std::string::npos) << audit;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TtdiaochaAnswerEncoding,
    ::testing::Values(EncodingCase{"Escapes"}, EncodingCase{"RawGbk", true, true, "application/javascript"},
                      EncodingCase{"RawUtf8", true, false, "application/javascript"},
                      EncodingCase{"GbkCharset", true, true, "application/javascript; charset=gbk"},
                      EncodingCase{"Utf8Charset", true, false, "text/javascript;charset=\"UTF-8\""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qm
