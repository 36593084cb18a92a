/*
 * Drives TaskStore, a SQLite table of tasks found by typename and pid, and checks the results
 * through the store's own reads and through a separate raw connection to the same file. The
 * fixture tests start with an open store in a fresh temporary directory. The tests of older
 * layouts, file modes and read-only opening prepare the file or its surroundings first and open
 * the store after that. Store calls return a value or an error with a kind and a message, so a
 * failed read stays distinct from a missing row. The import tests check that a batch is written
 * whole or not at all.
 */
#include "publish/task_store.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include "net/encoding.h"
#include "standins/test_paths.h"

namespace qm {
namespace {

// A second, independent connection: what another tool (or an earlier run) sees and writes.
void raw_exec(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    // ASSERT_EQ needs a function that returns void, and it leaves only this helper: the calling
    // test runs on after a failure here.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    // sqlite3_exec runs each statement of a text separated by semicolons, so one call can create a
    // table and fill it.
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in " << sql;
    // The message is allocated by SQLite and must be freed by it; after a success it is null, and
    // freeing null does nothing.
    sqlite3_free(message);
    sqlite3_close(db);
}

// Gives the first column of the first row as text, so a count comes back as "5". SQL that fails
// and a query without rows both give an empty string.
std::string raw_text(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        // The text belongs to the statement and is gone once that is finalized, so it is copied
        // first.
        out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    // The statement has to go before the connection, because sqlite3_close refuses to close while
    // one is left.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky: a
// regular file of 0100600 gives 0600.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A set, so the tests don't depend on the order in which the store returns rows. It also folds
// equal pids together, so a test that cares about the number of rows checks the size as well.
std::set<std::string> pids_of(const std::vector<TaskRow>& rows) {
    std::set<std::string> pids;
    for (const auto& row : rows) {
        pids.insert(row.pid);
    }
    return pids;
}

// The store, or a failed expectation with the reason it did not open.
std::unique_ptr<TaskStore> open_store(const std::filesystem::path& file, OpenMode mode = OpenMode::ReadWrite) {
    StoreResult<std::unique_ptr<TaskStore>> opened = TaskStore::open(file, mode);
    EXPECT_TRUE(opened) << (opened ? std::string() : opened.error().message);
    // A unique_ptr can't be copied, so the result is moved from to hand the store out. A failed
    // open gives null, which callers check before using it.
    return std::move(opened).value_or(nullptr);
}

// What the file holds for a pair, as the numbers of its columns (-1 when it cannot be read).
struct StoredTask {
    // The -1 lies outside the valid numbers, so a failed read can't match an expected 0.
    int count = -1;
    int state = -1;
    int pending = -1;
};

class TaskStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = open_store(file_);
        // A fatal failure in SetUp keeps googletest from running the test body, so the tests may
        // use store_ without checking it.
        ASSERT_TRUE(store_);
    }
    // A failed read is reported here and comes back as the -1 values, so callers can compare
    // fields directly.
    StoredTask find(std::string_view type_name, std::string_view pid) {
        auto found = store_->find_tasks(type_name, pid);
        EXPECT_TRUE(found) << (found ? std::string() : found.error().message);
        if (!found) {
            return {};
        }
        return {found->count, static_cast<int>(found->state), static_cast<int>(found->pending)};
    }

    // The order of these members matters. file_ is built from dir_, and members are destroyed in
    // reverse, so the store closes its file before the directory is removed.
    test::TempDir dir_;
    std::filesystem::path file_ = dir_.path() / "db.sqlite";
    std::unique_ptr<TaskStore> store_;
};

TEST_F(TaskStoreTest, LifeOfASurvey) {
    // A pair that isn't stored is a successful read with a count of 0, not an error.
    EXPECT_EQ(find("tctask", "42").count, 0);
    ASSERT_TRUE(store_->insert_task("42", "tctask", "TC 42"));
    EXPECT_EQ(find("tctask", "42").count, 1);
    EXPECT_EQ(find("tctask", "42").state, 1);
    // The key is the pair: the same pid under another typename is not found.
    EXPECT_EQ(find("meeduo", "42").count, 0);

    ASSERT_TRUE(store_->set_task_state("tctask", "42", TaskState::Stopped));
    EXPECT_EQ(find("tctask", "42").state, 2);
    // Publishing again brings a stopped row back to state 1. Without a title argument the stored
    // title stays.
    ASSERT_TRUE(store_->set_task_published("tctask", "42"));
    EXPECT_EQ(find("tctask", "42").state, 1);
    ASSERT_TRUE(store_->set_task_published("tctask", "42", "新标题 42"));
    // With nothing seen, every published row of this typename counts as missing, which makes this
    // call a way to read the row back.
    auto rows = store_->find_missing_published("tctask", SeenIds{});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].title, "新标题 42");
    EXPECT_EQ((*rows)[0].type_name, "tctask");
    // Texts are UTF-8 in the file, so other tools read them.
    EXPECT_EQ(raw_text(file_, "SELECT title FROM task"), "新标题 42");

    ASSERT_TRUE(store_->delete_tasks("tctask", "42"));
    EXPECT_EQ(find("tctask", "42").count, 0);
}

TEST_F(TaskStoreTest, PidsWithQuotesCommasAndPercentMatchExactly) {
    // These would go wrong if a pid were pasted into SQL text or matched by pattern: a quote ends
    // a string, % and _ are wildcards for LIKE, and the one with OR would close a list and add a
    // condition that is true for any row.
    const std::vector<std::string> pids = {"it's", "50%", "a,b", "'0'", "_", "%", "x') OR ('1'='1", "问卷7"};
    for (const auto& pid : pids) {
        ASSERT_TRUE(store_->insert_task(pid, "jisiba", "t")) << pid;
    }
    for (const auto& pid : pids) {
        EXPECT_EQ(find("jisiba", pid).count, 1) << pid;
    }
    // The beginnings of "it's", "50%" and "a,b", up to the special character, must not match the
    // whole pids.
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
    // Neither "a" nor "b" is a stored pid, so nothing is filtered out and all 8 rows are missing.
    EXPECT_EQ(missing->size(), pids.size());
}

