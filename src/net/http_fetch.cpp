#include "net/http_fetch.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/cookie_store.h"
#include "net/http_fetch_steps.h"
#include "net/http_tls.h"
#include "net/http_transfer.h"
#include "net/text_helpers.h"

namespace qm {

namespace {

constexpr const char* kDefaultAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
// The raw header block is read into a buffer of this size, terminator included; a longer block
// counts as no block at all.
constexpr std::size_t kHeaderBlockBuffer = 5000;
constexpr long kMaxRedirects = 20;
constexpr TransferLimits kDefaultLimits{kHttpConnectTimeoutSeconds * 1000, kHttpTotalTimeoutSeconds * 1000};
constexpr const char* kTimeoutVariable = "QUENMARKV_HTTP_TIMEOUT_MS";

std::atomic<long long>& default_timeout_ms() {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the program never changes its environment.
    static std::atomic<long long> value{parse_http_timeout_ms(std::getenv(kTimeoutVariable)).count()};
    return value;
}

std::string agent_string(const std::string& headers) {
    if (!contains_text(headers, "User-Agent:", true)) {
        return kDefaultAgent;
    }
    std::string agent = trim_blanks(text_between(headers + "\r\n", "User-Agent:", "\r\n"));
    return agent.empty() ? text_after_colon(headers) : agent;
}

std::vector<std::string> curl_cookie_lines(CURL* curl) {
    std::vector<std::string> lines;
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
        for (curl_slist* item = list; item != nullptr; item = item->next) {
            lines.emplace_back(item->data);
        }
        curl_slist_free_all(list);
    }
    return lines;
}

}  // namespace

// The cookies a cookie handle holds: those of the store at generation (0: unknown).
struct CookieSync {
    unsigned long generation = 0;
    std::vector<std::string> lines;
};

namespace {

CookieSync& thread_cookie_sync() {
    thread_local CookieSync sync;
    return sync;
}

// Makes the handle's cookie engine hold the store's cookies, and only those. Reloads only when the
// store changed since this handle last matched it.
void load_cookie_store(CURL* curl, CookieSync& sync) {
    if (sync.generation != 0 && sync.generation == http_cookie_store_generation()) {
        return;
    }
    unsigned long generation = 0;
    const std::vector<std::string> snapshot = http_cookie_store_lines(generation);
    curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
    for (const std::string& line : snapshot) {
        curl_easy_setopt(curl, CURLOPT_COOKIELIST, line.c_str());
    }
    sync.lines = curl_cookie_lines(curl);  // the store's cookies in libcurl's own spelling
    sync.generation = generation;
}

// Hands what the exchange changed back to the store. libcurl changes its cookies only for a
// Set-Cookie line, so an exchange without one has nothing to hand back.
void save_cookie_store(CURL* curl, CookieSync& sync, bool saw_set_cookie) {
    if (!saw_set_cookie) {
        return;
    }
    std::vector<std::string> after = curl_cookie_lines(curl);
    unsigned long now = 0;
    const unsigned long was = http_cookie_store_apply(sync.lines, after, &now);
    if (was == sync.generation) {
        sync.generation = now;
        sync.lines = std::move(after);
    } else {
        sync.generation = 0;  // someone else changed the store meanwhile: load it afresh next time
    }
}

// The header block as it goes on the wire: every line of the block in order, and libcurl's own
// Accept, Content-Type and Expect only where the block has none of its own. The agent goes in
// the block's User-Agent line when it has one, else through libcurl's agent option.
void wire_headers(CURL* curl, const std::string& headers, const std::string& agent, CurlHeaderList& list) {
    bool has_accept = false;
    bool has_content_type = false;
    bool has_expect = false;
    bool has_agent = false;
    for (const std::string& raw : split_header_lines(headers)) {
        // A stray CR or LF inside a line would end the line on the wire; it ends it here too.
        std::size_t begin = 0;
        while (begin < raw.size()) {
            std::size_t end = raw.find_first_of("\r\n", begin);
            if (end == std::string::npos) {
                end = raw.size();
            }
            std::string_view line(raw.data() + begin, end - begin);
            begin = end + 1;
            std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) {
                continue;  // not a header line
            }
            std::string_view name = line.substr(0, colon);
            std::string_view value = line.substr(colon + 1);
            if (!value.empty() && value.front() == ' ') {
                value.remove_prefix(1);
            }
            std::string trimmed_name = trim_blanks(name);
            has_accept = has_accept || iequals_ascii(trimmed_name, "Accept");
            has_content_type = has_content_type || iequals_ascii(trimmed_name, "Content-Type");
            has_expect = has_expect || iequals_ascii(trimmed_name, "Expect");
            has_agent = has_agent || iequals_ascii(trimmed_name, "User-Agent");
            list.add(name, value);
        }
    }
    if (!has_accept) {
        list.suppress("Accept");
    }
    if (!has_content_type) {
        list.suppress("Content-Type");
    }
    if (!has_expect) {
        list.suppress("Expect");
    }
    if (!has_agent) {
        curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
}

}  // namespace

