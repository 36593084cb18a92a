#include "net/http_transfer.h"

#include <mutex>

#include "net/http_tls.h"
#include "net/text_helpers.h"

namespace qm {

namespace {

constexpr const char* kMethodNames[] = {"GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "TRACE", "CONNECT"};

void ensure_curl_global() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct ThreadHandles {
    CURL* handles[3] = {};
    ThreadHandles() = default;
    ThreadHandles(const ThreadHandles&) = delete;
    ThreadHandles& operator=(const ThreadHandles&) = delete;
    ~ThreadHandles() {
        for (CURL* curl : handles) {
            if (curl != nullptr) {
                curl_easy_cleanup(curl);
            }
        }
    }
};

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

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* capture = static_cast<TransferCapture*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    // Each response of a redirect chain (and any interim 1xx) starts with its status line; only
    // the last one's block is kept.
    if (line.substr(0, 5) == "HTTP/") {
        capture->header_block.clear();
    }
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

int normalize_http_method(int method) { return (method >= 0 && method <= 7) ? method : 0; }

const char* http_method_name(int method) { return kMethodNames[normalize_http_method(method)]; }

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
        begin = end + 2;
    }
    return lines;
}

std::string header_line_name(std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return {};
    }
    return trim_blanks(line.substr(0, colon));
}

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
    if (items.size() >= 2) {
        items.resize(items.size() - 2);
    }
    return items;
}

CURL* new_curl_handle() {
    ensure_curl_global();
    return curl_easy_init();
}

void enable_cookie_engine(CURL* curl) {
    // Not through CURLOPT_COOKIEFILE: libcurl 7.88 drops that option's list without freeing it at
    // each curl_easy_reset. Adding a cookie starts the engine; clearing leaves it running, empty.
    curl_easy_setopt(curl, CURLOPT_COOKIELIST, "engine.invalid\tFALSE\t/\tFALSE\t0\tqm\t1");
    curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
}

CURL* thread_curl_handle(HandleKind kind) {
    thread_local ThreadHandles handles;
    CURL*& slot = handles.handles[static_cast<int>(kind)];
    if (slot == nullptr) {
        slot = new_curl_handle();
        if (slot != nullptr && kind != HandleKind::plain) {
            enable_cookie_engine(slot);
        }
    }
    return slot;
}

CurlHeaderList::~CurlHeaderList() { curl_slist_free_all(list_); }

void CurlHeaderList::clear() {
    curl_slist_free_all(list_);
    list_ = nullptr;
}

void CurlHeaderList::add(std::string_view name, std::string_view value) {
    std::string line(name);
    if (trim_blanks(value).empty()) {
        line += ";";
    } else {
        line += ": ";
        line += value;
    }
    list_ = curl_slist_append(list_, line.c_str());
}

void CurlHeaderList::suppress(std::string_view name) {
    std::string line(name);
    line += ":";
    list_ = curl_slist_append(list_, line.c_str());
}

void configure_transfer(CURL* curl, TransferCapture& capture) {
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // Debian's libcurl also sets a CA directory, which disables the CA-store cache; the bundle
    // file alone holds the same certificates.
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    const std::string ca_file = http_ca_file();
    if (!ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // no proxy from the environment
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    attach_capture(curl, capture);
}

void attach_capture(CURL* curl, TransferCapture& capture) {
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &capture);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &capture);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, capture.error);
}

CURLcode perform_transfer(CURL* curl, TransferCapture& capture, HttpOutcome& outcome) {
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    outcome.status = status;
    outcome.transport_ok = code == CURLE_OK;
    if (capture.over_cap) {
        outcome.error = "answer larger than " + std::to_string(kHttpMaxBodyBytes) + " bytes";
    } else if (code != CURLE_OK) {
        outcome.error = capture.error[0] != '\0' ? capture.error : curl_easy_strerror(code);
    } else {
        outcome.error.clear();
    }
    // The options point into capture; the handle must not call back into it later.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    return code;
}

std::string escape_unsafe_bytes(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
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

std::string curl_address(bool secure, const std::string& host, int port, std::string_view path) {
    std::string address = secure ? "https://" : "http://";
    address += host;
    address += ':';
    address += std::to_string(port);
    address += escape_unsafe_bytes(path);
    return address;
}

}  // namespace qm
