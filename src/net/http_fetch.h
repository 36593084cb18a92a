#pragma once
// The two request operations. Both take a request record filled with designated initializers;
// a pointer member that is set means "supplied" (for cookies that differs from supplying "").
//
//   std::string body = qm::http_fetch({.url = address, .method = HttpMethod::Post, .post_text = query});
//
// Every member has an initializer, so a designated initializer may leave any of them out.
// Neither throws or shows anything: a failure is an empty body, and the optional outcome record
// tells "no answer" (transport failure) from "an empty answer", and why. cancel_all_requests
// (net/request_cancel.h) ends both clients' requests at once.
#include <chrono>
#include <cstddef>
#include <string>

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

// What happened on the wire, for callers that must tell a dead peer from an empty answer.
struct HttpOutcome {
    bool transport_ok = false;  // a complete HTTP response was received
    long status = 0;            // HTTP status code of the final response, 0 without one
    std::string error{};        // transport error text, empty when transport_ok
    HttpFailure failure = HttpFailure::NoAnswer;  // None exactly when transport_ok
};

struct HttpRequest {
    std::string url{};
    HttpMethod method = HttpMethod::Get;
    std::string post_text{};
    std::string* cookies = nullptr;           // in/out: the caller's cookie text
    std::string* returned_cookies = nullptr;  // out
    std::string headers{};                    // extra header lines separated by CR LF
    std::string* returned_headers = nullptr;  // out: raw response header block
    bool no_redirect = false;
    std::string post_bytes{};  // wins over post_text when not empty
    std::string proxy{};       // 'host:port'
    bool merge_cookies = true;
    bool complete_headers = true;
    bool fix_header_case = true;
    // Bounds the whole request, and connecting by the smaller of it and the connect default.
    // 0 (or below): http_default_timeout() when set, else the defaults below.
    std::chrono::milliseconds timeout{0};
    HttpOutcome* outcome = nullptr;  // out
};

std::string http_fetch(const HttpRequest& request);

// Time-outs of http_fetch (the request rules leave them to us).
inline constexpr long kHttpConnectTimeoutSeconds = 15;
inline constexpr long kHttpTotalTimeoutSeconds = 60;

// An answer larger than this fails as a failed read does.
inline constexpr std::size_t kHttpMaxBodyBytes = 32u * 1024u * 1024u;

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
