#pragma once
// The second request operation: the same job as http_fetch with a time-out, proxy credentials and
// the status code, and its own header rules (defaults completed before the names are tidied,
// User-Agent sent as a header, "Connection: keep-alive" left out, a body sent for every method).
//
//   const qm::HttpResponse list = qm::winhttp_fetch({.url = address, .timeout_seconds = 60});
//
// It does not use the HTTP layer's cookie store. A call without a request object behaves like a
// new request object: it starts with no cookies and keeps none afterwards (its connections are
// still reused). A WinHttpSession handed in keeps its own cookies and connections between the calls
// that use it. Like http_fetch it never throws and shows nothing; a failed exchange yields no body,
// no headers and status 0.
#include <memory>
#include <optional>
#include <string>

#include "net/http_fetch.h"

namespace qm {

// A reusable request object: its cookies and connections live as long as it does. One call at a
// time uses it (calls from several threads wait for each other).
class WinHttpSession {
public:
    WinHttpSession();
    ~WinHttpSession();
    WinHttpSession(const WinHttpSession&) = delete;
    WinHttpSession& operator=(const WinHttpSession&) = delete;

    struct State;
    State* state() const { return state_.get(); }

private:
    std::unique_ptr<State> state_;
};

struct WinHttpRequest {
    std::string url{};
    HttpMethod method = HttpMethod::Get;
    std::string post_text{};
    std::optional<std::string> cookies{};  // the caller's cookie text; a "Cookie:" in it is removed first
    std::string headers{};                 // extra header lines separated by CR LF
    bool no_redirect = false;
    std::string post_bytes{};  // wins over post_text when not empty
    std::string proxy{};       // 'host:port'
    // 0 (or below 1): 15 s; -1: the request object's own defaults. Below 1, http_default_timeout()
    // (when set) also bounds the whole call.
    int timeout_seconds = 0;
    std::string proxy_user{};
    std::string proxy_password{};
    int proxy_credentials_flag = 1;  // 1: credentials for the proxy, 0: for the server
    WinHttpSession* request_object = nullptr;
    bool merge_cookies = true;
    bool complete_headers = true;
    bool fix_header_case = true;
};

HttpResponse winhttp_fetch(const WinHttpRequest& request);

// The four time-outs (resolve, connect, send, receive) in milliseconds that a timeout_seconds value
// sets; nullopt for -1, which sets none and leaves the request object's defaults
// (kWinHttpDefaultTimeouts) in force. 0 in a field means no limit.
struct WinHttpTimeouts {
    long resolve_ms = 0;
    long connect_ms = 0;
    long send_ms = 0;
    long receive_ms = 0;
    bool operator==(const WinHttpTimeouts&) const = default;
};
inline constexpr WinHttpTimeouts kWinHttpDefaultTimeouts{0, 60000, 30000, 30000};
std::optional<WinHttpTimeouts> winhttp_timeouts(int timeout_seconds);

}  // namespace qm
