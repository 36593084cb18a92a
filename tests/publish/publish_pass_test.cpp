#include "publish/publish_pass.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>
#include <ostream>

#include "base/data_dir.h"
#include "base/log_sink.h"
#include "net/clock.h"
#include "net/encoding.h"
#include "publish/site_protocol.h"
#include "publish/task_store.h"
#include "sandbox/loopback_server.h"
#include "sandbox/website_standin.h"
#include "sources/survey_log.h"
#include "standins/test_paths.h"

namespace qm {
namespace {
using sandbox::SiteReply;
using sandbox::SiteRequest;

// In milliseconds. Log lines stamped from it read "9:5", with neither hour nor minute padded to
// two digits, and the expected lines below spell it that way.
constexpr std::int64_t k0905 = 1714554300000;  // 2024-05-01 09:05:00 local

// One survey through the task-table publisher, as a pass hands it over, and its log line written
// from its report as the pass writes it; its status text.
std::string publish_or_update(const SiteBase& site, TaskStore& store, std::string_view type_name, std::string_view pid,
                              std::string_view title, std::string_view query, bool quota_update) {
    TaskTablePublisher publisher(store, std::string(type_name));
    const PublishJob job = publisher.publish({.type_name = std::string(type_name),
                                              .pid = std::string(pid),
                                              .title = std::string(title),
                                              .query = std::string(query),
                                              .site = site,
                                              .quota_update = quota_update});
    SurveyReport report{.pid = std::string(pid), .title = std::string(title), .answered_ms = local_wall_ms()};
    take_site_outcome(report, job);
    log_survey(report);
    return job.status;
}

// The pause step of the missing through the task-table function, its step and queued rows written
// as the pass writes them.
void pause_and_log(TaskStore& store, const SiteBase& site, std::string_view type_name, const SeenIds& seen) {
    pause_missing(store, site, type_name, seen, {}, nullptr, [](const PauseResult& heard) { log_pause_step(heard); });
}

class PublishPass : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(set_data_dir(dir_.path()));
        store_ = TaskStore::open(dir_.path() / "db.sqlite").value_or(nullptr);
        ASSERT_NE(store_, nullptr);
        base_ = site_.base();
        set_local_clock([] { return k0905; });
        set_log_sink([this](const std::string& line, LogKind) {
            std::lock_guard lock(log_mutex_);
            log_.push_back(line);
        });
    }
    void TearDown() override {
        set_log_sink(nullptr);
        set_local_clock(nullptr);
    }

    std::string query(std::string_view type, std::string_view pid) {
        const std::string only_id = std::string(type) + "_" + std::string(pid);
        PublishFields fields;
        fields.set(PublishKey::Title, "T");
        fields.set(PublishKey::OnlyId, only_id);
        fields.set(PublishKey::sign, site_sign(base_, only_id));
        using K = PublishKey;
        return build_publish_query({K::Title, K::Money, K::VipMoney, K::adTask_Url, K::OnlyId, K::sign}, fields);
    }
    std::optional<int> state_of(std::string_view type, std::string_view pid) {
        auto found = store_->find_tasks(type, pid);
        if (!found || found->count == 0) {
            return std::nullopt;
        }
        return static_cast<int>(found->state);
    }
    // Title of a published row.
    std::string published_title(std::string_view type, std::string_view pid) {
        for (const TaskRow& row : store_->find_missing_published(type, SeenIds()).value_or(std::vector<TaskRow>{})) {
            if (row.pid == pid) {
                return row.title;
            }
        }
        return "(not published)";
    }
    void seed(std::string_view type, std::string_view pid, std::string_view title, int state) {
        ASSERT_TRUE(store_->insert_task(pid, type, title));
        ASSERT_TRUE(store_->set_task_state(type, pid, static_cast<TaskState>(state)));
    }
    std::vector<std::string> log() {
        std::lock_guard lock(log_mutex_);
        return log_;
    }
    // Takes the table away behind the store's back, so its statements fail.
    void break_store() {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir_.path() / "db.sqlite").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "DROP TABLE task", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    test::TempDir dir_;
    std::unique_ptr<TaskStore> store_;
    sandbox::WebsiteStandin site_{"key"};
    SiteBase base_;  // what the surveys are signed for and sent to: site_
    std::mutex log_mutex_;
    std::vector<std::string> log_;
};

