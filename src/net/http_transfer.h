#pragma once
// What the two request operations share on top of libcurl: the method table, the Set-Cookie
// reading rule, one long-lived easy handle per thread and per kind of use, and the capture of
// one transfer (body under a cap, header block of the final response).
//
// Handles live per thread because libcurl does not support sharing connections between threads;
// curl_easy_reset between requests keeps each handle's connections, TLS sessions and DNS answers.
#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_fetch.h"

namespace qm {

// HttpMethod name; any value outside 0..7 counts as 0 (GET).
int normalize_http_method(int method);
const char* http_method_name(int method);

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

// Long-lived handles of the calling thread. The cookie handle runs libcurl's cookie engine;
// the plain handle never does, so a request that carries the caller's own cookie text cannot
// pick up or leave behind any other cookie. winhttp_fetch's stand-in for a new request object
// has a handle of its own, so that http_fetch may keep its handles set up between requests.
enum class HandleKind { cookie_engine, plain, fresh_object };
CURL* thread_curl_handle(HandleKind kind);
// A new handle with the same process-wide set-up (for objects that own their handle).
CURL* new_curl_handle();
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

// Runs the transfer and fills outcome; the result is the libcurl code.
CURLcode perform_transfer(CURL* curl, TransferCapture& capture, HttpOutcome& outcome);

// The address as libcurl should see it: scheme, host, port and path as the request rules take
// them apart, with bytes libcurl's parser would refuse (blanks, controls, non-ASCII) escaped.
std::string curl_address(bool secure, const std::string& host, int port, std::string_view path);
// Blanks, controls and non-ASCII bytes as %XX triples; everything else as it stands.
std::string escape_unsafe_bytes(std::string_view text);

}  // namespace qm
