// The dianwenjuan collector end to end: its login and cookie flow, its page scraping, its publish
// by address and its record file, against the dianwenjuan stand-in and the website stand-in,
// through the real cycle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <thread>

#include "base/data_dir.h"
#include "base/settings_by_name.h"
#include "base/worker.h"
#include "net/cookie_store.h"
#include "net/digest.h"
#include "net/encoding.h"
#include "sandbox/dianwenjuan_standin.h"
#include "sources/collectors.h"
#include "sources/platform_session.h"
#include "standins/collector_fixture.h"
#include "standins/headless_program.h"
#include "standins/program_run.h"

namespace qm {
namespace {
using sandbox::DianwenjuanPanel;
using sandbox::DianwenjuanProject;
using sandbox::SiteReply;
using sandbox::SiteRequest;
using test::triples;
using ::testing::HasSubstr;
using ::testing::Not;
using Endpoint = sandbox::DianwenjuanStandin::Endpoint;
using K = SiteRequest::Kind;

constexpr const char* kPlatform = "dianwenjuan";
constexpr const char* kPassword = "pa&ss+%= 1";  // every byte a form would misread

// The date is left at its default, which the list later shows as 2019-05-01. The link carries
// #userID# in its middle, published as {userID}, and the requirements have both a line break and a
// second paragraph: "第一段<br />第二行" and "第二段" come out as "第一段 第二行第二段".
DianwenjuanProject car() {
    return {.number = "D123",
            .name = "汽车调查",
            .link = "http://s.example/a?u=#userID#&x=1",
            .price = "12",
            .pid = "77",
            .requirements = {"第一段<br />第二行", "第二段"}};
}
// Requirements are left at their default, and the tests expect the text 每人限答一次 for it. The link
// has no #userID#, so it must be published unchanged.
DianwenjuanProject new_year() {
    return {.date = "2021-03-01",
            .number = "D124",
            .name = "新年",
            .link = "http://s.example/b",
            .price = "3.5",
            .pid = "78"};
}
// The name is padded with a space and a tab, which must be gone from the title "[D] 家电 D125". The
// date lies in 2010, the earliest year a row is accepted from, and #userID# stands at the very end
// of the link.
DianwenjuanProject appliance() {
    return {.date = "2010-01-02",
            .number = "D125",
            .name = " 家电\t",
            .link = "http://s.example/c#userID#",
            .price = "1.5",
            .pid = "79"};
}

// "GET /panel.aspx", "POST /Ashx/HService.ashx?action=lg&r=", ... in arrival order.
std::vector<std::string> targets(const std::vector<sandbox::DianwenjuanStandin::Request>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) {
        out.push_back(r.wire.method + " " + r.wire.target);
    }
    return out;
}

class Dianwenjuan : public test::CollectorFixture {
protected:
    void SetUp() override {
        CollectorFixture::SetUp();
        clear_http_cookie_store();
        platform_.use();
        write_setting("点问卷", "名称设定1", "[D]");
        write_setting("点问卷", "名称设定2", "2");
        inputs_.set(SettingKey::dianwenjuan_account, "点点");
        inputs_.set(SettingKey::dianwenjuan_password, kPassword);
        platform_.set_panels({{"W1", {car(), new_year()}}, {"W2", {appliance()}}});
        run_ = collector("dianwenjuan");
    }
    void TearDown() override {
        clear_http_cookie_store();
        CollectorFixture::TearDown();
    }

    std::string record() { return test::read_file_bytes(data_file(kDianwenjuanRecordFileName)); }
    void set_record(const std::string& bytes) { test::write_file_bytes(data_file(kDianwenjuanRecordFileName), bytes); }
    // The project numbers the latest pass reported.
    std::vector<std::string> listed() {
        std::vector<std::string> numbers;
        for (const SurveyReport& report : observer_.last_pass(kPlatform)) {
            numbers.push_back(report.pid);
        }
        return numbers;
    }

    // The publish address of a project (after "/?"), written out from the rules.
    std::string expected_address(const std::string& number, const std::string& title, const std::string& money,
                                 const std::string& vip, const std::string& link, const std::string& requirements) {
        // The signature covers only the site's key followed by the prefixed project number: for
        // D123 it is the MD5 of "keydwj_D123". Title, link and requirements are passed as they
        // read after conversion, and are encoded here.
        return "type=QtaskCOLL&Title=" + triples(title) + "&Money=" + money + "&VipMoney=" + vip +
               "&adTask_Url=" + triples(link) + "&OnlyId=dwj_" + number +
               "&OverTime=&sign=" + md5_hex("key" + ("dwj_" + number)) + "&listcontent=" + triples(requirements) +
               "&tag=" + triples("点问卷");
    }

