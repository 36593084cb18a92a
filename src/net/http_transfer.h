#pragma once
// What the two request operations share on top of libcurl: the method table, the Set-Cookie
// reading rule, the completion of a request's headers, its method and body, one long-lived handle
// per thread and per kind of use, the capture of one transfer (body under a cap, header block of
// the final response), the wait loop that runs it and the cookie text of the answer.
//
// Handles live per thread because libcurl does not support sharing connections between threads;
// curl_easy_reset between requests keeps each handle's connections, TLS sessions and DNS answers.
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_fetch.h"

namespace qm {

// Any value outside Get..Connect counts as Get.
HttpMethod normalize_http_method(HttpMethod method);
const char* http_method_name(HttpMethod method);

// The cookies a response header block sets, 'name=value' items joined by "; ": only lines whose
// name is exactly "Set-Cookie" count, attributes after the first ";" are dropped.
std::string set_cookie_items(std::string_view header_block);

// Header lines of a CR LF block, empty lines dropped.
std::vector<std::string> split_header_lines(std::string_view block);
// Name of a header line (before the first ':', blanks trimmed); "" without a colon.
std::string header_line_name(std::string_view line);
bool iequals_ascii(std::string_view a, std::string_view b);
// The text with every occurrence of marker removed, ASCII case ignored.
std::string remove_ignoring_case(std::string_view text, std::string_view marker);

// An easy handle with the multi handle its transfers run on. The multi handle holds the
// connections and DNS answers the easy handle reuses, so the two live and die together. Every such
// pair is known to cancel_all_requests, which wakes its wait from another thread.
class TransferHandle {
public:
    TransferHandle();  // easy() is nullptr when libcurl could not make the pair
    ~TransferHandle();
    TransferHandle(const TransferHandle&) = delete;
    TransferHandle& operator=(const TransferHandle&) = delete;
    CURL* easy() const { return easy_; }
    CURLM* multi() const { return multi_; }

private:
    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
};

// The longest single wait for a transfer to move (milliseconds); libcurl shortens it to its own next
// deadline, and a cancel wakes it at once.
inline constexpr int kTransferPollMs = 1000;

// Ends the current wait of every transfer handle (cancel_all_requests).
void wake_all_transfers();
// A multi handle of some other owner (a batch of requests) is woken with the transfer handles
// from registration until it is let go.
void register_transfer_wake(CURLM* multi);
void unregister_transfer_wake(CURLM* multi);

// Long-lived handles of the calling thread. The cookie handle runs libcurl's cookie engine;
// the plain handle never does, so a request that carries the caller's own cookie text cannot
// pick up or leave behind any other cookie. winhttp_fetch's stand-in for a new request object
// has a handle of its own, so that http_fetch may keep its handles set up between requests.
// nullptr when no handle can be made.
enum class HandleKind { cookie_engine, plain, fresh_object };
TransferHandle* thread_curl_handle(HandleKind kind);
// Starts libcurl's cookie engine on the handle, empty; it stays on across curl_easy_reset.
void enable_cookie_engine(CURL* curl);

// Builds a curl_slist and frees it on destruction.
class CurlHeaderList {
public:
    CurlHeaderList() = default;
    ~CurlHeaderList();
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;
    // "Name: value" as given; an empty value is sent as an empty header (libcurl's "Name;" form),
    // never as libcurl's "remove this header" form.
    void add(std::string_view name, std::string_view value);
    // Stops libcurl from adding its own header of that name.
    void suppress(std::string_view name);
    void clear();
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

// One transfer's results, filled by the callbacks that configure_transfer installs.
struct TransferCapture {
    std::string body;
    std::string header_block;  // status line and header lines of the last response, each ending CR LF
    bool over_cap = false;
    bool saw_set_cookie = false;  // some response of the exchange set a cookie (any spelling)
    char error[CURL_ERROR_SIZE] = {};
};

// Points the handle's callbacks at capture (after configure_transfer, again for each transfer
// on a handle that keeps its set-up).
void attach_capture(CURL* curl, TransferCapture& capture);

// Sets what every request of ours has: no signals, HTTP/1.1 only (header names arrive as sent),
// http and https only, certificate checks against the trusted bundle with the CA cache usable,
// no proxy from the environment, callbacks into capture.
void configure_transfer(CURL* curl, TransferCapture& capture);

// The connect and whole-request limits of one transfer, in milliseconds (0: none).
struct TransferLimits {
    long connect_ms = 0;
    long total_ms = 0;
    bool operator==(const TransferLimits&) const = default;
};
// A request's own time-out, else the default one (http_default_timeout), bounds the whole
// transfer, and connecting by the smaller of it and connect_ms; with neither, fallback applies.
TransferLimits transfer_limits(std::chrono::milliseconds own, TransferLimits fallback);
void set_transfer_limits(CURL* curl, const TransferLimits& limits);

// How a transfer on a multi handle ended.
struct TransferEnd {
    CURLMcode multi_code = CURLM_OK;
    CURLcode code = CURLE_OK;
    bool cancelled = false;
};

// Runs the transfer and fills the response's status, failure and error; true when a complete
// response arrived. A transfer still running when requests are cancelled is cut off (failure
// Cancelled), unless it is not cancellable. A request that died unanswered on a kept connection
// goes once more on a new one (died_on_kept_connection).
bool perform_transfer(TransferHandle& handle, TransferCapture& capture, HttpResponse& response,
                      bool cancellable = true);
// What perform_transfer does once the transfer on curl has ended, however it was run: the
// response's status, failure and error; true when a complete response arrived.
bool end_transfer(CURL* curl, const TransferEnd& end, const TransferCapture& capture, HttpResponse& response);

// Whether a transfer that did not complete (end_transfer gave response) went out on a connection
// kept from an earlier request and died there before any byte of an answer arrived: the site had
// closed that idle connection without saying so, and the request is sent once more on a new
// connection. libcurl does so itself, but only five times in a handle's life while its set-up is
// kept (its count is reset only by curl_easy_reset), so a long run of publishes on one handle
// would lose every sixth such request. A request that went out on a new connection, or got any
// part of an answer, a time-out or a cancel, is never sent again.
bool died_on_kept_connection(CURL* curl, const TransferEnd& end, const TransferCapture& capture,
                             const HttpResponse& response);
// Sets curl up to send its request again, on a new connection, into a fresh capture; after that
// transfer, kept_connections_again lets its later requests reuse connections again.
void prepare_resend(CURL* curl, TransferCapture& capture);
void kept_connections_again(CURL* curl);
// Whether a transfer that ended on code provably sent nothing: it failed before a connection was
// made, in the TLS handshake, or could not be built, and wrote no request byte (request_bytes).
// connected: a connection was made (it matters for a time-out). When unsure, false.
bool never_sent(CURLcode code, bool connected, curl_off_t request_bytes);
// NotSent, TimedOut or NoAnswer for a failed transfer on curl.
HttpFailure failure_of(CURL* curl, CURLcode code);
// One request of either client: refused (failure Cancelled) while requests are cancelled, run
// otherwise; an exception out of run becomes a NoAnswer failure with its text. A request that never
// ran leaves the caller's cookie text (sent) as it was: the response's cookies are that text. A
// request that is not cancellable runs while requests are cancelled too.
HttpResponse run_request(const std::optional<std::string>& sent, const std::function<void(HttpResponse&)>& run,
                         bool cancellable = true);
// The failure of a request that could not get a handle or request object to run on.
void fail_unsent(HttpResponse& response, const char* reason);

// The header block completed as both clients complete it, each line only where the block has none
// of that name: Accept, Referer (the address), Accept-Language, User-Agent when agent is given,
// and for a POST the form Content-Type. The caller's lines come first, in their order.
std::string complete_request_headers(std::string headers, const std::string& url, HttpMethod method,
                                     std::string_view agent);
// post_bytes when not empty, else post_text.
const std::string& request_body(const std::string& post_text, const std::string& post_bytes);
// Sets the method and its body (the handle points into body until the transfer ends). A POST goes
// through libcurl's own POST so that a redirect continues as GET; a HEAD sends no body; other
// methods send the body when there is one. A GET with a body goes out as a custom GET with it when
// get_sends_body, else as a plain GET without it.
void set_method_and_body(CURL* curl, HttpMethod method, const std::string& body, bool get_sends_body);
// Sends the request through the proxy 'host:port' when one is given.
void set_proxy(CURL* curl, const std::string& proxy);
// The cookie text after the exchange: the items the header block sets, merged into the cookie
// text sent when there was one and merge is asked for.
std::string answer_cookies(std::string_view header_block, const std::optional<std::string>& sent, bool merge);

// The address as libcurl should see it: scheme, host, port and path as the request rules take
// them apart, with bytes libcurl's parser would refuse (blanks, controls, non-ASCII) escaped.
std::string curl_address(bool secure, const std::string& host, int port, std::string_view path);
// Blanks, controls and non-ASCII bytes as %XX triples; everything else as it stands.
std::string escape_unsafe_bytes(std::string_view text);

}  // namespace qm
