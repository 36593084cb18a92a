#pragma once
// Site requests in flight together, finished in order. OrderedRequests sends its requests on an
// HttpBatch from the caller's own thread and finishes them there in the order they were queued, so
// everything a request's answer causes (rows, log lines, the record's state) happens in the same
// order as when they go one after the other.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_fetch.h"

namespace qm {

class HttpBatch;

// The site requests sent through OrderedRequests that are out right now, over every collector.
int site_requests_out();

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
    // The request to send (none: nothing to send), and what takes its answer, on the caller's
    // thread, before record.
    std::optional<HttpRequest> http = {};
    std::function<void(HttpResponse)> answer = {};
    // In place of a request, something done on the caller's thread when it would leave (a dry
    // run's report of what it would send). May be empty.
    std::function<void()> send = {};
    // Records the answer, on the caller's thread, in the order the requests were queued.
    std::function<void()> record = {};
    // After the group holding its writes was committed: kept false when the mark's or the
    // record's group was not kept. May be empty.
    std::function<void(bool kept)> report = {};
};

class OrderedRequests {
public:
    // Up to in_flight requests out at once on batch (which has that many slots); with in_flight 1
    // (or no batch) each request is sent and finished at once, one after the other. With a group,
    // the marks of the requests that leave together and the answers recorded together are each
    // kept by one commit of the group.
    OrderedRequests(HttpBatch* batch, int in_flight, WriteGroup* group = nullptr);
    ~OrderedRequests();  // finishes what is still queued
    OrderedRequests(const OrderedRequests&) = delete;
    OrderedRequests& operator=(const OrderedRequests&) = delete;

    // Queues one request. Its mark is written, and it is sent, with the next requests that leave
    // together; record and report run once its answer and every earlier request are done. Returns
    // once the queue is within its bounds: at most in_flight requests marked and not yet recorded.
    void add(OrderedRequest request);
    // The same with nothing written before the request leaves: finish records and reports.
    void add(std::string key, HttpRequest http, std::function<void(HttpResponse)> answer, std::function<void()> finish);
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
    // Sends the entries whose marks were kept; the others are done without a request.
    void send_marked(const std::vector<std::shared_ptr<Entry>>& leaving, bool kept);
    // Records, outside any group, the finished front entries that never wrote a mark or sent.
    void finish_quiet_front();
    int room() const { return in_flight_ - marked_; }

    HttpBatch* batch_;
    int in_flight_;
    WriteGroup* group_;
    std::deque<std::shared_ptr<Entry>> queue_;
    int waiting_ = 0;  // queued, not yet marked and sent
    int marked_ = 0;   // marked (or sent) and not yet recorded
};

}  // namespace qm
