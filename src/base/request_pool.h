#pragma once
// Site requests in flight together. A RequestPool is a few threads that run a collector's site
// requests; each keeps its own connections (the HTTP layer's handles are per thread), so the
// connections to the site are reused pass after pass, and an idle thread waits without waking.
// OrderedRequests queues requests on a pool and finishes them on the caller's thread in the order
// they were queued, so everything a request's answer causes (rows, log lines, the record's state)
// happens in the same order as when they go one after the other.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qm {

// The site requests sent through OrderedRequests that are out right now, over every collector.
int site_requests_out();

class RequestPool {
public:
    explicit RequestPool(int threads);
    ~RequestPool();  // waits for the running tasks, then joins
    RequestPool(const RequestPool&) = delete;
    RequestPool& operator=(const RequestPool&) = delete;

    int size() const { return static_cast<int>(threads_.size()); }
    // Runs task on one of the pool's threads.
    void run(std::function<void()> task);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

class OrderedRequests {
public:
    // Up to in_flight requests out at once on pool; with in_flight 1 (or no pool) each request is
    // sent and finished at once on the caller's thread, one after the other.
    OrderedRequests(RequestPool* pool, int in_flight);
    ~OrderedRequests();  // finishes what is still queued
    OrderedRequests(const OrderedRequests&) = delete;
    OrderedRequests& operator=(const OrderedRequests&) = delete;

    // Queues one request under key. send (may be empty: nothing to send) runs on a pool thread;
    // finish runs on this thread once its send and every earlier request are done. Returns once
    // fewer than in_flight requests are out.
    void add(std::string key, std::function<void()> send, std::function<void()> finish);
    // Whether a request under key is queued and not finished yet.
    bool holds(std::string_view key) const;
    // Finishes the queued requests up to and including the last one under key.
    void finish_through(std::string_view key);
    void finish_all();

private:
    struct Entry;
    void finish_front();

    RequestPool* pool_;
    int in_flight_;
    std::deque<std::shared_ptr<Entry>> queue_;
    // Shared with the pool threads: an entry's done flag and the caller's wake-up.
    struct Signal {
        std::mutex mutex;
        std::condition_variable changed;
    };
    std::shared_ptr<Signal> signal_;
};

}  // namespace qm
