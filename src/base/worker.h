#pragma once
// Background workers and the wait between passes. Threads we start, we stop: the program's exit
// requests a shutdown, which ends every wait at once, and then joins the workers with a bound. One
// worker can be asked to stop on its own (a collector's 停止采集): its wait ends, and its routine
// ends at its next stop point, after what it has in flight.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qm {

// Starts a thread on routine and returns at once. Exceptions escaping the routine are caught and
// reported on stderr, so a worker never dies silently.
void start_worker(std::function<void()> routine, std::string name = {});

// Waits for a duration (a collector's wait between passes) without using CPU; 0 and below return at
// once. Returns false when the wait was ended by a shutdown request, or by a stop asked for the
// worker that waits. A named waiter's wait also ends
// early when end_wait(waiter) or end_all_waits() is called while it waits (run now); it returns true
// then, as at the end of the wait. A call made while nobody waits under that name has no effect.
bool wait_for(std::chrono::milliseconds duration, std::string_view waiter = {});
void end_wait(std::string_view waiter);
void end_all_waits();

// Ends every wait and cuts off every HTTP request in flight (later ones fail at once).
void request_shutdown();
bool shutdown_requested();
// A descriptor readable from the shutdown request on (until reset_shutdown), for a thread that
// blocks in poll() on descriptors of its own (standard input) and must end its wait with the rest.
// Made at the first call; never closed.
int shutdown_fd();

// Asks the running workers named name to stop: their waits end at once and stop_requested() is
// true on their threads from now on. Requests in flight are not cut off. False when no worker of
// that name runs.
bool request_stop(std::string_view name);
// The program's shutdown, or (on a worker's thread) a stop asked for this worker.
bool stop_requested();
// Joins every worker started so far, waiting at most bound in all; true when all ended.
bool join_workers(std::chrono::milliseconds bound);
// Clears the shutdown flag after the workers are joined and lets requests go out again (tests).
void reset_shutdown();

}  // namespace qm
