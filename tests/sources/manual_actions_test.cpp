#include "publish/manual_actions.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/data_dir.h"
#include "base/log_sink.h"
#include "base/runtime_settings.h"
#include "publish/task_store.h"
#include "sandbox/website_standin.h"
#include "sources/platforms.h"
#include "standins/test_paths.h"

namespace qm {
namespace {
using sandbox::SiteRequest;

class ManualActions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(set_data_dir(dir_.path()));
        store_ = TaskStore::open(dir_.path() / "db.sqlite").value_or(nullptr);
        ASSERT_NE(store_, nullptr);
        site_.server().trust_certificate();
        site_.link(settings_);
        // Exclusion pauses go out with the configured scheme on every page.
        settings_.set_site_scheme("https://");
        set_log_sink([this](const std::string& line, LogKind) {
            std::lock_guard lock(log_mutex_);
            log_.push_back(line);
        });
    }
    void TearDown() override { set_log_sink(nullptr); }

    // 10 and 11 published in the store, 12 never stored.
    void fill(const std::string& key) {
        for (const char* pid : {"10", "11"}) {
            ASSERT_TRUE(store_->insert_task(pid, key, std::string("T") + pid));
        }
    }
    std::optional<int> state_of(std::string_view key, std::string_view pid) {
        auto found = store_->find_tasks(key, pid);
        return found && found->count > 0 ? std::optional<int>(static_cast<int>(found->state)) : std::nullopt;
    }
    std::vector<std::string> log() {
        std::lock_guard lock(log_mutex_);
        return log_;
    }

    test::TempDir dir_;
    std::unique_ptr<TaskStore> store_;
    sandbox::WebsiteStandin site_{"key", sandbox::LoopbackServer::Scheme::https};
    RuntimeSettings settings_;  // the window's site link and scheme, taken at each action's click
    std::mutex log_mutex_;
    std::vector<std::string> log_;
};

// pid and outcome of each result, in order.
std::vector<std::pair<std::string, ManualOutcome>> outcomes(const std::vector<ManualResult>& results) {
    std::vector<std::pair<std::string, ManualOutcome>> list;
    for (const ManualResult& r : results) {
        list.emplace_back(r.pid, r.outcome);
    }
    return list;
}

// Every platform whose page has the actions, by the name its store and its OnlyIds carry.
std::vector<std::string> action_platforms() {
    std::vector<std::string> keys;
    for (const PlatformDescriptor* d : all_platforms()) {
        if (d->has_manual_actions) {
            keys.emplace_back(d->source_key);
        }
    }
    return keys;
}

class EveryPlatform : public ManualActions, public ::testing::WithParamInterface<std::string> {};

TEST_P(EveryPlatform, ResendRecordsEachPidInOrderAndSendsNothing) {
    const std::string& key = GetParam();
    fill(key);
    const auto results = resend_pids(key, {"12", "10"}, *store_);

    EXPECT_EQ(outcomes(results), (std::vector<std::pair<std::string, ManualOutcome>>{{"12", ManualOutcome::Resent},
                                                                                     {"10", ManualOutcome::Resent}}));
    EXPECT_EQ(state_of(key, "10"), 0);
    EXPECT_EQ(state_of(key, "11"), 1);
    EXPECT_EQ(state_of(key, "12"), std::nullopt);  // no record: only the result says so
    EXPECT_TRUE(site_.requests().empty());
}

TEST_P(EveryPlatform, ConfirmedExcludePausesWithTheConfiguredSchemeInOrder) {
    const std::string& key = GetParam();
    fill(key);
    const auto results = exclude_pids(settings_.site_base(), key, {"12", "10"}, *store_);

    std::vector<std::string> paused;
    for (const SiteRequest& r : site_.requests_of(SiteRequest::Kind::Pause)) {
        EXPECT_TRUE(r.sign_ok);
        paused.push_back(r.only_id);
    }
    EXPECT_EQ(paused, (std::vector<std::string>{key + "_12", key + "_10"}));
    EXPECT_EQ(outcomes(results), (std::vector<std::pair<std::string, ManualOutcome>>{{"12", ManualOutcome::Excluded},
                                                                                     {"10", ManualOutcome::Excluded}}));
    EXPECT_EQ(state_of(key, "10"), 3);
    EXPECT_EQ(state_of(key, "11"), 1);
    // Never stored (its publish was not confirmed): recorded as excluded all the same, so the next
    // pass does not send it.
    EXPECT_EQ(state_of(key, "12"), 3);
    EXPECT_TRUE(log().empty());
}