// What a handle was last set up with. A GET that repeats the last one exactly (a collector reading
// the same list again), or a POST that differs from the last one only in its body (a collector's
// publishes), keeps the set-up instead of building it again.
struct HandleSetup {
    bool reusable = false;
    HttpMethod method = HttpMethod::Get;
    std::string url;
    std::string headers;
    std::optional<std::string> cookies;
    std::string proxy;
    std::string ca_file;
    bool complete_headers = true;
    bool fix_header_case = true;
    bool no_redirect = false;
    TransferLimits limits;
    CurlHeaderList list;  // the handle points at it until the next set-up

    bool repeats(const HttpRequest& request, const std::string& current_ca_file,
                 const TransferLimits& current_limits) const {
        return reusable && normalize_http_method(request.method) == method && request.url == url &&
               request.headers == headers && request.cookies == cookies && request.proxy == proxy &&
               current_ca_file == ca_file && request.complete_headers == complete_headers &&
               request.fix_header_case == fix_header_case && request.no_redirect == no_redirect &&
               current_limits == limits;
    }
};

namespace {

HandleSetup& thread_setup(HandleKind kind) {
    thread_local HandleSetup setups[2];
    return setups[kind == HandleKind::plain ? 1 : 0];
}

void set_up_handle(CURL* curl, const HttpRequest& request, const std::string& ca_file, const TransferLimits& limits,
                   HandleSetup& setup, TransferCapture& capture) {
    const std::string& url = request.url;
    std::string headers = request.fix_header_case ? normalize_header_names(request.headers) : request.headers;
    const HttpMethod method = normalize_http_method(request.method);
    const bool secure = lower_ascii(url.substr(0, 8)) == "https://";
    const std::string agent = agent_string(headers);

    if (request.complete_headers) {
        // The agent goes through its own option (wire_headers), not as a completed line.
        headers = complete_request_headers(headers.empty() ? "Accept: */*" : std::move(headers), url, method, {});
    }
    if (request.cookies.has_value() && !request.cookies->empty()) {
        if (contains_text(*request.cookies, "Cookie:")) {
            headers += "\r\n" + *request.cookies;
        } else {
            headers += "\r\nCookie: " + *request.cookies;
        }
    }

    configure_transfer(curl, capture);
    const std::string address = curl_address(secure, url_host(url), url_port(url), url_path(url));
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    set_transfer_limits(curl, limits);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.no_redirect ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    set_proxy(curl, request.proxy);
    // A GET never carries a body here.
    set_method_and_body(curl, method, request_body(request.post_text, request.post_bytes), false);
    setup.list.clear();
    wire_headers(curl, headers, agent, setup.list);

    // A GET's set-up holds nothing that points into this request; a POST's points at its body,
    // which the next POST that keeps the set-up replaces before it goes.
    setup.reusable = method == HttpMethod::Get || method == HttpMethod::Post;
    setup.method = method;
    setup.url = url;
    setup.headers = request.headers;
    setup.cookies = request.cookies;
    setup.proxy = request.proxy;
    setup.ca_file = ca_file;
    setup.complete_headers = request.complete_headers;
    setup.fix_header_case = request.fix_header_case;
    setup.no_redirect = request.no_redirect;
    setup.limits = limits;
}

void fetch(const HttpRequest& request, HttpResponse& response) {
    const bool own_cookies = request.cookies.has_value();
    const HandleKind kind = own_cookies ? HandleKind::plain : HandleKind::cookie_engine;
    TransferHandle* handle = thread_curl_handle(kind);
    if (handle == nullptr) {
        fail_unsent(response, "cannot create a request handle");
        return;
    }
    const FetchHandle on{handle->easy(), &thread_setup(kind), own_cookies ? nullptr : &thread_cookie_sync()};
    TransferCapture capture;
    begin_fetch(request, on, capture);
    const bool complete = perform_transfer(*handle, capture, response, !request.outlives_cancel);
    end_fetch(request, on, capture, complete, response);
}

}  // namespace