TEST_F(TaskStoreTest, MissingPublishedIsOnlyThisPlatformsLiveRows) {
    ASSERT_TRUE(store_->insert_task("1", "paneland", "live 1"));
    ASSERT_TRUE(store_->insert_task("2", "paneland", "live 2"));
    // insert_task stores a row as published, so the other three states are set afterwards.
    for (const auto& [pid, state] : std::vector<std::pair<std::string, int>>{{"10", 0}, {"12", 2}, {"13", 3}}) {
        ASSERT_TRUE(store_->insert_task(pid, "paneland", "other"));
        ASSERT_TRUE(store_->set_task_state("paneland", pid, static_cast<TaskState>(state)));
    }
    ASSERT_TRUE(store_->insert_task("99", "ttdc", "another platform"));

    auto missing = store_->find_missing_published("paneland", SeenIds{});
    ASSERT_TRUE(missing);
    EXPECT_EQ(pids_of(*missing), (std::set<std::string>{"1", "2"}));

    SeenIds seen;
    // "2" is a live row here, while "99" belongs to another typename and must make no difference.
    seen.add("2");
    seen.add("99");
    missing = store_->find_missing_published("paneland", seen);
    ASSERT_TRUE(missing);
    EXPECT_EQ(pids_of(*missing), std::set<std::string>{"1"});
    // The text starts with the placeholder '0' and then lists the ids in the order they were
    // added.
    EXPECT_EQ(seen.text(), "'0','2','99'");
}

TEST_F(TaskStoreTest, AStateWithoutANumberReadsAsZero) {
    // Written through the raw connection because the store's own calls take a TaskState and can't
    // leave a state empty or put a word in it.
    raw_exec(file_,
             "INSERT INTO task (pid, typename, title, state) VALUES ('n', 'meeduo', 't', NULL), "
             "('e', 'meeduo', 't', ''), ('x', 'meeduo', 't', 'abc'), ('s', 'meeduo', 't', '2')");
    EXPECT_EQ(find("meeduo", "n").state, 0);
    EXPECT_EQ(find("meeduo", "e").state, 0);
    EXPECT_EQ(find("meeduo", "x").state, 0);
    EXPECT_EQ(find("meeduo", "s").state, 2);
    // An unreadable state must not hide the row: each pair still counts as stored.
    for (const char* pid : {"n", "e", "x", "s"}) {
        EXPECT_EQ(find("meeduo", pid).count, 1) << pid;
    }
}

// Inserting a stored pair again overwrites its row: the title becomes the new one and the state
// goes from 2 back to 1, while the count stays 1.
TEST_F(TaskStoreTest, APairIsNeverStoredTwice) {
    ASSERT_TRUE(store_->insert_task("7", "wenjuanji", "first"));
    ASSERT_TRUE(store_->set_task_state("wenjuanji", "7", TaskState::Stopped));
    ASSERT_TRUE(store_->insert_task("7", "wenjuanji", "second"));
    EXPECT_EQ(find("wenjuanji", "7").count, 1);
    EXPECT_EQ(find("wenjuanji", "7").state, 1);
    EXPECT_EQ(raw_text(file_, "SELECT title FROM task WHERE pid = '7'"), "second");
}

TEST_F(TaskStoreTest, ReopenedFileKeepsItsRows) {
    ASSERT_TRUE(store_->insert_task("5", "marketcube", "kept"));
    // Closes the first connection before the file is opened again, so the row can only come from
    // the file.
    store_.reset();
    store_ = TaskStore::open(file_).value_or(nullptr);
    ASSERT_TRUE(store_);
    EXPECT_EQ(find("marketcube", "5").count, 1);
    // WAL mode is recorded in the database file itself, so a separate connection sees it too.
    EXPECT_EQ(raw_text(file_, "PRAGMA journal_mode"), "wal");
}

TEST(TaskStoreFile, AnEarlierFileWithDuplicatePairsStillOpens) {
    test::TempDir dir;
    const auto file = dir.path() / "db.sqlite";
    // Two rows with the same pair rule out a unique key on this table, and the store must open it
    // all the same.
    raw_exec(file,
             "CREATE TABLE task (pid TEXT, typename TEXT, title TEXT, state INTEGER);"
             "INSERT INTO task VALUES ('3', 'liujinbao', 'a', 1), ('3', 'liujinbao', 'b', 1);");
    auto store = TaskStore::open(file).value_or(nullptr);
    ASSERT_TRUE(store);
    auto found = store->find_tasks("liujinbao", "3");
    ASSERT_TRUE(found);
    // The count is the number of rows found, so it shows the duplicate instead of stopping at 1.
    EXPECT_EQ(found->count, 2);
    // Deleting a pair removes both of its rows, and the insert that follows leaves exactly one.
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
    auto store = TaskStore::open(file).value_or(nullptr);
    ASSERT_TRUE(store);
    // The stored state is NULL, which reads as number 0, Resend.
    EXPECT_EQ(store->find_tasks("tctask", "2")->state, TaskState::Resend);

    ASSERT_TRUE(store->insert_task("3", "tctask", "t3"));
    ASSERT_TRUE(store->insert_task("3", "tctask", "t3 again"));  // the unique key: still one row
    EXPECT_EQ(store->find_tasks("tctask", "3")->count, 1);
    // The pair isn't stored yet: excluding it creates a row in state Excluded, so a later lookup
    // finds it.
    ASSERT_TRUE(store->exclude_task("tctask", "4"));
    EXPECT_EQ(store->find_tasks("tctask", "4")->state, TaskState::Excluded);

    // Rows 1 and 3 are published, 2 has no state and 4 is excluded. With 3 seen, only 1 is left as
    // missing.
    SeenIds seen;
    seen.add("3");
    const auto missing = store->find_missing_published("tctask", seen);
    ASSERT_TRUE(missing);
    ASSERT_EQ(missing->size(), 1u);
    EXPECT_EQ((*missing)[0].pid, "1");
    EXPECT_EQ((*missing)[0].title, "t1");
    // Three rows from the old file plus 3 and 4; the second insert of 3 added none.
    EXPECT_EQ(raw_text(file, "SELECT count(*) FROM task"), "5");
    // Counts the indexes created by a statement that says UNIQUE. The old table had none, so
    // opening the file made this one.
    EXPECT_EQ(raw_text(file, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql LIKE '%UNIQUE%'"), "1");
}

TEST(TaskStoreFile, FailuresAreReportedNotReadAsNoRow) {
    test::TempDir dir;
    const auto junk = dir.path() / "junk.sqlite";
    // A page of x has no SQLite header, so the open must fail instead of starting a new table over
    // it.
    test::write_file_bytes(junk, std::string(4096, 'x'));
    const auto refused = TaskStore::open(junk);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StoreError::Kind::Database);
    EXPECT_FALSE(refused.error().message.empty());
    // A missing parent directory is an error too; the store doesn't create it.
    EXPECT_FALSE(TaskStore::open(dir.path() / "no-such-dir" / "db.sqlite").value_or(nullptr));

    const auto file = dir.path() / "db.sqlite";
    auto store = TaskStore::open(file).value_or(nullptr);
    ASSERT_TRUE(store);
    // The table vanishes behind an open store, which makes its later statements fail. This tests
    // the errors of single calls, not those of opening.
    raw_exec(file, "DROP TABLE task");
    // Were this read as a count of 0, a caller would take the task for one that was never stored.
    const auto found = store->find_tasks("tctask", "1");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, StoreError::Kind::Database);
    EXPECT_NE(found.error().message.find("task"), std::string::npos);  // SQLite names the missing table
    EXPECT_FALSE(store->find_missing_published("tctask", SeenIds{}));
    EXPECT_FALSE(store->insert_task("1", "tctask", "t"));
    EXPECT_FALSE(store->set_task_state("tctask", "1", TaskState::Stopped));
    EXPECT_FALSE(store->set_task_published("tctask", "1", "t"));
    EXPECT_FALSE(store->delete_tasks("tctask", "1"));
}

