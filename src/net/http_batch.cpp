#include "net/http_batch.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "net/http_fetch_steps.h"
#include "net/http_transfer.h"
#include "net/request_cancel.h"

namespace qm {

// A slot's transfer (handle, capture, response, added) is touched only with the multi handle's
// mutex held, from begin until it ended; the rest is the caller's.
struct HttpBatch::Slot {
    FetchSlot fetch;
    FetchHandle handle;
    HttpRequest request;
    Done done;
    TransferCapture capture;
    HttpResponse response;
    bool busy = false;    // the caller's: started, not yet handed to done
    bool added = false;   // on the multi handle
    bool resent = false;  // died on a kept connection and went again on a new one
};

HttpBatch::HttpBatch(int slots) : multi_(curl_multi_init()) {
    for (int i = 0; i < std::max(1, slots); ++i) {
        slots_.push_back(std::make_unique<Slot>());
    }
    if (multi_ != nullptr) {
        register_transfer_wake(multi_);
        standby_ = std::thread([this] { stand_by(); });
    }
}

HttpBatch::~HttpBatch() {
    if (multi_ == nullptr) {
        return;
    }
    {
        std::lock_guard lock(standby_mutex_);
        stopping_ = true;
    }
    standby_changed_.notify_one();
    standby_.join();
    unregister_transfer_wake(multi_);
    for (const auto& slot : slots_) {
        if (slot->added) {
            curl_multi_remove_handle(multi_, slot->handle.curl);
        }
    }
    slots_.clear();  // the easy handles go before the multi handle
    curl_multi_cleanup(multi_);
}

void HttpBatch::start(HttpRequest request, Done done) {
    Slot* slot = nullptr;
    for (const auto& s : slots_) {
        if (!s->busy) {
            slot = s.get();
            break;
        }
    }
    if (slot == nullptr || multi_ == nullptr) {
        // Over the bound, or no multi handle: the request runs at once rather than being lost.
        std::move(done)(http_fetch(request));
        return;
    }
    slot->busy = true;
    ++out_;
    slot->request = std::move(request);
    slot->done = std::move(done);
    {
        std::lock_guard lock(multi_mutex_);
        begin(*slot);
        collect();  // the request leaves now
    }
    looked();
    if (running_.load() > 0) {
        // The standby thread sleeps only while nothing is out: it watches again from now on.
        std::lock_guard lock(standby_mutex_);
        if (standby_asleep_) {
            standby_asleep_ = false;
            standby_changed_.notify_one();
        }
    }
}

void HttpBatch::poll(bool wait) {
    std::vector<Slot*> ended;
    if (multi_ != nullptr) {
        std::lock_guard lock(multi_mutex_);
        collect();
        // Every slot out is either running or ended, so a wait always has a transfer to wake it
        // (or a cancel's wake-up of the multi handle).
        while (wait && out_ > 0 && ended_.empty()) {
            curl_multi_poll(multi_, nullptr, 0, kTransferPollMs, nullptr);
            collect();
        }
        ended.swap(ended_);
    }
    looked();
    for (Slot* slot : ended) {
        // The slot is free before done runs: done may start the next request on it.
        Done done = std::move(slot->done);
        HttpResponse response = std::move(slot->response);
        slot->busy = false;
        --out_;
        done(std::move(response));
    }
}

void HttpBatch::looked() {
    last_look_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

void HttpBatch::stand_by() {
    pthread_setname_np(pthread_self(), "site-requests");
    std::unique_lock lock(standby_mutex_);
    while (!stopping_) {
        if (running_.load() == 0) {
            // Nothing out: a collector waiting between passes costs nothing.
            standby_asleep_ = true;
            standby_changed_.wait(lock, [this] { return stopping_ || !standby_asleep_; });
            continue;
        }
        if (standby_changed_.wait_for(lock, kStandbyTick, [this] { return stopping_; })) {
            return;
        }
        const auto away = std::chrono::steady_clock::now().time_since_epoch() -
                          std::chrono::steady_clock::duration(last_look_.load(std::memory_order_relaxed));
        if (away < kStandbyTick) {
            continue;
        }
        lock.unlock();
        {
            // Held: the caller is driving them itself (waiting in poll, say).
            std::unique_lock multi(multi_mutex_, std::try_to_lock);
            if (multi.owns_lock()) {
                collect();
            }
        }
        lock.lock();
    }
}

void HttpBatch::begin(Slot& slot) {
    slot.capture = TransferCapture{};
    slot.resent = false;
    // As run_request: a request that never runs leaves the caller's cookie text as it was.
    slot.response = HttpResponse{.cookies = slot.request.cookies.value_or(std::string())};
    if (!slot.request.outlives_cancel && requests_cancelled()) {
        slot.response.failure = HttpFailure::Cancelled;
        slot.response.error = "request cancelled";
        ended_.push_back(&slot);
        return;
    }
    try {
        slot.handle = slot.fetch.handle(slot.request);
        if (slot.handle.curl == nullptr) {
            fail_unsent(slot.response, "cannot create a request handle");
            ended_.push_back(&slot);
            return;
        }
        begin_fetch(slot.request, slot.handle, slot.capture);
    } catch (const std::exception& e) {
        slot.response.failure = HttpFailure::NoAnswer;
        slot.response.error = e.what();
        ended_.push_back(&slot);
        return;
    }
    const CURLMcode added = curl_multi_add_handle(multi_, slot.handle.curl);
    if (added != CURLM_OK) {
        end(slot, TransferEnd{.multi_code = added});
        return;
    }
    slot.added = true;
    ++running_;
}

void HttpBatch::end(Slot& slot, const TransferEnd& how) {
    if (slot.added) {
        // Taking the handle out mid-transfer closes its connection; a finished one stays for reuse.
        curl_multi_remove_handle(multi_, slot.handle.curl);
        slot.added = false;
        --running_;
    }
    try {
        const bool complete = end_transfer(slot.handle.curl, how, slot.capture, slot.response);
        if (slot.resent) {
            kept_connections_again(slot.handle.curl);
        } else if (!complete && died_on_kept_connection(slot.handle.curl, how, slot.capture, slot.response)) {
            // Once more, on a new connection: the site closed the kept one as the request went out.
            prepare_resend(slot.handle.curl, slot.capture);
            if (curl_multi_add_handle(multi_, slot.handle.curl) == CURLM_OK) {
                slot.resent = true;
                slot.added = true;
                ++running_;
                return;
            }
            kept_connections_again(slot.handle.curl);
        }
        end_fetch(slot.request, slot.handle, slot.capture, complete, slot.response);
    } catch (const std::exception& e) {
        slot.response = HttpResponse{.cookies = slot.request.cookies.value_or(std::string()),
                                     .failure = HttpFailure::NoAnswer,
                                     .error = e.what()};
    }
    ended_.push_back(&slot);
}

void HttpBatch::collect() {
    if (requests_cancelled()) {
        for (const auto& slot : slots_) {
            if (slot->added && !slot->request.outlives_cancel) {
                end(*slot, TransferEnd{.cancelled = true});
            }
        }
    }
    int running = 0;
    const CURLMcode performed = curl_multi_perform(multi_, &running);
    if (performed != CURLM_OK) {
        for (const auto& slot : slots_) {
            if (slot->added) {
                end(*slot, TransferEnd{.multi_code = performed});
            }
        }
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        for (const auto& slot : slots_) {
            if (slot->added && slot->handle.curl == message->easy_handle) {
                end(*slot, TransferEnd{.code = message->data.result});
                break;
            }
        }
    }
}

}  // namespace qm
