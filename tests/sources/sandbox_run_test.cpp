// `quenmarkv --sandbox` as a subprocess: every collector against the sandbox inside the program,
// the captcha code typed from what it prints, the website's page it leaves behind, and the data
// directories it refuses or removes.
#include "app/sandbox_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "sources/platforms.h"
#include "standins/program_run.h"
#include "standins/test_paths.h"

namespace qm {
namespace {
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The longest that one wait may take, not a fixed delay. It must stay well below marketcube's 15
// minutes between passes, or a second pass would no longer prove that SIGUSR1 started it.
constexpr auto kRunBound = std::chrono::seconds(120);

// Every file of dir (names and bytes).
std::map<std::string, std::string> files_of(const std::filesystem::path& dir) {
    // Keys are paths relative to dir and the map is sorted, so two snapshots compare with ==. A
    // directory is entered as "<dir>", so even an empty one left behind makes the map non-empty.
    // The iterator throws if dir does not exist, so callers create it first.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        files[entry.path().lexically_relative(dir).string()] =
            entry.is_regular_file() ? test::read_file_bytes(entry.path()) : std::string("<dir>");
    }
    return files;
}

// How often "【本轮】<display name> " begins a line of text.
std::size_t passes_in(const std::string& text, const std::string& display_name) {
    // The space after the name keeps it from matching a longer name that begins the same way.
    const std::string start = "【本轮】" + display_name + " ";
    std::size_t count = 0;
    // The search resumes one byte past the start of the last match, so no match is counted twice.
    for (std::size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
        ++count;
    }
    return count;
}

// Waits until its stdout shows n passes of the platform, at most bound or until it ends.
bool wait_for_passes(test::ProgramRun& run, const std::string& display_name, std::size_t n,
                     std::chrono::milliseconds bound) {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (passes_in(run.out(), display_name) < n) {
        // The 50 ms wait is both the pause between polls and the check for the program's end. The
        // passes are counted again before giving up, because the last output may have arrived
        // after the loop's condition was tested.
        if (run.wait(std::chrono::milliseconds(50)) || std::chrono::steady_clock::now() > give_up) {
            return passes_in(run.out(), display_name) >= n;
        }
    }
    return true;
}

class SandboxRunTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test's body, so a missing program is reported once
    // and not as a series of failed runs.
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(test::quenmarkv_path())) << "build quenmarkv first";
        ::setenv("XDG_CONFIG_HOME", (root_.path() / "config").c_str(), 1);
    }

    // gtest builds a new fixture for each test, so no test sees another's directories.
    test::TempDir root_;
};

// The sandbox answers its own captcha, and says so; with --ask-code it prints the code for the
// person at the terminal, who types it.
class SandboxWholeRun : public SandboxRunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SandboxWholeRun, EveryCollectorRunsOnceAndTheWebsiteHoldsTheirTasks) {
    const bool ask_code = GetParam();
    const std::filesystem::path data = root_.path() / "data";
    std::vector<std::string> args{"--sandbox", "--headless", "--once", "--data-dir", data.string()};
    if (ask_code) {
        args.emplace_back("--ask-code");
    }
    // Without --ask-code standard input stays open and unwritten: nothing waits for it.
    test::ProgramRun run(root_.path(), args, {}, {}, /*keep_stdin_open=*/true);
    if (ask_code) {
        const std::regex said("sandbox: the code is ([0-9]{4})\n");
        std::smatch code;
        std::string err;
        run.wait_for_err([&](const std::string& text) { return std::regex_search(err = text, code, said); }, kRunBound);
        ASSERT_FALSE(code.empty()) << err;
        run.write_stdin_and_close(code[1].str() + "\n");
    }
    ASSERT_TRUE(run.wait(kRunBound)) << run.err();
    EXPECT_EQ(run.exit_code(), 0) << run.err();

