#pragma once
// Requests in flight together, on one multi handle. The caller drives them itself: a request
// leaves from start, at once, and poll reads what came back, so no thread wakes another for a
// request (handing each request to a thread of its own, and its answer back, made a pass cost a
// fifth more CPU and left the requests waiting for those wake-ups).
// While the caller is away longer than a tick (reading a slow platform, say) and transfers are
// out, the batch's standby thread moves them on for it, so an answer that came back is read before
// its time-out and a cancel is seen; with nothing out that thread sleeps. The slots keep their
// handles set up between requests and the multi handle keeps the connections, pass after pass.
//
// A request runs exactly as http_fetch runs it: the same set-up, cookies, limits and failures, and
// cancel_all_requests cuts off what is still running.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

    // How long the caller may stay away with transfers out before the standby thread moves them on.
    static constexpr std::chrono::milliseconds kStandbyTick{50};

    explicit HttpBatch(int slots);
    ~HttpBatch();  // what is still out is cut off, and its done never runs
    HttpBatch(const HttpBatch&) = delete;
    HttpBatch& operator=(const HttpBatch&) = delete;

    int capacity() const { return static_cast<int>(slots_.size()); }
    // Started and not yet handed to its done.
    int out() const { return out_; }

    // Sends request on a free slot (the caller keeps out() below capacity()); done gets its
    // response from a later poll, on the caller's thread.
    void start(HttpRequest request, Done done);
    // Hands each request that ended to its done, in the order they ended. With wait, and none
    // ended yet, first waits until one does.
    void poll(bool wait);

private:
    struct Slot;
    // The standby thread: moves the transfers on while the caller stays away.
    void stand_by();
    // With the multi handle's mutex held: puts a slot's request on the multi handle.
    void begin(Slot& slot);
    // With the multi handle's mutex held: the end of a slot's transfer, however it ended.
    void end(Slot& slot, const TransferEnd& how);
    // With the multi handle's mutex held: moves every transfer on, without waiting, and ends those
    // that are done.
    void collect();
    // The caller was here: the standby thread need not step in until a tick from now.
    void looked();

    CURLM* multi_ = nullptr;
    std::vector<std::unique_ptr<Slot>> slots_;
    int out_ = 0;  // the caller's count

    // Held by whoever moves the transfers on: the caller in start and poll, or the standby thread.
    std::mutex multi_mutex_;
    std::vector<Slot*> ended_;                // ended, in order, not yet taken by poll (multi_mutex_)
    std::atomic<int> running_{0};             // slots on the multi handle
    std::atomic<std::int64_t> last_look_{0};  // when the caller last drove them (steady clock, ns)

    std::mutex standby_mutex_;
    std::condition_variable standby_changed_;
    bool standby_asleep_ = false;  // asleep until a transfer is out (standby_mutex_)
    bool stopping_ = false;        // (standby_mutex_)
    std::thread standby_;
};

}  // namespace qm
