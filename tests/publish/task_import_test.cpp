// The task table of an earlier installation as mdb-export writes it: what is read, and what stops it.
#include "publish/task_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <tuple>
#include <utility>

#include "net/answer_text.h"
#include "net/encoding.h"

namespace qm {
namespace {
using namespace qm::literals;

// The order counts: a typename fault lists the names in this order, and the DianwenjuanHasNoRows
// case compares that list word for word. Adding, dropping or moving a name means changing that
// expected text too.
const std::vector<std::string_view> kTypeNames = {"chinesean", "jisiba", "liujinbao",  "wenjuanji", "ttdc",
                                                  "paneland",  "tctask", "marketcube", "meeduo"};

// A row as "line typename pid state title", the title in UTF-8.
std::vector<std::string> shown_rows(const TaskTable& table) {
    // The table keeps its rows and their line numbers in two vectors matched by index, so row i
    // began on line lines[i] of the file. Joining them here lets one comparison check both.
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        const TaskRow& r = table.rows[i];
        // The state is written as its number, so a row whose state field was empty shows 0 and
        // can't be told here from one that held "0".
        rows.push_back(std::to_string(table.lines[i]) + " " + r.type_name + " " + r.pid + " " +
                       std::to_string(static_cast<int>(r.state)) + " " + r.title);
    }
    return rows;
}

// Cases are filled by position, so the order of the fields is part of each case. The last two have
// defaults, which lets a UTF-8 case without repeated pairs stop after its rows.
struct ReadCase {
    const char* name;
    std::string csv;
    std::vector<std::string> rows;
    // Rows left out because their typename and pid were already read. The same pid under another
    // typename doesn't count.
    std::size_t duplicates = 0;
    TableEncoding encoding = TableEncoding::Utf8;
};
// googletest finds this by argument-dependent lookup and prints the case's name in a failure,
// where it would otherwise print the struct's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class TaskTableReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TaskTableReadTest, ReadsEveryRowWithItsState) {
    const TaskTableRead read = read_task_table(GetParam().csv, kTypeNames);
    // A failed read ends the test here, before its table is compared. The message may look inside
    // read.error because it is built only when there is one.
    ASSERT_FALSE(read.error) << read.error->line << ": " << read.error->reason;
    EXPECT_EQ(shown_rows(read.table), GetParam().rows);
    EXPECT_EQ(read.table.duplicates, GetParam().duplicates);
    EXPECT_EQ(read.table.encoding, GetParam().encoding);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, TaskTableReadTest,
    ::testing::Values(
        // mdb-export's own shape: names unquoted, text quoted, numbers bare, an empty field for NULL.
        ReadCase{"AsMdbExportWritesIt",
                 "id,pid,typename,title,state,addtime\n"
                 "1,\"100\",\"tctask\",\"TC 100\",1,\"01/02/24 10:00:00\"\n"
                 "2,\"101\",\"meeduo\",\"M 101\",,\n",
                 {"2 tctask 100 1 TC 100", "3 meeduo 101 0 M 101"}},
        ReadCase{"ColumnsInAnyOrderAndAnyCase",
                 "STATE,Title,extra,TypeName,PID\n3,\"x\",\"y\",\"jisiba\",\"7\"\n",
                 {"2 jisiba 7 3 x"}},
        ReadCase{"QuotedAndBareFieldsAlike",
                 "pid,typename,title,state\n7,jisiba,bare title,\"2\"\n",
                 {"2 jisiba 7 2 bare title"}},
        ReadCase{"DoubledQuotesAndCommasInside",
                 "pid,typename,title,state\n\"5\",\"ttdc\",\"He said \"\"hi, there\"\"\",0\n"
                 "\"6\",\"ttdc\",\"\"\"\"\"\",1\n",
                 {"2 ttdc 5 0 He said \"hi, there\"", "3 ttdc 6 1 \"\""}},
        // A memo's line ends belong to the field; the lines after it are counted on.
        ReadCase{"LineEndsInsideQuotes",
                 "pid,typename,title,state\n\"1\",\"tctask\",\"a\r\nb\nc\",1\n\"2\",\"tctask\",\"d\",2\n",
                 {"2 tctask 1 1 a\r\nb\nc", "5 tctask 2 2 d"}},
        ReadCase{"CrLfRowEndsAndABlankLastLine",
                 "pid,typename,title,state\r\n\"1\",\"paneland\",\"p\",3\r\n\r\n",
                 {"2 paneland 1 3 p"}},
        ReadCase{"UTF8TextIsTakenAsUTF8",
                 "pid,typename,title,state\n\"9\",\"chinesean\",\"饮料调查\",1\n",
                 {"2 chinesean 9 1 饮料调查"}},
        ReadCase{"AByteOrderMark",
                 "\xEF\xBB\xBFpid,typename,title,state\n\"9\",\"wenjuanji\",\"问卷\",1\n",
                 {"2 wenjuanji 9 1 问卷"}},
        ReadCase{"GBKTextIsTakenAsGBK",
                 "pid,typename,title,state\n\"9\",\"liujinbao\",\"" + "饮料调查，“好”"_gbk + "\",2\n",
                 {"2 liujinbao 9 2 饮料调查，“好”"},
                 0,
                 TableEncoding::Gbk},
        ReadCase{"APairListedTwiceKeepsItsFirstRow",
                 "pid,typename,title,state\n\"1\",\"tctask\",\"first\",3\n\"1\",\"meeduo\",\"other\",1\n"
                 "\"1\",\"tctask\",\"second\",1\n",
                 {"2 tctask 1 3 first", "3 meeduo 1 1 other"},
                 1}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

struct FaultCase {
    const char* name;
    std::string csv;
    int line;
    std::string reason;  // the start of the reason
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class TaskTableFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(TaskTableFaultTest, StopsAtItsLine) {
    const TaskTableRead read = read_task_table(GetParam().csv, kTypeNames);
    // The checks below look inside the error, so a read that succeeds must end the test here.
    ASSERT_TRUE(read.error);
    EXPECT_EQ(read.error->line, GetParam().line);
    // Only the start is compared, so a case may leave out the rest of the text. substr clips at
    // the end of a shorter reason, which then fails as unequal instead of throwing.
    EXPECT_EQ(read.error->reason.substr(0, GetParam().reason.size()), GetParam().reason) << read.error->reason;
}

constexpr const char* kHeader = "pid,typename,title,state\n";
constexpr const char* kGood = "\"1\",\"tctask\",\"t\",1\n";

// The state cases show that the whole field is matched: " 1" is not trimmed, and "10" is not taken
// for its first digit. The UTF-16 cases give their length of 8, two bytes of mark and three
// characters of two bytes, because the zero bytes would otherwise end the string early.
// AQuoteLeftOpen is reported on the line where the quote opened.
INSTANTIATE_TEST_SUITE_P(
    Tables, TaskTableFaultTest,
    ::testing::Values(
        FaultCase{"StateFour", std::string(kHeader) + kGood + "\"2\",\"tctask\",\"t\",4\n", 3,
                  "state \"4\" is none of 0 to 3"},
        FaultCase{"StateNegative", std::string(kHeader) + "\"2\",\"tctask\",\"t\",-1\n", 2, "state \"-1\""},
        FaultCase{"StateWithBlank", std::string(kHeader) + "\"2\",\"tctask\",\"t\", 1\n", 2, "state \" 1\""},
        FaultCase{"StateAsWord", std::string(kHeader) + "\"2\",\"tctask\",\"t\",\"排除\"\n", 2, "state \"排除\""},
        FaultCase{"StateTwoDigits", std::string(kHeader) + "\"2\",\"tctask\",\"t\",10\n", 2, "state \"10\""},
        // A later row of a pair already read is checked all the same.
        FaultCase{"BadStateOnADuplicate", std::string(kHeader) + kGood + "\"1\",\"tctask\",\"t\",9\n", 3,
                  "state \"9\""},
        // After a memo of three lines, the faulty row is on line 5.
        FaultCase{"LineCountedPastAMemo",
                  std::string(kHeader) + "\"1\",\"tctask\",\"a\nb\nc\",1\n\"2\",\"tctask\",\"t\",7\n", 5,
                  "state \"7\""},
        FaultCase{"DianwenjuanHasNoRows", std::string(kHeader) + "\"1\",\"dwj\",\"t\",1\n", 2,
                  "typename \"dwj\" is none of the store's (chinesean, jisiba, liujinbao, wenjuanji, ttdc, paneland, "
                  "tctask, marketcube, meeduo)"},
        FaultCase{"TheRunnersNameIsNoTypename", std::string(kHeader) + "\"1\",\"ttdiaocha\",\"t\",1\n", 2,
                  "typename \"ttdiaocha\""},
        FaultCase{"TypenameInOtherCase", std::string(kHeader) + "\"1\",\"TCTASK\",\"t\",1\n", 2, "typename \"TCTASK\""},
        FaultCase{"EmptyTypename", std::string(kHeader) + "\"1\",,\"t\",1\n", 2, "typename \"\""},
        FaultCase{"NoStateColumn", "pid,typename,title\n\"1\",\"tctask\",\"t\"\n", 1,
                  "the header line names no column state"},
        FaultCase{"NoHeaderLine", std::string(kGood), 1, "the header line names no column pid"},
        FaultCase{"EmptyFile", "", 0, "the file is empty"},
        FaultCase{"AHeaderAlone", kHeader, 0, "the file holds no task row below its header line"},
        FaultCase{"AHeaderAndBlankLines", std::string(kHeader) + "\n\r\n", 0, "the file holds no task row"},
        FaultCase{"UTF16LittleEndian", std::string("\xFF\xFEp\0i\0d\0", 8), 0, "the file is UTF-16"},
        FaultCase{"UTF16BigEndian", std::string("\xFE\xFF\0p\0i\0d", 8), 0, "the file is UTF-16"},
        FaultCase{"AFieldShort", std::string(kHeader) + kGood + "\"2\",\"tctask\",1\n", 3,
                  "the row has 3 fields, the header line 4"},
        FaultCase{"AFieldOver", std::string(kHeader) + "\"2\",\"tctask\",\"a\",\"b\",1\n", 2, "the row has 5 fields"},
        FaultCase{"AQuoteLeftOpen", std::string(kHeader) + kGood + "\"2\",\"tctask\",\"open,1\n", 3,
                  "a quoted field is never closed"},
        FaultCase{"TextAfterAClosingQuote", std::string(kHeader) + "\"2\",\"tctask\",\"a\"b,1\n", 2,
                  "a quoted field goes on after its closing quote"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(Utf8Validity, TellsUtf8FromGbk) {
    EXPECT_TRUE(holds_valid_utf8("plain ascii"));
    // Covers sequences of one, three and four bytes; the last character lies beyond U+FFFF.
    EXPECT_TRUE(holds_valid_utf8("饮料 €𝄞"));
    EXPECT_FALSE(holds_valid_utf8("饮料"_gbk));
    // The payload bits 00000 and 101111 give 0x2F, which fits in one byte, so the two-byte form
    // must be refused.
    EXPECT_FALSE(holds_valid_utf8("\xC0\xAF"));          // overlong '/'
    // The same 0x2F spread over three bytes, a form whose smallest allowed value is U+0800.
    EXPECT_FALSE(holds_valid_utf8("\xE0\x80\xAF"));      // overlong
    // Decodes to U+D800, the first surrogate.
    EXPECT_FALSE(holds_valid_utf8("\xED\xA0\x80"));      // a surrogate
    // Decodes to U+110000, one past the last code point.
    EXPECT_FALSE(holds_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    // E9 announces three bytes, and the text ends after two.
    EXPECT_FALSE(holds_valid_utf8("\xE9\xA5"));          // cut short
}

// The file read a few bytes at a time: a character, a doubled quote, a line end or a memo split
// between two chunks, at every place, reads as the file read whole does, and so is the encoding
// chosen (each of the last two tables is decided by one character). A character GBK lacks (U+1D11E
// here) reads as "?", as in any text that arrives.
TEST(TaskTableChunks, ASplitAnywhereReadsAsTheWholeFile) {
    const std::string memo = "说\"\"好\"\"\r\n的问卷";
    const std::string header = "pid,typename,title,state\r\n";
    const std::vector<std::string> memo_rows = {"2 tctask 1 1 说\"好\"\r\n的问卷", "4 ttdc 2 0 调查?"};
    // In GBKThatIsValidUTF8 the bytes of the two characters, C4 BF C2 BC, also form two valid
    // two-byte UTF-8 characters. A check for valid UTF-8 alone would choose the wrong encoding
    // there.
    const std::tuple<const char*, std::string, std::vector<std::string>, TableEncoding> cases[] = {
        {"AUTF8Memo", header + "\"1\",\"tctask\",\"" + memo + "\",1\r\n\"2\",\"ttdc\",\"调查𝄞\",0\r\n", memo_rows,
         TableEncoding::Utf8},
        {"AGBKMemo",
         header + "\"1\",\"tctask\",\"" + utf8_to_ansi(memo) + "\",1\r\n\"2\",\"ttdc\",\"" + "调查"_gbk + "\",0\r\n",
         {memo_rows[0], "4 ttdc 2 0 调查"},
         TableEncoding::Gbk},
        {"GBKThatIsValidUTF8",
         header + "1,tctask,\"" + "TC 目录"_gbk + "\",1\n",
         {"2 tctask 1 1 TC 目录"},
         TableEncoding::Gbk},
        {"TwoHanziInUTF8", header + "1,tctask,\"调查\",1\n", {"2 tctask 1 1 调查"}, TableEncoding::Utf8},
    };
    for (const auto& [name, csv, rows, encoding] : cases) {
        // With a chunk of 1 a split falls between any two bytes; the larger sizes move the splits
        // along, and the last one takes in the whole file at once.
        for (std::size_t chunk = 1; chunk <= csv.size(); ++chunk) {
            HeldBytes source(csv);
            // No encoding is given, so the reader has to choose one from the bytes, and that
            // choice is compared below.
            const TaskTableRead read = read_task_table(source, kTypeNames, std::nullopt, chunk);
            ASSERT_FALSE(read.error) << name << ", chunk " << chunk << ": " << read.error->reason;
            EXPECT_EQ(shown_rows(read.table), rows) << name << ", chunk " << chunk;
            EXPECT_EQ(read.table.encoding, encoding) << name << ", chunk " << chunk;
        }
    }
    // A fault past a memo keeps its line, and a quote left open the line it opened on.
    const std::pair<std::string, int> faults[] = {
        {std::string(kHeader) + "\"1\",\"tctask\",\"a\r\nb\nc\",1\r\n\"2\",\"tctask\",\"t\",7\n", 5},
        {std::string(kHeader) + kGood + "\"2\",\"tctask\",\"open\n,1\n", 3},
    };
    for (const auto& [csv, line] : faults) {
        for (std::size_t chunk = 1; chunk <= csv.size(); ++chunk) {
            HeldBytes source(csv);
            const TaskTableRead read = read_task_table(source, kTypeNames, std::nullopt, chunk);
            ASSERT_TRUE(read.error) << "chunk " << chunk;
            EXPECT_EQ(read.error->line, line) << "chunk " << chunk << ": " << read.error->reason;
        }
    }
}

// A source that fails part-way is a fault of its own, never the end of a shorter table: while the
// evidence is counted, and while the rows are read.
TEST(TaskTableChunks, ASourceThatFailsIsUnreadable) {
    // Serves the bytes before fail_at as a file would and fails for a read that starts at or after
    // it.
    class FailingBytes : public TableBytes {
    public:
        FailingBytes(std::string bytes, std::size_t fail_at) : bytes_(std::move(bytes)), fail_at_(fail_at) {}
        std::optional<std::size_t> read_at(std::uint64_t offset, char* into, std::size_t size) override {
            // An empty optional means the read failed, which the reader must tell apart from a
            // count of bytes.
            if (offset >= fail_at_) {
                return std::nullopt;
            }
            // A read that crosses the limit is cut short there. The good rows take 63 bytes, so 8
            // bytes asked for at offset 56 give 7, and the next read, at 63, fails.
            return bytes_.copy(into, std::min<std::size_t>(size, fail_at_ - offset), offset);
        }

    private:
        std::string bytes_;
        std::size_t fail_at_;
    };
    // The readable part ends exactly at the end of a row. A reader that took the failure for the
    // end of the file would return two good rows and no error.
    const std::string rows = std::string(kHeader) + kGood + "\"2\",\"tctask\",\"t\",1\n";
    // Without an encoding the reader goes through the bytes to choose one and meets the failure
    // there; with one given, it meets it among the rows.
    for (const std::optional<TableEncoding> given :
         {std::optional<TableEncoding>(), std::optional(TableEncoding::Utf8)}) {
        FailingBytes source(rows + "\"3\",\"tctask\",\"t\",1\n", rows.size());
        const TaskTableRead read = read_task_table(source, kTypeNames, given, 8);
        ASSERT_TRUE(read.error);
        EXPECT_TRUE(read.error->unreadable) << read.error->reason;
    }
}

}  // namespace
}  // namespace qm
