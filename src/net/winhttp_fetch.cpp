#include "net/winhttp_fetch.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "net/digest.h"
#include "net/http_transfer.h"
#include "net/text_helpers.h"

namespace qm {

struct WinHttpSession::State {
    std::mutex mutex;
    TransferHandle handle;
};

WinHttpSession::WinHttpSession() : state_(std::make_unique<State>()) {
    if (state_->handle.easy() != nullptr) {
        enable_cookie_engine(state_->handle.easy());
    }
}

WinHttpSession::~WinHttpSession() = default;

std::optional<WinHttpTimeouts> winhttp_timeouts(int timeout_seconds) {
    if (timeout_seconds == -1) {
        return std::nullopt;
    }
    const long ms = timeout_seconds >= 1 ? static_cast<long>(timeout_seconds) * 1000 : 15000;
    return WinHttpTimeouts{ms, ms, ms, ms};
}

namespace {

constexpr const char* kDefaultAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// The request object's header table: setting a name again replaces its value in place, setting an
// empty value removes the header.
class RequestHeaders {
public:
    void set(const std::string& name, const std::string& value) {
        if (name.empty()) {
            return;
        }
        auto it =
            std::find_if(headers_.begin(), headers_.end(), [&](const auto& h) { return iequals_ascii(h.first, name); });
        if (value.empty()) {
            if (it != headers_.end()) {
                headers_.erase(it);
            }
        } else if (it != headers_.end()) {
            it->second = value;
        } else {
            headers_.emplace_back(name, value);
        }
    }
    bool has(std::string_view name) const {
        return std::any_of(headers_.begin(), headers_.end(),
                           [&](const auto& h) { return iequals_ascii(h.first, name); });
    }
    const std::vector<std::pair<std::string, std::string>>& all() const { return headers_; }

private:
    std::vector<std::pair<std::string, std::string>> headers_;
};

// Header lines of the response without its status line, as the request object lists them.
std::string response_header_lines(const std::string& block) {
    std::size_t end = block.find("\r\n");
    return end == std::string::npos ? std::string() : block.substr(end + 2);
}

// The request's time-outs: the connect limit, and send and receive limits as waits for progress.
void set_request_limits(CURL* curl, const WinHttpRequest& request) {
    const WinHttpTimeouts timeouts = winhttp_timeouts(request.timeout_seconds).value_or(kWinHttpDefaultTimeouts);
    // A call without a time-out of its own is also bounded by the default request time-out.
    const TransferLimits own{timeouts.connect_ms, 0};
    set_transfer_limits(curl, request.timeout_seconds >= 1 ? own : transfer_limits(std::chrono::milliseconds(0), own));
    // Send and receive limits are waits for progress, not a limit on the whole exchange: the
    // transfer fails once nothing moves for that long.
    const long idle_ms = std::max(timeouts.send_ms, timeouts.receive_ms);
    if (idle_ms > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, idle_ms / 1000));
    }
}

// Proxy credentials. The Basic header goes to the proxy only (also inside a CONNECT tunnel it
// never reaches the server); server credentials answer the server's challenge. proxy_headers
// must outlive the transfer.
void set_proxy_credentials(CURL* curl, const WinHttpRequest& request, CurlHeaderList& proxy_headers) {
    if (request.proxy.empty() || request.proxy_user.empty()) {
        return;
    }
    if (request.proxy_credentials_flag == 1) {
        proxy_headers.add("Proxy-Authorization",
                          "Basic " + base64_encode(request.proxy_user + ":" + request.proxy_password));
        curl_easy_setopt(curl, CURLOPT_PROXYHEADER, proxy_headers.get());
    } else if (request.proxy_credentials_flag == 0) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, request.proxy_user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, request.proxy_password.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    }
}

// The request's header text: the defaults are completed before the names are tidied, and the
// agent is a header line.
std::string request_header_text(const WinHttpRequest& request, HttpMethod method) {
    std::string headers = request.complete_headers
                              ? complete_request_headers(request.headers, request.url, method, kDefaultAgent)
                              : request.headers;
    if (request.fix_header_case) {
        headers = normalize_header_names(headers);
    }
    return headers;
}

