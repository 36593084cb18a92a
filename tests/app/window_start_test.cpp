// The window's start refused through the program itself, before anything is made: without a display
// (Qt would end the process, leaving the sandbox's temporary directories behind), and on a data
// directory it cannot use (offscreen nobody answers a box: the line on stderr and exit 2 are all).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "standins/program_run.h"
#include "standins/test_paths.h"

namespace qm {
namespace {
using ::testing::IsEmpty;

constexpr auto kRunBound = std::chrono::seconds(60);

// Every path under dir, relative to it.
std::vector<std::string> paths_under(const std::filesystem::path& dir) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        paths.push_back(entry.path().lexically_relative(dir).string());
    }
    return paths;
}

class WindowStart : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(test::quenmarkv_path())) << "build quenmarkv first";
        for (const char* dir : {"tmp", "home"}) {
            std::filesystem::create_directories(root_.path() / dir);
        }
        test::write_file_bytes(file(), "not a directory\n");
    }
    std::filesystem::path file() const { return root_.path() / "a-file"; }
    std::filesystem::path tmp() const { return root_.path() / "tmp"; }
    std::filesystem::path home() const { return root_.path() / "home"; }
    // Every variable that could lead the program to a directory of this machine's user.
    std::vector<std::pair<std::string, std::string>> env(std::vector<std::pair<std::string, std::string>> more) const {
        more.insert(more.end(), {{"HOME", home().string()},
                                 {"XDG_DATA_HOME", (home() / "data").string()},
                                 {"XDG_CONFIG_HOME", (home() / "config").string()},
                                 {"TMPDIR", tmp().string()}});
        return more;
    }
    // The program's words, "F" standing for the file, "D" for the directory under the test's root.
    std::vector<std::string> args_of(std::vector<std::string> words) const {
        for (std::string& word : words) {
            if (word == "F") {
                word = file().string();
            } else if (word == "F/sub") {
                word = (file() / "sub").string();
            } else if (word == "D") {
                word = (root_.path() / "new").string();
            }
        }
        return words;
    }
    // Nothing was made: no data directory (the given one, the default), key or temporary one.
    void expect_nothing_made() const {
        EXPECT_THAT(paths_under(tmp()), IsEmpty());
        EXPECT_THAT(paths_under(home()), IsEmpty());
        EXPECT_FALSE(std::filesystem::exists(root_.path() / "new"));
        EXPECT_EQ(test::read_file_bytes(file()), "not a directory\n");
    }

    test::TempDir root_;
};