    sandbox::DianwenjuanStandin platform_{{"点点", kPassword}};
    std::unique_ptr<test::CollectorRun> run_;
};

TEST_F(Dianwenjuan, FirstPassLogsInReadsBothPanelsAndPublishesEachProjectByAddress) {
    ASSERT_EQ(run_collector("dianwenjuan", events_, inputs_, *store_, settings_, {.max_passes = 1, .wait = false}),
              CollectorEnd::Stopped);

    // The account is saved; the password only sealed.
    EXPECT_EQ(read_setting("点问卷", "账号"), "点点");
    EXPECT_EQ(read_setting("点问卷", "密码"), kPassword);
    EXPECT_THAT(test::read_file_bytes(data_file("配置.ini")), Not(HasSubstr("pa&ss")));

    const auto requests = platform_.requests();
    EXPECT_EQ(targets(requests),
              (std::vector<std::string>{"POST /Ashx/HService.ashx?action=lg&r=", "GET /panel.aspx",
                                        "GET /ProjectList.aspx?webID=W1", "GET /ProjectDetail.aspx?Pid=77",
                                        "GET /ProjectDetail.aspx?Pid=78", "GET /ProjectList.aspx?webID=W2",
                                        "GET /ProjectDetail.aspx?Pid=79"}));
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_EQ(requests[0].wire.body, "uname=" + triples("点点") + "&password=pa%26ss%2B%25%3D%201");
    EXPECT_EQ(requests[0].wire.header("Content-Type"), "application/x-www-form-urlencoded");
    // The login carries no cookie; the panel carries the platform's cookie text, the project pages
    // the HTTP layer's store; both hold the login.
    const std::string login = "dwj_auth=" + platform_.login_cookie();
    EXPECT_EQ(requests[0].cookie_header, "");
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].cookie_header, login) << requests[i].wire.target;
        EXPECT_TRUE(requests[i].logged_in) << requests[i].wire.target;
    }
    EXPECT_EQ(platform_session("dianwenjuan").cookies(), login);

    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 3u);
    // 12 and 3.5 lie in no range of the default table; 1.5 in the first.
    EXPECT_EQ(sent[0].raw, expected_address("D123", "[D] 汽车调查 D123", "12", "12",
                                            "http://s.example/a?u={userID}&x=1", "第一段 第二行第二段"));
    EXPECT_EQ(sent[1].raw,
              expected_address("D124", "[D] 新年 D124", "3.5", "3.5", "http://s.example/b", "每人限答一次"));
    EXPECT_EQ(sent[2].raw,
              expected_address("D125", "[D] 家电 D125", "1", "1.5", "http://s.example/c{userID}", "每人限答一次"));
    for (const SiteRequest& r : sent) {
        EXPECT_EQ(r.kind, K::PublishByAddress);
        EXPECT_TRUE(r.sign_ok);
    }

    // One pass across the two panels; each project is reported as it is offered, before it is sent.
    const auto reports = observer_.reports(kPlatform);
    EXPECT_EQ(test::describe(reports),
              (std::vector<std::string>{"D123 | [D] 汽车调查 D123 | 12 -> 12 / 12 | offered | ",
                                        "D124 | [D] 新年 D124 | 3.5 -> 3.5 / 3.5 | offered | ",
                                        "D125 | [D] 家电 D125 | 1.5 -> 1 / 1.5 | offered | "}));
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(test::details(reports[0]),
              (std::vector<std::string>{"项目标题=[D] 汽车调查 D123", "价格=12", "开始日期=2019-05-01",
                                        "链接=http://s.example/a?u={userID}&x=1", "项目攻略=第一段 第二行第二段"}));
    EXPECT_EQ(test::details(reports[2]),
              (std::vector<std::string>{"项目标题=[D] 家电 D125", "价格=1.5", "开始日期=2010-01-02",
                                        "链接=http://s.example/c{userID}", "项目攻略=每人限答一次"}));
    EXPECT_EQ(observer_.outcomes(kPlatform), std::vector<PassOutcome>{PassOutcome::Listed});
    EXPECT_EQ(record(), "D123\r\nD124\r\nD125\r\n");

    // No log line, and no message.
    EXPECT_TRUE(take_log().empty());
    EXPECT_EQ(states_.take(kPlatform),
              (std::vector<std::string>{"starting", "logging in", "reading", "publishing", "ended"}));
}

// A panel that speaks GBK: its pages read as GBK whether the answer says so or leaves the charset
// unsaid (bytes that are not UTF-8), and its projects go out as they read.
class GbkPages : public Dianwenjuan, public ::testing::WithParamInterface<std::string> {};

TEST_P(GbkPages, ReadAsGbk) {
    for (const Endpoint endpoint : {Endpoint::panel, Endpoint::list, Endpoint::detail}) {
        platform_.answers().set(endpoint, {.content_type = GetParam(), .gbk = true});
    }
    ASSERT_EQ(run_collector("dianwenjuan", events_, inputs_, *store_, settings_, {.max_passes = 1, .wait = false}),
              CollectorEnd::Stopped);
    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].raw, expected_address("D123", "[D] 汽车调查 D123", "12", "12",
                                            "http://s.example/a?u={userID}&x=1", "第一段 第二行第二段"));
    EXPECT_EQ(observer_.reports(kPlatform).at(2).title, "[D] 家电 D125");
}

INSTANTIATE_TEST_SUITE_P(Charsets, GbkPages, ::testing::Values("text/html", "text/html; charset=GB2312"));

