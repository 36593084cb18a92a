#include "base/worker.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "net/request_cancel.h"

namespace qm {
namespace {

// Shared between the registry and the thread, so a worker let go at exit can still mark itself done.
struct WorkerState {
    std::string name;
    bool done = false;  // guarded by registry().mutex
    bool stop = false;  // guarded by registry().mutex: request_stop asked this worker to end
};

// The worker whose routine runs on this thread; null on threads we did not start.
thread_local WorkerState* t_current = nullptr;

struct WorkerEntry {
    std::thread thread;
    std::shared_ptr<WorkerState> state;
};

// One mutex and one condition variable serve both the shutdown flag (every wait waits on it)
// and the registry of workers (join_workers waits for the last one to finish). Never destroyed: a
// worker let go at exit may still mark itself done while the program's statics are torn down.
struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    bool shutdown = false;
    std::list<WorkerEntry> workers;
    // Counted up by end_wait / end_all_waits; a wait ends when its waiter's count moves.
    std::uint64_t all_waits_ended = 0;
    std::map<std::string, std::uint64_t, std::less<>> waits_ended;
    // An eventfd readable while shutdown holds (-1 until shutdown_fd is first asked for).
    int shutdown_fd = -1;
};

Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

// The shutdown flag, told to the eventfd too. Under registry().mutex.
void set_shutdown_locked(bool shutdown) {
    Registry& r = registry();
    r.shutdown = shutdown;
    if (r.shutdown_fd < 0) {
        return;
    }
    std::uint64_t count = 0;
    if (shutdown) {
        count = 1;
        [[maybe_unused]] const ssize_t n = ::write(r.shutdown_fd, &count, sizeof count);
    } else {
        [[maybe_unused]] const ssize_t n = ::read(r.shutdown_fd, &count, sizeof count);  // non-blocking
    }
}

// Joins the entries whose routine has returned; their threads are about to end, so this is short.
void reap_finished_locked(std::list<std::thread>& to_join) {
    for (auto it = registry().workers.begin(); it != registry().workers.end();) {
        if (it->state->done) {
            to_join.push_back(std::move(it->thread));
            it = registry().workers.erase(it);
        } else {
            ++it;
        }
    }
}

void join_all(std::list<std::thread>& threads) {
    for (auto& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void run_guarded(const std::function<void()>& routine, const std::string& name) {
    try {
        routine();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quenmarkv: worker %s ended on an error: %s\n", name.c_str(), error.what());
    } catch (...) {
        std::fprintf(stderr, "quenmarkv: worker %s ended on an unknown error\n", name.c_str());
    }
}

}  // namespace

void start_worker(std::function<void()> routine, std::string name) {
    if (!routine) {
        return;
    }
    std::list<std::thread> finished;
    {
        std::lock_guard lock(registry().mutex);
        reap_finished_locked(finished);
        auto state = std::make_shared<WorkerState>();
        state->name = name.empty() ? std::string("worker") : std::move(name);
        try {
            std::thread thread([state, routine = std::move(routine)]() {
                // Thread names are limited to 15 bytes; a longer one is cut.
                const std::string short_name = state->name.substr(0, 15);
                pthread_setname_np(pthread_self(), short_name.c_str());
                t_current = state.get();
                run_guarded(routine, state->name);
                t_current = nullptr;
                std::lock_guard done_lock(registry().mutex);
                state->done = true;
                registry().changed.notify_all();
            });
            registry().workers.push_back(WorkerEntry{std::move(thread), std::move(state)});
        } catch (const std::exception& error) {
            std::fprintf(stderr, "quenmarkv: could not start worker %s: %s\n", state->name.c_str(), error.what());
        }
    }
    join_all(finished);
}

bool wait_for(std::chrono::milliseconds duration, std::string_view waiter) {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    if (duration.count() <= 0 || r.shutdown) {
        return !r.shutdown;
    }
    const std::uint64_t all_before = r.all_waits_ended;
    const std::uint64_t mine_before = waiter.empty() ? 0 : r.waits_ended[std::string(waiter)];
    const auto woken = [&] {
        if (r.shutdown || r.all_waits_ended != all_before || (t_current != nullptr && t_current->stop)) {
            return true;
        }
        if (waiter.empty()) {
            return false;
        }
        const auto it = r.waits_ended.find(waiter);
        return it != r.waits_ended.end() && it->second != mine_before;
    };
    if (t_current != nullptr && t_current->stop) {
        return false;
    }
    r.changed.wait_for(lock, duration, woken);
    return !r.shutdown && (t_current == nullptr || !t_current->stop);
}

void end_wait(std::string_view waiter) {
    std::lock_guard lock(registry().mutex);
    ++registry().waits_ended[std::string(waiter)];
    registry().changed.notify_all();
}

void end_all_waits() {
    std::lock_guard lock(registry().mutex);
    ++registry().all_waits_ended;
    registry().changed.notify_all();
}

void request_shutdown() {
    {
        std::lock_guard lock(registry().mutex);
        set_shutdown_locked(true);
        registry().changed.notify_all();
    }
    // A worker waiting for an answer ends as soon as one waiting for its next pass does.
    cancel_all_requests();
}

int shutdown_fd() {
    std::lock_guard lock(registry().mutex);
    Registry& r = registry();
    if (r.shutdown_fd < 0) {
        r.shutdown_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (r.shutdown_fd >= 0 && r.shutdown) {
            set_shutdown_locked(true);
        }
    }
    return r.shutdown_fd;
}

bool shutdown_requested() {
    std::lock_guard lock(registry().mutex);
    return registry().shutdown;
}

bool request_stop(std::string_view name) {
    std::lock_guard lock(registry().mutex);
    bool found = false;
    for (auto& entry : registry().workers) {
        if (!entry.state->done && entry.state->name == name) {
            entry.state->stop = true;
            found = true;
        }
    }
    registry().changed.notify_all();
    return found;
}

bool stop_requested() {
    std::lock_guard lock(registry().mutex);
    return registry().shutdown || (t_current != nullptr && t_current->stop);
}

bool join_workers(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::list<std::thread> finished;
    bool all_done = false;
    {
        std::unique_lock lock(registry().mutex);
        const auto none_running = [] {
            for (const auto& entry : registry().workers) {
                if (!entry.state->done) {
                    return false;
                }
            }
            return true;
        };
        all_done = registry().changed.wait_until(lock, deadline, none_running);
        reap_finished_locked(finished);
        if (!all_done) {
            // The rest keep running until the process ends; they are let go rather than waited for.
            for (auto& entry : registry().workers) {
                std::fprintf(stderr, "quenmarkv: worker %s did not end in time\n", entry.state->name.c_str());
                entry.thread.detach();
            }
            registry().workers.clear();
        }
    }
    join_all(finished);
    return all_done;
}

void reset_shutdown() {
    {
        std::lock_guard lock(registry().mutex);
        set_shutdown_locked(false);
    }
    allow_requests();
}

}  // namespace qm
