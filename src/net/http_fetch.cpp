#include "net/http_fetch.h"

#include <exception>
#include <vector>

#include "net/cookie_store.h"
#include "net/http_transfer.h"
#include "net/text_helpers.h"

namespace qm {

namespace {

constexpr const char* kDefaultAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
// The raw header block is read into a buffer of this size, terminator included; a longer block
// counts as no block at all.
constexpr std::size_t kHeaderBlockBuffer = 5000;
constexpr long kMaxRedirects = 20;

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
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

// Puts the store's cookies, and only those, into the handle's cookie engine.
std::vector<std::string> load_cookie_store(CURL* curl) {
    std::vector<std::string> snapshot = http_cookie_store_lines();
    curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
    for (const std::string& line : snapshot) {
        curl_easy_setopt(curl, CURLOPT_COOKIELIST, line.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // engine on, no file
    // What the handle holds now is what the store held, in libcurl's own spelling.
    return curl_cookie_lines(curl);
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

std::string fetch(const HttpRequest& request, HttpOutcome& outcome) {
    const std::string& url = request.url;
    std::string headers = request.fix_header_case ? normalize_header_names(request.headers) : request.headers;
    const int method = normalize_http_method(request.method);
    const bool secure = lower_ascii(url.substr(0, 8)) == "https://";
    const std::string agent = agent_string(headers);

    CURL* curl = thread_curl_handle(request.cookies != nullptr ? HandleKind::plain : HandleKind::cookie_engine);
    if (curl == nullptr) {
        outcome.error = "cannot create a request handle";
        return {};
    }

    if (request.complete_headers) {
        if (headers.empty()) {
            headers = "Accept: */*";
        }
        if (!contains_text(headers, "Accept:", true)) {
            headers += "\r\nAccept: */*";
        }
        if (!contains_text(headers, "Referer:", true)) {
            headers += "\r\nReferer: " + url;
        }
        if (!contains_text(headers, "Accept-Language:", true)) {
            headers += "\r\nAccept-Language: zh-cn";
        }
        if (method == 1 && !contains_text(headers, "Content-Type:", true)) {
            headers += "\r\nContent-Type: application/x-www-form-urlencoded";
        }
    }
    if (request.cookies != nullptr && !request.cookies->empty()) {
        if (contains_text(*request.cookies, "Cookie:")) {
            headers += "\r\n" + *request.cookies;
        } else {
            headers += "\r\nCookie: " + *request.cookies;
        }
    }

    TransferCapture capture;
    configure_transfer(curl, capture);
    const std::string address = curl_address(secure, url_host(url), url_port(url), url_path(url));
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kHttpConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kHttpTotalTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.no_redirect ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    const std::string proxy = request.proxy.empty() ? std::string() : "http://" + request.proxy;
    if (!proxy.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    }

    // A GET never carries a body; every other method carries post_bytes, else post_text. POST goes
    // through libcurl's own POST so that a redirect continues as GET, as HTTP clients do.
    const std::string& body = request.post_bytes.empty() ? request.post_text : request.post_bytes;
    switch (method) {
        case 0:
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            break;
        case 1:
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
            break;
        case 2:
            // A HEAD answer has no body to read, so a body given with it is not sent either.
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
            break;
        default:
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, http_method_name(method));
            if (!body.empty()) {
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
            }
            break;
    }

    CurlHeaderList list;
    wire_headers(curl, headers, agent, list);

    std::vector<std::string> cookies_before;
    if (request.cookies == nullptr) {
        cookies_before = load_cookie_store(curl);
    }

    const CURLcode code = perform_transfer(curl, capture, outcome);

    if (request.cookies == nullptr) {
        http_cookie_store_apply(cookies_before, curl_cookie_lines(curl));
    }

    // A failed transfer leaves no header block; a block too large for the buffer counts as none.
    std::string block = code == CURLE_OK ? std::move(capture.header_block) : std::string();
    if (block.size() >= kHeaderBlockBuffer) {
        block.clear();
    }
    if (request.returned_headers != nullptr) {
        *request.returned_headers = block;
    }

    std::string returned = set_cookie_items(block);
    if (request.merge_cookies && request.cookies != nullptr) {
        returned = merge_cookies_text(*request.cookies, returned);
    }
    if (request.returned_cookies != nullptr) {
        *request.returned_cookies = returned;
    }
    return std::move(capture.body);
}

}  // namespace

std::string http_fetch(const HttpRequest& request) {
    HttpOutcome local;
    HttpOutcome& outcome = request.outcome != nullptr ? *request.outcome : local;
    outcome = HttpOutcome{};
    try {
        return fetch(request, outcome);
    } catch (const std::exception& e) {
        outcome.transport_ok = false;
        outcome.error = e.what();
        return {};
    }
}

}  // namespace qm
