#include "base/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "net/http_fetch.h"
#include "sandbox/loopback_server.h"

namespace qm {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(DelayUnit, MillisecondsPerUnit) {
    struct Case {
        std::int64_t unit, ms;
    };
    for (const Case c : {Case{0, 1}, Case{1, 1000}, Case{2, 60000}, Case{3, 3600000}, Case{1000, 1000}, Case{4, 4},
                         Case{-5, -5}, Case{INT64_C(10000000000), INT64_C(10000000000)}}) {
        EXPECT_EQ(delay_unit_milliseconds(c.unit), c.ms) << "unit " << c.unit;
    }
}

TEST(PumpDelay, WaitsTheIntervalTimesTheUnit) {
    struct Case {
        std::int32_t interval;
        std::int64_t unit;
        std::chrono::milliseconds at_least;
    };
    for (const Case c : {Case{40, 0, 40ms}, Case{3, 15, 45ms}, Case{1, 1, 1000ms}}) {
        const auto start = Clock::now();
        EXPECT_TRUE(pump_delay(c.interval, c.unit));
        EXPECT_GE(Clock::now() - start, c.at_least) << c.interval << " x unit " << c.unit;
    }
}

TEST(PumpDelay, ZeroAndNegativeIntervalsReturnAtOnce) {
    // Each of these, misread, would wait a minute or an hour or more.
    const auto start = Clock::now();
    EXPECT_TRUE(pump_delay(0, 2));
    EXPECT_TRUE(pump_delay(-1, 3));
    EXPECT_TRUE(pump_delay(-2147483647 - 1, 2));
    EXPECT_TRUE(pump_delay(5, -1000));
    EXPECT_LT(Clock::now() - start, 10s);
}

TEST(Workers, ShutdownEndsEveryWaitAndJoinsWithinTheBound) {
    std::atomic<int> ended_by_shutdown{0};
    for (int i = 0; i < 3; ++i) {
        // An hour and fifteen minutes: only the shutdown can end these in time.
        start_worker([&] { ended_by_shutdown += pump_delay(1, 3) ? 0 : 1; }, "waiter");
        start_worker([&] { ended_by_shutdown += pump_delay(15, 2) ? 0 : 1; }, "marketcube-like");
    }
    std::this_thread::sleep_for(50ms);  // let them reach their waits
    EXPECT_FALSE(shutdown_requested());
    request_shutdown();
    EXPECT_TRUE(shutdown_requested());
    EXPECT_TRUE(join_workers(10s));
    EXPECT_EQ(ended_by_shutdown.load(), 6);
    // After a shutdown a wait does not start again.
    EXPECT_FALSE(pump_delay(1, 3));
    reset_shutdown();
    EXPECT_TRUE(pump_delay(1, 0));
}

// A worker waiting for a server that never answers must not hold the exit up to its time-out.
TEST(Workers, ShutdownCutsOffARequestInFlightAndResetLetsRequestsGoAgain) {
    sandbox::LoopbackServer server;
    server.on("GET", "/silent", sandbox::Reply{.body = "late", .delay = 30s});
    server.on("GET", "/ok", sandbox::Reply{.body = "ok"});
    HttpResponse outcome;
    start_worker([&] { outcome = http_fetch({.url = server.url("/silent")}); }, "collector-like");
    ASSERT_TRUE(server.wait_for_requests(1, 10s));
    request_shutdown();
    EXPECT_TRUE(join_workers(10s));
    EXPECT_EQ(outcome.failure, HttpFailure::Cancelled) << outcome.error;
    EXPECT_EQ(http_fetch({.url = server.url("/ok")}).body, "");
    reset_shutdown();
    EXPECT_EQ(http_fetch({.url = server.url("/ok")}).body, "ok");
}

TEST(Workers, AThrowingRoutineDoesNotTakeTheProgramDown) {
    std::atomic<bool> later_ran{false};
    start_worker([] { throw std::runtime_error("boom"); }, "thrower");
    start_worker([] { throw 42; });
    start_worker([&] { later_ran = true; }, "a-name-longer-than-fifteen-bytes");
    EXPECT_TRUE(join_workers(10s));
    EXPECT_TRUE(later_ran.load());
}

TEST(Workers, JoinGivesUpAtItsBound) {
    // Shared with the worker, which outlives this test once it is let go.
    auto release = std::make_shared<std::atomic<bool>>(false);
    start_worker([release] {
        while (!*release) {
            std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_FALSE(join_workers(30ms));
    *release = true;
}

}  // namespace
}  // namespace qm
