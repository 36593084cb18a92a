// --import-tasks as the operator runs it: the program as a subprocess, mdb-export's CSV in both
// encodings, the store read back from its file.
#include "app/import_tasks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX kill's signal numbers
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ostream>
#include <thread>
#include <vector>

#include "net/encoding.h"
#include "publish/task_store.h"
#include "standins/program_run.h"
#include "standins/test_paths.h"

namespace qm::test {
namespace {
using namespace qm::literals;

// Every row of the store file as "typename pid state pending title", in key order; empty without a file.
std::vector<std::string> stored_rows(const std::filesystem::path& file) {
    std::vector<std::string> rows;
    if (!std::filesystem::exists(file)) {
        return rows;
    }
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT typename || ' ' || pid || ' ' || state || ' ' || pending || ' ' || title "
                                 "FROM task ORDER BY typename, pid",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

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

std::string fixture_summary(const std::string& file, const char* encoding, const std::filesystem::path& dir) {
    return "imported 5 tasks from " + file + " (" + encoding + ") into " + (dir / "db.sqlite").string() +
           "\n"
           "platform     重发  已发  停止  排除\n"
           "tctask          0     0     1     1\n"
           "meeduo          0     1     0     0\n"
           "ttdc            2     0     0     0\n"
           "left out: 1 row of a pair listed before (the first row kept)\n";
}

struct ImportCase {
    const char* name;
    const char* fixture;
    std::vector<std::string> args;  // beyond --import-tasks FILE --data-dir DIR
    std::vector<TaskRow> stored;    // in the store before
    int exit_code;
    // The expected stdout and stderr, from the fixture's path and the data directory.
    std::string (*out)(const std::string& file, const std::filesystem::path& dir);
    std::string (*err)(const std::string& file, const std::filesystem::path& dir);
    std::vector<std::string> rows_after;
};
void PrintTo(const ImportCase& c, std::ostream* os) { *os << c.name; }

std::string nothing(const std::string&, const std::filesystem::path&) { return {}; }

class ImportTasksTest : public ::testing::TestWithParam<ImportCase> {
protected:
    TempDir root_;
    std::filesystem::path dir_ = root_.path() / "data";
};

TEST_P(ImportTasksTest, TheTableIsImportedWholeOrNotAtAll) {
    const ImportCase& c = GetParam();
    std::filesystem::create_directories(dir_);  // an empty data directory: made without a word
    if (!c.stored.empty()) {
        auto store = TaskStore::open(dir_ / "db.sqlite").value_or(nullptr);
        ASSERT_TRUE(store);
        for (const TaskRow& row : c.stored) {
            ASSERT_TRUE(store->insert_task(row.pid, row.type_name, row.title));
            ASSERT_TRUE(store->set_task_state(row.type_name, row.pid, row.state));
        }
    }
    const std::string file = fixture_path(std::string("import/") + c.fixture).string();
    std::vector<std::string> args{"--import-tasks", file, "--data-dir", dir_.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramRun run(root_.path(), args);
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
    const std::string usage =
        "usage: quenmarkv --import-tasks FILE [--merge] [--encoding gbk|utf-8] [--data-dir DIR]\n";
    const std::string file = fixture_path("import/task_utf8.csv").string();
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--import-tasks"}, "quenmarkv: --import-tasks needs a file\n"},
        {{"--import-tasks="}, "quenmarkv: --import-tasks needs a file\n"},
        {{"--import-tasks=" + file, "--data-dir"}, "quenmarkv: --data-dir needs a directory\n"},
        {{"--import-tasks", file, "--headless"}, "quenmarkv: unknown option --headless\n"},
        {{"--import-tasks", file, "--once"}, "quenmarkv: --once goes with --headless\n"},
        {{"--import-tasks", file, "--encoding"}, "quenmarkv: --encoding needs gbk or utf-8\n"},
        {{"--import-tasks", file, "--encoding=latin1"}, "quenmarkv: --encoding latin1: not gbk or utf-8\n"},
    };
    for (const auto& [args, message] : cases) {
        ProgramRun run(root.path(), args, {{"XDG_DATA_HOME", (root.path() / "home").string()}});
        ASSERT_TRUE(run.wait(std::chrono::seconds(60)));
        EXPECT_EQ(run.exit_code(), 2) << args.back();
        EXPECT_EQ(run.err(), message + usage) << args.back();
        EXPECT_FALSE(std::filesystem::exists(root.path() / "home")) << args.back();
    }
}

// A file whose title is the whole question: which encoding it is read in, and what is stored.
struct BytesCase {
    const char* name;
    std::string bytes;  // below the header line
    std::vector<std::string> args;
    const char* read_as;              // "GBK" or "UTF-8"; nullptr: refused
    std::vector<std::string> titles;  // stored as pids 1, 2, ...; refused: the reason
};
void PrintTo(const BytesCase& c, std::ostream* os) { *os << c.name; }

class ImportBytesTest : public ::testing::TestWithParam<BytesCase> {};

constexpr const char* kHeaderLine = "pid,typename,title,state\n";

std::string rows_of(const std::vector<std::string>& titles) {
    std::string rows;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        rows += std::to_string(i + 1) + ",tctask,\"" + titles[i] + "\",1\n";
    }
    return rows;
}

TEST_P(ImportBytesTest, IsReadInTheEncodingTheEvidenceSays) {
    const BytesCase& c = GetParam();
    TempDir root;
    const std::filesystem::path dir = root.path() / "data";
    const std::string file = (root.path() / "task.csv").string();
    write_file_bytes(file, c.bytes);
    std::vector<std::string> args{"--import-tasks", file, "--data-dir", dir.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramRun run(root.path(), args);
    ASSERT_TRUE(run.wait(std::chrono::seconds(60)));
    if (c.read_as == nullptr) {
        EXPECT_EQ(run.exit_code(), 2);
        EXPECT_EQ(run.err(), "quenmarkv: " + file + ": " + c.titles.at(0) + "; nothing imported\n");
        EXPECT_EQ(run.out(), "");
        EXPECT_FALSE(std::filesystem::exists(dir));
        return;
    }
    EXPECT_EQ(run.exit_code(), 0) << run.err();
    const std::size_t n = c.titles.size();
    const std::string imported = n == 1 ? "imported 1 task" : "imported " + std::to_string(n) + " tasks";
    EXPECT_EQ(lines_of(run.out()).at(0),
              imported + " from " + file + " (" + c.read_as + ") into " + (dir / "db.sqlite").string());
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < n; ++i) {
        rows.push_back("tctask " + std::to_string(i + 1) + " 1 0 " + c.titles[i]);
    }
    EXPECT_EQ(stored_rows(dir / "db.sqlite"), rows);
}

const std::string kBom = "\xEF\xBB\xBF";

INSTANTIATE_TEST_SUITE_P(
    Encodings, ImportBytesTest,
    ::testing::Values(
        // C4 BF C2 BC is valid UTF-8 too, but reads there as "Ŀ¼", two characters outside CJK.
        BytesCase{"GBKThatIsValidUTF8", kHeaderLine + rows_of({"TC 目录"_gbk}), {}, "GBK", {"TC 目录"}},
        BytesCase{"TheSameInUTF8", kHeaderLine + rows_of({"TC 目录"}), {}, "UTF-8", {"TC 目录"}},
        // E8 B0 83 E6 9F A5 reads in GBK as three hanzi, nothing outside either: a tie is UTF-8.
        BytesCase{"TwoHanziInUTF8", kHeaderLine + rows_of({"调查"}), {}, "UTF-8", {"调查"}},
        BytesCase{"TwoOtherHanziInUTF8", kHeaderLine + rows_of({"问卷"}), {}, "UTF-8", {"问卷"}},
        BytesCase{"OneHanziInUTF8", kHeaderLine + rows_of({"调"}), {}, "UTF-8", {"调"}},
        BytesCase{"OneHanziInGBK", kHeaderLine + rows_of({"调"_gbk}), {}, "GBK", {"调"}},
        BytesCase{"AsciiOnly", kHeaderLine + rows_of({"TC 100"}), {}, "UTF-8", {"TC 100"}},
        // Rows of both encodings: the reading with fewer characters outside wins, and the other
        // rows read as that reading has them ("Ŀ¼", which GBK lacks; three hanzi).
        BytesCase{"AMixedFileOfMostlyUTF8",
                  kHeaderLine + rows_of({"饮料调查", "问卷二", "目录"_gbk}),
                  {},
                  "UTF-8",
                  {"饮料调查", "问卷二", "??"}},
        BytesCase{"AMixedFileOfMostlyGBK",
                  kHeaderLine + rows_of({"饮料调查"_gbk, "问卷二"_gbk, "调查"}),
                  {},
                  "GBK",
                  {"饮料调查", "问卷二", "璋冩煡"}},
        BytesCase{"ByteOrderMarkDecides", kBom + kHeaderLine + rows_of({"调查"}), {}, "UTF-8", {"调查"}},
        // The operator's word wins over the guess, both ways.
        BytesCase{"EncodingGbkOverUTF8", kHeaderLine + rows_of({"调查"}), {"--encoding", "gbk"}, "GBK", {"璋冩煡"}},
        BytesCase{
            "EncodingUtf8OverGBK", kHeaderLine + rows_of({"TC 目录"_gbk}), {"--encoding=UTF-8"}, "UTF-8", {"TC ??"}},
        BytesCase{"EncodingUtf8WithItsByteOrderMark",
                  kBom + kHeaderLine + rows_of({"问卷"}),
                  {"--encoding=utf-8"},
                  "UTF-8",
                  {"问卷"}},
        BytesCase{"EncodingGbkAgainstAByteOrderMark",
                  kBom + kHeaderLine + rows_of({"问卷"}),
                  {"--encoding", "gbk"},
                  nullptr,
                  {"the file begins with UTF-8's byte order mark, not GBK as --encoding says"}},
        BytesCase{"UTF16",
                  std::string("\xFF\xFEp\0i\0d\0", 8),
                  {},
                  nullptr,
                  {"the file is UTF-16 (it begins with UTF-16's byte order mark); save it as UTF-8 or GBK"}},
        BytesCase{"AHeaderLineAlone", kHeaderLine, {}, nullptr, {"the file holds no task row below its header line"}}),
    [](const ::testing::TestParamInfo<BytesCase>& info) { return std::string(info.param.name); });

// A file over the cap is refused at it, whatever it is; a sparse file stands for a long one.
TEST(ImportTasksFile, NothingLongerThanTheCapIsRead) {
    TempDir root;
    const std::filesystem::path sparse = root.path() / "long.csv";
    write_file_bytes(sparse, std::string(kHeaderLine) + rows_of({"t"}));
    std::filesystem::resize_file(sparse, kImportFileCap + 1);
    for (const std::string& file : {sparse.string(), std::string("/dev/zero")}) {
        const std::filesystem::path dir = root.path() / "data";
        ProgramRun run(root.path(), {"--import-tasks", file, "--data-dir", dir.string()});
        ASSERT_TRUE(run.wait(std::chrono::seconds(120))) << file;
        EXPECT_EQ(run.exit_code(), 2) << file;
        EXPECT_EQ(run.err(), "quenmarkv: " + file +
                                 " is longer than 536870912 bytes (512 MiB), the most --import-tasks reads; nothing "
                                 "imported\n");
        EXPECT_FALSE(std::filesystem::exists(dir)) << file;
    }
}

// Whether the program holds the file open: then it waits on it.
bool holds_open(pid_t pid, const std::filesystem::path& file) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        if (std::filesystem::read_symlink(entry.path(), error) == file) {
            return true;
        }
    }
    return false;
}

