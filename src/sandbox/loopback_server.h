#pragma once
// A real HTTP (or HTTPS) server on 127.0.0.1 at a free port, for tests that must see the bytes our
// clients put on the wire. It runs on its own threads from the constructor to the destructor,
// answers each request by a script keyed on method and path, and records the requests: the last
// kRecentRequests of them, or every one when a test that reads them all asks for it
// (keep_every_request), so that a sandbox serving a try-out for days stays within a few MiB.
//
//   qm::sandbox::LoopbackServer server;                       // or LoopbackServer::https()
//   server.on("GET", "/list", [](const qm::sandbox::RecordedRequest& r) {
//       return qm::sandbox::Reply{.headers = {{"Set-Cookie", "a=1; path=/"}}, .body = "[]"};
//   });
//   server.on("POST", "/publish", qm::sandbox::Reply{.body = "ok"});   // a fixed answer
//   std::string body = qm::http_fetch({.url = server.url("/list?x=1")}).body;
//   ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(5)));
//   EXPECT_EQ(server.requests()[0].target, "/list?x=1");
//
// A path without a script answers 404 (unless set_fallback gives a handler for everything else).
// Headers are recorded in the order and spelling they arrived in, which the server library's own
// request record does not keep. Connections are kept alive between requests; each recorded
// request carries the number of the connection it came on.
//
// HTTPS: LoopbackServer::https() serves a self-signed certificate for 127.0.0.1 made at test time.
// Our HTTP layer does not trust it until the test calls trust_certificate() (which points the layer
// at ca_file()); without that, requests to it fail the certificate check as they should.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qm::sandbox {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query exactly as sent on the request line
    std::string path;    // target up to '?'
    std::string query;   // target after '?', "" without one
    std::string version;
    HeaderList headers;  // in arrival order, names as sent, values trimmed
    std::string body;    // de-chunked when sent chunked
    std::string head;    // request line and header lines exactly as received (ends with the empty line)
    int connection = 0;  // 1 for the first connection the server accepted, 2 for the next...

    // First value of the header (name compared without regard to ASCII case); "" when absent.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
    // Header names in arrival order.
    std::vector<std::string> header_names() const;
};

struct Reply {
    int status = 200;
    HeaderList headers{};  // sent as given; several lines of one name are kept (Set-Cookie)
    std::string body{};
    std::chrono::milliseconds delay{0};  // wait before answering
    bool drop = false;                   // close the connection without answering
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// How many requests a stand-in keeps by default: more than any test of a pass or two reads.
inline constexpr std::size_t kRecentRequests = 256;

// The requests a stand-in keeps: the most recent kRecentRequests (or as many as keep_recent says;
// every one after keep_every), and how many arrived in all.
template <typename Request>
class RecentRequests {
public:
    void add(Request request) {
        list_.push_back(std::move(request));
        ++count_;
        trim();
    }
    void keep_recent(std::size_t n) {
        capacity_ = n;
        trim();
    }
    void keep_every() { capacity_ = static_cast<std::size_t>(-1); }
    void clear() {
        list_.clear();
        count_ = 0;
    }
    const std::deque<Request>& list() const { return list_; }
    std::vector<Request> copy() const { return {list_.begin(), list_.end()}; }
    std::size_t count() const { return count_; }

private:
    void trim() {
        while (list_.size() > capacity_) {
            list_.pop_front();
        }
    }

    std::deque<Request> list_;
    std::size_t count_ = 0;  // since the start or the last clear, kept or not
    std::size_t capacity_ = kRecentRequests;
};

// A port on 127.0.0.1 that nothing listens on (for "the peer cannot be reached").
int closed_loopback_port();

class LoopbackServer {
public:
    enum class Scheme { http, https };

    // threads: how many connections it serves at once (a kept-alive connection holds one until it
    // has been idle for ten seconds); a site many collectors talk to at once needs more.
    explicit LoopbackServer(Scheme scheme = Scheme::http, int threads = kDefaultThreads);
    static constexpr int kDefaultThreads = 32;
    static LoopbackServer https() { return LoopbackServer(Scheme::https); }
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Scripts may be set or replaced at any time, also while requests arrive.
    void on(const std::string& method, const std::string& path, Handler handler);
    void on(const std::string& method, const std::string& path, Reply fixed);
    // Answers every request no script matches (instead of 404).
    void set_fallback(Handler handler);
    // Called with every request on the thread serving it, after it is recorded and before a
    // script answers it (the sandbox changes its surveys there). None by default.
    void set_observer(std::function<void(const RecordedRequest&)> observer);

    int port() const { return port_; }
    std::string base_url() const;                    // "http://127.0.0.1:PORT" (or https)
    std::string url(std::string_view target) const;  // base_url() + target
    // "127.0.0.1:PORT", for proxy settings
    std::string host_port() const;

    // The requests kept, in arrival order: the most recent kRecentRequests unless keep_every_request.
    std::vector<RecordedRequest> requests() const;
    // Every request from now on is kept (a test that reads them all).
    void keep_every_request();
    // Only the most recent n are kept from now on (the sandbox, whose try-out reads none).
    void keep_recent_requests(std::size_t n);
    void clear_requests();
    // True once at least n requests were recorded (kept or not), false when the timeout passed first.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
    // Number of connections accepted so far.
    int connections() const { return connections_.load(); }
    // With close: each connection serves one request. It is closed after its answer, without a
    // "Connection: close" that would say so, and the close crosses the client's next request on
    // it: that request is neither read nor answered (the worst moment for a site that drops its
    // kept-alive connections after each answer).
    void set_close_after_answer(bool close) { close_after_answer_ = close; }

    // HTTPS only: the PEM certificate the server presents (its own trust anchor).
    const std::filesystem::path& ca_file() const { return ca_file_; }
    // Makes every later request of our HTTP layer trust ca_file() (process-wide).
    void trust_certificate() const;

    class Impl;  // the server library's side; defined in the .cpp

private:
    friend class Impl;
    Reply answer(const RecordedRequest& request);
    void record(const RecordedRequest& request);

    Scheme scheme_;
    std::unique_ptr<Impl> impl_;
    std::thread thread_;
    int port_ = 0;
    std::filesystem::path ca_file_;
    std::atomic<int> connections_{0};
    std::atomic<bool> close_after_answer_{false};

    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    std::map<std::pair<std::string, std::string>, Handler> scripts_;  // (method, path)
    Handler fallback_;
    std::function<void(const RecordedRequest&)> observer_;
    RecentRequests<RecordedRequest> requests_;
};

// Removes the HTTPS servers' certificate directory (under the system's temporary directory) now,
// for a process about to end without its static destructors (std::_Exit), which remove it too.
// Servers started already keep serving their certificate; none may start after it.
void remove_certificate_dir();

}  // namespace qm::sandbox