// One store object serves four threads, each with its own typename, which mix lookups, inserts and
// list reads. Since the threads share no pair, the final counts are fixed however the calls
// interleave.
TEST_F(TaskStoreTest, CollectorsOnSeveralThreadsShareTheStore) {
    const std::vector<std::string> types = {"tctask", "meeduo", "jisiba", "paneland"};
    std::vector<std::thread> threads;
    for (const auto& type : types) {
        threads.emplace_back([this, type] {
            for (int i = 0; i < 100; ++i) {
                const std::string pid = std::to_string(i + 1);  // "0" is the placeholder
                auto found = store_->find_tasks(type, pid);
                // A failed lookup skips the insert without a message here, but the row is then
                // absent from the count of 100 below.
                if (found && found->count == 0) {
                    EXPECT_TRUE(store_->insert_task(pid, type, type + pid));
                }
                EXPECT_TRUE(store_->find_missing_published(type, SeenIds{}));
            }
        });
    }
    // The threads use store_ through this, so they must end before the counts are read and before
    // the fixture is destroyed.
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& type : types) {
        auto rows = store_->find_missing_published(type, SeenIds{});
        ASSERT_TRUE(rows);
        EXPECT_EQ(rows->size(), 100u) << type;
    }
}

TEST_F(TaskStoreTest, ThePlaceholderIsNoPid) {
    ASSERT_TRUE(store_->insert_task("0", "ttdc", "survey zero"));
    ASSERT_TRUE(store_->insert_task("1", "ttdc", "survey one"));
    SeenIds seen;
    // The text holds '0' even when nothing has been seen, so the list is never empty.
    EXPECT_EQ(seen.text(), "'0'");
    seen.add("1");
    auto missing = store_->find_missing_published("ttdc", seen);
    ASSERT_TRUE(missing);
    // The placeholder is part of the text but not of the set that filters, so a real pid "0" that
    // wasn't seen is still missing.
    EXPECT_EQ(pids_of(*missing), std::set<std::string>{"0"});

    seen.add("0");
    // Adding a real "0" appends it after the placeholder, and from then on the row counts as seen.
    EXPECT_EQ(seen.text(), "'0','1','0'");
    missing = store_->find_missing_published("ttdc", seen);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
}

// Each write that records a site's answer sets or keeps the mark in the same statement.
struct MarkCase {
    std::string name;
    int state_before;
    int pending_before;
    // The write gets the store as an argument because the cases are built before a fixture has
    // opened one.
    std::function<StoreResult<void>(TaskStore&)> write;
    int state_after;
    int pending_after;
    std::string title_after;
};
void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

// Joins the open store of the fixture with a parameter; TestWithParam can't be used here because
// it brings its own Test base.
class PendingMarkTest : public TaskStoreTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(PendingMarkTest, WriteSetsStateAndMarkTogether) {
    const MarkCase& c = GetParam();
    // The row is inserted raw, since a case may start from a state and mark that no single store
    // call leaves behind, such as stopped with a publish pending.
    raw_exec(file_, "INSERT INTO task (pid, typename, title, state, pending) VALUES ('8', 'meeduo', 'old', " +
                        std::to_string(c.state_before) + ", " + std::to_string(c.pending_before) + ")");
    const StoreResult<void> written = c.write(*store_);
    ASSERT_TRUE(written) << (written ? std::string() : written.error().message);
    const StoredTask found = find("meeduo", "8");
    EXPECT_EQ(found.count, 1);
    EXPECT_EQ(found.state, c.state_after);
    EXPECT_EQ(found.pending, c.pending_after);
    EXPECT_EQ(raw_text(file_, "SELECT title FROM task WHERE pid = '8'"), c.title_after);
}