TEST_F(WindowStart, WithoutADisplayItSaysSoAndLeavesNothing) {
    // Over SSH: no X or Wayland display, and no platform named for Qt, or one that needs them.
    const std::pair<std::vector<std::string>, const char*> cases[] = {{{}, ""},
                                                                      {{"--sandbox"}, ""},
                                                                      {{"--data-dir", "D"}, ""},
                                                                      {{"--sandbox", "--data-dir", "D"}, ""},
                                                                      {{"--sandbox"}, "xcb"},
                                                                      {{"--sandbox"}, "wayland;xcb"}};
    for (const auto& [words, platform] : cases) {
        const std::string name = ::testing::PrintToString(words) + " QT_QPA_PLATFORM=" + platform;
        test::ProgramRun run(root_.path(), args_of(words),
                             env({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", platform}}));
        ASSERT_TRUE(run.wait(kRunBound)) << name;
        EXPECT_FALSE(run.killed_by_signal()) << name;
        EXPECT_EQ(run.exit_code(), 2) << name;
        EXPECT_EQ(run.err(), "quenmarkv: no display (set DISPLAY, or use --headless)\n") << name;
        EXPECT_EQ(run.out(), "") << name;
        expect_nothing_made();
    }
}

struct RefusedDir {
    const char* name;
    std::vector<std::string> args;
    const char* dir;  // as the line names it: "F", "F/sub"
    const char* why;
};
void PrintTo(const RefusedDir& c, std::ostream* os) { *os << c.name; }

class WindowDataDir : public WindowStart, public ::testing::WithParamInterface<RefusedDir> {};

TEST_P(WindowDataDir, ThatCannotBeUsedIsRefusedBeforeTheWindow) {
    const RefusedDir& c = GetParam();
    test::ProgramRun run(root_.path(), args_of(c.args), env({{"QT_QPA_PLATFORM", "offscreen"}}));
    ASSERT_TRUE(run.wait(kRunBound));
    EXPECT_EQ(run.exit_code(), 2);
    EXPECT_EQ(run.err(), "quenmarkv: cannot use the data directory " + args_of({c.dir})[0] + ": " + c.why + "\n");
    EXPECT_EQ(run.out(), "");
    expect_nothing_made();
}

INSTANTIATE_TEST_SUITE_P(
    Dirs, WindowDataDir,
    ::testing::Values(RefusedDir{"AFile", {"--data-dir", "F"}, "F", "Not a directory"},
                      RefusedDir{"BelowAFile", {"--data-dir", "F/sub"}, "F/sub", "Not a directory"},
                      RefusedDir{"AFileForTheSandbox", {"--sandbox", "--data-dir", "F"}, "F", "Not a directory"},
                      RefusedDir{
                          "BelowAFileForTheSandbox", {"--data-dir", "F/sub", "--sandbox"}, "F/sub", "Not a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// As root, file modes do not bind: the program is started as an unprivileged user for these, from
// a copy it can reach.
class UnwritableDataDir : public WindowStart, public ::testing::WithParamInterface<RefusedDir> {};

TEST_P(UnwritableDataDir, IsRefusedWithOneLine) {
    const RefusedDir& c = GetParam();
    int user = -1;
    std::filesystem::path program;
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr) {
            GTEST_SKIP() << "this machine has no user nobody to start the program as";
        }
        user = static_cast<int>(nobody->pw_uid);
        program = root_.path() / "quenmarkv";
        std::filesystem::copy_file(test::quenmarkv_path(), program);
        ::chmod(program.c_str(), 0755);
        ::chmod(root_.path().c_str(), 0755);
        ::chown(tmp().c_str(), nobody->pw_uid, nobody->pw_gid);
        ::chown(home().c_str(), nobody->pw_uid, nobody->pw_gid);
    }
    const std::filesystem::path locked = root_.path() / "locked";
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0555);
    std::vector<std::string> args = c.args;
    for (std::string& word : args) {
        if (word == "L") {
            word = locked.string();
        } else if (word == "L/new") {
            word = (locked / "new").string();
        }
    }
    const std::string dir = std::string(c.dir) == "L" ? locked.string() : (locked / "new").string();
    test::ProgramRun run(root_.path(), args, env({{"QT_QPA_PLATFORM", "offscreen"}}), {}, false, user, program);
    ASSERT_TRUE(run.wait(kRunBound));
    ::chmod(locked.c_str(), 0755);
    EXPECT_EQ(run.exit_code(), 2);
    EXPECT_EQ(run.err(), "quenmarkv: cannot use the data directory " + dir + ": " + c.why + "\n");
    EXPECT_EQ(run.out(), "");
    EXPECT_THAT(paths_under(locked), IsEmpty());
    EXPECT_THAT(paths_under(tmp()), IsEmpty());
    EXPECT_THAT(paths_under(home()), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Dirs, UnwritableDataDir,
    ::testing::Values(RefusedDir{"TheWindowsOwn", {"--data-dir", "L"}, "L", "Permission denied"},
                      RefusedDir{"OneToBeMadeInIt", {"--data-dir", "L/new"}, "L/new", "Permission denied"},
                      // Rather than a line for each of its settings that could not be written.
                      RefusedDir{"TheSandboxsWindow", {"--sandbox", "--data-dir", "L"}, "L", "Permission denied"},
                      RefusedDir{"TheSandboxHeadless",
                                 {"--headless", "--once", "--sandbox", "--data-dir", "L"},
                                 "L",
                                 "Permission denied"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
