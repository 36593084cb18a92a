// The record and the website agree after any interruption: the headless runner is killed at random
// points of its passes (SIGKILL, SIGTERM, answers held past the request time-out) while surveys
// vanish, come back and are excluded; after two clean passes every survey is where it should be.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <map>
#include <random>
#include <set>
#include <thread>

#include "base/runtime_settings.h"
#include "base/settings_by_name.h"
#include "net/encoding.h"
#include "publish/manual_actions.h"
#include "publish/task_store.h"
#include "support/headless_tctask.h"

namespace qm {
namespace {
using sandbox::SiteRequest;
using sandbox::TctaskSurvey;

constexpr int kSurveys = 30;

std::string pid_of(int i) { return std::to_string(1000 + i); }

// One SQL query's first column of every row, read straight from the file.
std::vector<std::string> query_file(const std::filesystem::path& file, const char* sql) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {"cannot open"};
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, 0);
            out.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
}

enum class Interruption { Kill, Terminate, TimeOut };

struct InterruptionCase {
    std::string name;
    Interruption how;
    int rounds;
};
void PrintTo(const InterruptionCase& c, std::ostream* os) { *os << c.name; }

class Interrupted : public test::HeadlessTctaskTest, public ::testing::WithParamInterface<InterruptionCase> {
protected:
    Interrupted() : HeadlessTctaskTest("密钥") {}

    void SetUp() override {
        HeadlessTctaskTest::SetUp();
        write_setting("tctask", "名称设定2", "1");
        // A site across a network: each answer takes a few milliseconds, so a pass is long enough
        // to be interrupted anywhere in it.
        site_.set_latency(std::chrono::milliseconds(3));
    }

    // Offers the surveys marked in the set.
    void offer(const std::set<int>& offered) {
        std::vector<TctaskSurvey> surveys;
        for (int i : offered) {
            TctaskSurvey s;
            s.id = pid_of(i);
            s.name = "Survey " + s.id;
            s.money = "1.5";
            s.live_link = "https://t.example/" + s.id;
            surveys.push_back(s);
        }
        platform_.set_surveys(surveys);
    }

    // The operator excludes a survey the store holds as published, in the window's way: the site
    // is asked to pause it and the store marks it excluded once the site confirmed.
    void exclude(const std::string& pid) {
        auto store = TaskStore::open(data_ / "db.sqlite").value_or(nullptr);
        ASSERT_NE(store, nullptr);
        (void)exclude_pids(site_.base(), "tctask", {pid}, *store);
        excluded_at_[pid] = site_.requests().size();
    }

    void check_store_file() {
        const auto db = data_ / "db.sqlite";
        EXPECT_EQ(query_file(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        EXPECT_TRUE(query_file(db, "SELECT pid FROM task GROUP BY typename, pid HAVING COUNT(*) > 1").empty());
    }

    std::map<std::string, std::size_t> excluded_at_;  // pid -> site requests before its exclusion
};

TEST_P(Interrupted, StoreAndSiteAgreeAfterTwoCleanPasses) {
    const InterruptionCase& c = GetParam();
    std::mt19937 random(20261220);
    std::set<int> offered;
    for (int i = 0; i < kSurveys; ++i) {
        if (i % 3 != 0) {
            offered.insert(i);
        }
    }
    int interruptions = 0;
    for (int round = 0; round < c.rounds; ++round) {
        // Surveys vanish and come back between rounds.
        for (int flips = 0; flips < 8; ++flips) {
            const int i = static_cast<int>(random() % kSurveys);
            if (!offered.erase(i)) {
                offered.insert(i);
            }
        }
        offer(offered);
        if (round % 7 == 6) {
            // Now and then the operator excludes a survey the store holds as published.
            auto store = TaskStore::open(data_ / "db.sqlite").value_or(nullptr);
            ASSERT_NE(store, nullptr);
            for (int i : offered) {
                const auto found = store->find_tasks("tctask", pid_of(i));
                if (found && found->count > 0 && found->state == TaskState::Published &&
                    !excluded_at_.count(pid_of(i))) {
                    store.reset();
                    exclude(pid_of(i));
                    break;
                }
            }
        }

        Environment env;
        std::set<std::string> slow_ids;
        const std::size_t sent_before = site_.requests().size();
        if (c.how == Interruption::TimeOut) {
            // Some answers come after the request gave up; the site acted on them all the same.
            env.emplace_back("QUENMARKV_HTTP_TIMEOUT_MS", "150");
            for (int i = 0; i < kSurveys; ++i) {
                const bool slow = random() % 4 == 0;
                const std::string only_id = "tctask_" + pid_of(i);
                if (slow) {
                    slow_ids.insert(only_id);
                }
                site_.answer_publish_for(only_id, {.text = "ok", .delay = std::chrono::milliseconds(slow ? 400 : 0)});
                site_.answer_pause_for(only_id, {.text = "ok", .delay = std::chrono::milliseconds(slow ? 400 : 0)});
            }
        }
        const std::size_t asked_before = platform_.targets().size();
        auto run = start({}, env);
        if (c.how == Interruption::TimeOut) {
            ASSERT_TRUE(run->wait(std::chrono::seconds(60))) << "the runner did not end";
            EXPECT_EQ(run->exit_code(), 0) << run->err();
            // Each request whose answer came after the time-out was one in flight when it gave up.
            const auto sent = site_.requests();
            for (std::size_t n = sent_before; n < sent.size(); ++n) {
                interruptions += slow_ids.count(sent[n].only_id) > 0 ? 1 : 0;
            }
        } else {
            // Once the runner is under way (it has asked its platform for the list) and the site has
            // received a few of its requests, at any point of a request's way there and back.
            for (int waited = 0; platform_.targets().size() == asked_before && waited < 2000; ++waited) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const std::size_t wanted = sent_before + random() % 6;
            for (int waited = 0; site_.requests().size() < wanted && waited < 500; ++waited) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 6000));
            run->signal(c.how == Interruption::Kill ? SIGKILL : SIGTERM);
            ASSERT_TRUE(run->wait(std::chrono::seconds(10))) << "the runner did not stop";
            if (c.how == Interruption::Terminate) {
                // Stopped as asked: exit 0 (unless it had ended on its own before the signal).
                EXPECT_FALSE(run->killed_by_signal()) << run->err();
                EXPECT_EQ(run->exit_code(), 0) << run->err();
            }
        }
        if (c.how != Interruption::TimeOut) {
            ++interruptions;
        }
        check_store_file();
    }

