#pragma once
// The two request operations. Both take a request record filled with designated initializers and
// give back one HttpResponse: the status, body, header block and cookies of the answer, or why no
// complete answer came.
//
//   const qm::HttpResponse answer = qm::http_fetch({.url = address, .method = HttpMethod::Post, .post_text = query});
//   if (answer.ok()) { read(answer.body); }
//
// Every member has an initializer, so a designated initializer may leave any of them out. A
// request's cookie text is optional: not supplied differs from supplied empty. Neither operation
// throws or shows anything. cancel_all_requests (net/request_cancel.h) ends both clients' requests
// at once.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The request method; a value outside Get..Connect is sent as GET.
enum class HttpMethod : int { Get, Post, Head, Put, Options, Delete, Trace, Connect };

// Why no complete response arrived.
enum class HttpFailure {
    None,       // a complete response arrived (whatever its status)
    NoAnswer,   // the request may have reached the peer, but no complete answer came back
    NotSent,    // the request never left: no address, no connection, no TLS session, no valid request
    TimedOut,   // the request's time-out passed first
    TooLarge,   // the answer was larger than kHttpMaxBodyBytes
    Cancelled,  // cancel_all_requests cut it off or refused it
};

// What came back from one request, whichever client sent it. A failure leaves an empty body
// (http_fetch keeps what arrived of a failed read), and tells "no answer" from "an empty answer".
struct HttpResponse {
    long status = 0;     // HTTP status code of the final response, 0 without one
    std::string body{};  // as received
    // The final response's header block: http_fetch gives the status line and the header lines,
    // winhttp_fetch the header lines only; each line ends CR LF. Empty without a complete answer.
    std::string headers{};
    // The cookie text after the exchange: the 'name=value' items the answer set, merged into the
    // request's cookie text when the request supplied one and asked for merging.
    std::string cookies{};
    HttpFailure failure = HttpFailure::NoAnswer;  // None exactly when a complete response arrived
    std::string error{};                          // transport error text, empty when answered

    bool answered() const { return failure == HttpFailure::None; }
    // A complete answer with a 2xx status.
    bool ok() const { return answered() && status >= 200 && status < 300; }
    // The value of the first header line of that name (ASCII case ignored, blanks trimmed); "" without one.
    std::string header(std::string_view name) const;
    // A 3xx answer's Location; "" for any other answer.
    std::string redirect_location() const;
};

struct HttpRequest {
    std::string url{};
    HttpMethod method = HttpMethod::Get;
    std::string post_text{};
    // The caller's cookie text, sent as it is and nothing else; without it the request carries the
    // process-wide cookie store's cookies and leaves those the answer sets in it.
    std::optional<std::string> cookies{};
    std::string headers{};  // extra header lines separated by CR LF
    bool no_redirect = false;
    std::string post_bytes{};  // wins over post_text when not empty
    std::string proxy{};       // 'host:port'
    bool merge_cookies = true;
    bool complete_headers = true;
    bool fix_header_case = true;
    // Bounds the whole request, and connecting by the smaller of it and the connect default.
    // 0 (or below): http_default_timeout() when set, else the defaults below.
    std::chrono::milliseconds timeout{0};
    // cancel_all_requests neither cuts it off nor refuses it: a request the program's exit waits
    // for (the alerts still queued), bounded by its own time-out, which it must then give.
    bool outlives_cancel = false;
};

HttpResponse http_fetch(const HttpRequest& request);

// Time-outs of http_fetch (the request rules leave them to us).
inline constexpr long kHttpConnectTimeoutSeconds = 15;
inline constexpr long kHttpTotalTimeoutSeconds = 60;

// An answer larger than this fails as a failed read does.
inline constexpr std::size_t kHttpMaxBodyBytes = std::size_t{32} * 1024 * 1024;

// The bound of every request of both clients that gives no time-out of its own: the environment
// variable QUENMARKV_HTTP_TIMEOUT_MS (a positive whole number of milliseconds), read at the first
// request. 0 when the variable is absent or not such a number: each client's defaults apply.
std::chrono::milliseconds http_default_timeout();
// Reads the variable again, for tests that set it after the first request.
void reread_http_default_timeout();
// The variable's rule: digits only and above 0; anything else (nullptr, a sign, blanks, a number
// too large to hold) gives 0.
std::chrono::milliseconds parse_http_timeout_ms(const char* text);

}  // namespace qm
