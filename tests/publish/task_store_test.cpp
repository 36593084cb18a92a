#include "publish/task_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <thread>

#include "net/encoding.h"
#include "standins/test_paths.h"

namespace qm {
namespace {
using namespace qm::literals;

// A second, independent connection: what another tool (or an earlier run) sees and writes.
void raw_exec(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in " << sql;
    sqlite3_free(message);
    sqlite3_close(db);
}

std::string raw_text(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

std::set<std::string> pids_of(const std::vector<TaskRow>& rows) {
    std::set<std::string> pids;
    for (const auto& row : rows) {
        pids.insert(row.pid);
    }
    return pids;
}

class TaskStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        store_ = TaskStore::open(file_, &error);
        ASSERT_TRUE(store_) << error;
    }
    FoundTasks find(std::string_view type_name, std::string_view pid) {
        auto found = store_->find_tasks(type_name, pid);
        EXPECT_TRUE(found) << store_->last_error();
        return found.value_or(FoundTasks{-1, -1});
    }

    test::TempDir dir_;
    std::filesystem::path file_ = dir_.path() / "db.sqlite";
    std::unique_ptr<TaskStore> store_;
};

TEST_F(TaskStoreTest, LifeOfASurvey) {
    EXPECT_EQ(find("tctask", "42").count, 0);
    ASSERT_TRUE(store_->insert_task("42", "tctask", "TC 42"));
    EXPECT_EQ(find("tctask", "42").count, 1);
    EXPECT_EQ(find("tctask", "42").state, 1);
    EXPECT_EQ(find("meeduo", "42").count, 0);

    ASSERT_TRUE(store_->set_task_state("tctask", "42", static_cast<int>(TaskState::Stopped)));
    EXPECT_EQ(find("tctask", "42").state, 2);
    ASSERT_TRUE(store_->set_task_published("tctask", "42"));
    EXPECT_EQ(find("tctask", "42").state, 1);
    ASSERT_TRUE(store_->set_task_published("tctask", "42", "新标题 42"_gbk));
    auto rows = store_->find_missing_published("tctask", SeenIds{});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].title, "新标题 42"_gbk);
    EXPECT_EQ((*rows)[0].type_name, "tctask");
    // Texts are UTF-8 in the file, so other tools read them.
    EXPECT_EQ(raw_text(file_, "SELECT title FROM task"), "新标题 42");

    ASSERT_TRUE(store_->delete_tasks("tctask", "42"));
    EXPECT_EQ(find("tctask", "42").count, 0);
}

TEST_F(TaskStoreTest, PidsWithQuotesCommasAndPercentMatchExactly) {
    const std::vector<std::string> pids = {"it's", "50%", "a,b", "'0'", "_", "%", "x') OR ('1'='1", "问卷7"_gbk};
    for (const auto& pid : pids) {
        ASSERT_TRUE(store_->insert_task(pid, "jisiba", "t")) << pid;
    }
    for (const auto& pid : pids) {
        EXPECT_EQ(find("jisiba", pid).count, 1) << pid;
    }
    EXPECT_EQ(find("jisiba", "it").count, 0);
    EXPECT_EQ(find("jisiba", "5").count, 0);
    EXPECT_EQ(find("jisiba", "a").count, 0);

    SeenIds all_but_comma;
    for (const auto& pid : pids) {
        if (pid != "a,b") {
            all_but_comma.add(pid);
        }
    }
    auto missing = store_->find_missing_published("jisiba", all_but_comma);
    ASSERT_TRUE(missing);
    EXPECT_EQ(pids_of(*missing), std::set<std::string>{"a,b"});
    // The seen list's text would split "a,b" in two; the set does not.
    SeenIds split;
    split.add("a");
    split.add("b");
    missing = store_->find_missing_published("jisiba", split);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->size(), pids.size());
}

TEST_F(TaskStoreTest, MissingPublishedIsOnlyThisPlatformsLiveRows) {
    ASSERT_TRUE(store_->insert_task("1", "paneland", "live 1"));
    ASSERT_TRUE(store_->insert_task("2", "paneland", "live 2"));
    for (const auto& [pid, state] : std::vector<std::pair<std::string, int>>{{"10", 0}, {"12", 2}, {"13", 3}}) {
        ASSERT_TRUE(store_->insert_task(pid, "paneland", "other"));
        ASSERT_TRUE(store_->set_task_state("paneland", pid, state));
    }
    ASSERT_TRUE(store_->insert_task("99", "ttdc", "another platform"));

    auto missing = store_->find_missing_published("paneland", SeenIds{});
    ASSERT_TRUE(missing);
    EXPECT_EQ(pids_of(*missing), (std::set<std::string>{"1", "2"}));

    SeenIds seen;
    seen.add("2");
    seen.add("99");
    missing = store_->find_missing_published("paneland", seen);
    ASSERT_TRUE(missing);
    EXPECT_EQ(pids_of(*missing), std::set<std::string>{"1"});
    EXPECT_EQ(seen.text(), "'0','2','99'");
}

TEST_F(TaskStoreTest, AStateWithoutANumberReadsAsZero) {
    raw_exec(file_,
             "INSERT INTO task (pid, typename, title, state) VALUES ('n', 'meeduo', 't', NULL), "
             "('e', 'meeduo', 't', ''), ('x', 'meeduo', 't', 'abc'), ('s', 'meeduo', 't', '2')");
    EXPECT_EQ(find("meeduo", "n").state, 0);
    EXPECT_EQ(find("meeduo", "e").state, 0);
    EXPECT_EQ(find("meeduo", "x").state, 0);
    EXPECT_EQ(find("meeduo", "s").state, 2);
    for (const char* pid : {"n", "e", "x", "s"}) {
        EXPECT_EQ(find("meeduo", pid).count, 1) << pid;
    }
}

