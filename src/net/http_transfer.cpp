#include "net/http_transfer.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "net/http_tls.h"
#include "net/request_cancel.h"
#include "net/text_helpers.h"

namespace qm {

namespace {

// Indexed by the value of HttpMethod, so the order must stay that of the enum. http_method_name
// normalizes the method first, which keeps the index within 0 to 7.
constexpr const char* kMethodNames[] = {"GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "TRACE", "CONNECT"};

// Several threads may make their first handle at the same moment; call_once lets one of them
// initialize libcurl while the others wait for it to finish.
void ensure_curl_global() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ASCII only and independent of the locale: 'Q' becomes 'q', and bytes above 0x7F stay as they
// are.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The multi handles of every live TransferHandle, for cancel_all_requests to wake. Never destroyed:
// a worker let go at exit may still end its transfer after static objects are gone.
struct WakeRegistry {
    // Held during the whole wake loop as well, so a multi handle cannot be unregistered and freed
    // while it is being woken.
    std::mutex mutex;
    std::vector<CURLM*> multis;
};

WakeRegistry& wake_registry() {
    static auto* registry = new WakeRegistry;
    return *registry;
}

// One slot for each HandleKind, indexed by its value; a slot stays empty until the thread first
// asks for that kind, and its handle is freed when the thread ends.
struct ThreadHandles {
    std::unique_ptr<TransferHandle> handles[3];
};

// libcurl takes any return value other than the number of bytes offered as a failed write. The
// size is checked before appending, so the body never grows past the cap: an answer of exactly
// kHttpMaxBodyBytes passes, one byte more is refused. over_cap lets set_failure report that case
// as TooLarge instead of a plain write error.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* capture = static_cast<TransferCapture*>(user);
    const std::size_t n = size * count;
    if (capture->body.size() + n > kHttpMaxBodyBytes) {
        capture->over_cap = true;
        return 0;  // makes libcurl end the transfer with a write error
    }
    capture->body.append(data, n);
    return n;
}

// libcurl calls this once for each header line, with bytes that are not NUL-terminated. Line ends
// are cut off and written anew, so each stored line ends in CR LF even if the peer sent a bare LF.
// The return value must be the full n, not the trimmed length, or the transfer would be aborted.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* capture = static_cast<TransferCapture*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    // Each response of a redirect chain (and any interim 1xx) starts with its status line; only
    // the last one's block is kept.
    if (line.substr(0, 5) == "HTTP/") {
        capture->header_block.clear();
    }
    // The name with its colon is 11 characters long. The flag is not cleared by a new status line,
    // so a cookie set by an earlier response of a redirect chain still counts.
    if (line.size() > 11 && iequals_ascii(line.substr(0, 11), "set-cookie:")) {
        capture->saw_set_cookie = true;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    capture->header_block.append(line);
    capture->header_block.append("\r\n");
    return n;
}

}  // namespace

// Tells whether the peer can have seen nothing of the request. CURLE_COULDNT_CONNECT with 0
// request bytes gives true, but the same code after 200 bytes gives false. A time-out counts only
// if there was neither a connection nor a byte written.
bool never_sent(CURLcode code, bool connected, curl_off_t request_bytes) {
    switch (code) {
        // Failures before a connection exists, or of the TLS handshake: no byte of the request
        // went out.
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_FAILED_INIT:
        case CURLE_URL_MALFORMAT:
        case CURLE_NOT_BUILT_IN:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            // A connection reused from an earlier request may carry part of this one before it
            // fails; only a request with no byte written counts.
            return request_bytes == 0;
        case CURLE_OPERATION_TIMEDOUT:
            // Timed out while still connecting.
            return !connected && request_bytes == 0;
        // Errors such as a failed send or receive happen on an open connection, so the peer may
        // already have acted on the request.
        default:
            return false;
    }
}

// Reads the handle's figures for the transfer just ended, so it must run before the handle is
// reset or used again. NotSent is tested first: a time-out while still connecting is NotSent, a
// later one TimedOut. If libcurl cannot give the figures, NotSent is not claimed.
HttpFailure failure_of(CURL* curl, CURLcode code) {
    curl_off_t connect_us = 0;
    long request_bytes = 0;
    const bool known = curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connect_us) == CURLE_OK &&
                       curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request_bytes) == CURLE_OK;
    if (known && never_sent(code, connect_us > 0, request_bytes)) {
        return HttpFailure::NotSent;
    }
    return code == CURLE_OPERATION_TIMEDOUT ? HttpFailure::TimedOut : HttpFailure::NoAnswer;
}

