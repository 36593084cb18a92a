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
            if (tasks_.empty()) {
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

struct OrderedRequests::Entry {
    std::string key;
    std::function<void()> send;
    std::function<void()> finish;
    bool sent = false;  // guarded by the signal's mutex
};

OrderedRequests::OrderedRequests(RequestPool* pool, int in_flight)
    : pool_(pool), in_flight_(pool == nullptr ? 1 : std::max(1, in_flight)), signal_(std::make_shared<Signal>()) {}

OrderedRequests::~OrderedRequests() { finish_all(); }

void OrderedRequests::add(std::string key, std::function<void()> send, std::function<void()> finish) {
    if (in_flight_ == 1) {
        // One after the other, on this thread: exactly the order of a pass without a pool.
        finish_all();
        if (send) {
            send_counted(send);
        }
        finish();
        return;
    }
    auto entry = std::make_shared<Entry>();
    entry->key = std::move(key);
    entry->finish = std::move(finish);
    if (!send) {
        entry->sent = true;
    }
    queue_.push_back(entry);
    if (send) {
        std::shared_ptr<Signal> signal = signal_;
        pool_->run([entry, signal, send = std::move(send)] {
            send_counted(send);
            {
                std::lock_guard lock(signal->mutex);
                entry->sent = true;
            }
            signal->changed.notify_all();
        });
    }
    // Finish what has come back in order, and wait while the limit is out.
    for (;;) {
        while (!queue_.empty()) {
            bool front_sent = false;
            {
                std::lock_guard lock(signal_->mutex);
                front_sent = queue_.front()->sent;
            }
            if (!front_sent) {
                break;
            }
            finish_front();
        }
        std::unique_lock lock(signal_->mutex);
        const auto outstanding = [this] {
            return std::count_if(queue_.begin(), queue_.end(), [](const auto& e) { return !e->sent; });
        };
        if (outstanding() < in_flight_) {
            return;
        }
        signal_->changed.wait(lock, [&] { return outstanding() < in_flight_ || queue_.front()->sent; });
    }
}

bool OrderedRequests::holds(std::string_view key) const {
    return std::any_of(queue_.begin(), queue_.end(), [&](const auto& e) { return e->key == key; });
}

void OrderedRequests::finish_front() {
    std::shared_ptr<Entry> entry = queue_.front();
    queue_.pop_front();
    entry->finish();
}

void OrderedRequests::finish_through(std::string_view key) {
    while (holds(key)) {
        {
            std::unique_lock lock(signal_->mutex);
            const std::shared_ptr<Entry> front = queue_.front();
            signal_->changed.wait(lock, [&] { return front->sent; });
        }
        finish_front();
    }
}

void OrderedRequests::finish_all() {
    while (!queue_.empty()) {
        {
            std::unique_lock lock(signal_->mutex);
            const std::shared_ptr<Entry> front = queue_.front();
            signal_->changed.wait(lock, [&] { return front->sent; });
        }
        finish_front();
    }
}

}  // namespace qm
