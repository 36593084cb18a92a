#pragma once
// Requests in flight together. A batch's own thread drives all of them on one multi handle: the
// caller hands a request over and goes on with its own work, and takes the answers that have come
// back when it next looks. One thread for all of a collector's requests, not one per request,
// because on a machine with few cores every thread that wakes for a request costs more than the
// request itself. Each slot keeps its handles set up between requests and the multi handle keeps
// the connections, so they are reused pass after pass.
//
// A request runs exactly as http_fetch runs it: the same set-up, cookies, limits and failures, and
// cancel_all_requests cuts off what is still running.
#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/http_fetch.h"

namespace qm {

struct TransferEnd;

class HttpBatch {
public:
    using Done = std::function<void(HttpResponse)>;

    explicit HttpBatch(int slots);
    ~HttpBatch();  // what is still out is cut off, and its done never runs
    HttpBatch(const HttpBatch&) = delete;
    HttpBatch& operator=(const HttpBatch&) = delete;

    int capacity() const { return static_cast<int>(slots_.size()); }
    // Started and not yet handed to its done.
    int out() const { return out_; }

    // Hands request to the batch's thread on a free slot (the caller keeps out() below
    // capacity()); done gets its response from a later poll, on the caller's thread.
    void start(HttpRequest request, Done done);
    // Hands each request that ended to its done, in the order they ended. With wait, and none
    // ended yet, first waits until one does.
    void poll(bool wait);

private:
    struct Slot;
    void run();
    // On the batch's thread: puts what was handed over on the multi handle.
    void begin(Slot& slot);
    // On the batch's thread: the end of a slot's transfer, however it ended.
    void end(Slot& slot, const TransferEnd& how);
    // On the batch's thread: the transfers that ended on the multi handle.
    void collect();
    // On the batch's thread: the slot's response is ready for poll.
    void hand_back(Slot& slot);

    CURLM* multi_ = nullptr;
    std::vector<std::unique_ptr<Slot>> slots_;
    int out_ = 0;  // the caller's count

    int running_ = 0;  // the batch thread's: slots on the multi handle

    std::mutex mutex_;
    std::condition_variable handed_changed_;
    std::condition_variable ended_changed_;
    std::deque<Slot*> handed_;  // handed over, not yet on the multi handle
    std::deque<Slot*> ended_;   // ended, in order, not yet taken by poll
    bool stopping_ = false;
    bool waiting_on_multi_ = false;  // the thread waits in curl_multi_poll: a hand-over wakes it
    std::thread thread_;
};

}  // namespace qm