TEST_F(Dianwenjuan, LaterPassesReadWithoutLoginSendEveryProjectAndPauseTheUnlistedOnce) {
    ASSERT_EQ(run_->start().kind, StepResult::Kind::Done);
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    platform_.clear_requests();
    site_.clear();
    platform_.set_projects("W1", {car()});

    for (int pass = 0; pass < 3; ++pass) {
        ASSERT_EQ(run_->pass(), PassOutcome::Listed);
        EXPECT_EQ(targets(platform_.requests()),
                  (std::vector<std::string>{"GET /panel.aspx", "GET /ProjectList.aspx?webID=W1",
                                            "GET /ProjectDetail.aspx?Pid=77"}));
        // The listed project is sent at every pass; the unlisted ones are paused at the first only.
        EXPECT_EQ(only_ids(K::PublishByAddress), std::vector<std::string>{"dwj_D123"});
        EXPECT_EQ(only_ids(K::Pause),
                  pass == 0 ? (std::vector<std::string>{"dwj_D124", "dwj_D125"}) : std::vector<std::string>{});
        if (pass == 0) {
            EXPECT_EQ(site_.requests_of(K::Pause).at(0).raw,
                      "type=QtaskPause&onlyId=dwj_D124&status=1&sign=" + md5_hex("keydwj_D124"));
        }
        EXPECT_EQ(listed(), std::vector<std::string>{"D123"});
        // The record is only ever extended, and a number already in it is not written again.
        EXPECT_EQ(record(), "D123\r\nD124\r\nD125\r\n");
        platform_.clear_requests();
        site_.clear();
    }
    // Sent again, a recorded number is no new task.
    EXPECT_EQ(take_summaries(),
              (std::vector<std::string>{"【本轮】点问卷 列出3 新发3 更新0 跳过0 暂停0 失败0 用时*秒",
                                        "【本轮】点问卷 列出1 新发0 更新0 跳过1 暂停2 失败0 用时*秒",
                                        "【本轮】点问卷 列出1 新发0 更新0 跳过1 暂停0 失败0 用时*秒",
                                        "【本轮】点问卷 列出1 新发0 更新0 跳过1 暂停0 失败0 用时*秒"}));
}

// A paused number listed again is live again: its publish counts as an update, whichever way the
// site confirms it, and its next absence pauses it once more.
class Relisted : public Dianwenjuan, public ::testing::WithParamInterface<std::string> {};

TEST_P(Relisted, IsAnUpdateAndPausedAgainOnceWhenItGoesMissingAgain) {
    run_->start();
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    platform_.set_panels({{"W1", {car()}}, {"W2", {appliance()}}});
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    ASSERT_EQ(only_ids(K::Pause), std::vector<std::string>{"dwj_D124"});
    site_.answer_publish({GetParam()});
    take_summaries();

    const std::vector<DianwenjuanProject> with{car(), new_year()};
    const std::vector<DianwenjuanProject> without{car()};
    struct Step {
        const std::vector<DianwenjuanProject>& w1;
        std::vector<std::string> paused;
        std::string summary;
    };
    const Step steps[] = {
        {with, {}, "【本轮】点问卷 列出3 新发0 更新1 跳过2 暂停0 失败0 用时*秒"},
        {with, {}, "【本轮】点问卷 列出3 新发0 更新0 跳过3 暂停0 失败0 用时*秒"},
        {without, {"dwj_D124"}, "【本轮】点问卷 列出2 新发0 更新0 跳过2 暂停1 失败0 用时*秒"},
        {without, {}, "【本轮】点问卷 列出2 新发0 更新0 跳过2 暂停0 失败0 用时*秒"},
    };
    for (const Step& step : steps) {
        site_.clear();
        platform_.set_panels({{"W1", step.w1}, {"W2", {appliance()}}});
        ASSERT_EQ(run_->pass(), PassOutcome::Listed);
        EXPECT_EQ(only_ids(K::Pause), step.paused) << step.summary;
        EXPECT_EQ(take_summaries(), std::vector<std::string>{step.summary});
    }
    EXPECT_EQ(record(), "D123\r\nD124\r\nD125\r\n");
}

INSTANTIATE_TEST_SUITE_P(Answers, Relisted, ::testing::Values("ok", "项目重复"), [](const auto& info) {
    return info.index == 0 ? std::string("Ok") : std::string("Duplicate");
});

// A pause the site did not confirm goes again at the next pass, until one is confirmed; each one
// not confirmed says so in the log, by its number (the record keeps no title).
TEST_F(Dianwenjuan, UnconfirmedPauseGoesAgainAtTheNextPass) {
    run_->start();
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    take_log();
    platform_.set_projects("W1", {car()});
    site_.answer_pause_for("dwj_D124", {"参数错误"});
    site_.answer_pause_for("dwj_D125", {.text = "ok", .status = 503});
    // The refusal, then the error page, become confirmations before the third and fourth pass.
    const std::vector<std::vector<std::string>> paused{
        {"dwj_D124", "dwj_D125"}, {"dwj_D124", "dwj_D125"}, {"dwj_D124", "dwj_D125"}, {"dwj_D125"}};
    for (std::size_t pass = 0; pass < paused.size(); ++pass) {
        if (pass == 2) {
            site_.answer_pause_for("dwj_D124", {"ok"});
        }
        if (pass == 3) {
            site_.answer_pause_for("dwj_D125", {"ok"});
        }
        site_.clear();
        ASSERT_EQ(run_->pass(), PassOutcome::Listed);
        EXPECT_EQ(only_ids(K::Pause), paused[pass]) << "pass " << pass;
        const std::vector<std::string> log = take_log();
        if (pass == 0) {
            EXPECT_EQ(log, (std::vector<std::string>{"【暂停失败】9:5D124：网站拒绝：参数错误\r\n",
                                                     "【暂停失败】9:5D125：网站应答状态 503\r\n"}));
        }
    }
    site_.clear();
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_EQ(only_ids(K::Pause), std::vector<std::string>{});
}

