// No failure is silent, as a user of the command line sees it: the headless runner as a subprocess
// against the stand-ins, with its stdout, stderr and exit code.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>

#include "base/secrets.h"
#include "base/settings_by_name.h"
#include "net/encoding.h"
#include "sandbox/loopback_server.h"
#include "support/headless_tctask.h"

namespace qm {
namespace {
using sandbox::TctaskSurvey;

// Leaves the platform offering one good survey, 501, before each test, so that a run fails only
// through what the test then changes.
class HeadlessFailures : public test::HeadlessTctaskTest {
public:
    void SetUp() override {
        HeadlessTctaskTest::SetUp();
        TctaskSurvey s;
        s.id = "501";
        s.name = "Survey";
        platform_.set_surveys({s});
    }
};

// One way to fail and what the user must see of it: the exit code and a text on stdout or stderr,
// an empty text leaving that stream unchecked.
struct FailureCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters and
    // digits.
    std::string name;
    // Runs before the program starts. What it adds to the environment reaches only that
    // subprocess.
    std::function<void(HeadlessFailures&, HeadlessFailures::Environment&)> arrange;
    int exit_code;
    std::string on_stdout;  // a text the output must hold ("" for none)
    std::string on_stderr;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureCase. Without it a failing case is printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class EachFailure : public HeadlessFailures, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(EachFailure, IsSaidWithItsReason) {
    HeadlessFailures::Environment env;
    GetParam().arrange(*this, env);
    auto program = run({}, env);
    EXPECT_EQ(program->exit_code(), GetParam().exit_code) << program->err();
    if (!GetParam().on_stdout.empty()) {
        EXPECT_NE(program->out().find(GetParam().on_stdout), std::string::npos) << program->out();
    }
    if (!GetParam().on_stderr.empty()) {
        EXPECT_NE(program->err().find(GetParam().on_stderr), std::string::npos) << program->err();
    }
    EXPECT_TRUE(site_.requests_of(sandbox::SiteRequest::Kind::Pause).empty());  // nothing paused without a list
}

// A pass that is skipped still exits 0. The collector ending or unreadable settings give 1, a
// damaged key 2. Some texts stop at the opening bracket because the detail after it is not
// checked.
INSTANTIATE_TEST_SUITE_P(
    Failures, EachFailure,
    ::testing::Values(
        FailureCase{"PlatformUnreachable",
                    [](HeadlessFailures&, auto&) {
                        write_setting("平台地址", "tctask",
                                      "http://127.0.0.1:" + std::to_string(sandbox::closed_loopback_port()));
                    },
                    0, "【本轮】tctask 跳过：平台无应答（", ""},
        FailureCase{"PlatformTimesOut",
                    [](HeadlessFailures& t, auto& env) {
                        // The client gives up after 200 ms while the answer is held for 2 s, so
                        // the timeout comes first by a wide margin.
                        env.emplace_back("QUENMARKV_HTTP_TIMEOUT_MS", "200");
                        t.platform_.server().on("GET", "/GetSurveys/coop1/26",
                                                sandbox::Reply{.body = "{}", .delay = std::chrono::seconds(2)});
                    },
                    0, "【本轮】tctask 跳过：平台应答超时（", ""},
        FailureCase{"AnswerOverTheCap",
                    [](HeadlessFailures& t, auto&) { t.platform_.set_body(std::string(33u * 1024u * 1024u, ' ')); }, 0,
                    "【本轮】tctask 跳过：平台应答超过上限", ""},
        FailureCase{"SuccessTestFails",
                    [](HeadlessFailures& t, auto&) { t.platform_.set_body(R"({"Result":{"Success":false}})"); }, 1, "",
                    "quenmarkv: tctask: tctask采集失败，请确认coopid是否正确！"},
        FailureCase{"NotJson", [](HeadlessFailures& t, auto&) { t.platform_.set_body("<html>not json</html>"); }, 0,
                    "【本轮】tctask 跳过：平台应答无法读取", ""},
        FailureCase{"SettingsFileOfGarbage",
                    [](HeadlessFailures& t, auto&) {
                        // The length is given because the first byte is zero: built from the bare
                        // literal, the string would be empty. 11 covers the ten written bytes and
                        // the literal's closing zero.
                        test::write_file_bytes(t.data_ / "配置.ini", std::string("\x00\x01garbage\xff", 11));
                    },
                    1, "【设置】配置文件无法读取：", "is not a settings file"},
        FailureCase{"KeyFileDamaged",
                    [](HeadlessFailures& t, auto&) {
                        test::write_file_bytes(secret_key_file(), "short");
                        ::chmod(secret_key_file().c_str(), 0600);
                        (void)t;
                    },
                    2, "", "the website's communication key"}),
    [](const auto& info) { return info.param.name; });

// Puts line breaks, a backslash and an escape sequence into the survey's id and name, then checks
// that they are printed as visible escapes, so platform text cannot start a line that looks like
// the runner's own.
TEST_F(HeadlessFailures, APlatformCannotForgeLinesOfItsOwn) {
    TctaskSurvey s;
    s.id = "7\r\n【发布】9:5 forged";
    s.name = "a\nb\\c\x1b[2J";
    platform_.set_surveys({s});
    write_setting("tctask", "名称设定2", "1");  // the title is the name
    auto program = run();
    EXPECT_EQ(program->exit_code(), 0) << program->err();
    const std::string out = program->out();
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    // Stops at each newline and compares what follows it. When the newline is the last character,
    // at + 1 equals the size, which compare accepts and treats as empty text.
    for (std::size_t at = 0; (at = out.find('\n', at)) != std::string::npos; ++at) {
        EXPECT_NE(out.compare(at + 1, std::string("【发布】9:5 forged").size(), "【发布】9:5 forged"), 0) << out;
    }
    EXPECT_NE(out.find("7\\r\\n【发布】9:5 forged"), std::string::npos) << out;
    // The backslash is doubled too, so a name holding a real backslash and n reads differently
    // from one holding a newline.
    EXPECT_NE(out.find("a\\nb\\\\c\\x1B[2J"), std::string::npos) << out;
}

// As root, file modes do not bind: the runner is started as an unprivileged user for these.
class UnwritableStore : public HeadlessFailures, public ::testing::WithParamInterface<bool> {};

// The parameter picks what is read-only: true the data directory, false the database file. Either
// way the runner must exit 2, name the database and send the site nothing.
TEST_P(UnwritableStore, IsRefusedAtStart) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to start the runner as another user";
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        GTEST_SKIP() << "this machine has no user nobody to start the runner as";
    }
    // Copied out at once, since getpwnam returns static storage that a later lookup may overwrite.
    const uid_t nobody_uid = nobody->pw_uid;
    const gid_t nobody_gid = nobody->pw_gid;
    const bool directory = GetParam();
    // A store made earlier, then the file (or its directory) left read-only for the user.
    {
        // Runs with the usual program to create the store. The block ends that run before its
        // files are changed.
        auto first = run();
        ASSERT_EQ(first->exit_code(), 0) << first->err();
    }
    // Lets the other user read and enter everything. The iterator does not yield the root
    // directory itself, which therefore gets its mode separately.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path())) {
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }
    ::chmod(root_.path().c_str(), 0755);
    // The build tree may sit where nobody cannot enter (a checkout under /root): nobody runs a copy
    // of the program beside the data directory. It needs no file of the build tree (ldd: only
    // libraries under /usr).
    const auto bin = root_.path() / "bin";
    std::filesystem::create_directory(bin);
    std::filesystem::copy_file(test::quenmarkv_path(), bin / "quenmarkv");
    ::chmod(bin.c_str(), 0755);
    ::chmod((bin / "quenmarkv").c_str(), 0755);
    // Set only after the first run, so just the second one starts the copy.
    program_ = bin / "quenmarkv";
    ::chmod((data_ / "配置.ini").c_str(), 0666);
    const auto db = data_ / "db.sqlite";
    // Removes what SQLite may have left beside the database, so that the modes set below alone
    // decide whether it opens. A missing file is no error here.
    for (const char* side : {"-wal", "-shm"}) {
        std::filesystem::remove(db.string() + side);
    }
    // Each branch blocks one thing only. With the directory at 0555 the database is writable but
    // no file can be created beside it; otherwise the user owns the directory but the database,
    // still root's, is 0444.
    if (directory) {
        ::chmod(db.c_str(), 0666);
        ::chmod(data_.c_str(), 0555);
    } else {
        ::chown(data_.c_str(), nobody_uid, nobody_gid);
        ::chmod(db.c_str(), 0444);
    }
    // Forgets the first run's requests, so the final check counts only those of the refused run.
    site_.clear();
    auto program =
        run({}, {{"XDG_CONFIG_HOME", (root_.path() / "nobody-config").string()}}, static_cast<int>(nobody_uid));
    ::chmod(data_.c_str(), 0755);
    EXPECT_EQ(program->exit_code(), 2) << program->err();
    EXPECT_NE(program->err().find("cannot open " + db.string()), std::string::npos) << program->err();
    EXPECT_TRUE(site_.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, UnwritableStore, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ReadOnlyDirectory" : "ReadOnlyFile"; });

}  // namespace
}  // namespace qm