    // Two clean passes, every answer on time.
    for (int i = 0; i < kSurveys; ++i) {
        site_.answer_publish_for("tctask_" + pid_of(i), {"ok"});
        site_.answer_pause_for("tctask_" + pid_of(i), {"ok"});
    }
    for (int pass = 0; pass < 2; ++pass) {
        auto run = start();
        ASSERT_TRUE(run->wait(std::chrono::seconds(60)));
        EXPECT_EQ(run->exit_code(), 0) << run->err();
    }
    check_store_file();

    // What the site holds, from what it received: a publish makes a task live, a pause pauses it.
    // A request the site already had the same answer for (a publish of a live task, a pause of a
    // paused or unknown one) is an extra one, caused by a request in flight at an interruption.
    std::map<std::string, bool> live;
    int extra = 0;
    const auto requests = site_.requests();
    for (std::size_t n = 0; n < requests.size(); ++n) {
        const SiteRequest& r = requests[n];
        ASSERT_TRUE(r.sign_ok) << r.raw;
        const std::string pid = r.only_id.substr(std::string("tctask_").size());
        if (r.kind == SiteRequest::Kind::Publish) {
            const auto excluded = excluded_at_.find(pid);
            EXPECT_TRUE(excluded == excluded_at_.end() || n < excluded->second) << "excluded survey sent: " << pid;
            extra += live[r.only_id] ? 1 : 0;
            live[r.only_id] = true;
        } else if (r.kind == SiteRequest::Kind::Pause) {
            const auto it = live.find(r.only_id);
            extra += it == live.end() || !it->second ? 1 : 0;
            live[r.only_id] = false;
        }
    }
    // Up to 并发 (default 4) requests are in flight at a kill or a stop; each may be sent once more.
    const int in_flight = c.how == Interruption::TimeOut ? 1 : 4;
    EXPECT_LE(extra, in_flight * interruptions) << "more repeated requests than were in flight";

    auto store = TaskStore::open(data_ / "db.sqlite").value_or(nullptr);
    ASSERT_NE(store, nullptr);
    for (int i = 0; i < kSurveys; ++i) {
        const std::string pid = pid_of(i);
        const auto found = store->find_tasks("tctask", pid);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->pending, Pending::None) << pid << ": still marked after two clean passes";
        if (excluded_at_.count(pid)) {
            EXPECT_EQ(found->state, TaskState::Excluded) << pid;
        } else if (offered.count(i)) {
            EXPECT_EQ(found->count, 1) << pid;
            EXPECT_EQ(found->state, TaskState::Published) << pid;
            EXPECT_TRUE(live["tctask_" + pid]) << pid << " offered but not live on the site";
        } else if (live.count("tctask_" + pid)) {
            EXPECT_FALSE(live["tctask_" + pid]) << pid << " not offered but live on the site";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, Interrupted,
                         ::testing::Values(InterruptionCase{"Killed", Interruption::Kill, 40},
                                           InterruptionCase{"Terminated", Interruption::Terminate, 30},
                                           InterruptionCase{"AnswersPastTheTimeOut", Interruption::TimeOut, 8}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qm
