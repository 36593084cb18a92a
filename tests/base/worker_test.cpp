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

TEST(Workers, ShutdownEndsEveryWaitAndJoinsWithinTheBound) {
    std::atomic<int> ended_by_shutdown{0};
    for (int i = 0; i < 3; ++i) {
        // An hour and fifteen minutes: only the shutdown can end these in time.
        start_worker([&] { ended_by_shutdown += wait_for(1h) ? 0 : 1; }, "waiter");
        start_worker([&] { ended_by_shutdown += wait_for(15min, "marketcube") ? 0 : 1; }, "marketcube-like");
    }
    std::this_thread::sleep_for(50ms);  // let them reach their waits
    EXPECT_FALSE(shutdown_requested());
    request_shutdown();
    EXPECT_TRUE(shutdown_requested());
    EXPECT_TRUE(join_workers(10s));
    EXPECT_EQ(ended_by_shutdown.load(), 6);
    // After a shutdown a wait does not start again.
    EXPECT_FALSE(wait_for(1h));
    reset_shutdown();
    EXPECT_TRUE(wait_for(1ms));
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

TEST(Workers, AStopEndsTheNamedWorkersWaitAndNoOtherOne) {
    EXPECT_FALSE(request_stop("tctask"));  // none runs
    std::atomic<int> stopped{0};
    std::atomic<bool> saw_stop{false};
    std::atomic<bool> other_ended{false};
    start_worker(
        [&] {
            stopped += wait_for(1h, "tctask") ? 0 : 1;
            saw_stop = stop_requested();
            stopped += wait_for(1h, "tctask") ? 0 : 1;  // a stopped worker waits no more
        },
        "tctask");
    start_worker(
        [&] {
            const bool waited = wait_for(1h, "jisiba");
            other_ended = true;
            EXPECT_FALSE(waited);  // ended by the shutdown below, not by tctask's stop
        },
        "jisiba");
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(request_stop("tctask"));
    EXPECT_FALSE(stop_requested());  // this thread is not the stopped worker
    for (int i = 0; i < 500 && stopped.load() < 2; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(stopped.load(), 2);
    EXPECT_TRUE(saw_stop.load());
    EXPECT_FALSE(other_ended.load());
    request_shutdown();
    EXPECT_TRUE(join_workers(10s));
    EXPECT_TRUE(other_ended.load());
    reset_shutdown();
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