// The rule the cases spell out: set_task_published and set_task_state leave the mark alone unless
// a Pending is passed, so state 2 with mark 1 becomes 1 and 1, or 1 and 0 with Pending::None.
// insert_task and exclude_task clear it without being asked. For the title, nullopt or no argument
// keeps the old one.
INSTANTIATE_TEST_SUITE_P(
    Writes, PendingMarkTest,
    ::testing::Values(
        MarkCase{"insert_pending_over_stopped", 2, 0,
                 [](TaskStore& s) { return s.insert_pending_task("8", "meeduo", "new"); }, 1, 1, "new"},
        MarkCase{"insert_clears_the_mark", 1, 1, [](TaskStore& s) { return s.insert_task("8", "meeduo", "new"); }, 1, 0,
                 "new"},
        MarkCase{"mark_a_pause", 1, 0, [](TaskStore& s) { return s.set_pending("meeduo", "8", Pending::Pause); }, 1, 2,
                 "old"},
        MarkCase{"published_keeps_the_mark", 2, 1, [](TaskStore& s) { return s.set_task_published("meeduo", "8"); }, 1,
                 1, "old"},
        MarkCase{"published_and_cleared", 2, 1,
                 [](TaskStore& s) { return s.set_task_published("meeduo", "8", "new", Pending::None); }, 1, 0, "new"},
        MarkCase{"published_keeps_title_and_clears", 0, 1,
                 [](TaskStore& s) { return s.set_task_published("meeduo", "8", std::nullopt, Pending::None); }, 1, 0,
                 "old"},
        MarkCase{"state_keeps_the_mark", 1, 2,
                 [](TaskStore& s) { return s.set_task_state("meeduo", "8", TaskState::Stopped); }, 2, 2, "old"},
        MarkCase{"stopped_and_cleared", 1, 2,
                 [](TaskStore& s) { return s.set_task_state("meeduo", "8", TaskState::Stopped, Pending::None); }, 2, 0,
                 "old"},
        MarkCase{"exclude_clears_the_mark", 1, 2, [](TaskStore& s) { return s.exclude_task("meeduo", "8"); }, 3, 0,
                 "old"}),
    [](const auto& info) { return info.param.name; });

TEST_F(TaskStoreTest, PendingListsOnlyThisPlatformsMarkedRows) {
    ASSERT_TRUE(store_->insert_pending_task("1", "jisiba", "sent"));
    ASSERT_TRUE(store_->insert_task("2", "jisiba", "live"));
    ASSERT_TRUE(store_->set_pending("jisiba", "2", Pending::Pause));
    ASSERT_TRUE(store_->insert_task("3", "jisiba", "quiet"));
    // Has the same pid as the first row but another typename, so a lookup by pid alone would list
    // it too.
    ASSERT_TRUE(store_->insert_pending_task("1", "tctask", "other platform"));
    auto pending = store_->find_pending("jisiba");
    ASSERT_TRUE(pending);
    ASSERT_EQ(pending->size(), 2u);
    // Sorted by pid so that the checks by index don't rest on the order the store returns.
    std::sort(pending->begin(), pending->end(), [](const TaskRow& a, const TaskRow& b) { return a.pid < b.pid; });
    EXPECT_EQ((*pending)[0].pid, "1");
    EXPECT_EQ((*pending)[0].title, "sent");
    EXPECT_EQ((*pending)[0].state, TaskState::Published);
    EXPECT_EQ((*pending)[0].pending, Pending::Publish);
    EXPECT_EQ((*pending)[1].pid, "2");
    EXPECT_EQ((*pending)[1].pending, Pending::Pause);
    EXPECT_EQ((*pending)[1].type_name, "jisiba");
    // The pause step sees the marks too.
    auto missing = store_->find_missing_published("jisiba", SeenIds{});
    ASSERT_TRUE(missing);
    // A mark leaves the state at published, so the two marked rows are counted with the quiet one.
    EXPECT_EQ(missing->size(), 3u);
    for (const TaskRow& row : *missing) {
        EXPECT_EQ(row.pending, row.pid == "3" ? Pending::None : (row.pid == "1" ? Pending::Publish : Pending::Pause))
            << row.pid;
    }
    // Marks are kept across a restart; deleting a row takes its mark with it.
    store_.reset();
    store_ = TaskStore::open(file_).value_or(nullptr);
    ASSERT_TRUE(store_);
    ASSERT_TRUE(store_->delete_tasks("jisiba", "1"));
    pending = store_->find_pending("jisiba");
    ASSERT_TRUE(pending);
    // Row 2 still has its mark after the reopen, and the mark of 1 went with its row.
    EXPECT_EQ(pids_of(*pending), std::set<std::string>{"2"});
}

// The layouts a store file can have: new, and those of earlier versions.
struct LayoutCase {
    std::string name;
    std::string schema;     // run before the store opens the file; empty for a new file
    // A part of SQLite's plan text, so it names the index exactly as the layout has it.
    std::string find_plan;  // how find_tasks reaches its row
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class StoreLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(StoreLayoutTest, GainsMarksAndReadsThroughIndexes) {
    test::TempDir dir;
    const auto file = dir.path() / "db.sqlite";
    if (!GetParam().schema.empty()) {
        raw_exec(file, GetParam().schema);
    }
    auto store = open_store(file);
    ASSERT_TRUE(store);
    // Reads the added column's definition: "1,0" means NOT NULL with a default of 0, which is what
    // gives rows of an old file no mark. The brackets are needed because NOTNULL is a keyword in
    // SQLite.
    EXPECT_EQ(raw_text(file,
                       "SELECT [notnull] || ',' || dflt_value FROM pragma_table_info('task') "
                       "WHERE name = 'pending'"),
              "1,0");
    // The old layouts each contain the pair jisiba and 1 as published, and it must come through
    // the opening unchanged.
    if (!GetParam().schema.empty()) {
        const auto kept = store->find_tasks("jisiba", "1");
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->count, 1);
        EXPECT_EQ(kept->state, TaskState::Published);
        EXPECT_EQ(kept->pending, Pending::None);
    }