// Goes through the text once, copying the pieces between matches. Text that only becomes a marker
// by a removal stays: taking "ab" out of "aabb" leaves "ab". The marker must not be empty, because
// the search moves on by its length.
std::string remove_ignoring_case(std::string_view text, std::string_view marker) {
    std::string out;
    std::size_t from = 0;
    while (true) {
        std::size_t at = find_text(text, marker, from, true);
        if (at == std::string_view::npos) {
            out.append(text.substr(from));
            return out;
        }
        out.append(text.substr(from, at - from));
        from = at + marker.size();
    }
}

// An enum class can hold any int through a cast, so the range is checked here before the value
// selects a name or an option.
HttpMethod normalize_http_method(HttpMethod method) {
    const int value = static_cast<int>(method);
    return (value >= 0 && value <= static_cast<int>(HttpMethod::Connect)) ? method : HttpMethod::Get;
}

const char* http_method_name(HttpMethod method) {
    return kMethodNames[static_cast<int>(normalize_http_method(method))];
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

// Empty lines are dropped and the last line needs no CR LF: "A: 1\r\n\r\nB: 2" gives "A: 1" and
// "B: 2".
std::vector<std::string> split_header_lines(std::string_view block) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin <= block.size()) {
        std::size_t end = block.find("\r\n", begin);
        if (end == std::string_view::npos) {
            end = block.size();
        }
        if (end > begin) {
            lines.emplace_back(block.substr(begin, end - begin));
        }
        // Without a further CR LF, end is the block's size, so this steps beyond it and ends the
        // loop. A block that ends in CR LF takes one more round, which adds nothing.
        begin = end + 2;
    }
    return lines;
}

// A line without a colon, such as the status line "HTTP/1.1 200 OK", has no name and gives an
// empty string.
std::string header_line_name(std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return {};
    }
    return trim_blanks(line.substr(0, colon));
}

// Keeps the name=value part of each cookie line and drops the attributes after the first
// semicolon. The lines "Set-Cookie: a=1; Path=/" and "Set-Cookie: b=2" give "a=1; b=2". Cookies of
// the same name are not combined here.
std::string set_cookie_items(std::string_view header_block) {
    std::string items;
    for (const std::string& line : split_header_lines(header_block)) {
        if (text_before(line, ": ") != "Set-Cookie") {
            continue;
        }
        std::string item = line.find(';') != std::string::npos ? trim_blanks(text_between(line, "Set-Cookie:", ";"))
                                                               : trim_blanks(remove_ignoring_case(line, "Set-Cookie:"));
        items += item;
        items += "; ";
    }
    // Cuts the separator after the last item; without any cookie line the text is empty and there
    // is nothing to cut.
    if (items.size() >= 2) {
        items.resize(items.size() - 2);
    }
    return items;
}

// Ends with both handles or with neither, so a null easy() is enough for a caller to see the
// failure and the destructor needs to test only multi_. Only a complete pair is registered for
// waking.
TransferHandle::TransferHandle() {
    ensure_curl_global();
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (easy_ == nullptr || multi_ == nullptr) {
        if (easy_ != nullptr) {
            curl_easy_cleanup(easy_);
        }
        if (multi_ != nullptr) {
            curl_multi_cleanup(multi_);
        }
        easy_ = nullptr;
        multi_ = nullptr;
        return;
    }
    register_transfer_wake(multi_);
}

TransferHandle::~TransferHandle() {
    if (multi_ == nullptr) {
        return;
    }
    // Has to come before the cleanup: once this returns, wake_all_transfers can no longer reach
    // the multi handle that is about to be freed.
    unregister_transfer_wake(multi_);
    curl_easy_cleanup(easy_);
    curl_multi_cleanup(multi_);
}

void register_transfer_wake(CURLM* multi) {
    WakeRegistry& registry = wake_registry();
    std::lock_guard lock(registry.mutex);
    registry.multis.push_back(multi);
}

void unregister_transfer_wake(CURLM* multi) {
    WakeRegistry& registry = wake_registry();
    std::lock_guard lock(registry.mutex);
    std::erase(registry.multis, multi);
}

// curl_multi_wakeup may be called from another thread than the one using the handle. It only ends
// the wait in curl_multi_poll; run_on_multi then asks requests_cancelled again, so the cancel must
// already be in force when this is called.
void wake_all_transfers() {
    WakeRegistry& registry = wake_registry();
    std::lock_guard lock(registry.mutex);
    for (CURLM* multi : registry.multis) {
        curl_multi_wakeup(multi);
    }
}