// What the site confirmed paused is kept in db.sqlite: a new store on the file, and the collector
// of a new run, pause nothing again.
TEST_F(Dianwenjuan, ConfirmedPausesAreKeptAcrossARestart) {
    run_->start();
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    platform_.set_projects("W1", {car()});
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    ASSERT_EQ(only_ids(K::Pause), (std::vector<std::string>{"dwj_D124", "dwj_D125"}));

    run_.reset();
    store_.reset();
    store_ = TaskStore::open(dir_.path() / "db.sqlite").value_or(nullptr);
    ASSERT_NE(store_, nullptr);
    EXPECT_EQ(store_->paused_records("dwj").value_or(std::vector<std::string>{}),
              (std::vector<std::string>{"D124", "D125"}));
    site_.clear();
    run_ = collector("dianwenjuan");
    run_->start();
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_EQ(only_ids(K::PublishByAddress), std::vector<std::string>{"dwj_D123"});
    EXPECT_TRUE(site_.requests_of(K::Pause).empty());
}

// A project number that is not made of ASCII letters, digits, '-' and '_' is shown and held: never
// published, recorded or compared, so it can neither forge a line of the record nor pause anything.
class OddNumber : public Dianwenjuan, public ::testing::WithParamInterface<std::string> {};

// The first pass fills the record with D123 to D125. Had a number such as "X1\nD124" been written
// to it, it would have added lines of its own, one of them matching a real project.
TEST_P(OddNumber, IsHeldAndLeavesTheRecordAlone) {
    ASSERT_EQ(run_->start().kind, StepResult::Kind::Done);
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    ASSERT_EQ(record(), "D123\r\nD124\r\nD125\r\n");
    site_.clear();
    take_log();

    DianwenjuanProject odd = car();
    odd.number = GetParam();
    odd.name = "冒名";
    odd.pid = "80";
    // The odd project sits between two good ones, so the check also shows that the projects after
    // it are still read and published.
    platform_.set_panels({{"W1", {car(), odd, new_year()}}, {"W2", {appliance()}}});
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_EQ(listed(), (std::vector<std::string>{"D123", "", "D124", "D125"}));
    EXPECT_EQ(only_ids(K::PublishByAddress), (std::vector<std::string>{"dwj_D123", "dwj_D124", "dwj_D125"}));
    EXPECT_TRUE(site_.requests_of(K::Pause).empty());
    EXPECT_EQ(record(), "D123\r\nD124\r\nD125\r\n");
    const auto log = take_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("【跳过】点问卷 调查ID无效：", 0), 0u) << log[0];
    // The first line feed is also the last character, so a line break inside the number cannot
    // split the log entry in two.
    EXPECT_EQ(log[0].find('\n'), log[0].size() - 1);
}

// Each value breaks the rule in its own way: real line ends, a space, a semicolon, a percent sign,
// non-ASCII text and a dot. "X1%0A" is refused for its "%", without being decoded first.
INSTANTIATE_TEST_SUITE_P(Numbers, OddNumber,
                         ::testing::Values("X1\nD124", "X1\rD125", "X 1", "X1;", "X1%0A", "项目1", "X1.2"));

struct RecordCase {
    std::string name;
    std::string before;  // the record file before the pass ("" : none)
    SiteReply answer;    // the site's answer to every publish
    std::string after;
    std::vector<std::string> paused{};
};
// GoogleTest calls this to print the parameter, so a failure shows the case's name instead of a
// dump of the struct's bytes.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class Records : public Dianwenjuan, public ::testing::WithParamInterface<RecordCase> {};

// D123 is the only project listed, so every other number found in the record must be paused, and
// D123 must stand in it once, provided the site accepted it.
TEST_P(Records, RecordEachNumberOnceAndPauseTheRecordedUnlisted) {
    const RecordCase& c = GetParam();
    platform_.set_projects("W1", {car()});
    // An empty text writes no file at all, so in those cases the pass has to create the record
    // itself.
    if (!c.before.empty()) {
        set_record(c.before);
    }
    SiteReply answer = c.answer;
    answer.text = answer.text;
    site_.answer_publish(answer);
    run_->start();
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_EQ(record(), c.after);
    EXPECT_EQ(only_ids(K::Pause), c.paused);
}