INSTANTIATE_TEST_SUITE_P(Platforms, EveryPlatform, ::testing::ValuesIn(action_platforms()),
                         [](const auto& info) { return info.param; });

TEST_F(ManualActions, RefusedExcludeChangesNothingAndSaysWhatTheSiteAnswered) {
    fill("tctask");
    site_.answer_pause({"ok "});
    const auto results = exclude_pids(settings_.site_base(), "tctask", {"11", "10"}, *store_);
    EXPECT_EQ(site_.requests().size(), 2u);
    EXPECT_EQ(state_of("tctask", "10"), 1);
    ASSERT_EQ(outcomes(results), (std::vector<std::pair<std::string, ManualOutcome>>{
                                     {"11", ManualOutcome::PauseFailed}, {"10", ManualOutcome::PauseFailed}}));
    EXPECT_TRUE(results[0].answer.answered());
    EXPECT_EQ(results[0].answer.status, 200);
    EXPECT_EQ(results[0].answer.body, "ok ");
    const auto lines = log();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("【排除失败】"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("11：网站拒绝：ok "), std::string::npos) << lines[0];
}

TEST_F(ManualActions, AStoreThatRefusesWritesIsSaidPerPid) {
    fill("tctask");
    // Every write of a task row now fails inside SQLite, as a full disk or a broken file would.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_.path() / "db.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER no_update BEFORE UPDATE ON task BEGIN SELECT RAISE(FAIL, 'refused'); END;"
                           "CREATE TRIGGER no_insert BEFORE INSERT ON task BEGIN SELECT RAISE(FAIL, 'refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    // 12 has no row to change: its resend changes nothing and so cannot fail.
    EXPECT_EQ(outcomes(resend_pids("tctask", {"12", "10"}, *store_)),
              (std::vector<std::pair<std::string, ManualOutcome>>{{"12", ManualOutcome::Resent},
                                                                  {"10", ManualOutcome::NotRecorded}}));
    EXPECT_TRUE(site_.requests().empty());
    // 10's pause mark cannot be written, so it is not sent; 12 is paused, but not recorded.
    EXPECT_EQ(outcomes(exclude_pids(settings_.site_base(), "tctask", {"12", "10"}, *store_)),
              (std::vector<std::pair<std::string, ManualOutcome>>{{"12", ManualOutcome::PausedNotRecorded},
                                                                  {"10", ManualOutcome::NotRecorded}}));
    ASSERT_EQ(site_.requests().size(), 1u);
    EXPECT_EQ(site_.requests()[0].only_id, "tctask_12");
    EXPECT_EQ(state_of("tctask", "10"), 1);
    EXPECT_EQ(state_of("tctask", "12"), std::nullopt);
}

TEST_F(ManualActions, EachResultIsGivenBeforeTheNextPidIsBegun) {
    fill("tctask");
    std::vector<std::string> seen;  // pid and the pauses sent by then
    const auto results =
        exclude_pids(settings_.site_base(), "tctask", {"11", "10"}, *store_, [&](const ManualResult& r) {
            seen.push_back(r.pid + " " + std::to_string(site_.requests().size()) + " " +
                           std::to_string(state_of("tctask", "10").value_or(-1)));
        });
    EXPECT_EQ(seen, (std::vector<std::string>{"11 1 1", "10 2 3"}));
    EXPECT_EQ(results.size(), 2u);
}

TEST_F(ManualActions, NoPidsNothingHappens) {
    EXPECT_TRUE(resend_pids("tctask", {}, *store_).empty());
    EXPECT_TRUE(exclude_pids(settings_.site_base(), "tctask", {}, *store_).empty());
    EXPECT_TRUE(site_.requests().empty());
}

}  // namespace
}  // namespace qm