void enable_cookie_engine(CURL* curl) {
    // Not through CURLOPT_COOKIEFILE: libcurl 7.88 drops that option's list without freeing it at
    // each curl_easy_reset. Adding a cookie starts the engine; clearing leaves it running, empty.
    curl_easy_setopt(curl, CURLOPT_COOKIELIST, "engine.invalid\tFALSE\t/\tFALSE\t0\tqm\t1");
    curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
}

// Reusing a thread's handle keeps its open connections for later requests. The thread owns the
// handle, so the pointer must not be used on another thread or after this one ends. When creation
// fails the slot stays empty, and the next call tries again.
TransferHandle* thread_curl_handle(HandleKind kind) {
    thread_local ThreadHandles handles;
    std::unique_ptr<TransferHandle>& slot = handles.handles[static_cast<int>(kind)];
    if (slot == nullptr) {
        auto made = std::make_unique<TransferHandle>();
        if (made->easy() == nullptr) {
            return nullptr;
        }
        // Once is enough, because curl_easy_reset leaves a handle's cookies in place.
        if (kind != HandleKind::plain) {
            enable_cookie_engine(made->easy());
        }
        slot = std::move(made);
    }
    return slot.get();
}

// libcurl does not copy a header list given to it as an option, so this object must outlive the
// transfer that uses it.
CurlHeaderList::~CurlHeaderList() { curl_slist_free_all(list_); }

void CurlHeaderList::clear() {
    curl_slist_free_all(list_);
    // Lets add start a new list and keeps the destructor from freeing the old one again.
    list_ = nullptr;
}

// A blank value is written as "Name;", libcurl's form for sending a header with no value; "Name:"
// would instead remove the header, which is what suppress relies on.
void CurlHeaderList::add(std::string_view name, std::string_view value) {
    std::string line(name);
    if (trim_blanks(value).empty()) {
        line += ";";
    } else {
        line += ": ";
        line += value;
    }
    // curl_slist_append copies the line, so the local string may go, and returns the head of the
    // list, which is new for the first line.
    list_ = curl_slist_append(list_, line.c_str());
}

void CurlHeaderList::suppress(std::string_view name) {
    std::string line(name);
    line += ":";
    list_ = curl_slist_append(list_, line.c_str());
}

// The reset clears the options of the previous request but keeps open connections and cookies.
// This must therefore run before limits, method, body or proxy are set, as it would wipe them.
void configure_transfer(CURL* curl, TransferCapture& capture) {
    curl_easy_reset(curl);
    // Keeps libcurl from using signals for its time-outs, which does not work in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same two schemes, so an answer cannot lead the request to, say, a
    // local file.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Sends "/../" and "/./" in a path as given instead of letting libcurl resolve them first.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // Debian's libcurl also sets a CA directory, which disables the CA-store cache; the bundle
    // file alone holds the same certificates.
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    const std::string ca_file = http_ca_file();
    if (!ca_file.empty()) {
        // libcurl copies the string, so the local may end here. Without a file, libcurl's built-in
        // bundle path stays in force.
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // no proxy from the environment
    // Keeps a proxy's reply to CONNECT away from on_header, so it does not enter the response's
    // header block.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    attach_capture(curl, capture);
}

// Can also be called alone, to point a handle that is already set up at another capture without a
// reset.
void attach_capture(CURL* curl, TransferCapture& capture) {
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &capture);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &capture);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, capture.error);
}

// The request's own time-out wins, then the process-wide one, then the fallback. With a fallback
// of 15000 ms to connect and 60000 in total, a bound of 5000 gives 5000 for both, and a bound of
// 30000 gives 15000 and 30000.
TransferLimits transfer_limits(std::chrono::milliseconds own, TransferLimits fallback) {
    const std::chrono::milliseconds bound = own.count() > 0 ? own : http_default_timeout();
    if (bound.count() <= 0) {
        return fallback;
    }
    const long total = static_cast<long>(bound.count());
    return {fallback.connect_ms > 0 ? std::min(fallback.connect_ms, total) : total, total};
}

// A limit of 0 or below is not passed on, which leaves the value the handle already has; after a
// reset that is libcurl's default.
void set_transfer_limits(CURL* curl, const TransferLimits& limits) {
    if (limits.connect_ms > 0) {
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_ms);
    }
    if (limits.total_ms > 0) {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits.total_ms);
    }
}