// A writer that comes after the program opened the FIFO, writes in two parts and closes it.
TEST(ImportTasksFile, AFifoIsReadUntilItsWriterEnds) {
    TempDir root;
    const std::filesystem::path fifo = root.path() / "task.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::filesystem::path dir = root.path() / "data";
    std::filesystem::create_directories(dir);
    ProgramRun run(root.path(), {"--import-tasks", fifo.string(), "--data-dir", dir.string()});
    // Opening for writing without blocking fails (ENXIO) until a reader has it open.
    int fd = -1;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         fd < 0 && std::chrono::steady_clock::now() < until;) {
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            ASSERT_EQ(errno, ENXIO);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_GE(fd, 0);
    const std::string first = std::string(kHeaderLine) + "1,tctask,\"TC ";
    const std::string second = "目录\",1\n";
    EXPECT_EQ(write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(write(fd, second.data(), second.size()), static_cast<ssize_t>(second.size()));
    close(fd);
    ASSERT_TRUE(run.wait(std::chrono::seconds(60)));
    EXPECT_EQ(run.exit_code(), 0) << run.err();
    EXPECT_EQ(run.err(), "");
    EXPECT_EQ(stored_rows(dir / "db.sqlite"), std::vector<std::string>{"tctask 1 1 0 TC 目录"});
}

// No writer ever comes: SIGTERM or SIGINT ends the wait at once, and nothing is made.
TEST(ImportTasksFile, AStopSignalEndsTheWaitForAWriter) {
    for (const auto& [signo, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}}) {
        TempDir root;
        const std::filesystem::path fifo = root.path() / "task.fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const std::filesystem::path dir = root.path() / "data";
        ProgramRun run(root.path(), {"--import-tasks", fifo.string(), "--data-dir", dir.string()});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!holds_open(run.pid(), fifo) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(holds_open(run.pid(), fifo)) << name;
        EXPECT_FALSE(run.wait(std::chrono::milliseconds(200))) << name << ": did not wait for a writer";
        run.signal(signo);
        ASSERT_TRUE(run.wait(std::chrono::seconds(10))) << name;
        EXPECT_FALSE(run.killed_by_signal()) << name;
        EXPECT_EQ(run.exit_code(), 2) << name;
        EXPECT_EQ(run.err(), std::string("quenmarkv: stopped by ") + name + " before " + fifo.string() +
                                 " was read; nothing imported\n");
        EXPECT_FALSE(std::filesystem::exists(dir)) << name;
    }
}

