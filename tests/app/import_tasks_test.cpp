// --import-tasks as the operator runs it: the program as a subprocess, mdb-export's CSV in both
// encodings, the store read back from its file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <ostream>
#include <vector>

#include "net/encoding.h"
#include "publish/task_store.h"
#include "standins/program_run.h"
#include "standins/test_paths.h"

namespace qm::test {
namespace {

// Every row of the store file as "typename pid state pending title", in key order; empty without a file.
std::vector<std::string> stored_rows(const std::filesystem::path& file) {
    std::vector<std::string> rows;
    // Checked first because a read-only open does not create a file: without this, a missing store
    // would fail the expectation below instead of comparing as empty.
    if (!std::filesystem::exists(file)) {
        return rows;
    }
    sqlite3* db = nullptr;
    // Read-only, so that looking at the store cannot create or change it. EXPECT and not ASSERT,
    // since ASSERT needs a function that returns void; after a failure the null statement makes
    // the loop below end at once.
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // One string a row lets a test compare the whole store with a single vector. Numbers become
    // decimal text: tctask, 101, state 2, pending 0 start the string "tctask 101 2 0 ", and the
    // title comes last because it may hold spaces and line ends.
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT typename || ' ' || pid || ' ' || state || ' ' || pending || ' ' || title "
                                 "FROM task ORDER BY typename, pid",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        // The text belongs to the statement and lasts only until the next step or the finalize, so
        // it is copied into the vector here.
        rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    // The statement goes before the connection: sqlite3_close refuses with SQLITE_BUSY while a
    // statement is still open.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// Counts how often the word "imported" ends a line in the files directly under logs, over all of
// them together. Without a logs directory the count is 0, which is what a refused import must
// leave.
std::size_t imported_audit_lines(const std::filesystem::path& dir) {
    std::size_t lines = 0;
    if (std::filesystem::exists(dir / "logs")) {
        for (const auto& entry : std::filesystem::directory_iterator(dir / "logs")) {
            const std::string text = read_file_bytes(entry.path());
            for (std::size_t at = text.find("imported\n"); at != std::string::npos;
                 at = text.find("imported\n", at + 1)) {
                ++lines;
            }
        }
    }
    return lines;
}

// What both fixtures hold, in either encoding: every state (an empty one as 0), a doubled quote, a
// memo with a line end, and a pair listed twice whose first row counts.
const std::vector<std::string> kFixtureRows = {
    "meeduo 77 1 0 meeduo 77",          "tctask 100 3 0 TC 100 饮料调查", "tctask 101 2 0 说 \"好\" 的问卷",
    "ttdc 5001 0 0 多行标题\r\n第二行", "ttdc 5002 0 0 天天 5002",
};

// The whole stdout of an import into an empty store. The columns are states 0 to 3 from left to
// right, counted from kFixtureRows: tctask has one row of state 2 and one of state 3, hence 0 0 1
// 1, and the table adds up to the 5 of the first line. Only the name of the encoding differs
// between the two fixtures.
std::string fixture_summary(const std::string& file, const char* encoding, const std::filesystem::path& dir) {
    return "imported 5 tasks from " + file + " (" + encoding + ") into " + (dir / "db.sqlite").string() +
           "\n"
           "platform     重发  已发  停止  排除\n"
           "tctask          0     0     1     1\n"
           "meeduo          0     1     0     0\n"
           "ttdc            2     0     0     0\n"
           "left out: 1 row of a pair listed before (the first row kept)\n";
}

// One run of the program: what the store holds before, what is passed, and what must come out. The
// texts are functions because the temporary directory is known only once the test runs; a lambda
// without captures converts to such a pointer.
struct ImportCase {
    // Becomes the end of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    const char* fixture;
    std::vector<std::string> args;  // beyond --import-tasks FILE --data-dir DIR
    // Only pid, type, title and state reach the store; the setup does not write the pending field,
    // which is None in each case here.
    std::vector<TaskRow> stored;    // in the store before
    // Also decides the audit count: anything but 0 means that no row may have been logged as
    // imported.
    int exit_code;
    // The expected stdout and stderr, from the fixture's path and the data directory.
    std::string (*out)(const std::string& file, const std::filesystem::path& dir);
    std::string (*err)(const std::string& file, const std::filesystem::path& dir);
    std::vector<std::string> rows_after;
};
// GoogleTest finds this by the argument's namespace and prints the case's name in its messages,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const ImportCase& c, std::ostream* os) { *os << c.name; }

// For the stream that must stay empty: stderr after an import, stdout after a refusal.
std::string nothing(const std::string&, const std::filesystem::path&) { return {}; }

class ImportTasksTest : public ::testing::TestWithParam<ImportCase> {
protected:
    // Declared before dir_, whose initializer uses it; members are initialized in the order of
    // their declaration.
    TempDir root_;
    std::filesystem::path dir_ = root_.path() / "data";
};

TEST_P(ImportTasksTest, TheTableIsImportedWholeOrNotAtAll) {
    const ImportCase& c = GetParam();
    std::filesystem::create_directories(dir_);  // an empty data directory: made without a word
    // The store is opened only when there are rows to put in, so the other cases start with no
    // database file at all and the program has to make it.
    if (!c.stored.empty()) {
        // A failed open becomes a null pointer, which the assertion catches. The variable's scope
        // ends with this block, before the program opens the same file.
        auto store = TaskStore::open(dir_ / "db.sqlite").value_or(nullptr);
        ASSERT_TRUE(store);
        for (const TaskRow& row : c.stored) {
            // insert_task takes no state, so the state is set by a second call on the row just
            // made.
            ASSERT_TRUE(store->insert_task(row.pid, row.type_name, row.title));
            ASSERT_TRUE(store->set_task_state(row.type_name, row.pid, row.state));
        }
    }
    // Kept as the very string given to the program, because its messages repeat the path and are
    // compared in full.
    const std::string file = fixture_path(std::string("import/") + c.fixture).string();
    std::vector<std::string> args{"--import-tasks", file, "--data-dir", dir_.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramRun run(root_.path(), args);
    // The exit code and both outputs are complete only once the process has ended, so a timeout
    // stops the test here.
    ASSERT_TRUE(run.wait(std::chrono::seconds(60)));
    EXPECT_EQ(run.exit_code(), c.exit_code) << run.err();
    EXPECT_EQ(run.out(), c.out(file, dir_));
    EXPECT_EQ(run.err(), c.err(file, dir_));
    EXPECT_EQ(stored_rows(dir_ / "db.sqlite"), c.rows_after);
    // Each row written is one change of state in the audit log.
    const std::size_t written = c.exit_code == 0 ? c.rows_after.size() - c.stored.size() : 0;
    EXPECT_EQ(imported_audit_lines(dir_), written);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ImportTasksTest,
    ::testing::Values(
        ImportCase{"UTF8IntoAnEmptyStore",
                   "task_utf8.csv",
                   {},
                   {},
                   0,
                   [](const std::string& f, const std::filesystem::path& d) { return fixture_summary(f, "UTF-8", d); },
                   nothing,
                   kFixtureRows},
        ImportCase{"GBKIntoAnEmptyStore",
                   "task_gbk.csv",
                   {},
                   {},
                   0,
                   [](const std::string& f, const std::filesystem::path& d) { return fixture_summary(f, "GBK", d); },
                   nothing,
                   kFixtureRows},
        // The stored pair keeps its row (its state and title); every other row is written beside it.
        ImportCase{"MergedBesideTheStoredRows",
                   "task_gbk.csv",
                   {"--merge"},
                   {TaskRow{"100", "tctask", "我的 100", TaskState::Published, Pending::None},
                    TaskRow{"1", "jisiba", "j 1", TaskState::Stopped, Pending::None}},
                   0,
                   [](const std::string& f, const std::filesystem::path& d) {
                       return "imported 4 tasks from " + f + " (GBK) into " + (d / "db.sqlite").string() +
                              "\n"
                              "platform     重发  已发  停止  排除\n"
                              "tctask          0     0     1     0\n"
                              "meeduo          0     1     0     0\n"
                              "ttdc            2     0     0     0\n"
                              "left out: 1 row of a pair listed before (the first row kept)\n"
                              "left out: 1 pair already stored (the stored row kept)\n";
                   },
                   nothing,
                   {"jisiba 1 2 0 j 1", "meeduo 77 1 0 meeduo 77", "tctask 100 1 0 我的 100",
                    "tctask 101 2 0 说 \"好\" 的问卷", "ttdc 5001 0 0 多行标题\r\n第二行", "ttdc 5002 0 0 天天 5002"}},
        ImportCase{"AStoreWithRowsNeedsMerge",
                   "task_utf8.csv",
                   {},
                   {TaskRow{"1", "jisiba", "j 1", TaskState::Excluded, Pending::None}},
                   2,
                   nothing,
                   [](const std::string&, const std::filesystem::path& d) {
                       return "quenmarkv: " + (d / "db.sqlite").string() +
                              " already holds 1 task; --merge imports beside them (a stored pair keeps its row); "
                              "nothing imported\n";
                   },
                   {"jisiba 1 3 0 j 1"}},
        // Stopped before anything is made: not even the data directory.
        ImportCase{"ABadStateStopsItAtItsLine",
                   "task_bad_state.csv",
                   {"--merge"},
                   {},
                   2,
                   nothing,
                   [](const std::string& f, const std::filesystem::path&) {
                       return "quenmarkv: " + f +
                              " line 4: state \"5\" is none of 0 to 3 (or empty); nothing imported\n";
                   },
                   {}},
        ImportCase{"AMissingFile",
                   "no_such.csv",
                   {},
                   {},
                   2,
                   nothing,
                   [](const std::string& f, const std::filesystem::path&) {
                       return "quenmarkv: cannot read " + f + ": No such file or directory; nothing imported\n";
                   },
                   {}}),
    [](const ::testing::TestParamInfo<ImportCase>& info) { return std::string(info.param.name); });

TEST(ImportTasksUsage, AMissingValueOrAnotherModesOptionIsAUsageError) {
    TempDir root;
    const std::string usage = "usage: quenmarkv --import-tasks FILE [--merge] [--data-dir DIR]\n";
    const std::string file = fixture_path("import/task_utf8.csv").string();
    // Each entry pairs the arguments with the first line expected on stderr; the usage line
    // follows it. A value can be missing in two ways, by ending the arguments or by an empty text
    // after the equals sign.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--import-tasks"}, "quenmarkv: --import-tasks needs a file\n"},
        {{"--import-tasks="}, "quenmarkv: --import-tasks needs a file\n"},
        {{"--import-tasks=" + file, "--data-dir"}, "quenmarkv: --data-dir needs a directory\n"},
        {{"--import-tasks", file, "--headless"}, "quenmarkv: unknown option --headless\n"},
    };
    for (const auto& [args, message] : cases) {
        // None of these runs names a data directory, so XDG_DATA_HOME points into the temporary
        // root. A directory made in spite of the error would show up there, which the last check
        // looks for.
        ProgramRun run(root.path(), args, {{"XDG_DATA_HOME", (root.path() / "home").string()}});
        ASSERT_TRUE(run.wait(std::chrono::seconds(60)));
        // The last argument labels the failing case; no list is empty, so back() is valid.
        EXPECT_EQ(run.exit_code(), 2) << args.back();
        EXPECT_EQ(run.err(), message + usage) << args.back();
        EXPECT_FALSE(std::filesystem::exists(root.path() / "home")) << args.back();
    }
}

// A collector of any platform running on the directory refuses the import; once it ends, the import runs.
TEST(ImportTasksLock, AnotherProcessHoldingAPlatformsLockRefusesIt) {
    TempDir root;
    const std::filesystem::path dir = root.path() / "data";
    // Made beforehand because flock creates the lock file but not the directory it lies in.
    std::filesystem::create_directories(dir);
    const std::string file = fixture_path("import/task_utf8.csv").string();
    const std::vector<std::string> args{"--import-tasks", file, "--data-dir", dir.string()};
    {
        // util-linux's flock holds the lock file as a collector of meeduo would, in its own process.
        // It lets go when its standard input closes.
        ProgramRun holder(root.path(), {(dir / "quenmarkv-meeduo.lock").string(), "-c", "echo held >&2; read line"}, {},
                          {}, true, -1, "/usr/bin/flock");
        // flock starts the shell command only once it has the lock, so "held" proves that the lock
        // is taken. Without this wait the import could run first and succeed.
        ASSERT_TRUE(
            holder.wait_for_err([](const std::string& err) { return err == "held\n"; }, std::chrono::seconds(30)));
        ProgramRun refused(root.path(), args);
        ASSERT_TRUE(refused.wait(std::chrono::seconds(60)));
        EXPECT_EQ(refused.exit_code(), 2);
        // The text stops before the process number, which differs from run to run; the end of the
        // message is looked for separately.
        const std::string start = "quenmarkv: meeduo is already running on " + dir.string() + " (pid ";
        EXPECT_EQ(refused.err().substr(0, start.size()), start) << refused.err();
        EXPECT_NE(refused.err().find("); nothing imported\n"), std::string::npos) << refused.err();
        EXPECT_EQ(refused.out(), "");
        // The refusal must come before the store is created.
        EXPECT_FALSE(std::filesystem::exists(dir / "db.sqlite"));
        // Closing the input ends the shell's read, then the shell and flock, and with them the
        // lock.
        holder.write_stdin_and_close("");
        // Waiting for the end makes sure that the lock is free before the second import starts.
        // That import uses the same arguments, so the lock is all that changed.
        ASSERT_TRUE(holder.wait(std::chrono::seconds(30)));
    }
    ProgramRun imported(root.path(), args);
    ASSERT_TRUE(imported.wait(std::chrono::seconds(60)));
    EXPECT_EQ(imported.exit_code(), 0) << imported.err();
    EXPECT_EQ(stored_rows(dir / "db.sqlite"), kFixtureRows);
}

}  // namespace
}  // namespace qm::test
