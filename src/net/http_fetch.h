#pragma once
// The two request operations. Both take a request record filled with designated initializers;
// a pointer member that is set means "supplied" (for cookies that differs from supplying "").
//
//   std::string body = qm::http_fetch({.url = address, .method = 1, .post_text = query});
//
// Every member has an initializer, so a designated initializer may leave any of them out.
// Neither throws or shows anything: a failure is an empty body, and the optional outcome record
// tells "no answer" (transport failure) from "an empty answer".
#include <cstddef>
#include <string>

namespace qm {

// What happened on the wire, for callers that must tell a dead peer from an empty answer.
struct HttpOutcome {
    bool transport_ok = false;  // a complete HTTP response was received
    long status = 0;            // HTTP status code of the final response, 0 without one
    std::string error{};        // transport error text, empty when transport_ok
};

struct HttpRequest {
    std::string url{};
    int method = 0;  // HttpMethod: 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE, 7 CONNECT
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
    HttpOutcome* outcome = nullptr;  // out
};

std::string http_fetch(const HttpRequest& request);

// Time-outs of http_fetch (the request rules leave them to us).
inline constexpr long kHttpConnectTimeoutSeconds = 15;
inline constexpr long kHttpTotalTimeoutSeconds = 60;
// An answer larger than this fails as a failed read does.
inline constexpr std::size_t kHttpMaxBodyBytes = 32u * 1024u * 1024u;

}  // namespace qm