    ASSERT_TRUE(store->insert_pending_task("5", "jisiba", "sent"));
    // The fallback is an empty list, so a failed read gives size 0 and fails the check.
    ASSERT_EQ(store->find_pending("jisiba").value_or(std::vector<TaskRow>{}).size(), 1u);
    ASSERT_TRUE(store->set_task_published("jisiba", "5", std::nullopt, Pending::None));
    // Here the fallback holds one blank row, so a failed read isn't taken for an empty list.
    EXPECT_TRUE(store->find_pending("jisiba").value_or(std::vector<TaskRow>{{}}).empty());
    ASSERT_TRUE(store->set_pending("jisiba", "5", Pending::Pause));
    // Changes the state and clears the mark in one call; the two lookups below check both halves.
    ASSERT_TRUE(store->set_task_state("jisiba", "5", TaskState::Stopped, Pending::None));
    EXPECT_EQ(store->find_tasks("jisiba", "5")->state, TaskState::Stopped);
    EXPECT_EQ(store->find_tasks("jisiba", "5")->pending, Pending::None);

    // Reads go through an index, never a scan of the table: the pause step reads only the
    // platform's published rows, however many stopped and excluded rows pile up beside them.
    const std::string missing_plan = store->query_plan(TaskStore::Read::MissingPublished);
    // A covering index holds each column the query needs, so the table itself isn't visited.
    EXPECT_NE(missing_plan.find("USING COVERING INDEX task_live (typename=?)"), std::string::npos) << missing_plan;
    const std::string pending_plan = store->query_plan(TaskStore::Read::Pending);
    EXPECT_NE(pending_plan.find("USING INDEX task_pending (typename=?)"), std::string::npos) << pending_plan;
    const std::string find_plan = store->query_plan(TaskStore::Read::FindTasks);
    // The index used for a single pair depends on the layout, so the expected text comes from the
    // case.
    EXPECT_NE(find_plan.find(GetParam().find_plan), std::string::npos) << find_plan;
    // SQLite's plan says SEARCH when it uses a key to reach rows and SCAN when it walks through
    // them all.
    for (const std::string& plan : {missing_plan, pending_plan, find_plan}) {
        EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;
    }
}

// The expected index follows from what the file allows. With a primary key on the pair, that is
// used. The plain table has a unique index on the pair already. With the pair 2 stored twice no
// unique index can be built, so the lookup goes through one with the ending _dup.
INSTANTIATE_TEST_SUITE_P(
    Layouts, StoreLayoutTest,
    ::testing::Values(LayoutCase{"new", "", "USING PRIMARY KEY (typename=? AND pid=?)"},
                      LayoutCase{
                          "keyed_before_marks",
                          "CREATE TABLE task (pid TEXT NOT NULL, typename TEXT NOT NULL, title TEXT, state INTEGER, "
                          "PRIMARY KEY (typename, pid)) WITHOUT ROWID;"
                          "INSERT INTO task VALUES ('1', 'jisiba', 'j1', 1), ('2', 'jisiba', 'j2', 2);",
                          "USING PRIMARY KEY (typename=? AND pid=?)"},
                      LayoutCase{"plain",
                                 "CREATE TABLE task (pid TEXT, typename TEXT, title TEXT, state INTEGER);"
                                 "CREATE UNIQUE INDEX task_typename_pid ON task(typename, pid);"
                                 "CREATE INDEX task_published ON task(typename, state, pid, title);"
                                 "INSERT INTO task VALUES ('1', 'jisiba', 'j1', 1), ('2', 'jisiba', 'j2', 2);",
                                 "USING INDEX task_typename_pid (typename=? AND pid=?)"},
                      LayoutCase{"plain_with_duplicate_pairs",
                                 "CREATE TABLE task (pid TEXT, typename TEXT, title TEXT, state INTEGER);"
                                 "INSERT INTO task VALUES ('1', 'jisiba', 'j1', 1), ('2', 'jisiba', 'j2', 2), "
                                 "('2', 'jisiba', 'j2', 2);",
                                 "USING INDEX task_typename_pid_dup (typename=? AND pid=?)"}),
    [](const auto& info) { return info.param.name; });

// db.sqlite is private like 配置.ini, and SQLite's own files follow it.
class StoreFileModeTest : public ::testing::TestWithParam<mode_t> {};

TEST_P(StoreFileModeTest, FilesArePrivateWhateverTheUmask) {
    test::TempDir dir;
    const auto file = dir.path() / "db.sqlite";
    // The umask belongs to the whole process, so it is changed only around the open and put back
    // before anything can end the test.
    const mode_t previous = ::umask(GetParam());
    auto store = TaskStore::open(file).value_or(nullptr);
    ::umask(previous);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->insert_task("1", "tctask", "t"));
    // The -wal and -shm files exist while a connection is open, and SQLite removes them when the
    // last one closes, so they are checked with the store still open.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_EQ(mode_of(file.string() + suffix), 0600u) << suffix;
    }
}

// With 0277 the owner's write bit is masked as well: a file created with 0600 would end up as
// 0400. The mode therefore has to be set, not just asked for at creation.
INSTANTIATE_TEST_SUITE_P(Umasks, StoreFileModeTest, ::testing::Values(0000, 0022, 0077, 0277));

