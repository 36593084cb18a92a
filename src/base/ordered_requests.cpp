#include "base/ordered_requests.h"

#include <algorithm>
#include <atomic>

#include "net/http_batch.h"

namespace qm {

namespace {

std::atomic<int> g_site_requests_out{0};

// Sends one request at once, counted as out while it is.
HttpResponse fetch_counted(const HttpRequest& request) {
    g_site_requests_out.fetch_add(1, std::memory_order_relaxed);
    HttpResponse response = http_fetch(request);
    g_site_requests_out.fetch_sub(1, std::memory_order_relaxed);
    return response;
}

// What a request does when it leaves on its own: the request and its answer, or its stand-in.
void send_now(OrderedRequest& request) {
    if (request.http) {
        HttpResponse response = fetch_counted(*request.http);
        if (request.answer) {
            request.answer(std::move(response));
        }
    } else if (request.send) {
        request.send();
    }
}

}  // namespace

int site_requests_out() { return g_site_requests_out.load(std::memory_order_relaxed); }

struct OrderedRequests::Entry {
    enum class Phase { Waiting, Out, Done };
    OrderedRequest request;
    Phase phase = Phase::Done;  // Out -> Done when the batch hands its answer over
    bool counted = false;       // marked or sent: counts against in_flight until recorded
    bool goes = true;           // its mark was written and kept: it left, and its record runs
    bool kept = true;           // false: its mark's group was not kept
};

OrderedRequests::OrderedRequests(HttpBatch* batch, int in_flight, WriteGroup* group)
    : batch_(batch), in_flight_(batch == nullptr ? 1 : std::clamp(in_flight, 1, batch->capacity())), group_(group) {}

OrderedRequests::~OrderedRequests() { finish_all(); }

void OrderedRequests::add(std::string key, HttpRequest http, std::function<void(HttpResponse)> answer,
                          std::function<void()> finish) {
    add(OrderedRequest{
        .key = std::move(key), .http = std::move(http), .answer = std::move(answer), .record = std::move(finish)});
}

void OrderedRequests::add(OrderedRequest request) {
    if (in_flight_ == 1) {
        // One after the other: exactly the order of a pass without requests in flight.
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
            send_now(request);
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
    if (entry->request.mark || entry->request.http || entry->request.send) {
        entry->phase = Entry::Phase::Waiting;
        ++waiting_;
    }
    queue_.push_back(std::move(entry));
    finish_quiet_front();
    // Requests gather until in_flight of them can leave together (their marks in one commit), and
    // the queue of what came back stays short.
    while (waiting_ >= in_flight_ || queue_.size() > 2 * static_cast<std::size_t>(in_flight_)) {
        step(std::max(1, in_flight_ / 2));
        finish_quiet_front();
    }
}

void OrderedRequests::finish_quiet_front() {
    while (!queue_.empty()) {
        const std::shared_ptr<Entry> front = queue_.front();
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
    for (;;) {
        std::size_t done = 0;
        int freed = 0;
        while (done < queue_.size() && queue_[done]->phase == Entry::Phase::Done) {
            freed += queue_[done]->counted ? 1 : 0;
            ++done;
        }
        if (waiting_ > 0 ? room() + freed >= std::min(want, waiting_) : done > 0) {
            return done;
        }
        batch_->poll(true);
    }
}

void OrderedRequests::send_marked(const std::vector<std::shared_ptr<Entry>>& leaving, bool kept) {
    for (const auto& e : leaving) {
        if (!kept) {
            e->goes = false;
            e->kept = false;
        }
        e->counted = e->goes;
        marked_ += e->counted ? 1 : 0;
        if (!e->goes || !e->request.http) {
            if (e->goes) {
                send_now(e->request);
            }
            e->phase = Entry::Phase::Done;
            continue;
        }
        e->phase = Entry::Phase::Out;
        g_site_requests_out.fetch_add(1, std::memory_order_relaxed);
        HttpRequest http = std::move(*e->request.http);
        e->request.http.reset();
        batch_->start(std::move(http), [e](HttpResponse response) {
            g_site_requests_out.fetch_sub(1, std::memory_order_relaxed);
            if (e->request.answer) {
                e->request.answer(std::move(response));
            }
            e->phase = Entry::Phase::Done;
        });
    }
}

void OrderedRequests::step(int want) {
    // The front entries that are done leave the queue to be recorded.
    const std::size_t done = wait_for_room(want);
    std::vector<std::shared_ptr<Entry>> recorded(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(done));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(done));
    for (const auto& e : recorded) {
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
    while (!queue_.empty()) {
        step(std::max(1, in_flight_ / 2));
        finish_quiet_front();
    }
}

}  // namespace qm
