// `quenmarkv --help` as a subprocess: it prints every option, a line each, starts nothing, and the
// README quotes the same text.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "sources/platforms.h"
#include "standins/program_run.h"
#include "standins/test_paths.h"

namespace qm {
namespace {
using test::lines_of;

// The name becomes part of the gtest test name, so it must be letters and digits only. The
// arguments are one string, split at blanks by the test.
struct HelpCase {
    const char* name;
    const char* args;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of HelpCase. A
// failure then shows the arguments instead of raw bytes.
void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.args; }

class HelpOption : public ::testing::TestWithParam<HelpCase> {};

TEST_P(HelpOption, PrintsTheHelpAndStartsNothing) {
    // The program is a separate binary, so a missing build is reported as such instead of showing
    // up as a failed run.
    ASSERT_TRUE(std::filesystem::exists(test::quenmarkv_path())) << "build quenmarkv first: " << test::quenmarkv_path();
    test::TempDir home;
    std::vector<std::string> args;
    std::istringstream words(GetParam().args);
    // Splits at whitespace, so "--headless --once -h" becomes three arguments. An argument
    // containing a blank cannot be written this way.
    for (std::string word; words >> word;) {
        args.push_back(word);
    }
    // A home of its own: the window or the runner would make the data directory or the key in it.
    test::ProgramRun run(home.path(), args,
                         {{"HOME", home.path().string()},
                          {"XDG_DATA_HOME", (home.path() / "data").string()},
                          {"XDG_CONFIG_HOME", (home.path() / "config").string()}});
    // The exit code means something only for a process that has ended, and ended by itself. Hence
    // the wait and the signal check come first, both as ASSERTs.
    ASSERT_TRUE(run.wait(std::chrono::seconds(60)));
    ASSERT_FALSE(run.killed_by_signal());
    EXPECT_EQ(run.exit_code(), 0);
    // Compared whole with the text linked into this test, so a stray line before or after the help
    // fails too.
    EXPECT_EQ(run.out(), std::string(command_line_help()));
    EXPECT_EQ(run.err(), "");
    EXPECT_FALSE(std::filesystem::exists(home.path() / "data"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "config"));
}

// Help wins wherever it stands: before or after --headless, next to a data directory that does not
// exist, and even beside an unknown option, which on other runs could be an error.
INSTANTIATE_TEST_SUITE_P(CommandLine, HelpOption,
                         ::testing::Values(HelpCase{"Alone", "--help"}, HelpCase{"Short", "-h"},
                                           HelpCase{"ShortAfterHeadless", "--headless --once -h"},
                                           HelpCase{"AfterHeadless", "--headless --help"},
                                           HelpCase{"BeforeHeadless", "--help --headless --once"},
                                           HelpCase{"WithWindowOptions", "--tab 1 --data-dir /nonexistent --help"},
                                           HelpCase{"BesideAnUnknownOption", "--bogus --help"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Empty text gives an empty list. A word such as "--data-dir=" stays whole, which is how the cases
// below pass an option with an empty value.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// A usage error, through the program: exit code 2, the reason first on stderr, nothing made.
struct UsageCase {
    const char* name;
    const char* args;
    const char* said;  // how stderr begins
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.args; }

class UsageError : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageError, IsSaidAndEndsTheProgramWithCodeTwo) {
    ASSERT_TRUE(std::filesystem::exists(test::quenmarkv_path())) << "build quenmarkv first: " << test::quenmarkv_path();
    test::TempDir home;
    // HOME points to a directory that is not created here, so its existence afterwards would
    // reveal that the program wrote something. The offscreen platform lets the cases without
    // --headless run on a machine with no display.
    test::ProgramRun run(home.path(), words_of(GetParam().args),
                         {{"HOME", (home.path() / "home").string()},
                          {"XDG_DATA_HOME", (home.path() / "data").string()},
                          {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                          {"QT_QPA_PLATFORM", "offscreen"}});
    ASSERT_TRUE(run.wait(std::chrono::seconds(60)));
    ASSERT_FALSE(run.killed_by_signal());
    EXPECT_EQ(run.exit_code(), 2);
    // Only the beginning is compared, because some cases, such as "no such page", give just the
    // start of the message. The whole of stderr is printed on failure.
    EXPECT_EQ(run.err().rfind(GetParam().said, 0), 0u) << run.err();
    EXPECT_EQ(run.out(), "");
    for (const char* made : {"home", "data", "config"}) {
        EXPECT_FALSE(std::filesystem::exists(home.path() / made)) << made;
    }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, UsageError,
    ::testing::Values(
        UsageCase{"WindowDataDir", "--data-dir", "quenmarkv: --data-dir needs a directory\n"},
        UsageCase{"WindowDataDirEmpty", "--sandbox --data-dir=", "quenmarkv: --data-dir needs a directory\n"},
        UsageCase{"HeadlessDataDir", "--headless --once --data-dir", "quenmarkv: --data-dir needs a directory\n"},
        UsageCase{"HeadlessDataDirBeforeAnOption", "--headless --data-dir --once",
                  "quenmarkv: --data-dir needs a directory\n"},
        UsageCase{"ImportDataDir", "--import-tasks task.csv --data-dir", "quenmarkv: --data-dir needs a directory\n"},
        UsageCase{"ImportFile", "--import-tasks", "quenmarkv: --import-tasks needs a file\n"},
        UsageCase{"Platforms", "--headless --platforms", "quenmarkv: --platforms needs a list of platforms\n"},
        UsageCase{"Tab", "--tab", "quenmarkv: --tab needs a page number (N or N.M)\n"},
        UsageCase{"TabNotANumber", "--tab one", "quenmarkv: --tab one: no such page"},
        UsageCase{"TabTrailingWord", "--tab 1x", "quenmarkv: --tab 1x: no such page"},
        UsageCase{"TabNegative", "--tab -1", "quenmarkv: --tab -1: no such page"},
        UsageCase{"TabPastTheLast", "--tab 12", "quenmarkv: --tab 12: no such page"},
        UsageCase{"TabInnerPastTheLast", "--tab 0.3", "quenmarkv: --tab 0.3: no such page"},
        UsageCase{"TabInnerMissing", "--tab 2.", "quenmarkv: --tab 2.: no such page"},
        UsageCase{"UnknownPlatform", "--headless --platforms tctask,nope",
                  "quenmarkv: unknown platform nope (the platforms: tctask, meeduo, dianwenjuan, ttdiaocha, "
                  "chinesean, liujinbao, marketcube, wenjuanji, jisiba, paneland)\n"},
        UsageCase{"PlatformsNamingNone", "--headless --once --platforms ,",
                  "quenmarkv: --platforms , names no platform (tctask, meeduo, "},
        UsageCase{"PlatformsOfCommasOnly", "--headless --platforms=,,", "quenmarkv: --platforms ,, names no platform"},
        // An option of another mode says the mode it goes with.
        UsageCase{"OnceInTheWindow", "--once", "quenmarkv: --once goes with --headless\n"},
        UsageCase{"JsonInTheWindow", "--sandbox --json", "quenmarkv: --json goes with --headless\n"},
        UsageCase{"DryRunInTheWindow", "--dry-run", "quenmarkv: --dry-run goes with --headless --once\n"},
        UsageCase{"PlatformsInTheWindow", "--platforms tctask", "quenmarkv: --platforms goes with --headless\n"},
        UsageCase{"StatusPortInTheWindow", "--status-port=8080", "quenmarkv: --status-port goes with --headless\n"},
        UsageCase{"MergeInTheWindow", "--merge", "quenmarkv: --merge goes with --import-tasks\n"},
        UsageCase{"EncodingInTheWindow", "--encoding gbk", "quenmarkv: --encoding goes with --import-tasks\n"},
        UsageCase{"MergeHeadless", "--headless --once --merge", "quenmarkv: --merge goes with --import-tasks\n"},
        UsageCase{"EncodingHeadless", "--headless --encoding=utf-8",
                  "quenmarkv: --encoding goes with --import-tasks\n"},
        UsageCase{"TabHeadless", "--headless --tab 1", "quenmarkv: --tab goes with the window\n"},
        UsageCase{"JsonWithImport", "--import-tasks task.csv --json", "quenmarkv: --json goes with --headless\n"},
        UsageCase{"UnknownInEachMode", "--headless --bogus", "quenmarkv: unknown option --bogus\n"},
        // Past the names (whatever their letter case) to the directory, which cannot be made.
        UsageCase{"PlatformNamesInAnyCase", "--headless --once --platforms TcTask,MEEDUO,tctask --data-dir /dev/null/d",
                  "quenmarkv: cannot use the data directory /dev/null/d: Not a directory\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineTab, TakesEveryPageUpToTheLast) {
    const int tabs = static_cast<int>(all_platforms().size()) + 1;
    // Each entry is the text, the expected page and the expected inner page, both counted from
    // zero. With three inner pages, "0.2" is the last one, and "10" without a dot means inner page
    // 0.
    for (const auto& [text, tab, inner] :
         {std::tuple{"0", 0, 0}, std::tuple{"10", 10, 0}, std::tuple{"0.2", 0, 2}, std::tuple{"3.0", 3, 0}}) {
        const std::optional<FirstPage> page = parse_first_page(text, tabs, 3);
        // An ASSERT, since the next lines dereference the optional.
        ASSERT_TRUE(page) << text;
        EXPECT_EQ(page->tab, tab) << text;
        EXPECT_EQ(page->inner, inner) << text;
    }
}

// A --data-dir that does not exist is made, with a line saying so; one that exists is not mentioned.
TEST(CommandLineDataDir, AMissingOneIsCreatedAndSaidSo) {
    test::TempDir root;
    const std::filesystem::path csv = root.path() / "task.csv";
    test::write_file_bytes(csv, "\"pid\",\"typename\",\"title\",\"state\"\n\"101\",\"tctask\",\"T\",2\n");
    // Both "new" and "new/data" are missing, so the program has to create the parents as well.
    const std::filesystem::path dir = root.path() / "new" / "data";
    // The order matters: the first run creates the directory that the second run then finds.
    // Swapped, the expected messages would not fit.
    for (const bool exists : {false, true}) {
        test::ProgramRun run(root.path(), {"--import-tasks", csv.string(), "--merge", "--data-dir", dir.string()},
                             {{"XDG_CONFIG_HOME", (root.path() / "config").string()}});
        ASSERT_TRUE(run.wait(std::chrono::seconds(60)));
        EXPECT_EQ(run.exit_code(), 0) << run.err();
        const std::string said = "quenmarkv: created the data directory " + dir.string() + "\n";
        // stderr is compared in full, so the second run must print nothing there at all.
        EXPECT_EQ(run.err(), exists ? "" : said);
        EXPECT_TRUE(std::filesystem::is_directory(dir));
    }
}

TEST(CommandLineHelp, EveryOptionHasALineAndEveryPlatformIsNamed) {
    const std::string help(command_line_help());
    const std::vector<std::string> lines = lines_of(help);
    for (const char* option :
         {"--data-dir DIR", "--tab N[.M]", "--version", "--help", "--headless", "--once", "--platforms LIST",
          "--dry-run", "--sandbox", "--json", "--ask-code", "--import-tasks FILE", "--merge", "--encoding ENC"}) {
        const std::string start = std::string("  ") + option + " ";
        bool found = false;
        for (const std::string& line : lines) {
            found = found || (line.rfind(start, 0) == 0 && line.size() > start.size() + 4);
        }
        EXPECT_TRUE(found) << "no line of its own for " << option;
    }
    for (const PlatformDescriptor* platform : all_platforms()) {
        const std::string name(platform->platform);
        EXPECT_TRUE(help.find(" " + name + ",") != std::string::npos ||
                    help.find(" " + name + " ") != std::string::npos)
            << name;
    }
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 100u) << line;
    }
}

TEST(CommandLineHelp, ReadmeQuotesIt) {
    // tests/data is two levels below the source tree.
    const std::filesystem::path readme =
        std::filesystem::path(QM_TEST_DATA_DIR).parent_path().parent_path() / "README.md";
    const std::string text = test::read_file_bytes(readme);
    // The README has to keep this sentence and the fence exactly as written, blank line included,
    // or the quote is not found.
    const std::string marker = "`quenmarkv --help` prints:\n\n```text\n";
    const std::size_t start = text.find(marker);
    ASSERT_NE(start, std::string::npos) << readme << " has no quoted help";
    const std::size_t from = start + marker.size();
    const std::size_t end = text.find("```\n", from);
    ASSERT_NE(end, std::string::npos);
    // The substring runs up to the closing fence and so includes the last line break, which the
    // help text must also end with. Any change to the help has to be copied into the README.
    EXPECT_EQ(text.substr(from, end - from), std::string(command_line_help()));
}

}  // namespace
}  // namespace qm
