// A collector waiting between passes costs nothing: neither its thread nor the standby thread of its
// site requests wakes while it waits.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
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

// The threads of this process with that name (a collector's standby thread for its site requests is "site-requests").
std::vector<long> threads_named(const std::string& name) {
    std::vector<long> tids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string text;
        std::getline(comm, text);
        if (text == name) {
            tids.push_back(std::stol(entry.path().filename().string()));
        }
    }
    return tids;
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
    inputs_.set(SettingKey::tctask_coopid, "coop1");

    std::atomic<long> tid{0};
    std::thread collector([&] {
        tid = static_cast<long>(::syscall(SYS_gettid));
        run_collector("tctask", events_, inputs_, *store_, settings_, {.max_passes = 2, .wait = true});
    });
    bool waiting = false;
    for (int i = 0; i < 1000 && !waiting; ++i) {
        const std::vector<std::string> said = states_.take("tctask");
        waiting = std::find(said.begin(), said.end(), "waiting") != said.end();
        if (!waiting) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_TRUE(waiting);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // well into its minute's wait

    std::map<long, long> before;
    before[tid] = switches_of(tid);
    const std::vector<long> request_threads = threads_named("site-requests");
    EXPECT_EQ(request_threads.size(), 1u);  // one for the collector's four requests in flight
    for (long t : request_threads) {
        before[t] = switches_of(t);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (const auto& [t, count] : before) {
        EXPECT_EQ(switches_of(t), count) << "thread " << t << " woke while its collector waited";
    }

    request_shutdown();  // ends the wait at once
    collector.join();
    EXPECT_EQ(platform.targets().size(), 1u);
}

}  // namespace
}  // namespace qm
