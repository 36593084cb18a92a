// One collector per platform and data directory, as a user of the command line sees it: runners of
// the program side by side on one data directory, against the website and platform stand-ins.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/settings_by_name.h"
#include "net/encoding.h"
#include "sandbox/jisiba_standin.h"
#include "support/headless_tctask.h"

namespace qm {
namespace {
using test::ProgramRun;

class OneCollectorPerPlatform : public test::HeadlessTctaskTest {
public:
    void SetUp() override {
        HeadlessTctaskTest::SetUp();
        sandbox::TctaskSurvey s;
        s.id = "501";
        s.name = "Survey";
        platform_.set_surveys({s});
        jisiba_.use();
        sandbox::JisibaSurvey j;
        j.project_id = "601";
        j.project_name = "饮料调查";
        jisiba_.set_surveys({j});
        write_setting("集思吧", "id", "10086");
        write_setting("集思吧", "key", "jk-secret");
    }

    // A runner that keeps running pass after pass (no --once), once its first tctask pass is through:
    // it then holds tctask's lock and waits for its next pass, sending nothing meanwhile.
    std::unique_ptr<ProgramRun> start_holder() {
        auto holder = std::make_unique<ProgramRun>(
            root_.path(),
            std::vector<std::string>{"--headless", "--platforms", "tctask", "--data-dir", data_.string()});
        for (int i = 0; i < 3000 && holder->out().find("【本轮】tctask") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_NE(holder->out().find("【本轮】tctask"), std::string::npos) << holder->err();
        return holder;
    }

    std::unique_ptr<ProgramRun> run_once(const std::vector<std::string>& args) {
        std::vector<std::string> all{"--headless", "--once", "--data-dir", data_.string()};
        all.insert(all.end(), args.begin(), args.end());
        auto program = std::make_unique<ProgramRun>(root_.path(), all);
        EXPECT_TRUE(program->wait(std::chrono::seconds(60)));
        return program;
    }

    std::string already_running(const ProgramRun& holder) const {
        return "quenmarkv: tctask is already running on " + data_.string() + " (pid " + std::to_string(holder.pid()) +
               ")\n";
    }

    sandbox::JisibaStandin jisiba_{"10086", "jk-secret"};
};

TEST_F(OneCollectorPerPlatform, ASecondRunnerOfThePlatformIsRefusedAndSendsNothing) {
    auto holder = start_holder();
    // Named alone or beside a free platform: nothing of the second runner starts.
    for (const char* platforms : {"tctask", "jisiba,tctask"}) {
        site_.clear();
        const std::size_t tctask_requests = platform_.targets().size();
        auto second = run_once({"--platforms", platforms});
        EXPECT_EQ(second->exit_code(), 2) << platforms;
        EXPECT_EQ(second->err(), already_running(*holder)) << platforms;
        EXPECT_TRUE(site_.requests().empty()) << platforms;
        EXPECT_EQ(platform_.targets().size(), tctask_requests) << platforms;
        EXPECT_TRUE(jisiba_.server().requests().empty()) << platforms;
    }
}

TEST_F(OneCollectorPerPlatform, AnotherPlatformAndADryRunRunBeside) {
    auto holder = start_holder();
    site_.clear();
    auto other = run_once({"--platforms", "jisiba"});
    EXPECT_EQ(other->exit_code(), 0) << other->err();
    const auto published = site_.requests_of(sandbox::SiteRequest::Kind::Publish);
    ASSERT_EQ(published.size(), 1u) << other->out();
    EXPECT_NE(published[0].only_id.find("601"), std::string::npos) << published[0].only_id;

    sandbox::TctaskSurvey fresh;
    fresh.id = "502";
    fresh.name = "Fresh";
    platform_.set_surveys({fresh});  // the holder waits for its next pass; the dry run would publish it
    site_.clear();
    auto dry = run_once({"--platforms", "tctask", "--dry-run"});
    EXPECT_EQ(dry->exit_code(), 0) << dry->err();
    EXPECT_NE(dry->out().find("【演练】"), std::string::npos) << dry->out();
    EXPECT_TRUE(site_.requests().empty());
}

TEST_F(OneCollectorPerPlatform, TheLockIsFreeAgainOnceItsHolderIsKilled) {
    auto holder = start_holder();
    holder->signal(SIGKILL);
    ASSERT_TRUE(holder->wait(std::chrono::seconds(10)));
    ASSERT_TRUE(holder->killed_by_signal());
    sandbox::TctaskSurvey s;
    s.id = "502";
    s.name = "Another";
    platform_.set_surveys({s});
    site_.clear();
    auto next = run_once({"--platforms", "tctask"});
    EXPECT_EQ(next->exit_code(), 0) << next->err();
    EXPECT_EQ(next->err().find("already running"), std::string::npos) << next->err();
    EXPECT_EQ(site_.requests_of(sandbox::SiteRequest::Kind::Publish).size(), 1u) << next->out();
}

// A lock file the runner did not make as its own: a link planted in its place (to 配置.ini, to a
// file elsewhere), a FIFO, another user's file. It is refused, named, before any request, and
// whatever it is stays as it was: the pid is never written into another file.
TEST_F(OneCollectorPerPlatform, ALockFileThatIsNoPlainFileOfTheUsersIsRefusedAndLeftAlone) {
    const std::filesystem::path lock = data_ / "quenmarkv-tctask.lock";
    const std::filesystem::path settings = data_ / "配置.ini";
    const std::filesystem::path elsewhere = root_.path() / "elsewhere.txt";
    test::write_file_bytes(elsewhere, "kept\n");
    const std::string settings_before = test::read_file_bytes(settings);
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string reason;
    };
    std::vector<Case> cases{
        {"hard_link_to_the_settings", [&] { std::filesystem::create_hard_link(settings, lock); },
         "it has 2 names (a hard link to another file)"},
        {"symbolic_link", [&] { std::filesystem::create_symlink(elsewhere, lock); }, "it is a symbolic link"},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, "it is not a regular file"},
    };
    if (::geteuid() == 0) {
        cases.push_back({"another_users",
                         [&] {
                             test::write_file_bytes(lock, "1\n");
                             ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
                         },
                         "it belongs to another user (uid 65534)"});
    }
    for (const Case& c : cases) {
        c.plant();
        site_.clear();
        auto runner = run_once({"--platforms", "tctask"});
        EXPECT_EQ(runner->exit_code(), 2) << c.name;
        EXPECT_EQ(runner->err(), "quenmarkv: cannot use " + lock.string() + " as a lock file: " + c.reason + "\n")
            << c.name;
        EXPECT_TRUE(site_.requests().empty()) << c.name;
        EXPECT_TRUE(platform_.targets().empty()) << c.name;
        EXPECT_EQ(test::read_file_bytes(settings), settings_before) << c.name;
        EXPECT_EQ(test::read_file_bytes(elsewhere), "kept\n") << c.name;
        std::filesystem::remove(lock);
    }
    // Its own lock file again: the runner starts.
    auto runner = run_once({"--platforms", "tctask"});
    EXPECT_EQ(runner->exit_code(), 0) << runner->err();
    EXPECT_EQ(test::read_file_bytes(settings), settings_before);
}

}  // namespace
}  // namespace qm
