// `quenmarkv --help` as a subprocess: it prints every option, a line each, starts nothing, and the
// README quotes the same text.
#include "app/command_line.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "sources/platforms.h"
#include "standins/test_paths.h"

namespace qm {
namespace {

std::filesystem::path program_path() {
    // The test binary lives in <build>/tests, the program in <build>/src/app.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "app" / "quenmarkv";
}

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
    ASSERT_TRUE(std::filesystem::exists(program_path())) << "build quenmarkv first: " << program_path();
    test::TempDir home;
    const std::filesystem::path out = home.path() / "out.txt";
    const std::filesystem::path err = home.path() / "err.txt";
    // A home of its own: the window or the runner would make the data directory or the key in it.
    const std::string command = "env HOME='" + home.path().string() + "' XDG_DATA_HOME='" + home.path().string() +
                                "/data' XDG_CONFIG_HOME='" + home.path().string() + "/config' '" +
                                program_path().string() + "' " + GetParam().args + " >'" + out.string() + "' 2>'" +
                                err.string() + "' </dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::read_file_bytes(out), std::string(command_line_help()));
    EXPECT_EQ(test::read_file_bytes(err), "");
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
                               "--platforms LIST", "--dry-run", "--sandbox"}) {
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