// An answer with "ok" or 重复 gets the number recorded; another text or no answer does not. Old
// bytes are kept as they are: empty lines and bare line feeds stay, and only a missing last line
// end is added, so "7" becomes "7\r\nD123\r\n" rather than "7D123". Bare line feeds still separate
// numbers, hence the pauses of X1 and X2.
INSTANTIATE_TEST_SUITE_P(
    Answers, Records,
    ::testing::Values(RecordCase{"Created", "", {"ok"}, "D123\r\n"},
                      RecordCase{"CreatedAndDuplicateOnce", "", {"ok，重复"}, "D123\r\n"},
                      RecordCase{"Duplicate", "", {"项目重复"}, "D123\r\n"},
                      RecordCase{"RefusedNotRecorded", "", {"参数错误"}, ""},
                      RecordCase{"NoAnswerNotRecorded", "", {"", true}, ""},
                      RecordCase{"RecordedNotAppendedAgain", "D123\r\n", {"ok"}, "D123\r\n"},
                      RecordCase{
                          "EmptyLinesSkipped", "\r\nX1\r\n\r\nD123\r\n", {"ok"}, "\r\nX1\r\n\r\nD123\r\n", {"dwj_X1"}},
                      RecordCase{"LastLineWithoutItsEnd", "7", {"ok"}, "7\r\nD123\r\n", {"dwj_7"}},
                      RecordCase{"BareLineFeeds", "X1\nX2\n", {"ok"}, "X1\nX2\nD123\r\n", {"dwj_X1", "dwj_X2"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Dianwenjuan, RecordIsReplacedWholeNotEditedInPlace) {
    set_record("X1\r\n");
    const std::filesystem::path before = dir_.path() / "record-before.txt";
    // A hard link is a second name for the same file. Writing in place would show through it,
    // whereas renaming a new file over the record leaves the old content reachable here.
    std::filesystem::create_hard_link(data_file(kDianwenjuanRecordFileName), before);
    run_->start();
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_EQ(record(), "X1\r\nD123\r\nD124\r\nD125\r\n");
    // The old file was renamed over, not written into: its other name still holds the old bytes.
    EXPECT_EQ(test::read_file_bytes(before), "X1\r\n");
}

TEST_F(Dianwenjuan, ARecordThatIsALinkIsWrittenThroughIt) {
    const std::filesystem::path kept = dir_.path() / "kept" / "dianwenjuan-record.txt";
    std::filesystem::create_directories(kept.parent_path());
    test::write_file_bytes(kept, "X1\r\n");
    std::filesystem::create_symlink(kept, data_file(kDianwenjuanRecordFileName));
    run_->start();
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_TRUE(std::filesystem::is_symlink(data_file(kDianwenjuanRecordFileName)));
    EXPECT_EQ(test::read_file_bytes(kept), "X1\r\nD123\r\nD124\r\nD125\r\n");
    EXPECT_EQ(only_ids(K::Pause), std::vector<std::string>{"dwj_X1"});
}

// A line of the record holds the bytes an earlier version or the operator wrote, character of code
// page 936 or not: it is paused with a sign over the bytes the site receives, and the file keeps
// them. A byte that is no character goes on the wire as itself; a character goes as its UTF-8.
TEST_F(Dianwenjuan, ARecordedLineIsPausedWithASignOverTheBytesTheSiteReceives) {
    struct Line {
        std::string file;
        std::string wire;
    };
    const std::vector<Line> lines = {
        {"X\x81", "X\x81"},                                // a lead byte at the end of its line
        {"\x81 1", "\x81 1"},                              // a lead byte before a byte that cannot trail
        {"Y\xAA\xA1", "Y\xEE\x80\x80"},                    // the user-defined area: U+E000
        {"\xFE\x50Z", "\xEE\xA0\x95Z"},                    // a pair glibc lacked: U+E815
        {"Z\xFF", "Z\xEF\xA3\xB5"},                        // FF on its own: U+F8F5
        {"\xB5\xF7\xB2\xE9", "\xE8\xB0\x83\xE6\x9F\xA5"},  // 调查
    };
    std::string before;
    for (const Line& line : lines) {
        before += line.file + "\r\n";
    }
    set_record(before);
    platform_.set_projects("W1", {car()});
    run_->start();
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);

    const auto pauses = site_.requests_of(K::Pause);
    ASSERT_EQ(pauses.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].file);
        EXPECT_EQ(pauses[i].field("onlyId"), "dwj_" + lines[i].wire);
        EXPECT_EQ(pauses[i].field("sign"), md5_hex("key" + ("dwj_" + lines[i].wire)));
        EXPECT_TRUE(pauses[i].sign_ok);
    }
    EXPECT_EQ(record(), before + "D123\r\n");
}

TEST_F(Dianwenjuan, UnreadableRecordEndsThePassAndIsNotWrittenOver) {
    // A name the file cannot be read under (any user, root included): a directory.
    const std::filesystem::path record = data_file(kDianwenjuanRecordFileName);
    std::filesystem::create_directory(record);
    // With a file inside, the directory cannot be dropped by a plain remove either, and the kept
    // bytes prove that nothing cleared it away.
    test::write_file_bytes(record / "kept", "X1\r\n");
    run_->start();
    // Without a readable record the pass cannot tell what was sent before, so it gives up instead
    // of treating the record as empty and starting a new one.
    EXPECT_EQ(run_->pass(), PassOutcome::Skipped);
    EXPECT_TRUE(std::filesystem::is_directory(record));
    EXPECT_EQ(test::read_file_bytes(record / "kept"), "X1\r\n");
    EXPECT_TRUE(site_.requests_of(K::Pause).empty());
    EXPECT_EQ(site_.requests_of(K::PublishByAddress).size(), 1u);  // the pass ended at the first record
    const auto summaries = take_summaries();
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_THAT(summaries[0], HasSubstr("本地记录读写失败"));
}