    const std::string err = run.err();
    EXPECT_THAT(err, HasSubstr("sandbox: website http://127.0.0.1:"));
    if (ask_code) {
        EXPECT_LT(err.find("sandbox: the code is"), err.find("the captcha is in")) << err;
        EXPECT_THAT(err, Not(HasSubstr("sandbox: answered")));
    } else {
        EXPECT_TRUE(std::regex_search(err, std::regex("\nsandbox: answered the captcha \\([0-9]{4}\\)\n"))) << err;
        EXPECT_THAT(err, Not(HasSubstr("the captcha is in")));
        EXPECT_THAT(err, Not(HasSubstr("sandbox: the code is")));
    }
    const std::string out = run.out();
    const std::string page = test::read_file_bytes(data / kSandboxPageFileName);
    EXPECT_THAT(page, HasSubstr("签名错误的请求 0 个"));
    EXPECT_THAT(page, HasSubstr("已暂停 0 个"));
    for (const PlatformDescriptor* platform : all_platforms()) {
        const std::string name(platform->display_name);
        // Each pass listed its surveys and published every one of them.
        const std::regex summary("【本轮】" + name + " 列出([0-9]+) 新发\\1 更新0 跳过0 暂停0 失败0");
        EXPECT_TRUE(std::regex_search(out, summary)) << name << "\n" << out;
        EXPECT_THAT(page, HasSubstr("<td>" + std::string(platform->settings_section) + "</td><td>" +
                                    std::string(platform->source_key) + "_"));
    }
}