// A collector of any platform running on the directory refuses the import; once it ends, the import runs.
TEST(ImportTasksLock, AnotherProcessHoldingAPlatformsLockRefusesIt) {
    TempDir root;
    const std::filesystem::path dir = root.path() / "data";
    std::filesystem::create_directories(dir);
    const std::string file = fixture_path("import/task_utf8.csv").string();
    const std::vector<std::string> args{"--import-tasks", file, "--data-dir", dir.string()};
    {
        // util-linux's flock holds the lock file as a collector of meeduo would, in its own process.
        // It lets go when its standard input closes.
        ProgramRun holder(root.path(), {(dir / "quenmarkv-meeduo.lock").string(), "-c", "echo held >&2; read line"}, {},
                          {}, true, -1, "/usr/bin/flock");
        ASSERT_TRUE(
            holder.wait_for_err([](const std::string& err) { return err == "held\n"; }, std::chrono::seconds(30)));
        ProgramRun refused(root.path(), args);
        ASSERT_TRUE(refused.wait(std::chrono::seconds(60)));
        EXPECT_EQ(refused.exit_code(), 2);
        const std::string start = "quenmarkv: meeduo is already running on " + dir.string() + " (pid ";
        EXPECT_EQ(refused.err().substr(0, start.size()), start) << refused.err();
        EXPECT_NE(refused.err().find("); nothing imported\n"), std::string::npos) << refused.err();
        EXPECT_EQ(refused.out(), "");
        EXPECT_FALSE(std::filesystem::exists(dir / "db.sqlite"));
        holder.write_stdin_and_close("");
        ASSERT_TRUE(holder.wait(std::chrono::seconds(30)));
    }
    ProgramRun imported(root.path(), args);
    ASSERT_TRUE(imported.wait(std::chrono::seconds(60)));
    EXPECT_EQ(imported.exit_code(), 0) << imported.err();
    EXPECT_EQ(stored_rows(dir / "db.sqlite"), kFixtureRows);
}

}  // namespace
}  // namespace qm::test
