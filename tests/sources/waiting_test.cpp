// A collector waiting between passes costs nothing: its thread, which also keeps its site requests
// in flight, does not wake while it waits.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "base/settings_by_name.h"
#include "base/worker.h"
#include "net/encoding.h"
#include "sandbox/tctask_standin.h"
#include "sources/collectors.h"
#include "standins/collector_fixture.h"

namespace qm {
namespace {

// The context switches of a thread of this process so far (voluntary and not).
long switches_of(long tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    long total = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.find("ctxt_switches:") != std::string::npos) {
            total += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

class Waiting : public test::CollectorFixture {};

TEST_F(Waiting, ACollectorBetweenPassesDoesNotWake) {
    sandbox::TctaskStandin platform("coop1");
    platform.use();
    sandbox::TctaskSurvey s;
    s.id = "1";
    s.name = "Survey";
    platform.set_surveys({s});
    write_setting("发送设置", "并发", "4");
    page_.set_text("编辑框_tctaskCoopid", "coop1");

    std::atomic<long> tid{0};
    std::thread collector([&] {
        tid = static_cast<long>(::syscall(SYS_gettid));
        run_collector("tctask", page_, *store_, {.max_passes = 2, .wait = true});
    });
    for (int i = 0; i < 1000 && page_.text("标签28").empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(page_.text("标签28").empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // well into its minute's wait

    const long before = switches_of(tid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(switches_of(tid), before) << "the collector's thread woke while it waited";

    request_shutdown();  // ends the wait at once
    collector.join();
    EXPECT_EQ(platform.targets().size(), 1u);
}

}  // namespace
}  // namespace qm