TEST_F(TaskStoreTest, APairIsNeverStoredTwice) {
    ASSERT_TRUE(store_->insert_task("7", "wenjuanji", "first"));
    ASSERT_TRUE(store_->set_task_state("wenjuanji", "7", 2));
    ASSERT_TRUE(store_->insert_task("7", "wenjuanji", "second"));
    EXPECT_EQ(find("wenjuanji", "7").count, 1);
    EXPECT_EQ(find("wenjuanji", "7").state, 1);
    EXPECT_EQ(raw_text(file_, "SELECT title FROM task WHERE pid = '7'"), "second");
}

TEST_F(TaskStoreTest, ReopenedFileKeepsItsRows) {
    ASSERT_TRUE(store_->insert_task("5", "marketcube", "kept"));
    store_.reset();
    store_ = TaskStore::open(file_);
    ASSERT_TRUE(store_);
    EXPECT_EQ(find("marketcube", "5").count, 1);
    EXPECT_EQ(raw_text(file_, "PRAGMA journal_mode"), "wal");
}

TEST(TaskStoreFile, AnEarlierFileWithDuplicatePairsStillOpens) {
    test::TempDir dir;
    const auto file = dir.path() / "db.sqlite";
    raw_exec(file,
             "CREATE TABLE task (pid TEXT, typename TEXT, title TEXT, state INTEGER);"
             "INSERT INTO task VALUES ('3', 'liujinbao', 'a', 1), ('3', 'liujinbao', 'b', 1);");
    auto store = TaskStore::open(file);
    ASSERT_TRUE(store);
    auto found = store->find_tasks("liujinbao", "3");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->count, 2);
    ASSERT_TRUE(store->delete_tasks("liujinbao", "3"));
    EXPECT_EQ(store->find_tasks("liujinbao", "3")->count, 0);
    ASSERT_TRUE(store->insert_task("3", "liujinbao", "again"));
    EXPECT_EQ(store->find_tasks("liujinbao", "3")->count, 1);
}

// A file an earlier version made: a plain table, rows of two platforms, a state without a number.
// It keeps its layout and gets the unique key, and every operation works on it as on a new file.
TEST(TaskStoreFile, AnEarlierPlainTableKeepsItsRowsAndWorks) {
    test::TempDir dir;
    const auto file = dir.path() / "db.sqlite";
    raw_exec(file,
             "CREATE TABLE task (pid TEXT, typename TEXT, title TEXT, state INTEGER);"
             "INSERT INTO task VALUES ('1', 'tctask', 't1', 1), ('2', 'tctask', 't2', NULL), "
             "('1', 'jisiba', 'j1', 1);");
    auto store = TaskStore::open(file);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->find_tasks("tctask", "2")->state, 0);

    ASSERT_TRUE(store->insert_task("3", "tctask", "t3"));
    ASSERT_TRUE(store->insert_task("3", "tctask", "t3 again"));  // the unique key: still one row
    EXPECT_EQ(store->find_tasks("tctask", "3")->count, 1);
    ASSERT_TRUE(store->exclude_task("tctask", "4"));
    EXPECT_EQ(store->find_tasks("tctask", "4")->state, 3);

    SeenIds seen;
    seen.add("3");
    const auto missing = store->find_missing_published("tctask", seen);
    ASSERT_TRUE(missing);
    ASSERT_EQ(missing->size(), 1u);
    EXPECT_EQ((*missing)[0].pid, "1");
    EXPECT_EQ((*missing)[0].title, "t1");
    EXPECT_EQ(raw_text(file, "SELECT count(*) FROM task"), "5");
    EXPECT_EQ(raw_text(file, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql LIKE '%UNIQUE%'"), "1");
}

TEST(TaskStoreFile, FailuresAreReportedNotReadAsNoRow) {
    test::TempDir dir;
    const auto junk = dir.path() / "junk.sqlite";
    test::write_file_bytes(junk, std::string(4096, 'x'));
    std::string error;
    EXPECT_FALSE(TaskStore::open(junk, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(TaskStore::open(dir.path() / "no-such-dir" / "db.sqlite"));

    const auto file = dir.path() / "db.sqlite";
    auto store = TaskStore::open(file);
    ASSERT_TRUE(store);
    raw_exec(file, "DROP TABLE task");
    EXPECT_FALSE(store->find_tasks("tctask", "1"));
    EXPECT_FALSE(store->last_error().empty());
    EXPECT_FALSE(store->find_missing_published("tctask", SeenIds{}));
    EXPECT_FALSE(store->insert_task("1", "tctask", "t"));
    EXPECT_FALSE(store->set_task_state("tctask", "1", 2));
    EXPECT_FALSE(store->set_task_published("tctask", "1", "t"));
    EXPECT_FALSE(store->delete_tasks("tctask", "1"));
}

TEST_F(TaskStoreTest, CollectorsOnSeveralThreadsShareTheStore) {
    const std::vector<std::string> types = {"tctask", "meeduo", "jisiba", "paneland"};
    std::vector<std::thread> threads;
    for (const auto& type : types) {
        threads.emplace_back([this, type] {
            for (int i = 0; i < 100; ++i) {
                const std::string pid = std::to_string(i + 1);  // "0" is the placeholder
                auto found = store_->find_tasks(type, pid);
                if (found && found->count == 0) {
                    store_->insert_task(pid, type, type + pid);
                }
                store_->find_missing_published(type, SeenIds{});
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& type : types) {
        auto rows = store_->find_missing_published(type, SeenIds{});
        ASSERT_TRUE(rows);
        EXPECT_EQ(rows->size(), 100u) << type;
    }
}

}  // namespace
}  // namespace qm