// The cookie text as sent: a "Cookie:" in it removed.
std::optional<std::string> sent_cookies(const WinHttpRequest& request) {
    std::optional<std::string> cookies = request.cookies;
    if (cookies.has_value() && !cookies->empty() && contains_text(*cookies, "Cookie:", true)) {
        *cookies = remove_ignoring_case(*cookies, "Cookie:");
    }
    return cookies;
}

// The header table of the request object: the cookies first, then the header text line by line
// (a keep-alive Connection line left to the transfer).
RequestHeaders request_header_table(const std::string& headers, const std::optional<std::string>& cookies) {
    RequestHeaders table;
    if (cookies.has_value()) {
        table.set("Cookie", trim_blanks(*cookies));
    }
    if (headers.find("\r\n") == std::string::npos) {
        table.set(header_line_name(headers), text_after_colon(headers));
        return table;
    }
    for (const std::string& line : split_header_lines(headers)) {
        const std::string name = header_line_name(line);
        const std::string value = text_after_colon(line);
        if (name == "Connection" && value == "keep-alive") {
            continue;
        }
        table.set(name, value);
    }
    return table;
}

// Sends the table's headers and no others: libcurl's own Accept, Content-Type and Expect are
// suppressed unless the table names them. list must outlive the transfer.
void set_request_headers(CURL* curl, const RequestHeaders& table, CurlHeaderList& list) {
    for (const auto& [name, value] : table.all()) {
        list.add(name, value);
    }
    for (const char* own : {"Accept", "Content-Type", "Expect"}) {
        if (!table.has(own)) {
            list.suppress(own);
        }
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
}

void fetch(const WinHttpRequest& request, TransferHandle& handle, bool fresh_object, HttpResponse& response) {
    CURL* curl = handle.easy();
    const HttpMethod method = normalize_http_method(request.method);

    TransferCapture capture;
    configure_transfer(curl, capture);
    const std::string address = escape_unsafe_bytes(request.url);
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    set_request_limits(curl, request);
    set_proxy(curl, request.proxy);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.no_redirect ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);

    const std::string headers = request_header_text(request, method);
    CurlHeaderList proxy_headers;
    set_proxy_credentials(curl, request, proxy_headers);
    const std::optional<std::string> cookies = sent_cookies(request);
    CurlHeaderList list;
    set_request_headers(curl, request_header_table(headers, cookies), list);

    // The body goes out for every method; an empty one sends no body (a POST still says length 0).
    set_method_and_body(curl, method, request_body(request.post_text, request.post_bytes), true);

    if (fresh_object) {
        // A new request object has no cookies of its own yet; within the call it keeps those a
        // redirect sets, like the object does.
        curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
    }

    const bool ok = perform_transfer(handle, capture, response);
    if (fresh_object) {
        curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
    }

    // A failed exchange yields nothing: no body, status 0, no headers.
    response.headers = ok ? response_header_lines(capture.header_block) : std::string();
    if (!ok) {
        response.status = 0;
    }
    response.cookies = answer_cookies(response.headers, cookies, request.merge_cookies);
    if (ok) {
        response.body = std::move(capture.body);
    }
}

}  // namespace

HttpResponse winhttp_fetch(const WinHttpRequest& request) {
    return run_request(request.cookies, [&](HttpResponse& response) {
        if (request.request_object != nullptr) {
            WinHttpSession::State& state = *request.request_object->state();
            std::lock_guard lock(state.mutex);
            if (state.handle.easy() == nullptr) {
                fail_unsent(response, "cannot create a request object");
                return;
            }
            fetch(request, state.handle, false, response);
            return;
        }
        TransferHandle* handle = thread_curl_handle(HandleKind::fresh_object);
        if (handle == nullptr) {
            fail_unsent(response, "cannot create a request object");
            return;
        }
        fetch(request, *handle, true, response);
    });
}

}  // namespace qm