// A dry run reads the store and leaves it exactly as it was.
TEST(ReadOnlyStore, AMissingFileReadsEmptyAndIsNotCreated) {
    test::TempDir dir;
    const auto file = dir.path() / "db.sqlite";
    // A missing file is no error for a read-only open: lookups find nothing and lists are empty.
    auto store = open_store(file, OpenMode::ReadOnly);
    ASSERT_TRUE(store);
    const auto found = store->find_tasks("tctask", "1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->count, 0);
    // The fallback holds one blank row, so a read that fails doesn't pass as empty.
    EXPECT_TRUE(store->find_missing_published("tctask", SeenIds{}).value_or(std::vector<TaskRow>{{}}).empty());
    EXPECT_TRUE(store->find_pending("tctask").value_or(std::vector<TaskRow>{{}}).empty());
    const auto refused = store->insert_task("1", "tctask", "t");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StoreError::Kind::ReadOnly);
    EXPECT_FALSE(refused.error().message.empty());
    store.reset();
    // Checked after the store is closed: neither the database nor one of SQLite's side files may
    // be left.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The calls run while the list is being built, so the ten writes are done before the first result
// is checked. They name a stored pair as well as one that isn't there, and each must be refused
// for the mode, not with a general database error. A new write method belongs in this list.
void every_write_fails(TaskStore& store) {
    for (const StoreResult<void>& write : {
             store.insert_task("9", "tctask", "t"),
             store.insert_pending_task("9", "tctask", "t"),
             store.set_task_published("tctask", "1"),
             store.set_task_published("tctask", "1", "t", Pending::None),
             store.set_task_state("tctask", "1", TaskState::Stopped),
             store.set_task_state("tctask", "1", TaskState::Stopped, Pending::None),
             store.set_pending("tctask", "1", Pending::Pause),
             store.exclude_task("tctask", "1"),
             store.delete_tasks("tctask", "1"),
             store.set_brake_held("tctask", true),
         }) {
        ASSERT_FALSE(write);
        EXPECT_EQ(write.error().kind, StoreError::Kind::ReadOnly);
    }
}

TEST(ReadOnlyStore, ReadsLeaveTheFileByteIdentical) {
    test::TempDir dir;
    const auto file = dir.path() / "db.sqlite";
    {
        auto store = TaskStore::open(file).value_or(nullptr);
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->insert_task("1", "tctask", "live"));
        ASSERT_TRUE(store->insert_pending_task("2", "tctask", "sent"));
    }
    // The writer is closed by now. Closing the last connection moves the WAL into the main file,
    // so these bytes contain both rows.
    const std::string before = test::read_file_bytes(file);
    ASSERT_FALSE(before.empty());
    {
        auto store = open_store(file, OpenMode::ReadOnly);
        ASSERT_TRUE(store);
        EXPECT_EQ(store->find_tasks("tctask", "1")->state, TaskState::Published);
        EXPECT_EQ(pids_of(store->find_missing_published("tctask", SeenIds{}).value_or(std::vector<TaskRow>{})),
                  (std::set<std::string>{"1", "2"}));
        EXPECT_EQ(pids_of(store->find_pending("tctask").value_or(std::vector<TaskRow>{})), std::set<std::string>{"2"});
        every_write_fails(*store);
        // The refused delete left row 1, and the refused inserts added no row 9.
        EXPECT_EQ(store->find_tasks("tctask", "1")->count, 1);
        EXPECT_EQ(store->find_tasks("tctask", "9")->count, 0);
    }
    // Compared after the reader has closed, so a change made on closing would show as well.
    EXPECT_EQ(test::read_file_bytes(file), before);
}

// A file of an earlier version is read as it stands: no column is added, and no row has a mark.
TEST(ReadOnlyStore, AnEarlierFileIsReadWithoutChangingIt) {
    test::TempDir dir;
    const auto file = dir.path() / "db.sqlite";
    // This table has no column for marks, so the reads have to do without it.
    raw_exec(file,
             "CREATE TABLE task (pid TEXT, typename TEXT, title TEXT, state INTEGER);"
             "INSERT INTO task VALUES ('1', 'tctask', 't1', 1), ('2', 'tctask', 't2', 2);");
    const std::string before = test::read_file_bytes(file);
    {
        auto store = open_store(file, OpenMode::ReadOnly);
        ASSERT_TRUE(store);
        const auto found = store->find_tasks("tctask", "2");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->state, TaskState::Stopped);
        // Without the column, a row counts as having no mark.
        EXPECT_EQ(found->pending, Pending::None);
        EXPECT_EQ(pids_of(store->find_missing_published("tctask", SeenIds{}).value_or(std::vector<TaskRow>{})),
                  std::set<std::string>{"1"});
        EXPECT_TRUE(store->find_pending("tctask").value_or(std::vector<TaskRow>{{}}).empty());
        every_write_fails(*store);
    }
    EXPECT_EQ(test::read_file_bytes(file), before);
}

// A dry run beside the running program sees what the program has committed.
TEST(ReadOnlyStore, SeesRowsAWriterCommitted) {
    test::TempDir dir;
    const auto file = dir.path() / "db.sqlite";
    // Stays open during the whole test, so its commits may still be in the WAL and not in the main
    // file. The reader has to look there too.
    auto writer = TaskStore::open(file).value_or(nullptr);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->insert_task("1", "meeduo", "t"));
    auto reader = open_store(file, OpenMode::ReadOnly);
    ASSERT_TRUE(reader);
    // Committed after the reader opened the file: a lookup must see the present state, not the one
    // at opening.
    ASSERT_TRUE(writer->insert_task("2", "meeduo", "t"));
    EXPECT_EQ(reader->find_tasks("meeduo", "1")->count, 1);
    EXPECT_EQ(reader->find_tasks("meeduo", "2")->count, 1);
}

// A store that cannot be written fails at open, with the reason, instead of at every later write.
// File modes do not bind root, so the open runs in a child that gives up root first.
struct UnwritableCase {
    std::string name;
    bool file_exists;
    mode_t file_mode;
    bool directory_writable;
    bool opens;
    std::string reason;  // part of the error text when it does not open
};
void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }

// The number commonly given to the user nobody.
constexpr uid_t kNobody = 65534;

