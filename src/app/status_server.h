#pragma once
// The status page, /status.json and /metrics on 127.0.0.1 (never another address), served from
// a StatusModel by libmicrohttpd. One thread waits in epoll for every connection and sleeps with
// no time-out while none is open, so a waiting runner stays idle, and an idle or slow client holds
// no thread: each costs a descriptor and at most kStatusHeadLimit of memory until it closes or
// stays silent for kStatusIdleSeconds.
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

struct MHD_Daemon;

namespace qm {

class StatusModel;

// A request's head (request line and headers) larger than this is refused (431) and read no
// further; the limit is the memory the library gives each connection.
inline constexpr std::size_t kStatusHeadLimit = std::size_t{64} * 1024;
// Connections held at once (more wait in the listening queue until one closes) and how long one
// may stay silent before it is closed.
inline constexpr unsigned kStatusConnectionLimit = 512;
inline constexpr unsigned kStatusIdleSeconds = 10;

class StatusServer {
public:
    // Listening on 127.0.0.1:port once it returns; nullptr (and the reason in *error, UTF-8) when
    // the port cannot be had (in use, not allowed).
    static std::unique_ptr<StatusServer> start(int port, const StatusModel& model, std::string* error);
    ~StatusServer();
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    const StatusModel& model() const { return model_; }
    // What the library says: kept while starting (a failed start reports it), dropped once it
    // runs, so that no client can fill the journal.
    void library_message(std::string_view text);

private:
    explicit StatusServer(const StatusModel& model);
    const StatusModel& model_;
    MHD_Daemon* daemon_ = nullptr;
    std::mutex messages_mutex_;
    bool running_ = false;
    std::string start_messages_;
};

// Whether a request's Host (a name or an address, with or without its port) names this machine:
// 127.0.0.1, or a name without a dot (localhost, [::1], a bare name), or one of also_admitted
// (names without their port). Any other name is another site that a rebinding DNS may point at
// 127.0.0.1, and is answered 421.
bool admitted_host(std::string_view host, std::span<const std::string> also_admitted = {});

// The port a setting or an option gives: 0 for off (0 or empty), -1 for a text that is no port.
int parse_status_port(const std::string& text);

}  // namespace qm
