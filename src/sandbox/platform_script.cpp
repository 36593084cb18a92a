#include "sandbox/platform_script.h"

#include <nlohmann/json.hpp>

#include "sandbox/url_decoding.h"

namespace qm::sandbox {

namespace {

std::string status_phrase(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        // Other codes still get a title: 418 becomes "418 Error".
        default:
            return "Error";
    }
}

}  // namespace

std::string json_quote(std::string_view utf8) {
    // Non-ASCII characters stay as UTF-8 instead of being escaped. Without the replace handler,
    // dump would throw on invalid UTF-8.
    return nlohmann::json(std::string(utf8)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_object(const std::vector<std::pair<std::string_view, JsonField>>& members) {
    std::string out = "{";
    for (const auto& [name, value] : members) {
        if (value.kind == JsonField::Kind::absent) {
            continue;
        }
        // Tests what has been written, not the position, so an absent first member leaves no
        // leading comma: CPI absent and URL "u" give {"URL":"u"}.
        if (out.size() > 1) {
            out += ',';
        }
        out += json_quote(name);
        out += ':';
        // Bare text goes in unchecked, so the caller must supply valid JSON.
        out += value.kind == JsonField::Kind::bare ? value.text : json_quote(value.text);
    }
    out += '}';
    return out;
}

std::string json_array(const std::vector<std::string>& elements) {
    std::string out = "[";
    for (const std::string& element : elements) {
        if (out.size() > 1) {
            out += ',';
        }
        out += element;
    }
    out += ']';
    return out;
}

std::string html_error_page(int status) {
    const std::string title = std::to_string(status) + " " + status_phrase(status);
    return "<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" + title +
           "</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";
}

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
    for (auto& [k, v] : split_form(query)) {
        if (k == key) {
            return std::move(v);
        }
    }
    return std::nullopt;
}

std::vector<std::string> request_targets(const LoopbackServer& server) {
    std::vector<std::string> list;
    for (const RecordedRequest& r : server.requests()) {
        list.push_back(r.target);
    }
    return list;
}

Reply page_reply(int status, std::string utf8_body) {
    // Has to be worked out before utf8_body is moved from. Only the first character counts, so a
    // JSON body with a leading blank goes out as HTML.
    const bool json = !utf8_body.empty() && (utf8_body.front() == '[' || utf8_body.front() == '{');
    return Reply{.status = status,
                 .headers = {{"Content-Type", json ? "application/json; charset=utf-8" : "text/html; charset=utf-8"}},
                 .body = std::move(utf8_body)};
}

Reply json_reply(std::string body) {
    return Reply{.headers = {{"Content-Type", "application/json; charset=utf-8"}}, .body = std::move(body)};
}

Reply not_found_reply() { return page_reply(404, html_error_page(404)); }

PlatformScript::PlatformScript(std::string body, Reply refusal)
    : body_(std::move(body)), refusal_(std::move(refusal)) {}

void PlatformScript::set_body(std::string utf8_body) {
    std::lock_guard lock(mutex_);
    body_ = std::move(utf8_body);
}

std::string PlatformScript::body() const {
    std::lock_guard lock(mutex_);
    return body_;
}

void PlatformScript::set_silent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void PlatformScript::set_http_error(int status, std::string html) {
    // The page is built before locking. Status and page then change under one lock, so preempt
    // cannot pair a new status with an old page.
    if (html.empty() && status != 0) {
        html = html_error_page(status);
    }
    std::lock_guard lock(mutex_);
    error_status_ = status;
    error_page_ = std::move(html);
}

void PlatformScript::set_refusal(Reply reply) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(reply);
}

Reply PlatformScript::refusal() const {
    std::lock_guard lock(mutex_);
    return refusal_;
}

std::optional<Reply> PlatformScript::preempt() const {
    std::lock_guard lock(mutex_);
    // Silence wins when an HTTP error is set as well.
    if (silent_) {
        return Reply{.drop = true};
    }
    if (error_status_ != 0) {
        return Reply{
            .status = error_status_, .headers = {{"Content-Type", "text/html; charset=utf-8"}}, .body = error_page_};
    }
    return std::nullopt;
}

}  // namespace qm::sandbox