// What the child saw: "opened", "failed:<error>" or "skip:<why>".
std::string open_in_unprivileged_child(const std::filesystem::path& file) {
    int channel[2];
    if (::pipe(channel) != 0) {
        return "skip:no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string report;
        // The order is fixed: once setuid has succeeded the process may no longer change its
        // groups. A child that isn't root skips these calls.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            report = "skip:cannot drop root";
        } else {
            const auto opened = TaskStore::open(file);
            report = opened ? "opened" : "failed:" + opened.error().message;
        }
        // The child leaves by _exit, which runs no destructors or exit handlers. A normal return
        // would carry on the test in a second process and remove the temporary directory under the
        // parent.
        [[maybe_unused]] const ssize_t written = ::write(channel[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[512];
    ssize_t n = 0;
    // The loop ends when no process holds the write end any more, so the parent had to close its
    // own copy first. Reading before waiting also keeps the child from getting stuck on a full
    // pipe.
    while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0) {
        report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that died before it wrote anything leaves the report empty, which becomes a skip.
    return report.empty() ? "skip:child ended without a word" : report;
}

class UnwritableStoreTest : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableStoreTest, FailsAtOpen) {
    const UnwritableCase& c = GetParam();
    const bool root = ::geteuid() == 0;
    test::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // the child must reach the case's directory
    // The modes are changed on a directory inside the temporary one, so the outer one stays
    // reachable and can be cleaned up.
    const auto home = dir.path() / "data";
    std::filesystem::create_directory(home);
    const auto file = home / "db.sqlite";
    // The store is made while the directory is still writable and closed at the end of this block,
    // before owners and modes change.
    if (c.file_exists) {
        auto store = TaskStore::open(file).value_or(nullptr);
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->insert_task("1", "tctask", "t"));
    }
    // Under root the child becomes nobody, so the files are given to nobody and the owner's mode
    // bits apply to it. Otherwise child and parent are the same user.
    const uid_t owner = root ? kNobody : ::geteuid();
    if (c.file_exists) {
        // A group of -1 leaves the group as it is.
        ASSERT_EQ(::chown(file.c_str(), owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);
    }
    // A directory the child cannot write: root's own when the child is nobody, else one without write bits.
    if (c.directory_writable) {
        ASSERT_EQ(::chown(home.c_str(), owner, static_cast<gid_t>(-1)), 0);
    }
    // As root, a directory that should not be writable keeps 0755 and its owner root, and nobody
    // gets only read and search from the last digit. Without root the child owns the directory, so
    // the write bit has to go: 0555.
    ASSERT_EQ(::chmod(home.c_str(), c.directory_writable || root ? 0755 : 0555), 0);

    const std::string report = open_in_unprivileged_child(file);
    ::chmod(home.c_str(), 0755);  // so the directory can be removed
    // Checked after the mode is put back, because the skip returns from the test at once.
    if (report.starts_with("skip:")) {
        GTEST_SKIP() << report;
    }
    if (c.opens) {
        EXPECT_EQ(report, "opened");
    } else {
        EXPECT_TRUE(report.starts_with("failed:")) << report;
        EXPECT_NE(report.find(c.reason), std::string::npos) << report;
    }
    // A refused open must leave the existing row in place, just as a successful one does.
    if (c.file_exists) {
        EXPECT_EQ(raw_text(file, "SELECT title FROM task WHERE pid = '1'"), "t");
    }
}

// In read_only_directory the file itself could be written, but WAL mode needs files beside it, so
// the open fails and the text has to mention the directory. In the last case there is no file, so
// its file_mode is not used.
INSTANTIATE_TEST_SUITE_P(Files, UnwritableStoreTest,
                         ::testing::Values(UnwritableCase{"writable", true, 0600, true, true, ""},
                                           UnwritableCase{"read_only_file", true, 0400, true, false,
                                                          "Permission denied"},
                                           UnwritableCase{"read_only_directory", true, 0600, false, false, "directory"},
                                           UnwritableCase{"new_file_in_read_only_directory", false, 0600, false, false,
                                                          "Permission denied"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// One row for each state, with pid 1 under two typenames. The third is the ttdc row that the
// trigger of AnImportThatFailsWritesNothing refuses, so two rows have to come before it.
std::vector<TaskRow> imported_rows() {
    return {TaskRow{"1", "tctask", "旧 1", TaskState::Excluded, Pending::None},
            TaskRow{"2", "tctask", "旧 2", TaskState::Stopped, Pending::None},
            TaskRow{"1", "ttdc", "t 1", TaskState::Resend, Pending::None},
            TaskRow{"9", "meeduo", "m 9", TaskState::Published, Pending::None}};
}

// An import writes every row with its own state and nothing pending, or writes nothing: into an
// empty store, or beside the stored rows with each stored pair left as it is.
TEST_F(TaskStoreTest, AnImportKeepsEveryStateAndAStoredPairWins) {
    const ImportedTasks into_empty = store_->import_tasks(imported_rows(), ImportInto::EmptyStore);
    ASSERT_TRUE(into_empty.ok) << into_empty.error;
    // The number of rows stored before the import, not after it.
    EXPECT_EQ(into_empty.rows_before, 0u);
    // One flag for each row given, in the order given.
    EXPECT_EQ(into_empty.written, (std::vector<bool>{true, true, true, true}));
    // The inner SELECT sorts the rows so that group_concat joins them in a fixed order. Each part
    // reads typename, pid, title, state and mark; the three states other than published come
    // through unchanged.
    EXPECT_EQ(raw_text(file_,
                       "SELECT group_concat(typename || ':' || pid || ':' || title || ':' || state || ':' || "
                       "pending, ' ') FROM (SELECT * FROM task ORDER BY typename, pid)"),
              "meeduo:9:m 9:1:0 tctask:1:旧 1:3:0 tctask:2:旧 2:2:0 ttdc:1:t 1:0:0");
    // Only the published row counts as live for the pause step.
    EXPECT_EQ(pids_of(*store_->find_missing_published("meeduo", SeenIds{})), std::set<std::string>{"9"});
    EXPECT_TRUE(store_->find_missing_published("tctask", SeenIds{})->empty());

    // A second import into the now filled store is refused whole.
    const ImportedTasks refused = store_->import_tasks(
        {TaskRow{"5", "jisiba", "j", TaskState::Published, Pending::None}}, ImportInto::EmptyStore);
    EXPECT_FALSE(refused.ok);
    // The count is given on a refusal too, and the error text repeats it.
    EXPECT_EQ(refused.rows_before, 4u);
    EXPECT_NE(refused.error.find("already holds 4 tasks"), std::string::npos) << refused.error;
    EXPECT_EQ(find("jisiba", "5").count, 0);

    // Gives the stored row a mark that the import doesn't have. An overwritten row would then show
    // in its title, its state and its mark.
    ASSERT_TRUE(store_->set_pending("tctask", "1", Pending::Pause));
    const ImportedTasks merged =
        store_->import_tasks({TaskRow{"1", "tctask", "new", TaskState::Published, Pending::None},
                              TaskRow{"5", "jisiba", "j", TaskState::Excluded, Pending::None}},
                             ImportInto::Merge);
    ASSERT_TRUE(merged.ok) << merged.error;
    EXPECT_EQ(merged.rows_before, 4u);
    // The first pair was stored, so it is left alone and flagged false, and the import still
    // succeeds; the second is new and written.
    EXPECT_EQ(merged.written, (std::vector<bool>{false, true}));
    EXPECT_EQ(raw_text(file_,
                       "SELECT title || ':' || state || ':' || pending FROM task WHERE pid = '1' AND "
                       "typename = 'tctask'"),
              "旧 1:3:2");
    EXPECT_EQ(find("jisiba", "5").state, 3);
}

// Rows given one at a time: a pair given again is left out as repeated, into an empty store and
// beside stored rows alike; a source that fails part-way leaves nothing of its rows behind.
TEST_F(TaskStoreTest, RowsGivenOneAtATimeLeaveARepeatedPairOut) {
    // Turns a list into the kind of source import_tasks pulls from: a call fills in one row and
    // returns Row, and once the list is used up the call returns last. Passing Failed as last
    // imitates a source that breaks off.
    const auto rows_of = [](std::vector<TaskRow> rows, NextRow last) {
        // The lambda is mutable because it counts the rows it has given. It owns its copy of them,
        // so it can outlive the call that made it.
        return [rows = std::move(rows), last, given = std::size_t{0}](TaskRow& row) mutable {
            if (given == rows.size()) {
                return last;
            }
            row = rows[given++];
            return NextRow::Row;
        };
    };
    const TaskRow a{"1", "tctask", "a", TaskState::Stopped, Pending::None};
    const TaskRow b{"2", "tctask", "b", TaskState::Excluded, Pending::None};
    const TaskRow c{"3", "ttdc", "c", TaskState::Resend, Pending::None};
    // The same pair as a with another title, so the title shows which of the two was stored.
    TaskRow again = a;
    again.title = "again";
    const ImportedTasks into_empty = store_->import_tasks(rows_of({a, b, again}, NextRow::End), ImportInto::EmptyStore);
    ASSERT_TRUE(into_empty.ok) << into_empty.error;
    EXPECT_EQ(into_empty.written, (std::vector<bool>{true, true, false}));
    // The third row repeats the pair of the first within the same import.
    EXPECT_EQ(into_empty.repeated, (std::vector<bool>{false, false, true}));

    const ImportedTasks beside = store_->import_tasks(rows_of({again, c, c, b}, NextRow::End), ImportInto::Merge);
    ASSERT_TRUE(beside.ok) << beside.error;
    // The rows again and b were stored before, c is new, and the second c comes after it has been
    // written.
    EXPECT_EQ(beside.written, (std::vector<bool>{false, true, false, false}));
    // Repeated refers to this import alone. A pair that was stored before is left out without this
    // flag, so only the second c has it.
    EXPECT_EQ(beside.repeated, (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(raw_text(file_, "SELECT group_concat(pid || title || state, ' ') FROM (SELECT * FROM task ORDER BY pid)"),
              "1a2 2b3 3c0");

    const TaskRow d{"4", "meeduo", "d", TaskState::Published, Pending::None};
    // The source hands over d and then reports a failure, so d must be taken back with the rest.
    const ImportedTasks failed = store_->import_tasks(rows_of({d}, NextRow::Failed), ImportInto::Merge);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(find("meeduo", "4").count, 0);
    // And the next import beside the rows runs as the first did.
    const ImportedTasks next = store_->import_tasks(rows_of({d, d}, NextRow::End), ImportInto::Merge);
    ASSERT_TRUE(next.ok) << next.error;
    // The earlier d, given to the failed import, must not count: the first d here is new and only
    // the second is a repeat.
    EXPECT_EQ(next.repeated, (std::vector<bool>{false, true}));
}

// A file of an earlier layout has no key on the pair: a stored pair still wins a merge.
TEST(TaskStoreFile, AMergeIntoAnEarlierPlainTableKeepsItsPairs) {
    test::TempDir dir;
    const auto file = dir.path() / "db.sqlite";
    // The pair is stored twice, so no unique key can turn away a third row. The merge itself has
    // to find that the pair is there.
    raw_exec(file,
             "CREATE TABLE task (pid TEXT, typename TEXT, title TEXT, state INTEGER);"
             "INSERT INTO task VALUES ('3', 'liujinbao', 'a', 1), ('3', 'liujinbao', 'b', 1);");
    auto store = open_store(file);
    ASSERT_TRUE(store);
    const ImportedTasks merged =
        store->import_tasks({TaskRow{"3", "liujinbao", "c", TaskState::Excluded, Pending::None},
                             TaskRow{"4", "liujinbao", "d", TaskState::Stopped, Pending::None}},
                            ImportInto::Merge);
    ASSERT_TRUE(merged.ok) << merged.error;
    // The stored pair is left out and the new one written, as in a file with a key.
    EXPECT_EQ(merged.written, (std::vector<bool>{false, true}));
    // Both old rows of the pair remain: the merge neither overwrites them nor folds them into one.
    EXPECT_EQ(raw_text(file, "SELECT group_concat(pid || title || state, ' ') FROM task"), "3a1 3b1 4d2");
}

// A write that fails part-way leaves none of the import behind.
TEST_F(TaskStoreTest, AnImportThatFailsWritesNothing) {
    // A trigger another tool put on the table refuses the third row.
    raw_exec(file_,
             "CREATE TRIGGER no_ttdc BEFORE INSERT ON task WHEN new.typename = 'ttdc' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    store_ = open_store(file_);
    ASSERT_TRUE(store_);
    // The first two rows pass before the trigger stops the third, so there is something to undo.
    const ImportedTasks failed = store_->import_tasks(imported_rows(), ImportInto::EmptyStore);
    EXPECT_FALSE(failed.ok);
    // The text given to RAISE has to reach the caller, so that the reason for the failure can be
    // shown.
    EXPECT_NE(failed.error.find("refused"), std::string::npos) << failed.error;
    // Read through another connection, so it shows what was committed to the file.
    EXPECT_EQ(raw_text(file_, "SELECT count(*) FROM task"), "0");
    // The store goes on working after it.
    ASSERT_TRUE(store_->insert_task("1", "tctask", "t"));
    EXPECT_EQ(find("tctask", "1").state, 1);
}

}  // namespace
}  // namespace qm