// What the record holds for the new survey afterwards.
enum class Kept { Nothing, Published, Marked };

struct NewCase {
    std::string name;
    SiteReply reply;
    std::string status;
    Kept kept;
    std::vector<std::string> log;  // each line's tag; a failure line's reason follows after "："
    // Empty means the line ends after the title, with no "：". A refusal with an empty answer is
    // different: its reason is "网站拒绝：", which is not empty, so the separator is still expected.
    std::string reason{};
};
// gtest finds this by argument-dependent lookup and prints the case's name instead of the bytes of
// the struct.
void PrintTo(const NewCase& c, std::ostream* os) { *os << c.name; }

class NewSurvey : public PublishPass, public ::testing::WithParamInterface<NewCase> {};

TEST_P(NewSurvey, IsRecordedOnlyOnceTheSiteConfirmed) {
    const NewCase& c = GetParam();
    site_.answer_publish(c.reply);
    const std::string title = "[TC] 问卷 7";
    EXPECT_EQ(publish_or_update(base_, *store_, "tctask", "7", title, query("tctask", "7"), 0), c.status);
    ASSERT_EQ(site_.requests_of(SiteRequest::Kind::Publish).size(), 1u);
    const auto found = store_->find_tasks("tctask", "7");
    ASSERT_TRUE(found.has_value());
    switch (c.kept) {
        case Kept::Nothing:  // the site answered and does not have it: the next pass sends it as new
            EXPECT_EQ(found->count, 0);
            break;
        case Kept::Published:
            EXPECT_EQ(state_of("tctask", "7"), 1);
            EXPECT_EQ(found->pending, Pending::None);
            EXPECT_EQ(published_title("tctask", "7"), title);
            break;
        case Kept::Marked:  // the answer was lost: the row stays marked for the next pass to settle
            EXPECT_EQ(state_of("tctask", "7"), 1);
            EXPECT_EQ(found->pending, Pending::Publish);
            break;
    }
    std::vector<std::string> expected;
    for (const std::string& tag : c.log) {
        expected.push_back(tag + "9:5" + title + (c.reason.empty() ? "" : "：" + c.reason) + "\r\n");
    }
    EXPECT_EQ(log(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, NewSurvey,
    ::testing::Values(
        NewCase{"ok", {"ok"}, "已发", Kept::Published, {"【发布】"}},
        NewCase{"ok_and_updated", {"ok，已更新"}, "已更新", Kept::Published, {"【发布】", "【更新】"}},
        NewCase{"updated", {"已更新"}, "已更新", Kept::Published, {"【更新】"}},
        NewCase{"error_text", {"参数错误"}, "参数错误", Kept::Nothing, {"【发布失败】"}, "网站拒绝：参数错误"},
        NewCase{"ok_inside_a_word",
                {"invalid token"},
                "invalid token",
                Kept::Nothing,
                {"【发布失败】"},
                "网站拒绝：invalid token"},
        NewCase{"empty_answer", {""}, "", Kept::Nothing, {"【发布失败】"}, "网站拒绝："},
        NewCase{"ok_on_an_error_page",
                {.text = "ok", .status = 502},
                "ok",
                Kept::Nothing,
                {"【发布失败】"},
                "网站应答状态 502"},
        NewCase{"no_answer", {"", true}, "", Kept::Marked, {"【发布失败】"}, "网站无应答（Empty reply from server）"}),
    [](const auto& info) { return info.param.name; });

// state is what the row has before the call and final_state what it must have after it. quota is 0
// or 1 and converts to the bool that publish_or_update takes.
struct KnownCase {
    std::string name;
    int state;
    int quota;
    SiteReply reply;
    std::string status;
    int final_state;
    std::string final_title;  // checked when the row ends published
    std::vector<SiteRequest::Kind> sent;
    std::vector<std::string> log;
};
void PrintTo(const KnownCase& c, std::ostream* os) { *os << c.name; }

class KnownSurvey : public PublishPass, public ::testing::WithParamInterface<KnownCase> {};

TEST_P(KnownSurvey, FollowsItsState) {
    const KnownCase& c = GetParam();
    seed("jisiba", "5", "Old", c.state);
    site_.answer_publish(c.reply);
    const std::string q = query("jisiba", "5");
    EXPECT_EQ(publish_or_update(base_, *store_, "jisiba", "5", "New", q, c.quota), c.status);
    EXPECT_EQ(state_of("jisiba", "5"), c.final_state);
    if (c.final_state == 1) {
        EXPECT_EQ(published_title("jisiba", "5"), c.final_title);
    }
    std::vector<SiteRequest::Kind> kinds;
    for (const SiteRequest& r : site_.requests()) {
        kinds.push_back(r.kind);
        EXPECT_EQ(r.raw, r.kind == SiteRequest::Kind::QuotaUpdate ? q + "&replacernumber=true" : q);
    }
    EXPECT_EQ(kinds, c.sent);
    EXPECT_EQ(log(), c.log);
}

using K = SiteRequest::Kind;
// Excluded rows ignore the quota flag, and published rows send something only when it is set. A
// resend from state 0 returns the site's raw "ok", keeps the title "Old" and logs nothing when it
// succeeds. A stopped row goes back to 1, takes the title "New" and logs an update. A refused or
// unanswered send leaves the state where it was.
INSTANTIATE_TEST_SUITE_P(
    States, KnownSurvey,
    ::testing::Values(KnownCase{"excluded", 3, 0, {"ok"}, "排除", 3, "", {}, {}},
                      KnownCase{"excluded_quota", 3, 1, {"ok"}, "排除", 3, "", {}, {}},
                      KnownCase{"published", 1, 0, {"ok"}, "已发", 1, "Old", {}, {}},
                      KnownCase{"published_quota", 1, 1, {"whatever"}, "更新配额", 1, "Old", {K::QuotaUpdate}, {}},
                      // What a quota update's answer says is not read; an error page or a redirect updated nothing.
                      KnownCase{"published_quota_error_page",
                                1,
                                1,
                                {.text = "ok", .status = 500},
                                "更新配额",
                                1,
                                "Old",
                                {K::QuotaUpdate},
                                {"【更新失败】9:5New：网站应答状态 500\r\n"}},
                      KnownCase{"published_quota_moved",
                                1,
                                1,
                                {.text = "ok", .status = 301, .location = "/elsewhere"},
                                "更新配额",
                                1,
                                "Old",
                                {K::QuotaUpdate},
                                {"【更新失败】9:5New：网站应答状态 301，转到 /elsewhere\r\n"}},
                      KnownCase{"resend", 0, 0, {"ok"}, "ok", 1, "Old", {K::Publish}, {}},
                      KnownCase{"resend_refused",
                                0,
                                0,
                                {"参数错误"},
                                "参数错误",
                                0,
                                "",
                                {K::Publish},
                                {"【重发失败】9:5New：网站拒绝：参数错误\r\n"}},
                      KnownCase{"stopped", 2, 0, {"ok"}, "更新", 1, "New", {K::Publish}, {"【更新】9:5New\r\n"}},
                      KnownCase{"stopped_site_down",
                                2,
                                0,
                                {"", true},
                                "",
                                2,
                                "",
                                {K::Publish},
                                {"【发布失败】9:5New：网站无应答（Empty reply from server）\r\n"}}),
    [](const auto& info) { return info.param.name; });

// A publish that provably never left leaves each row as it was: a new one is gone, a stopped or
// resent one keeps its state, and a mark from an earlier lost answer stays.
TEST_F(PublishPass, NothingSentLeavesEveryRowAsItWas) {
    seed("jisiba", "2", "Stopped", 2);
    seed("jisiba", "0", "Resent", 0);
    seed("jisiba", "9", "Lost", 2);
    ASSERT_TRUE(store_->set_pending("jisiba", "9", Pending::Publish));
    base_.link.domain = "127.0.0.1:" + std::to_string(sandbox::closed_loopback_port());
    for (const char* pid : {"1", "2", "0", "9"}) {
        publish_or_update(base_, *store_, "jisiba", pid, "New", query("jisiba", pid), 0);
    }
    EXPECT_EQ(state_of("jisiba", "1"), std::nullopt);
    const auto pending = [&](const char* pid) { return store_->find_tasks("jisiba", pid)->pending; };
    EXPECT_EQ(state_of("jisiba", "2"), 2);
    EXPECT_EQ(pending("2"), Pending::None);
    EXPECT_EQ(state_of("jisiba", "0"), 0);
    EXPECT_EQ(pending("0"), Pending::None);
    EXPECT_EQ(state_of("jisiba", "9"), 2);
    EXPECT_EQ(pending("9"), Pending::Publish);
    EXPECT_EQ(log().size(), 4u);
}

TEST_F(PublishPass, StoreFailureSkipsTheSurveyWithoutSending) {
    break_store();
    EXPECT_EQ(publish_or_update(base_, *store_, "tctask", "7", "T", query("tctask", "7"), 0),
              store_read_failed_status());
    EXPECT_TRUE(site_.requests().empty());
    EXPECT_TRUE(log().empty());
}

TEST_F(PublishPass, PausesEveryPublishedTaskNotSeen) {
    seed("jisiba", "1", "A", 1);
    seed("jisiba", "2", "B", 1);
    seed("jisiba", "3", "C", 1);
    seed("jisiba", "4", "D", 0);
    seed("jisiba", "5", "E", 2);
    seed("jisiba", "6", "F", 3);
    seed("tctask", "1", "other platform", 1);

    pause_and_log(*store_, base_, "jisiba", SeenIds());
    EXPECT_EQ(log(), (std::vector<std::string>{"【执行暂停】jisiba（3）\r\n", "【停止】A\r\n", "【停止】B\r\n",
                                               "【停止】C\r\n"}));
    std::vector<std::string> paused;
    for (const SiteRequest& r : site_.requests_of(K::Pause)) {
        EXPECT_TRUE(r.sign_ok);
        paused.push_back(r.only_id);
    }
    EXPECT_EQ(paused, (std::vector<std::string>{"jisiba_1", "jisiba_2", "jisiba_3"}));
    for (const char* pid : {"1", "2", "3", "5"}) {
        EXPECT_EQ(state_of("jisiba", pid), 2) << pid;
    }
    EXPECT_EQ(state_of("jisiba", "4"), 0);
    EXPECT_EQ(state_of("jisiba", "6"), 3);
    EXPECT_EQ(state_of("tctask", "1"), 1);

    // Once stopped, not paused again.
    site_.clear();
    log_.clear();
    pause_and_log(*store_, base_, "jisiba", SeenIds());
    EXPECT_TRUE(site_.requests().empty());
    EXPECT_TRUE(log().empty());
}

TEST_F(PublishPass, RefusedPauseStaysPublishedAndIsTriedAgain) {
    seed("tctask", "1", "A", 1);
    seed("tctask", "2", "B", 1);
    SeenIds seen;
    seen.add("3");
    site_.answer_pause_for("tctask_2", {"ok "});
    pause_and_log(*store_, base_, "tctask", seen);
    EXPECT_EQ(state_of("tctask", "1"), 2);
    EXPECT_EQ(state_of("tctask", "2"), 1);

    site_.clear();
    site_.answer_pause_for("tctask_2", {"ok"});
    pause_and_log(*store_, base_, "tctask", seen);
    ASSERT_EQ(site_.requests().size(), 1u);
    EXPECT_EQ(site_.requests()[0].only_id, "tctask_2");
    EXPECT_EQ(state_of("tctask", "2"), 2);
}

TEST_F(PublishPass, NothingMissingLogsNothing) {
    seed("tctask", "1", "A", 1);
    SeenIds seen;
    seen.add("1");
    pause_and_log(*store_, base_, "tctask", seen);
    EXPECT_TRUE(site_.requests().empty());
    EXPECT_TRUE(log().empty());
}

}  // namespace
}  // namespace qm