HttpResponse run_request(const std::optional<std::string>& sent, const std::function<void(HttpResponse&)>& run,
                         bool cancellable) {
    HttpResponse response;
    // Set before anything can fail, so a refused request still hands the caller's cookie text
    // back.
    response.cookies = sent.value_or(std::string());
    try {
        if (cancellable && requests_cancelled()) {
            response.failure = HttpFailure::Cancelled;
            response.error = "request cancelled";
            return response;
        }
        run(response);
    } catch (const std::exception& e) {
        // Builds a fresh response, so nothing that run had filled in before it threw remains.
        response =
            HttpResponse{.cookies = sent.value_or(std::string()), .failure = HttpFailure::NoAnswer, .error = e.what()};
    }
    return response;
}

void fail_unsent(HttpResponse& response, const char* reason) {
    response.failure = HttpFailure::NotSent;
    response.error = reason;
}

// Adds each default only if its name does not occur in the text, ignoring case; the colon keeps
// "Accept-Language:" from counting as "Accept:". With empty headers the result begins with CR LF,
// an empty line that split_header_lines skips.
std::string complete_request_headers(std::string headers, const std::string& url, HttpMethod method,
                                     std::string_view agent) {
    if (!contains_text(headers, "Accept:", true)) {
        headers += "\r\nAccept: */*";
    }
    if (!contains_text(headers, "Referer:", true)) {
        headers += "\r\nReferer: " + url;
    }
    if (!contains_text(headers, "Accept-Language:", true)) {
        headers += "\r\nAccept-Language: zh-cn";
    }
    if (!agent.empty() && !contains_text(headers, "User-Agent:", true)) {
        headers += "\r\nUser-Agent: ";
        headers += agent;
    }
    if (normalize_http_method(method) == HttpMethod::Post && !contains_text(headers, "Content-Type:", true)) {
        headers += "\r\nContent-Type: application/x-www-form-urlencoded";
    }
    return headers;
}

// Returns a reference to one of its arguments, so both must live as long as the result is used.
const std::string& request_body(const std::string& post_text, const std::string& post_bytes) {
    return post_bytes.empty() ? post_text : post_bytes;
}

// CURLOPT_POSTFIELDS stores only the pointer, so body must stay alive and unchanged until the
// transfer ends. The size is given explicitly, which lets a body contain NUL bytes.
void set_method_and_body(CURL* curl, HttpMethod method, const std::string& body, bool get_sends_body) {
    method = normalize_http_method(method);
    const auto send_body = [&] {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    };
    if (method == HttpMethod::Post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        send_body();
    } else if (method == HttpMethod::Head) {
        // Setting only the name HEAD would leave libcurl waiting for the body that Content-Length
        // announces.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);  // a HEAD answer has no body to wait for
    } else if (method == HttpMethod::Get && (body.empty() || !get_sends_body)) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        // Changes only the method word in the request line. A GET that carries a body comes here
        // too, since the POST options used for the body would otherwise make it a POST.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, http_method_name(method));
        if (!body.empty()) {
            send_body();
        }
    }
}

// An empty proxy leaves the direct connection chosen by configure_transfer; 'proxyhost:8080'
// becomes an HTTP proxy address.
void set_proxy(CURL* curl, const std::string& proxy) {
    if (!proxy.empty()) {
        const std::string address = "http://" + proxy;
        curl_easy_setopt(curl, CURLOPT_PROXY, address.c_str());  // libcurl keeps its own copy
    }
}

std::string answer_cookies(std::string_view header_block, const std::optional<std::string>& sent, bool merge) {
    std::string cookies = set_cookie_items(header_block);
    if (merge && sent.has_value()) {
        cookies = merge_cookies_text(*sent, cookies);
    }
    return cookies;
}

namespace {

// The result the multi handle reports for curl once it runs no more.
CURLcode finished_result(CURLM* multi, CURL* curl) {
    int left = 0;
    CURLcode code = CURLE_RECV_ERROR;  // no report at all: count it as a lost answer
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
            code = message->data.result;
        }
    }
    return code;
}

// The loop curl_easy_perform runs, with a wait that cancel_all_requests can wake: a transfer that
// waits for a silent peer is cut off at once rather than at its next time-out.
TransferEnd run_on_multi(CURLM* multi, CURL* curl, bool cancellable) {
    TransferEnd run;
    run.multi_code = curl_multi_add_handle(multi, curl);
    // The handle was not added, so there is nothing to remove.
    if (run.multi_code != CURLM_OK) {
        return run;
    }
    while (true) {
        if (cancellable && requests_cancelled()) {
            run.cancelled = true;
            break;
        }
        int running = 0;
        run.multi_code = curl_multi_perform(multi, &running);
        if (run.multi_code != CURLM_OK) {
            break;
        }
        if (running == 0) {
            run.code = finished_result(multi, curl);
            break;
        }
        run.multi_code = curl_multi_poll(multi, nullptr, 0, kTransferPollMs, nullptr);
        if (run.multi_code != CURLM_OK) {
            break;
        }
    }
    // Taking the handle out mid-transfer closes its connection; a finished one stays for reuse.
    curl_multi_remove_handle(multi, curl);
    return run;
}