struct SkipCase {
    std::string name;
    std::function<void(sandbox::DianwenjuanStandin&, test::RecordingObserver&)> before_start{};
    std::function<void(sandbox::DianwenjuanStandin&, test::RecordingObserver&)> before_pass{};
    std::string reason;  // UTF-8, part of the summary line
};
void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class Skips : public Dianwenjuan, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(Skips, PauseNothingWithoutEveryList) {
    const SkipCase& c = GetParam();
    set_record("OLD\r\n");
    if (c.before_start) {
        c.before_start(platform_, observer_);
    }
    run_->start();
    if (c.before_pass) {
        c.before_pass(platform_, observer_);
    }
    EXPECT_EQ(run_->pass(), PassOutcome::Skipped);
    EXPECT_TRUE(site_.requests_of(K::Pause).empty());
    const auto summaries = take_summaries();
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_THAT(summaries[0], ::testing::StartsWith("【本轮】点问卷 跳过："));
    EXPECT_THAT(summaries[0], HasSubstr(c.reason));
    for (const std::string& state : states_.take(kPlatform)) {
        EXPECT_EQ(state.rfind("ended", 0), std::string::npos) << state;
    }
    EXPECT_THAT(record(), ::testing::StartsWith("OLD\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, Skips,
    ::testing::Values(SkipCase{.name = "PanelWithoutPanels",
                               .before_pass = [](auto& p, auto&) { p.set_panels({}); },
                               .reason = "面板页没有面板"},
                      SkipCase{.name = "RefusedLogin",
                               .before_start =
                                   [](auto& p, auto&) {
                                       p.set_account({"点点", "other"});
                                   },
                               .reason = "面板页没有面板"},
                      SkipCase{.name = "LoginLost",
                               .before_pass = [](auto& p, auto&) { p.expire_login(); },
                               .reason = "面板页没有面板"},
                      SkipCase{.name = "PanelNoAnswer",
                               .before_pass = [](auto& p, auto&) { p.answers().set_silent(Endpoint::panel, true); },
                               .reason = "面板页平台无应答"},
                      SkipCase{.name = "FirstListNoAnswer",
                               .before_pass = [](auto& p, auto&) { p.answers().set_silent(Endpoint::list, true); },
                               .reason = "项目列表 W1 平台无应答"},
                      SkipCase{.name = "FirstListErrorStatus",
                               .before_pass = [](auto& p, auto&) { p.answers().set_status(Endpoint::list, 500); },
                               .reason = "项目列表 W1 平台应答状态 500"},
                      SkipCase{.name = "SecondListNoAnswer",
                               .before_pass =
                                   [](auto& p, auto& observer) {
                                       observer.before_next_survey(
                                           [&p] { p.answers().set_silent(Endpoint::list, true); });
                                   },
                               .reason = "项目列表 W2 平台无应答"}),
    [](const auto& info) { return info.param.name; });

// A failed login at start does not end the collector. The first pass is skipped with nothing sent
// to the site, and the next one logs in before it asks for the panel page.
TEST_F(Dianwenjuan, LoginWithoutAnswerAtStartIsTriedAgainAtTheNextPass) {
    set_record("OLD\r\n");
    platform_.answers().set_down(true);
    run_->start();
    EXPECT_EQ(run_->pass(), PassOutcome::Skipped);
    EXPECT_TRUE(site_.requests().empty());

    platform_.answers().set_down(false);
    platform_.clear_requests();
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    const auto requests = targets(platform_.requests());
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0], "POST /Ashx/HService.ashx?action=lg&r=");
    EXPECT_EQ(requests[1], "GET /panel.aspx");
    EXPECT_EQ(listed(), (std::vector<std::string>{"D123", "D124", "D125"}));
    // OLD is paused only now, in the first pass that has read every list.
    EXPECT_EQ(only_ids(K::Pause), std::vector<std::string>{"dwj_OLD"});
}

// The record file's pauses have the brake too, and a held pass is kept in the store: the next
// run's collector, a new process's, pauses them.
TEST_F(Dianwenjuan, PauseBrakeHeldInOneRunLetsTheNextRunPause) {
    write_setting("发送设置", "暂停保护", "1");
    // Six recorded numbers, none of them among the three listed projects, are enough to set off
    // the brake, so the first pass holds all six back.
    set_record("A1\r\nA2\r\nA3\r\nA4\r\nA5\r\nA6\r\n");
    run_->start();
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_TRUE(site_.requests_of(K::Pause).empty());
    // A fresh collector keeps nothing in memory from the first, so it can learn of the held pass
    // only from what was saved. The record file stays as the first pass left it.
    run_ = collector("dianwenjuan");
    run_->start();
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_EQ(only_ids(K::Pause),
              (std::vector<std::string>{"dwj_A1", "dwj_A2", "dwj_A3", "dwj_A4", "dwj_A5", "dwj_A6"}));
}

TEST_F(Dianwenjuan, ClosingStopsBetweenTwoRequestsAndPausesNothing) {
    set_record("OLD\r\n");
    observer_.before_next_survey([] { request_shutdown(); });
    run_->start();
    EXPECT_EQ(run_->pass(), PassOutcome::Stopped);
    EXPECT_EQ(targets(platform_.requests_of(Endpoint::detail)),
              std::vector<std::string>{"GET /ProjectDetail.aspx?Pid=77"});
    EXPECT_TRUE(platform_.requests_of(Endpoint::list).size() == 1u);
    EXPECT_TRUE(site_.requests_of(K::Pause).empty());
}

// Rows of a project list page as the platform may write them.
struct RowCase {
    std::string name;
    std::vector<DianwenjuanPanel> panels;
    std::vector<std::string> listed;   // column 1, in order
    std::vector<std::string> details;  // the detail pages asked for
};
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

// Name and link are mere filler, since the row tests look only at the number, the date and the
// detail page. An empty pid gives a row without its own detail link.
DianwenjuanProject dated(std::string number, std::string date, std::string pid) {
    return {.date = std::move(date), .number = std::move(number), .name = "n", .link = "l", .pid = std::move(pid)};
}
// The given text is served as the list page of W1, which lets a case write rows the platform's own
// builder would not produce.
DianwenjuanPanel raw_page(std::vector<DianwenjuanProject> projects, std::string page) {
    return {"W1", std::move(projects), std::move(page)};
}
// Wraps each row as a table row on lines of its own; the text in after follows the closed table
// and so belongs to no row.
std::string rows_page(const std::vector<std::string>& rows, const std::string& after = "") {
    std::string page = "<table>\r\n<tbody>";
    for (const std::string& row : rows) {
        page += "\r\n<tr>\r\n            " + row + "\r\n</tr>";
    }
    return page + "\r\n</tbody>\r\n</table>" + after;
}
// Lines count from 0, so 2 removes the third line together with its "\r\n". The row must contain
// more than that many line ends, as the searches are not checked for failure.
std::string without_line(std::string row, int line) {
    std::size_t from = 0;
    for (int i = 0; i < line; ++i) {
        from = row.find("\r\n", from) + 2;
    }
    return row.erase(from, row.find("\r\n", from) + 2 - from);
}

