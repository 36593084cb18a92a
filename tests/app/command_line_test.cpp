// `quenmarkv --help` as a subprocess: it prints every option, a line each, starts nothing, and the
// README quotes the same text.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "sources/platforms.h"
#include "standins/program_run.h"
#include "standins/test_paths.h"

namespace qm {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

struct HelpCase {
    const char* name;
    const char* args;
};

void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.args; }

class HelpOption : public ::testing::TestWithParam<HelpCase> {};

TEST_P(HelpOption, PrintsTheHelpAndStartsNothing) {
    ASSERT_TRUE(std::filesystem::exists(test::quenmarkv_path())) << "build quenmarkv first: " << test::quenmarkv_path();
    test::TempDir home;
    std::vector<std::string> args;
    std::istringstream words(GetParam().args);
    for (std::string word; words >> word;) {
        args.push_back(word);
    }
    // A home of its own: the window or the runner would make the data directory or the key in it.
    test::ProgramRun run(home.path(), args,
                         {{"HOME", home.path().string()},
                          {"XDG_DATA_HOME", (home.path() / "data").string()},
                          {"XDG_CONFIG_HOME", (home.path() / "config").string()}});
    ASSERT_TRUE(run.wait(std::chrono::seconds(60)));
    ASSERT_FALSE(run.killed_by_signal());
    EXPECT_EQ(run.exit_code(), 0);
    EXPECT_EQ(run.out(), std::string(command_line_help()));
    EXPECT_EQ(run.err(), "");
    EXPECT_FALSE(std::filesystem::exists(home.path() / "data"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "config"));
}

INSTANTIATE_TEST_SUITE_P(CommandLine, HelpOption,
                         ::testing::Values(HelpCase{"Alone", "--help"}, HelpCase{"AfterHeadless", "--headless --help"},
                                           HelpCase{"BeforeHeadless", "--help --headless --once"},
                                           HelpCase{"WithWindowOptions", "--tab 1 --data-dir /nonexistent --help"},
                                           HelpCase{"BesideAnUnknownOption", "--bogus --help"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineHelp, EveryOptionHasALineAndEveryPlatformIsNamed) {
    const std::string help(command_line_help());
    const std::vector<std::string> lines = lines_of(help);
    for (const char* option : {"--data-dir DIR", "--tab N[.M]", "--version", "--help", "--headless", "--once",
                               "--platforms LIST", "--dry-run", "--sandbox", "--import-tasks FILE", "--merge"}) {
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
    const std::string marker = "`quenmarkv --help` prints:\n\n```text\n";
    const std::size_t start = text.find(marker);
    ASSERT_NE(start, std::string::npos) << readme << " has no quoted help";
    const std::size_t from = start + marker.size();
    const std::size_t end = text.find("```\n", from);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(text.substr(from, end - from), std::string(command_line_help()));
}

}  // namespace
}  // namespace qm
