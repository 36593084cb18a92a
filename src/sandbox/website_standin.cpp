#include "sandbox/website_standin.h"

#include <nlohmann/json.hpp>

#include "base/runtime_settings.h"
#include "net/digest.h"
#include "net/encoding.h"

namespace qm::sandbox {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::string query_type(const std::vector<std::pair<std::string, std::string>>& pairs) {
    for (const auto& [k, v] : pairs) {
        if (k == "type") {
            return v;
        }
    }
    return {};
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else if (text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> split_form(std::string_view form) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!form.empty()) {
        const std::size_t amp = form.find('&');
        const std::string_view item = form.substr(0, amp);
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            pairs.emplace_back(percent_decode(item), std::string());
        } else {
            pairs.emplace_back(percent_decode(item.substr(0, eq)), percent_decode(item.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        form.remove_prefix(amp + 1);
    }
    return pairs;
}

std::string SiteRequest::field(std::string_view key) const {
    for (const auto& [k, v] : fields) {
        if (k == key) {
            return v;
        }
    }
    return {};
}

std::vector<std::string> SiteRequest::keys() const {
    std::vector<std::string> names;
    for (const auto& [k, v] : fields) {
        names.push_back(k);
    }
    return names;
}

WebsiteStandin::WebsiteStandin(std::string key, LoopbackServer::Scheme scheme)
    : key_(std::move(key)), server_(scheme) {
    Handler handler = [this](const RecordedRequest& r) { return handle(r); };
    server_.on("GET", "/", handler);
    server_.on("POST", "/", handler);
}

void WebsiteStandin::link() const { runtime_settings().set_site_link({domain(), key_}); }

void WebsiteStandin::answer_publish(SiteReply reply) {
    std::lock_guard lock(mutex_);
    publish_reply_ = std::move(reply);
}

void WebsiteStandin::answer_pause(SiteReply reply) {
    std::lock_guard lock(mutex_);
    pause_reply_ = std::move(reply);
}

void WebsiteStandin::answer_pause_for(const std::string& only_id, SiteReply reply) {
    std::lock_guard lock(mutex_);
    pause_for_[only_id] = std::move(reply);
}

void WebsiteStandin::answer_publish_for(const std::string& only_id, SiteReply reply) {
    std::lock_guard lock(mutex_);
    publish_for_[only_id] = std::move(reply);
}

void WebsiteStandin::set_latency(std::chrono::milliseconds latency) {
    std::lock_guard lock(mutex_);
    latency_ = latency;
}

void WebsiteStandin::set_down(bool down) {
    std::lock_guard lock(mutex_);
    down_ = down;
}

std::vector<SiteRequest> WebsiteStandin::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<SiteRequest> WebsiteStandin::requests_of(SiteRequest::Kind kind) const {
    std::vector<SiteRequest> picked;
    for (SiteRequest& r : requests()) {
        if (r.kind == kind) {
            picked.push_back(std::move(r));
        }
    }
    return picked;
}

void WebsiteStandin::clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    server_.clear_requests();
}

void WebsiteStandin::set_categories(const std::vector<std::pair<int, std::string>>& categories) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, name] : categories) {
        list.push_back({{"id", id}, {"name", ansi_to_utf8(name)}});
    }
    std::string body = nlohmann::json{{"list", list}}.dump();
    std::lock_guard lock(mutex_);
    categories_json_ = std::move(body);
}

Reply WebsiteStandin::handle(const RecordedRequest& request) {
    SiteRequest site;
    const auto query = split_form(request.query);
    const std::string type = query_type(query);
    std::vector<std::pair<std::string, std::string>> decoded;
    if (request.method == "POST" && type == "QtaskCOLL") {
        site.raw = request.body;
        decoded = split_form(request.body);
        site.kind = SiteRequest::Kind::Publish;
        for (const auto& [k, v] : decoded) {
            if (k == "replacernumber" && v == "true") {
                site.kind = SiteRequest::Kind::QuotaUpdate;
            }
        }
    } else if (request.method == "GET" && type == "QtaskCOLL") {
        site.raw = request.query;
        decoded.assign(query.begin() + 1, query.end());  // after type=QtaskCOLL
        site.kind = SiteRequest::Kind::PublishByAddress;
    } else if (request.method == "GET" && type == "QtaskPause") {
        site.raw = request.query;
        decoded = query;
        site.kind = SiteRequest::Kind::Pause;
    } else if (request.method == "GET" && type == "qtasktype") {
        site.raw = request.query;
        site.kind = SiteRequest::Kind::Categories;
        std::lock_guard lock(mutex_);
        requests_.push_back(site);
        return Reply{.headers = {{"Content-Type", "application/json; charset=utf-8"}},
                     .body = categories_json_,
                     .delay = latency_};
    } else {
        site.raw = request.target;
    }
    for (auto& [k, v] : decoded) {
        site.fields.emplace_back(k, utf8_to_ansi(v));
    }
    site.only_id = site.field(site.kind == SiteRequest::Kind::Pause ? "onlyId" : "OnlyId");
    site.sign_ok = site.kind != SiteRequest::Kind::Other && site.field("sign") == md5_hex(key_ + site.only_id);

    SiteReply reply;
    {
        std::lock_guard lock(mutex_);
        if (down_) {
            reply = {"", true};
        } else if (!site.sign_ok) {
            reply = {"sign error", false};
        } else if (site.kind == SiteRequest::Kind::Pause) {
            auto it = pause_for_.find(site.only_id);
            reply = it != pause_for_.end() ? it->second : pause_reply_;
        } else {
            auto it = publish_for_.find(site.only_id);
            reply = it != publish_for_.end() ? it->second : publish_reply_;
        }
        site.answer = reply.drop ? std::string() : reply.text;
        reply.delay += latency_;
        requests_.push_back(site);
    }
    Reply answer;
    answer.drop = reply.drop;
    answer.delay = reply.delay;
    answer.status = reply.status;
    answer.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    answer.body = ansi_to_utf8(reply.text);
    return answer;
}

}  // namespace qm::sandbox