class Rows : public Dianwenjuan, public ::testing::WithParamInterface<RowCase> {};

// A skipped row must cost nothing: it is neither shown nor is its detail page requested, which is
// why both lists are compared.
TEST_P(Rows, AreFoundByTheirDateCellAndReadWhole) {
    platform_.set_panels(GetParam().panels);
    run_->start();
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    EXPECT_EQ(listed(), GetParam().listed);
    std::vector<std::string> details;
    for (const auto& r : platform_.requests_of(Endpoint::detail)) {
        details.push_back(r.query_field("Pid"));
    }
    EXPECT_EQ(details, GetParam().details);
}

// The date cell marks a row, and only the years 2010 to 2099 count. In CellTagsInCapitals,
// substr(9) cuts off the empty date cell "<td></td>", nine characters, to put one in capitals in
// its place. When one row lacks its link, its neighbours keep their own: A has 1 and C has 3. When
// no row has a link, those after the table are dealt out in order, with "pid" accepted as well as
// "Pid".
INSTANTIATE_TEST_SUITE_P(
    Pages, Rows,
    ::testing::Values(
        RowCase{"YearsFrom2010To2099",
                {{"W1",
                  {dated("P09", "2009-12-31", "9"), dated("P10", "2010-01-01", "10"), dated("P21", "2021-03-01", "21"),
                   dated("P99", "2099-12-31", "99"), dated("P00", "2100-01-01", "100")}}},
                {"P10", "P21", "P99"},
                {"10", "21", "99"}},
        RowCase{
            "CellTagsInCapitals",
            {raw_page({dated("U1", "2019-05-01", "5")},
                      rows_page({"<TD>2019-05-01</TD>" + sandbox::dianwenjuan_row(dated("U1", "", "5")).substr(9)}))},
            {"U1"},
            {"5"}},
        RowCase{"RowOfFiveLinesSkipped",
                {raw_page({}, rows_page({without_line(sandbox::dianwenjuan_row(dated("S5", "2019-05-01", "5")), 2),
                                         sandbox::dianwenjuan_row(dated("S6", "2019-05-01", "6"))}))},
                {"S6"},
                {"6"}},
        RowCase{"RowWithoutItsDetailLinkSkipped",
                {{"W1", {dated("A", "2019-05-01", "1"), dated("B", "2019-05-01", ""), dated("C", "2019-05-01", "3")}}},
                {"A", "C"},
                {"1", "3"}},
        RowCase{"RowWithoutNumberSkipped",
                {{"W1", {dated("", "2019-05-01", "1"), dated("C", "2019-05-01", "3")}}},
                {"C"},
                {"3"}},
        RowCase{
            "DetailLinksOutsideTheRowsGoByOrder",
            {raw_page(
                {},
                rows_page({sandbox::dianwenjuan_row(dated("L1", "2019-05-01", "")),
                           sandbox::dianwenjuan_row(dated("L2", "2019-05-01", ""))},
                          "<a href=\"ProjectDetail.aspx?Pid=51\">1</a><a href=\"ProjectDetail.aspx?pid=52\">2</a>"))},
            {"L1", "L2"},
            {"51", "52"}}),
    [](const auto& info) { return info.param.name; });

struct RequirementsCase {
    std::string name;
    std::string detail;  // the detail page (UTF-8)
    std::string wanted;  // UTF-8
};
void PrintTo(const RequirementsCase& c, std::ostream* os) { *os << c.name; }

// The blanks between the last "</p>" and "</div>" belong to the marker that ends the requirements.
// The cut works with exactly 36 of them; other counts are passed to show that the marker is then
// not found.
std::string detail_page(const std::string& paragraphs, std::size_t end_blanks = 36) {
    return "<div class=\"req\">\r\n        <p>项目要求" + paragraphs + "</p>" +
           sandbox::dianwenjuan_blanks(end_blanks) + "</div>\r\n</div>";
}
// Closes the paragraph before it and leaves its own open, so calls can be chained after the
// heading 项目要求 and detail_page() closes the last one.
std::string paragraph(const std::string& text) { return "</p>" + sandbox::dianwenjuan_blanks(40) + "<p>" + text; }

class Requirements : public Dianwenjuan, public ::testing::WithParamInterface<RequirementsCase> {};

TEST_P(Requirements, AreCutFromTheDetailPage) {
    platform_.set_projects("W1", {car()});
    platform_.answers().set_body(Endpoint::detail, GetParam().detail);
    run_->start();
    ASSERT_EQ(run_->pass(), PassOutcome::Listed);
    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].field("listcontent"), GetParam().wanted);
    EXPECT_EQ(test::details(observer_.reports(kPlatform).at(0)).at(4), "项目攻略=" + GetParam().wanted);
}