void begin_fetch(const HttpRequest& request, const FetchHandle& handle, TransferCapture& capture) {
    const std::string ca_file = http_ca_file();
    const TransferLimits limits = transfer_limits(request.timeout, kDefaultLimits);
    if (handle.setup->repeats(request, ca_file, limits)) {
        attach_capture(handle.curl, capture);
        if (handle.setup->method == HttpMethod::Post) {
            set_method_and_body(handle.curl, HttpMethod::Post, request_body(request.post_text, request.post_bytes),
                                false);
        }
    } else {
        set_up_handle(handle.curl, request, ca_file, limits, *handle.setup, capture);
    }
    if (handle.sync != nullptr) {
        load_cookie_store(handle.curl, *handle.sync);
    }
}

void end_fetch(const HttpRequest& request, const FetchHandle& handle, TransferCapture& capture, bool complete,
               HttpResponse& response) {
    if (handle.sync != nullptr) {
        save_cookie_store(handle.curl, *handle.sync, capture.saw_set_cookie);
    }
    // A failed transfer leaves no header block; a block too large for the buffer counts as none.
    response.headers = complete ? std::move(capture.header_block) : std::string();
    if (response.headers.size() >= kHeaderBlockBuffer) {
        response.headers.clear();
    }
    response.cookies = answer_cookies(response.headers, request.cookies, request.merge_cookies);
    // A failed read keeps what arrived; a cut-off request gives nothing.
    if (response.failure != HttpFailure::Cancelled) {
        response.body = std::move(capture.body);
    }
}

struct FetchSlot::State {
    CURL* easy[2] = {nullptr, nullptr};  // [0] with the cookie engine, [1] plain
    HandleSetup setup[2];
    CookieSync sync;
};

FetchSlot::FetchSlot() : state_(std::make_unique<State>()) {}

FetchSlot::~FetchSlot() {
    for (CURL* easy : state_->easy) {
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
    }
}

FetchHandle FetchSlot::handle(const HttpRequest& request) {
    const bool own_cookies = request.cookies.has_value();
    const int kind = own_cookies ? 1 : 0;
    CURL*& easy = state_->easy[kind];
    if (easy == nullptr) {
        easy = curl_easy_init();
        if (easy != nullptr && !own_cookies) {
            enable_cookie_engine(easy);
        }
    }
    return {easy, &state_->setup[kind], own_cookies ? nullptr : &state_->sync};
}

HttpResponse http_fetch(const HttpRequest& request) {
    return run_request(
        request.cookies, [&](HttpResponse& response) { fetch(request, response); }, !request.outlives_cancel);
}

std::string HttpResponse::header(std::string_view name) const {
    for (const std::string& line : split_header_lines(headers)) {
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && iequals_ascii(trim_blanks(std::string_view(line).substr(0, colon)), name)) {
            return trim_blanks(std::string_view(line).substr(colon + 1));
        }
    }
    return {};
}

std::string HttpResponse::redirect_location() const {
    return answered() && status >= 300 && status < 400 ? header("Location") : std::string();
}

std::chrono::milliseconds parse_http_timeout_ms(const char* text) {
    if (text == nullptr) {
        return std::chrono::milliseconds(0);
    }
    const char* end = text + std::strlen(text);
    long long value = 0;
    const auto [stop, error] = std::from_chars(text, end, value);
    // from_chars takes a leading '-'; a sign is not part of the rule.
    if (error != std::errc() || stop != end || text == end || text[0] == '-' || value <= 0) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::milliseconds(value);
}

std::chrono::milliseconds http_default_timeout() { return std::chrono::milliseconds(default_timeout_ms().load()); }

void reread_http_default_timeout() {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the program never changes its environment.
    default_timeout_ms().store(parse_http_timeout_ms(std::getenv(kTimeoutVariable)).count());
}

}  // namespace qm
