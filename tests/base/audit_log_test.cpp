/*
 * Checks the audit log from both ends: what the writing calls put on disk, and what the reading
 * calls make of those same lines. The expiry rule is tested on bare file names against a fixed
 * day. The other tests run on a fixture that pins the clock to one moment, so the name of the
 * day's file and the start of each stamp are known beforehand. Log and clock are shared by the
 * whole process, so each test has to hand them back stopped and unset.
 */
#include "base/audit_log.h"

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <sstream>

#include "net/clock.h"
#include "net/encoding.h"
#include "standins/test_paths.h"

namespace qm {
namespace {

// Read as plain UTC this is already 09:05, so the clock hands out local wall time and the expected
// stamps hold in whatever zone the tests run.
constexpr std::int64_t k0905 = 1714554300000;  // 2024-05-01 09:05:00 local

struct ExpiryCase {
    std::string name;
    bool expired;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExpiryCase; a failing case then shows its file name.
void PrintTo(const ExpiryCase& c, std::ostream* os) { *os << c.name; }

class AuditExpiry : public ::testing::TestWithParam<ExpiryCase> {};

// Today is 2024-05-01: kept for 30 days, then removed; files not named by a date are never touched.
TEST_P(AuditExpiry, OlderThanThirtyDaysByItsName) {
    EXPECT_EQ(audit_file_expired(GetParam().name, 2024, 5, 1), GetParam().expired);
}

// The limit lies between 2024-04-01, exactly 30 days old and kept, and 2024-03-31, 31 days old and
// removed. Month 13 and the extra .bak make a name that is no log date, so those files stay.
INSTANTIATE_TEST_SUITE_P(Names, AuditExpiry,
                         ::testing::Values(ExpiryCase{"2024-05-01.log", false}, ExpiryCase{"2024-04-01.log", false},
                                           ExpiryCase{"2024-03-31.log", true}, ExpiryCase{"2023-05-01.log", true},
                                           ExpiryCase{"2024-05-02.log", false}, ExpiryCase{"notes.txt", false},
                                           ExpiryCase{"2024-13-01.log", false},
                                           ExpiryCase{"2024-03-31.log.bak", false}));

class AuditLog : public ::testing::Test {
protected:
    void SetUp() override {
        set_local_clock([] { return k0905; });
    }
    // Runs before dir_ is destroyed, so the log is stopped while its directory still exists.
    void TearDown() override {
        stop_audit_log();
        set_local_clock(nullptr);
    }
    test::TempDir dir_;
};

TEST_F(AuditLog, OneLineEachWithItsStampAndOldFilesRemovedAtStart) {
    const auto logs = dir_.path() / "logs";
    std::filesystem::create_directories(logs);
    test::write_file_bytes(logs / "2024-03-01.log", "old\n");
    test::write_file_bytes(logs / "2024-04-15.log", "recent\n");
    test::write_file_bytes(logs / "keep.txt", "mine\n");
    // The old files must be there before this call, since the start does the removing: 2024-03-01
    // is 61 days old, 2024-04-15 only 16.
    ASSERT_TRUE(start_audit_log(dir_.path()));
    EXPECT_FALSE(std::filesystem::exists(logs / "2024-03-01.log"));
    EXPECT_TRUE(std::filesystem::exists(logs / "2024-04-15.log"));
    EXPECT_TRUE(std::filesystem::exists(logs / "keep.txt"));

    audit("log", "【发布】9:5标题\r\n");
    // A break inside the text comes out as the characters \r\n and a backslash is doubled, so one
    // call cannot make two lines; the break ending the call above is dropped.
    audit("message", "a\r\nforged line\\x");
    audit_task_change("tctask", "1001", -1, 1, "published");
    audit_task_change("tctask", "1001", 1, 2, "paused");
    const std::string text = test::read_file_bytes(logs / "2024-05-01.log");
    // The zone offset may be anything, as it depends on the machine.
    const std::regex line(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d) (.*)\n)");
    std::vector<std::string> rest;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
        EXPECT_EQ((*it)[1].str().substr(0, 19), "2024-05-01T09:05:00");
        rest.push_back((*it)[2]);
    }
    EXPECT_EQ(rest,
              (std::vector<std::string>{"log 【发布】9:5标题", "message a\\r\\nforged line\\\\x",
                                        "task tctask 1001 新→已发 published", "task tctask 1001 已发→停止 paused"}));
    // The regex search passes over text that does not match, so this count catches a stray line it
    // would miss.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);

    // What the 统计 page reads back: each line's stamp, kind and text, and a task line's parts.
    std::istringstream lines(text);
    std::vector<std::string> read;
    for (std::string one; std::getline(lines, one);) {
        const std::optional<AuditLine> line = read_audit_line(one);
        ASSERT_TRUE(line.has_value()) << one;
        EXPECT_EQ(line->stamp.substr(0, 19), "2024-05-01T09:05:00");
        std::string said = std::string(line->kind) + "|" + std::string(line->text);
        if (const auto change = read_audit_task_change(line->text); line->kind == "task" && change) {
            said += "|" + std::string(change->type_name) + "|" + std::string(change->reason);
        }
        read.push_back(said);
    }
    // Reading back leaves the escapes as they stand in the file.
    EXPECT_EQ(read, (std::vector<std::string>{"log|【发布】9:5标题", "message|a\\r\\nforged line\\\\x",
                                              "task|tctask 1001 新→已发 published|tctask|published",
                                              "task|tctask 1001 已发→停止 paused|tctask|paused"}));
    EXPECT_FALSE(read_audit_line("no-kind").has_value());
    EXPECT_FALSE(read_audit_task_change("tctask").has_value());
}

// Each change of state is written in the words the lists show, the action word after it as given.
TEST_F(AuditLog, TaskStatesInWords) {
    struct Case {
        int old_state;
        int new_state;
        const char* reason;
        const char* line;
    };
    const Case cases[] = {
        {-1, 1, "published", "task ttdc 7 新→已发 published"},
        {0, 1, "published", "task ttdc 7 重发→已发 published"},
        {1, 1, "updated", "task ttdc 7 已发→已发 updated"},
        {1, 2, "paused", "task ttdc 7 已发→停止 paused"},
        {2, 0, "resent", "task ttdc 7 停止→重发 resent"},
        {1, 3, "excluded", "task ttdc 7 已发→排除 excluded"},
        {-1, 3, "imported", "task ttdc 7 新→排除 imported"},
        {3, 1, "store-failure", "task ttdc 7 排除→已发 store-failure"},
        // A state no list shows (a row another tool wrote) keeps its number.
        {7, 1, "published", "task ttdc 7 7→已发 published"},
    };
    ASSERT_TRUE(start_audit_log(dir_.path()));
    std::string expected;
    for (const Case& c : cases) {
        audit_task_change("ttdc", "7", c.old_state, c.new_state, c.reason);
        expected += std::string(c.line) + "\n";
    }
    // The lines without their stamps.
    std::istringstream text(test::read_file_bytes(dir_.path() / "logs" / "2024-05-01.log"));
    std::string lines;
    for (std::string line; std::getline(text, line);) {
        // The stamp holds no blank, so the first one ends it.
        lines += line.substr(line.find(' ') + 1) + "\n";
    }
    EXPECT_EQ(lines, expected);
}

TEST_F(AuditLog, NothingIsWrittenBeforeItStarts) {
    audit("log", "x");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "logs"));
    EXPECT_FALSE(audit_log_running());
}

}  // namespace
}  // namespace qm