// Blanks disappear in blocks of 40: 50 leave 10, 80 leave none, and the 40 between two paragraphs
// vanish so that their texts join directly. With 35 or 37 blanks at the end, the result is empty
// rather than a partial text, and a page without the heading also gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    Pages, Requirements,
    ::testing::Values(RequirementsCase{"Paragraphs", detail_page(paragraph("第一段<br />第二行") + paragraph("第二段")),
                                       "第一段 第二行第二段"},
                      RequirementsCase{"FiftyBlanksKeepTen", detail_page(paragraph("甲" + std::string(50, ' ') + "乙")),
                                       "甲" + std::string(10, ' ') + "乙"},
                      RequirementsCase{"EightyBlanksAllGo", detail_page(paragraph("甲" + std::string(80, ' ') + "乙")),
                                       "甲乙"},
                      RequirementsCase{"EndMarkerWith35Blanks", detail_page(paragraph("甲"), 35), ""},
                      RequirementsCase{"EndMarkerWith37Blanks", detail_page(paragraph("甲"), 37), ""},
                      RequirementsCase{"NoRequirements", "<div><p>项目不存在</p></div>", ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(Dianwenjuan, HeadlessRunnerRunsOncePublishesAndKeepsThePasswordToItself) {
    // The program finds the site through its settings, so these two lines direct it to the test's
    // site with the matching key.
    write_setting("通信", "域名", site_.domain());
    write_setting("通信", "密匙", site_.key());
    write_setting("发布价格配置", "类型", "1");
    // There are no page boxes to read in a headless run, so account and password have to be in the
    // settings beforehand.
    write_setting("点问卷", "账号", "点点");
    write_setting("点问卷", "密码", kPassword);
    const test::HeadlessRun run =
        test::run_headless_program(dir_.path(), "--once --platforms dianwenjuan", dir_.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(only_ids(K::PublishByAddress), (std::vector<std::string>{"dwj_D123", "dwj_D124", "dwj_D125"}));
    EXPECT_EQ(record(), "D123\r\nD124\r\nD125\r\n");
    // A list row is printed as its cells joined by " | " after the collector's name, so the
    // columns are those checked on the page in the first test.
    EXPECT_THAT(run.out, HasSubstr("dianwenjuan | 1 | D123 | [D] 汽车调查 D123 | 12 | 2019-05-01"));
    EXPECT_THAT(run.out, HasSubstr("【本轮】点问卷 列出3 新发3"));
    // Both output streams are searched, since an error message could give the password away as
    // easily as a list row.
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("pa&ss")));
}

// Two runs of the program on one data directory: the second sends every project again, and its
// summary (--json too) counts them as no new tasks; a project gone is paused by one run only.
TEST_F(Dianwenjuan, HeadlessRunsCountRecordedProjectsAsSkippedAndPauseOnce) {
    write_setting("通信", "域名", site_.domain());
    write_setting("通信", "密匙", site_.key());
    write_setting("点问卷", "账号", "点点");
    write_setting("点问卷", "密码", kPassword);
    struct RunCase {
        std::vector<std::string> paused;
        std::string summary;  // of --json
    };
    const RunCase runs[] = {
        {{}, R"("listed":3,"new":3,"updated":0,"skipped":0,"paused":0,"failed":0)"},
        {{"dwj_D124"}, R"("listed":2,"new":0,"updated":0,"skipped":2,"paused":1,"failed":0)"},
        {{}, R"("listed":2,"new":0,"updated":0,"skipped":2,"paused":0,"failed":0)"},
    };
    for (const RunCase& c : runs) {
        site_.clear();
        const test::HeadlessRun run =
            test::run_headless_program(dir_.path(), "--once --json --platforms dianwenjuan", dir_.path());
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_THAT(run.out, HasSubstr(c.summary));
        EXPECT_EQ(only_ids(K::Pause), c.paused) << c.summary;
        platform_.set_panels({{"W1", {car()}}, {"W2", {appliance()}}});
    }
}

// The status page's counter of published tasks counts each number once, however often it is sent.
TEST_F(Dianwenjuan, MetricsCountARecordedNumberSentAgainAsNoNewTask) {
    write_setting("通信", "域名", site_.domain());
    write_setting("通信", "密匙", site_.key());
    write_setting("点问卷", "账号", "点点");
    write_setting("点问卷", "密码", kPassword);
    const int port = sandbox::closed_loopback_port();
    test::ProgramRun program(dir_.path(), {"--headless", "--platforms", "dianwenjuan", "--data-dir",
                                           dir_.path().string(), "--status-port", std::to_string(port)});
    httplib::Client client("127.0.0.1", port);
    // Waits until the collector waits after its passes-th pass.
    const auto waits_after = [&](int passes) {
        for (int i = 0; i < 1000; ++i) {
            if (auto res = client.Get("/status.json"); res && res->status == 200) {
                const auto p = nlohmann::json::parse(res->body)["platforms"][0];
                if (p["state"] == "waiting" && p["passes"]["read"] == passes) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    ASSERT_TRUE(waits_after(1)) << program.err();
    program.signal(SIGUSR1);  // the next pass now
    ASSERT_TRUE(waits_after(2)) << program.err();
    EXPECT_EQ(only_ids(K::PublishByAddress).size(), 6u);
    const auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_THAT(metrics->body, HasSubstr("quenmarkv_tasks_total{platform=\"dianwenjuan\",action=\"published\"} 3\n"));
    EXPECT_THAT(metrics->body, HasSubstr("quenmarkv_tasks_total{platform=\"dianwenjuan\",action=\"updated\"} 0\n"));
    program.signal(SIGTERM);
    EXPECT_TRUE(program.wait(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace qm