INSTANTIATE_TEST_SUITE_P(Captcha, SandboxWholeRun, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AskCode" : "AnsweredByTheSandbox"; });

// A directory holding one of the operator's files, refused with or without the window.
struct RefusalCase {
    // Used as the suffix of the test's name, so it must be unique and plain ASCII, unlike the
    // file's name.
    const char* name;
    const char* file;
    bool headless;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// SandboxRunTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SandboxRefusal : public SandboxRunTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SandboxRefusal, AnOperatorsDataDirectoryIsLeftAsItWas) {
    const std::filesystem::path dir = root_.path() / "operator";
    std::filesystem::create_directories(dir);
    test::write_file_bytes(dir / GetParam().file, "the operator's own bytes\r\n");
    test::write_file_bytes(dir / "价格区间配置.txt", "1|2|1|1.5");
    // Taken after both files are written and before the program starts, so any difference later is
    // the program's doing.
    const auto before = files_of(dir);

    std::vector<std::string> args{"--sandbox", "--data-dir", dir.string()};
    // The window cases pass neither --headless nor --once and send no signal, so the program has
    // to refuse and end by itself within the bound.
    if (GetParam().headless) {
        args.insert(args.begin(), {"--headless", "--once"});
    }
    test::ProgramRun run(root_.path(), args);
    ASSERT_TRUE(run.wait(kRunBound));
    EXPECT_EQ(run.exit_code(), 2);
    EXPECT_THAT(run.err(), HasSubstr("--sandbox will not use " + dir.string() + ": it holds " + GetParam().file));
    EXPECT_THAT(run.out(), IsEmpty());
    // Equal maps mean that no file was added, removed or rewritten, not even in its line ends.
    EXPECT_EQ(files_of(dir), before);
}

INSTANTIATE_TEST_SUITE_P(Files, SandboxRefusal,
                         ::testing::Values(RefusalCase{"SettingsHeadless", "配置.ini", true},
                                           RefusalCase{"StoreHeadless", "db.sqlite", true},
                                           RefusalCase{"RecordHeadless", "dianwenjuan.txt", true},
                                           RefusalCase{"SettingsWindow", "配置.ini", false},
                                           RefusalCase{"StoreWindow", "db.sqlite", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SandboxRunTest, WithoutADataDirectoryItsTemporaryOneIsRemovedAtExit) {
    // A private TMPDIR holds nothing but what this run puts there, so leftovers can be told by
    // listing it.
    const std::filesystem::path tmp = root_.path() / "tmp";
    std::filesystem::create_directories(tmp);
    test::ProgramRun run(root_.path(), {"--sandbox", "--headless", "--once", "--platforms", "tctask"},
                         {{"TMPDIR", tmp.string()}});
    ASSERT_TRUE(run.wait(kRunBound));
    EXPECT_EQ(run.exit_code(), 0) << run.err();
    std::smatch where;
    // A named string, because the match in where points into it until the path is read below.
    const std::string err = run.err();
    ASSERT_TRUE(std::regex_search(err, where, std::regex("sandbox: data directory (.*) \\(removed at exit\\)\n")))
        << err;
    // Shows that the directory really was made under tmp; otherwise finding tmp empty at the end
    // would prove nothing.
    EXPECT_EQ(std::filesystem::path(where[1].str()).parent_path(), tmp);
    EXPECT_THAT(run.out(), HasSubstr("【本轮】tctask 列出"));
    EXPECT_THAT(files_of(tmp), IsEmpty());
}

TEST_F(SandboxRunTest, TheWindowStoppedBySigtermStillRemovesItsTemporaryDirectory) {
    const std::filesystem::path tmp = root_.path() / "tmp";
    std::filesystem::create_directories(tmp);
    // Qt's offscreen platform lets the window run on a machine without a display.
    test::ProgramRun run(root_.path(), {"--sandbox"}, {{"TMPDIR", tmp.string()}, {"QT_QPA_PLATFORM", "offscreen"}});
    run.wait_for_err([](const std::string& err) { return err.find("(removed at exit)") != std::string::npos; },
                     kRunBound);
    // The signal must not be sent before the temporary directory has been announced, or there
    // might be nothing yet to remove. The wait above can also end at its bound, hence the check.
    ASSERT_THAT(run.err(), HasSubstr("(removed at exit)"));
    run.signal(SIGTERM);
    ASSERT_TRUE(run.wait(kRunBound));
    EXPECT_EQ(run.exit_code(), 0) << run.err();
    // SIGTERM's default action would kill the process before it could clean up, so a normal exit
    // with code 0 is required.
    EXPECT_FALSE(run.killed_by_signal());
    for (const auto& [name, bytes] : files_of(tmp)) {
        // rfind with position 0 returns 0 only if the relative path begins with the prefix, which
        // covers the directory itself and everything in it.
        EXPECT_NE(name.rfind("quenmarkv-", 0), 0u) << name;  // Qt's runtime directory may stay
    }
}

// The signals mean with --sandbox what they mean without it. marketcube passes every 15 minutes,
// so a second pass within the run's bound is one SIGUSR1 started.
struct SignalCase {
    const char* name;
    // Sent once the first pass is seen. After SIGUSR1 the test also sends SIGTERM, since that
    // signal starts a pass and does not end the run.
    int signo;
    bool kept_dir;  // --data-dir given: kept, with the website's page written into it
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SandboxSignal : public SandboxRunTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SandboxSignal, MeansWhatItMeansWithoutTheSandbox) {
    const std::filesystem::path tmp = root_.path() / "tmp";
    const std::filesystem::path data = root_.path() / "data";
    std::filesystem::create_directories(tmp);
    // Without --once the program keeps running after its first pass, so it ends only because of
    // the signal.
    std::vector<std::string> args{"--sandbox", "--headless", "--platforms", "marketcube"};
    if (GetParam().kept_dir) {
        args.insert(args.end(), {"--data-dir", data.string()});
    }
    test::ProgramRun run(root_.path(), args, {{"TMPDIR", tmp.string()}});
    ASSERT_TRUE(wait_for_passes(run, "marketcube", 1, kRunBound)) << run.err();
    if (GetParam().signo == SIGUSR1) {
        run.signal(SIGUSR1);
        ASSERT_TRUE(wait_for_passes(run, "marketcube", 2, kRunBound)) << run.err();
        run.signal(SIGTERM);
    } else {
        run.signal(GetParam().signo);
    }
    ASSERT_TRUE(run.wait(kRunBound));
    EXPECT_FALSE(run.killed_by_signal());
    EXPECT_EQ(run.exit_code(), 0) << run.err();
    // The count is exact: the signal that ends the run must not start one more pass. SIGTERM and
    // SIGINT leave 1, SIGUSR1 followed by SIGTERM leaves 2.
    EXPECT_EQ(passes_in(run.out(), "marketcube"), GetParam().signo == SIGUSR1 ? 2u : 1u) << run.out();
    // Neither the temporary data directory nor the certificate's directory is left behind.
    EXPECT_THAT(files_of(tmp), IsEmpty());
    if (GetParam().kept_dir) {
        EXPECT_THAT(test::read_file_bytes(data / kSandboxPageFileName), HasSubstr("<td>marketcube</td>"));
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, SandboxSignal,
                         ::testing::Values(SignalCase{"Sigterm", SIGTERM, false}, SignalCase{"Sigint", SIGINT, false},
                                           SignalCase{"SigtermKeptDirectory", SIGTERM, true},
                                           SignalCase{"Sigusr1RunsNow", SIGUSR1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stopped while it waits for the captcha's code (standard input open and unwritten), the sandbox
// ends at once and leaves neither its data directory nor its certificate's behind.
TEST_F(SandboxRunTest, StoppedAtTheCaptchaPromptItLeavesNothing) {
    const std::filesystem::path tmp = root_.path() / "tmp";
    std::filesystem::create_directories(tmp);
    test::ProgramRun run(root_.path(), {"--sandbox", "--headless", "--ask-code", "--platforms", "chinesean"},
                         {{"TMPDIR", tmp.string()}}, {}, /*keep_stdin_open=*/true);
    run.wait_for_err([](const std::string& err) { return err.ends_with("type its code and press Enter:\n"); },
                     kRunBound);
    ASSERT_THAT(run.err(), HasSubstr("sandbox: the code is"));
    run.signal(SIGTERM);
    ASSERT_TRUE(run.wait(kRunBound));
    EXPECT_FALSE(run.killed_by_signal());
    EXPECT_EQ(run.exit_code(), 0) << run.err();
    EXPECT_THAT(run.err(), Not(HasSubstr("did not stop in time")));
    EXPECT_THAT(files_of(tmp), IsEmpty());
}

// A sandbox run writes nothing outside its data directory: the secrets' key lives in it.
TEST_F(SandboxRunTest, NothingIsWrittenIntoTheHomeDirectory) {
    // Replaces the configuration directory set in SetUp with one below home, so a write to either
    // place shows up in the same listing.
    const std::filesystem::path home = root_.path() / "home";
    const std::filesystem::path tmp = root_.path() / "tmp";
    const std::filesystem::path data = root_.path() / "data";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(tmp);
    // Both rounds share home and tmp, and each checks them after its run, so the message tells
    // which kind of data directory left something behind.
    for (const bool kept : {false, true}) {
        std::vector<std::string> args{"--sandbox", "--headless", "--once", "--platforms", "tctask"};
        if (kept) {
            args.insert(args.end(), {"--data-dir", data.string()});
        }
        test::ProgramRun run(
            root_.path(), args,
            {{"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / "config").string()}, {"TMPDIR", tmp.string()}});
        ASSERT_TRUE(run.wait(kRunBound));
        EXPECT_EQ(run.exit_code(), 0) << run.err();
        EXPECT_THAT(run.out(), HasSubstr("【本轮】tctask 列出"));
        EXPECT_THAT(files_of(home), IsEmpty()) << (kept ? "kept" : "temporary");
        EXPECT_THAT(files_of(tmp), IsEmpty()) << (kept ? "kept" : "temporary");
    }
    // Only the second round uses data, so the key file found here was written by the run whose
    // directory is kept.
    EXPECT_TRUE(std::filesystem::is_regular_file(data / "settings.key"));
}

}  // namespace
}  // namespace qm