// The failure and its reason of a transfer that did not complete.
void set_failure(HttpResponse& outcome, const TransferEnd& run, CURL* curl, const TransferCapture& capture) {
    if (run.cancelled) {
        outcome.failure = HttpFailure::Cancelled;
        outcome.error = "request cancelled";
    } else if (run.multi_code != CURLM_OK) {
        outcome.failure = HttpFailure::NoAnswer;
        outcome.error = curl_multi_strerror(run.multi_code);
    } else if (capture.over_cap) {
        outcome.failure = HttpFailure::TooLarge;
        outcome.error = "answer larger than " + std::to_string(kHttpMaxBodyBytes) + " bytes";
    } else {
        outcome.failure = failure_of(curl, run.code);
        // libcurl's detailed message is preferred; the general text for the code stands in when
        // the buffer is empty.
        outcome.error = capture.error[0] != '\0' ? capture.error : curl_easy_strerror(run.code);
    }
}

}  // namespace

bool perform_transfer(TransferHandle& handle, TransferCapture& capture, HttpResponse& outcome, bool cancellable) {
    CURL* curl = handle.easy();
    const TransferEnd run = run_on_multi(handle.multi(), curl, cancellable);
    if (end_transfer(curl, run, capture, outcome)) {
        return true;
    }
    if (!died_on_kept_connection(curl, run, capture, outcome)) {
        return false;
    }
    prepare_resend(curl, capture);
    const bool complete = end_transfer(curl, run_on_multi(handle.multi(), curl, cancellable), capture, outcome);
    kept_connections_again(curl);
    return complete;
}

bool died_on_kept_connection(CURL* curl, const TransferEnd& end, const TransferCapture& capture,
                             const HttpResponse& response) {
    if (end.cancelled || end.multi_code != CURLM_OK || response.failure != HttpFailure::NoAnswer ||
        !capture.header_block.empty() || !capture.body.empty()) {
        return false;
    }
    long connects = -1;
    long header_bytes = -1;
    curl_off_t body_bytes = -1;
    const bool known = curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK &&
                       curl_easy_getinfo(curl, CURLINFO_HEADER_SIZE, &header_bytes) == CURLE_OK &&
                       curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &body_bytes) == CURLE_OK;
    return known && connects == 0 && header_bytes == 0 && body_bytes == 0;
}

void prepare_resend(CURL* curl, TransferCapture& capture) {
    capture = TransferCapture{};
    attach_capture(curl, capture);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
}

void kept_connections_again(CURL* curl) { curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 0L); }

bool end_transfer(CURL* curl, const TransferEnd& run, const TransferCapture& capture, HttpResponse& outcome) {
    // A transfer cut off before its first step would report the previous one's status.
    long status = 0;
    if (!run.cancelled) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    }
    const bool complete = run.multi_code == CURLM_OK && !run.cancelled && run.code == CURLE_OK;
    // Kept for a failed transfer too: if the connection breaks in the middle of the body, status
    // may be 200 while failure is NoAnswer, so status alone does not show success.
    outcome.status = status;
    if (complete) {
        outcome.failure = HttpFailure::None;
        outcome.error.clear();
    } else {
        set_failure(outcome, run, curl, capture);
    }
    // The options point into capture; the handle must not call back into it later.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    return complete;
}

// Escapes control bytes, the space and everything from 0x7F up: a space becomes "%20", the byte
// 0xE4 "%E4". A '%' passes unchanged, so text that is already escaped is not escaped twice.
std::string escape_unsafe_bytes(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and
        // give a wrong index into kHex.
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// The port is always written, even the scheme's default. Only the path is escaped: "/a b" on port
// 8080 ends the address in ":8080/a%20b".
std::string curl_address(bool secure, const std::string& host, int port, std::string_view path) {
    std::string address = secure ? "https://" : "http://";
    address += host;
    address += ':';
    address += std::to_string(port);
    address += escape_unsafe_bytes(path);
    return address;
}

}  // namespace qm
