/*
 * Runs sends on worker threads while marks, records and reports stay on the calling thread, in
 * queue order. A queued entry waits until a step marks it, goes out to the pool, is set done
 * there, and a later step takes it off the front to be recorded. One step commits the records of
 * finished entries together with the marks of those about to leave, and hands requests to the pool
 * only after that commit. The pool, the group and whatever the callbacks capture must outlive the
 * queue, whose destructor still sends and records.
 */
#include "base/request_pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>

namespace qm {

namespace {

std::atomic<int> g_site_requests_out{0};

// Sends one request, counted as out while it is.
void send_counted(const std::function<void()>& send) {
    g_site_requests_out.fetch_add(1, std::memory_order_relaxed);
    send();
    g_site_requests_out.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

int site_requests_out() { return g_site_requests_out.load(std::memory_order_relaxed); }

RequestPool::RequestPool(int threads) {
    for (int i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { work(); });
    }
}

RequestPool::~RequestPool() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so a worker cannot test the wait condition, miss the change and
        // then sleep through notify_all.
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) {
        t.join();
    }
}

void RequestPool::run(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void RequestPool::work() {
    pthread_setname_np(pthread_self(), "site-requests");
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // Empty here means stopping_ is set: tasks queued before the shutdown are still run,
            // then each worker leaves.
            if (tasks_.empty()) {
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

// A mark that declines clears only goes, and its report still gets true if the commit held; a
// refused commit clears both goes and kept. Either way the entry stays queued as done, to report
// in its turn.
struct OrderedRequests::Entry {
    enum class Phase { Waiting, Out, Done };
    OrderedRequest request;
    Phase phase = Phase::Done;  // Out -> Done on a pool thread: guarded by the signal's mutex
    bool counted = false;       // marked or sent: counts against in_flight until recorded
    bool goes = true;           // its mark was written and kept: it left, and its record runs
    bool kept = true;           // false: its mark's group was not kept
};

OrderedRequests::OrderedRequests(RequestPool* pool, int in_flight, WriteGroup* group)
    : pool_(pool),
      in_flight_(pool == nullptr ? 1 : std::max(1, in_flight)),
      group_(group),
      signal_(std::make_shared<Signal>()) {}

OrderedRequests::~OrderedRequests() { finish_all(); }

void OrderedRequests::add(std::string key, std::function<void()> send, std::function<void()> finish) {
    add(OrderedRequest{.key = std::move(key), .send = std::move(send), .record = std::move(finish)});
}

void OrderedRequests::add(OrderedRequest request) {
    if (in_flight_ == 1) {
        // One after the other, on this thread: exactly the order of a pass without a pool.
        finish_all();
        bool kept = true;
        bool goes = true;
        if (request.mark) {
            if (group_ != nullptr) {
                group_->begin();
            }
            goes = request.mark();
            kept = group_ == nullptr || group_->commit();
        }
        if (goes && kept) {
            if (request.send) {
                send_counted(request.send);
            }
            if (group_ != nullptr) {
                group_->begin();
            }
            request.record();
            kept = group_ == nullptr || group_->commit();
        }
        if (request.report) {
            request.report(kept);
        }
        return;
    }
    auto entry = std::make_shared<Entry>();
    entry->request = std::move(request);
    if (entry->request.mark || entry->request.send) {
        entry->phase = Entry::Phase::Waiting;
        ++waiting_;
    }
    queue_.push_back(std::move(entry));
    finish_quiet_front();
    // Requests gather until in_flight of them can leave together (their marks in one commit), and
    // the queue of what came back stays short.
    while (waiting_ >= in_flight_ || queue_.size() > 2 * static_cast<std::size_t>(in_flight_)) {
        // With in_flight_ 8, the first eight requests leave in one step. The next eight wait until
        // four front entries are done, then at least four leave under one commit rather than one
        // at a time.
        step(std::max(1, in_flight_ / 2));
        finish_quiet_front();
    }
}

void OrderedRequests::finish_quiet_front() {
    while (!queue_.empty()) {
        const std::shared_ptr<Entry> front = queue_.front();
        // Counted entries are left to step, which lowers marked_ and records them inside a group;
        // popping one here would lose its place in room() for good.
        if (front->phase != Entry::Phase::Done || front->counted) {
            return;
        }
        queue_.pop_front();
        if (front->goes) {
            front->request.record();
        }
        if (front->request.report) {
            front->request.report(front->kept);
        }
    }
}

std::size_t OrderedRequests::wait_for_room(int want) {
    std::size_t done = 0;
    std::unique_lock lock(signal_->mutex);
    const auto ready = [&] {
        done = 0;
        int freed = 0;
        while (done < queue_.size() && queue_[done]->phase == Entry::Phase::Done) {
            freed += queue_[done]->counted ? 1 : 0;
            ++done;
        }
        // The queue must not be empty, or nothing could end the wait. Marked entries stand ahead
        // of waiting ones, so once all of them are done the room is the full in_flight_. min lets
        // a single waiting request go with one free place instead of holding out for want.
        return waiting_ > 0 ? room() + freed >= std::min(want, waiting_) : done > 0;
    };
    signal_->changed.wait(lock, ready);
    return done;
}

void OrderedRequests::send_marked(const std::vector<std::shared_ptr<Entry>>& leaving, bool kept) {
    for (const auto& e : leaving) {
        std::lock_guard lock(signal_->mutex);
        if (!kept) {
            e->goes = false;
            e->kept = false;
        }
        if (!e->goes || !e->request.send) {
            e->phase = Entry::Phase::Done;
            e->counted = e->goes;
            marked_ += e->counted ? 1 : 0;
            continue;
        }
        e->phase = Entry::Phase::Out;
        e->counted = true;
        ++marked_;
    }
    for (const auto& e : leaving) {
        if (e->phase != Entry::Phase::Out) {
            continue;
        }
        // The worker notifies after releasing the mutex, when the caller may already have seen
        // Done and destroyed the queue; this copy keeps the condition variable alive until then.
        std::shared_ptr<Signal> signal = signal_;
        pool_->run([e, signal] {
            send_counted(e->request.send);
            {
                std::lock_guard lock(signal->mutex);
                e->phase = Entry::Phase::Done;
            }
            signal->changed.notify_all();
        });
    }
}

void OrderedRequests::step(int want) {
    // The front entries that are done leave the queue to be recorded.
    const std::size_t done = wait_for_room(want);
    std::vector<std::shared_ptr<Entry>> recorded(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(done));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(done));
    for (const auto& e : recorded) {
        // Lowered before leaving is filled, so places freed by this step are used in it: with a
        // limit of 8, 8 marked and 5 recorded, five more can go.
        marked_ -= e->counted ? 1 : 0;
    }
    std::vector<std::shared_ptr<Entry>> leaving;
    for (std::size_t i = 0; i < queue_.size() && static_cast<int>(leaving.size()) < std::min(waiting_, room()); ++i) {
        if (queue_[i]->phase == Entry::Phase::Waiting) {
            leaving.push_back(queue_[i]);
        }
    }
    // The answers recorded and the marks of what leaves now are kept by one commit.
    const bool grouped =
        group_ != nullptr &&
        (!leaving.empty() || std::any_of(recorded.begin(), recorded.end(), [](const auto& e) { return e->counted; }));
    if (grouped) {
        group_->begin();
    }
    for (const auto& e : recorded) {
        if (e->goes) {
            e->request.record();
        }
    }
    for (const auto& e : leaving) {
        --waiting_;
        e->goes = !e->request.mark || e->request.mark();
    }
    // One refusal undoes both sides: nothing in leaving is sent, and the entries just recorded
    // report false.
    const bool kept = !grouped || group_->commit();
    send_marked(leaving, kept);
    for (const auto& e : recorded) {
        if (e->request.report) {
            e->request.report(kept && e->kept);
        }
    }
}

bool OrderedRequests::holds(std::string_view key) const {
    return std::any_of(queue_.begin(), queue_.end(), [&](const auto& e) { return e->request.key == key; });
}

void OrderedRequests::finish_through(std::string_view key) {
    while (holds(key)) {
        step(std::max(1, in_flight_ / 2));
        finish_quiet_front();
    }
}

void OrderedRequests::finish_all() {
    // Three waiting requests with in_flight_ 8 all leave in the first step, since min(4, 3) places
    // are free; further steps wait for answers from the front.
    while (!queue_.empty()) {
        step(std::max(1, in_flight_ / 2));
        finish_quiet_front();
    }
}

}  // namespace qm
