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

// Where the writes of one step go: the marks of the requests that leave together and the answers
// recorded together are kept by one commit (the store's transaction), not one each.
class WriteGroup {
public:
    virtual ~WriteGroup() = default;
    // Before the step's first write; the writes made on this thread until commit form one group.
    virtual void begin() = 0;
    // False: the group's writes were not kept (none of them).
    virtual bool commit() = 0;
    // Why the last commit was refused (UTF-8).
    virtual std::string failure() const { return {}; }
};

// One site request and what it writes before it leaves and after its answer came back.
struct OrderedRequest {
    std::string key = {};
    // The write that must be kept before the request leaves (empty: none). False: the request does
    // not leave (its record is skipped; its report still runs).
    std::function<bool()> mark = {};
    // Runs on a pool thread (empty: nothing to send).
    std::function<void()> send = {};
    // Records the answer, on the caller's thread, in the order the requests were queued.
    std::function<void()> record = {};
    // After the group holding its writes was committed: kept false when the mark's or the
    // record's group was not kept. May be empty.
    std::function<void(bool kept)> report = {};
};

class OrderedRequests {
public:
    // Up to in_flight requests out at once on pool; with in_flight 1 (or no pool) each request is
    // sent and finished at once on the caller's thread, one after the other. With a group, the
    // marks of the requests handed to the pool together and the answers recorded together are
    // each kept by one commit of the group.
    OrderedRequests(RequestPool* pool, int in_flight, WriteGroup* group = nullptr);
    ~OrderedRequests();  // finishes what is still queued
    OrderedRequests(const OrderedRequests&) = delete;
    OrderedRequests& operator=(const OrderedRequests&) = delete;

    // Queues one request. Its mark is written, and it is sent, with the next requests that leave
    // together; record and report run once its send and every earlier request are done. Returns
    // once the queue is within its bounds: at most in_flight requests marked and not yet recorded.
    void add(OrderedRequest request);
    // The same with nothing written before the request leaves: finish records and reports.
    void add(std::string key, std::function<void()> send, std::function<void()> finish);
    // Whether a request under key is queued and not finished yet.
    bool holds(std::string_view key) const;
    // Finishes the queued requests up to and including the last one under key.
    void finish_through(std::string_view key);
    void finish_all();
    WriteGroup* group() const { return group_; }

private:
    struct Entry;
    // Records the answers that have come back (in order), marks and sends what there is room for,
    // after waiting until at least want more requests may be marked (or the front is done).
    void step(int want);
    // Waits until recording the done front entries leaves room for want more marks (or, with
    // nothing waiting, until one is done); returns how many front entries are done.
    std::size_t wait_for_room(int want);
    // Sends, on the pool, the entries whose marks were kept; the others are done without a request.
    void send_marked(const std::vector<std::shared_ptr<Entry>>& leaving, bool kept);
    // Records, outside any group, the finished front entries that never wrote a mark or sent.
    void finish_quiet_front();
    int room() const { return in_flight_ - marked_; }

    RequestPool* pool_;
    int in_flight_;
    WriteGroup* group_;
    std::deque<std::shared_ptr<Entry>> queue_;
    int waiting_ = 0;  // queued, not yet marked and sent
    int marked_ = 0;   // marked (or sent) and not yet recorded
    // Shared with the pool threads: an entry's done flag and the caller's wake-up.
    struct Signal {
        std::mutex mutex;
        std::condition_variable changed;
    };
    std::shared_ptr<Signal> signal_;
};

}  // namespace qm
