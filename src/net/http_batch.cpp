#include "net/http_batch.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "net/http_fetch_steps.h"
#include "net/http_transfer.h"
#include "net/request_cancel.h"

namespace qm {

// A slot belongs to the caller while it is free and once it has ended, to the batch's thread from
// being handed over until it ends (the hand-overs go through the batch's mutex).
struct HttpBatch::Slot {
    FetchSlot fetch;
    FetchHandle handle;
    HttpRequest request;
    Done done;
    TransferCapture capture;
    HttpResponse response;
    bool busy = false;   // the caller's: started, not yet handed to done
    bool added = false;  // the batch thread's: on the multi handle
};

HttpBatch::HttpBatch(int slots) : multi_(curl_multi_init()) {
    for (int i = 0; i < std::max(1, slots); ++i) {
        slots_.push_back(std::make_unique<Slot>());
    }
    if (multi_ != nullptr) {
        register_transfer_wake(multi_);
        thread_ = std::thread([this] { run(); });
    }
}

HttpBatch::~HttpBatch() {
    if (multi_ == nullptr) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    handed_changed_.notify_one();
    curl_multi_wakeup(multi_);
    thread_.join();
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
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        handed_.push_back(slot);
        // The thread looks at what was handed over before it waits on the multi handle again, so
        // it needs waking only when it waits there now; one wake-up does for every hand-over until
        // it next waits.
        wake = waiting_on_multi_;
        waiting_on_multi_ = false;
    }
    handed_changed_.notify_one();
    if (wake) {
        curl_multi_wakeup(multi_);
    }
}

void HttpBatch::poll(bool wait) {
    std::deque<Slot*> ended;
    {
        std::unique_lock lock(mutex_);
        if (wait && out_ > 0) {
            ended_changed_.wait(lock, [this] { return !ended_.empty(); });
        }
        ended.swap(ended_);
    }
    for (Slot* slot : ended) {
        // The slot is free before done runs: done may start the next request on it.
        Done done = std::move(slot->done);
        HttpResponse response = std::move(slot->response);
        slot->busy = false;
        --out_;
        done(std::move(response));
    }
}

void HttpBatch::run() {
    pthread_setname_np(pthread_self(), "site-requests");
    for (;;) {
        std::deque<Slot*> handed;
        {
            std::unique_lock lock(mutex_);
            // With nothing on the multi handle the thread sleeps until a request comes: a collector
            // waiting between passes costs nothing.
            handed_changed_.wait(lock, [this] { return stopping_ || running_ > 0 || !handed_.empty(); });
            if (stopping_) {
                return;
            }
            handed.swap(handed_);
        }
        for (Slot* slot : handed) {
            begin(*slot);
        }
        collect();
        if (running_ > 0) {
            {
                std::lock_guard lock(mutex_);
                if (!handed_.empty() || stopping_) {
                    continue;
                }
                waiting_on_multi_ = true;
            }
            // A wake-up sent between here and the wait makes the wait return at once.
            curl_multi_poll(multi_, nullptr, 0, kTransferPollMs, nullptr);
            std::lock_guard lock(mutex_);
            waiting_on_multi_ = false;
        }
    }
}

void HttpBatch::begin(Slot& slot) {
    slot.capture = TransferCapture{};
    // As run_request: a request that never runs leaves the caller's cookie text as it was.
    slot.response = HttpResponse{.cookies = slot.request.cookies.value_or(std::string())};
    if (!slot.request.outlives_cancel && requests_cancelled()) {
        slot.response.failure = HttpFailure::Cancelled;
        slot.response.error = "request cancelled";
        hand_back(slot);
        return;
    }
    try {
        slot.handle = slot.fetch.handle(slot.request);
        if (slot.handle.curl == nullptr) {
            fail_unsent(slot.response, "cannot create a request handle");
            hand_back(slot);
            return;
        }
        begin_fetch(slot.request, slot.handle, slot.capture);
    } catch (const std::exception& e) {
        slot.response.failure = HttpFailure::NoAnswer;
        slot.response.error = e.what();
        hand_back(slot);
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

void HttpBatch::hand_back(Slot& slot) {
    std::lock_guard lock(mutex_);
    ended_.push_back(&slot);
    ended_changed_.notify_one();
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
        end_fetch(slot.request, slot.handle, slot.capture, complete, slot.response);
    } catch (const std::exception& e) {
        slot.response = HttpResponse{.cookies = slot.request.cookies.value_or(std::string()),
                                     .failure = HttpFailure::NoAnswer,
                                     .error = e.what()};
    }
    hand_back(slot);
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
