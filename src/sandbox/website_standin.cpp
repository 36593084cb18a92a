#include "sandbox/website_standin.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/runtime_settings.h"
#include "net/digest.h"
#include "net/encoding.h"

namespace qm::sandbox {

namespace {

// Either word counts anywhere in the text, so "ok, id 12" confirms a publish. A pause is held to a
// stricter rule in keep: its answer must be exactly "ok".
bool publish_confirmed(const std::string& answer_text) {
    static const std::string kUpdated = "已更新";
    return answer_text.find("ok") != std::string::npos || answer_text.find(kUpdated) != std::string::npos;
}

// Leaves the body open for site_task_page to fill and close. The refresh of 5 seconds is also
// stated in the text of task_page_summary, so the two change together.
constexpr const char* kTaskPageHead =
    "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"refresh\" content=\"5\">\n<title>沙盒网站 - 任务列表</title>\n<style>\n"
    "body { font-family: sans-serif; margin: 16px 20px; color: #222; }\n"
    "h1 { font-size: 20px; margin: 0 0 6px; }\n"
    "p.summary { margin: 0 0 4px; color: #555; }\n"
    "p.platforms { margin: 0 0 12px; color: #555; }\n"
    "table { border-collapse: collapse; font-size: 14px; }\n"
    "th, td { border: 1px solid #ccc; padding: 3px 8px; text-align: left; white-space: nowrap; }\n"
    "th { background: #eef2f6; }\n"
    "td.num { text-align: right; }\n"
    "tr.paused td { color: #999; }\n"
    "td.live { color: #1a7f37; }\n"
    "</style>\n</head>\n<body>\n<h1>沙盒网站：收到的任务</h1>\n";

// The platforms in the order they first sent a task.
std::vector<std::string> platforms_in_arrival_order(const std::vector<SiteTask>& tasks) {
    // A vector searched each time rather than a set, because the order of first sight matters:
    // tasks from b, a, b give b, a.
    std::vector<std::string> platforms;
    for (const SiteTask& t : tasks) {
        if (std::find(platforms.begin(), platforms.end(), t.platform) == platforms.end()) {
            platforms.push_back(t.platform);
        }
    }
    return platforms;
}

std::string task_page_summary(const std::vector<SiteTask>& tasks, int refused_signs) {
    const auto paused = std::count_if(tasks.begin(), tasks.end(), [](const SiteTask& t) { return t.paused; });
    // The size is cast to a signed type before the signed count is taken off: 5 tasks with 2
    // paused show 3 live.
    return "<p class=\"summary\">共 " + std::to_string(tasks.size()) + " 个任务：发布中 " +
           std::to_string(static_cast<long>(tasks.size()) - paused) + " 个，已暂停 " + std::to_string(paused) +
           " 个；签名错误的请求 " + std::to_string(refused_signs) + " 个。本页每 5 秒刷新。</p>\n";
}

// How many each platform sent, before the long table.
std::string platform_counts_line(const std::vector<SiteTask>& tasks, const std::vector<std::string>& platforms) {
    std::string line = "<p class=\"platforms\">";
    for (std::size_t i = 0; i < platforms.size(); ++i) {
        const auto count =
            std::count_if(tasks.begin(), tasks.end(), [&](const SiteTask& t) { return t.platform == platforms[i]; });
        // The separator goes before every entry but the first, so the line neither starts nor ends
        // with one.
        line += (i == 0 ? "" : "，") + html_escape(platforms[i]) + " " + std::to_string(count) + " 个";
    }
    return line + "</p>\n";
}

// The text is escaped but cls goes into the tag as it is, so pass only fixed class names.
std::string task_cell(std::string_view text, const char* cls = nullptr) {
    return std::string(cls != nullptr ? "<td class=\"" + std::string(cls) + "\">" : "<td>") + html_escape(text) +
           "</td>";
}

std::string task_row(const SiteTask& t) {
    std::string row = t.paused ? "<tr class=\"paused\">" : "<tr>";
    row += task_cell(t.platform) + task_cell(t.only_id) + task_cell(t.title) + task_cell(t.money, "num") +
           task_cell(t.vip_money, "num");
    // A platform that sends no quota: a dash, not an empty box.
    row += t.number.empty() ? std::string("<td class=\"num\">—</td>") : task_cell(t.number, "num");
    row += t.paused ? "<td>已暂停</td>" : "<td class=\"live\">发布中</td>";
    return row + "</tr>\n";
}

// What a request to the site is and what it carries, read from its method, its type and its form;
// its sign is not checked here.
SiteRequest read_site_request(const RecordedRequest& request, const FieldList& query, const std::string& type) {
    SiteRequest site;
    FieldList decoded;
    if (request.method == "POST" && type == "QtaskCOLL") {
        // For a publish by POST the type comes from the query, but the fields, sign and OnlyId
        // come from the body.
        site.raw = request.body;
        decoded = split_form(request.body);
        site.kind = SiteRequest::Kind::Publish;
        // One replacernumber=true pair anywhere in the form makes it a quota update; a later pair
        // with another value does not undo that.
        for (const auto& [k, v] : decoded) {
            if (k == "replacernumber" && v == "true") {
                site.kind = SiteRequest::Kind::QuotaUpdate;
            }
        }
    } else if (request.method == "GET" && type == "QtaskCOLL") {
        site.raw = request.query;
        // The query has at least one field here, since type was read from it, so begin() + 1 is
        // valid.
        decoded.assign(query.begin() + 1, query.end());  // after type=QtaskCOLL
        site.kind = SiteRequest::Kind::PublishByAddress;
    } else if (request.method == "GET" && type == "QtaskPause") {
        site.raw = request.query;
        decoded = query;
        site.kind = SiteRequest::Kind::Pause;
    } else if (request.method == "GET" && type == "qtasktype") {
        site.raw = request.query;
        // No fields are taken over for a category request, so its only_id and keys stay empty.
        site.kind = SiteRequest::Kind::Categories;
    } else {
        site.raw = request.target;
    }
    for (auto& [k, v] : decoded) {
        site.fields.emplace_back(k, v);
    }
    // Keys are matched with their case, and a pause spells its id with a small o. An id that was
    // not sent is "".
    site.only_id = site.field(site.kind == SiteRequest::Kind::Pause ? "onlyId" : "OnlyId");
    return site;
}

// The site's answer on the wire: its text sent as UTF-8 HTML.
Reply wire_reply(const SiteReply& reply) {
    Reply answer;
    answer.drop = reply.drop;
    answer.delay = reply.delay;
    answer.status = reply.status;
    answer.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    // An empty location sends no header at all, so ordinary answers do not look like a redirect.
    if (!reply.location.empty()) {
        answer.headers.emplace_back("Location", reply.location);
    }
    answer.body = reply.text;
    return answer;
}

}  // namespace

std::string site_task_page(const std::vector<SiteTask>& tasks, int refused_signs) {
    const std::vector<std::string> platforms = platforms_in_arrival_order(tasks);
    std::string page = kTaskPageHead;
    page += task_page_summary(tasks, refused_signs);
    if (tasks.empty()) {
        page += "<p>还没有收到任务。</p>\n";
    } else {
        page += platform_counts_line(tasks, platforms);
        page +=
            "<table>\n<tr><th>平台</th><th>任务编号</th><th>标题</th><th>价格</th><th>VIP价格</th><th>数量</th>"
            "<th>状态</th></tr>\n";
        // Grouped by platform, in the order the platforms first sent a task, each in arrival order.
        for (const std::string& platform : platforms) {
            // The platform list was built from these same tasks, so each task matches exactly one
            // platform and gets exactly one row.
            for (const SiteTask& t : tasks) {
                if (t.platform == platform) {
                    page += task_row(t);
                }
            }
        }
        page += "</table>\n";
    }
    page += "</body>\n</html>\n";
    return page;
}

std::string SiteRequest::field(std::string_view key) const { return field_value(fields, key); }

std::vector<std::string> SiteRequest::keys() const { return field_keys(fields); }

WebsiteStandin::WebsiteStandin(std::string key, LoopbackServer::Scheme scheme, int threads)
    : key_(std::move(key)), server_(scheme, threads) {
    // Both methods on "/" share one handler, which tells requests apart by method and type. It
    // captures this, so the object must stay where it is while the server runs.
    Handler handler = [this](const RecordedRequest& r) { return handle(r); };
    server_.on("GET", "/", handler);
    server_.on("POST", "/", handler);
}

void WebsiteStandin::link(RuntimeSettings& settings) const { settings.set_site_link({domain(), key_}); }

SiteBase WebsiteStandin::base() const {
    const std::string url = server_.base_url();
    return SiteBase{url.substr(0, url.find("//") + 2), {domain(), key_}};
}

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
    // Scripting the same id again replaces its earlier reply. The entry stays in force for every
    // later pause of that id, not just the next one.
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
    return requests_.copy();
}

void WebsiteStandin::keep_every_request() {
    {
        std::lock_guard lock(mutex_);
        requests_.keep_every();
    }
    server_.keep_every_request();
}

void WebsiteStandin::keep_recent_requests(std::size_t n) {
    {
        std::lock_guard lock(mutex_);
        requests_.keep_recent(n);
    }
    server_.keep_recent_requests(n);
}

std::vector<SiteRequest> WebsiteStandin::requests_of(SiteRequest::Kind kind) const {
    std::vector<SiteRequest> picked;
    // requests() returns a copy made under the lock, so items can be moved out of it here without
    // touching the site's own records.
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
    refused_signs_ = 0;
    tasks_.clear();
    paused_tasks_ = 0;
    server_.clear_requests();
}

std::vector<SiteTask> WebsiteStandin::tasks() const {
    std::lock_guard lock(mutex_);
    return tasks_;
}

void WebsiteStandin::set_task_page(bool served) {
    std::lock_guard lock(mutex_);
    task_page_ = served;
}

std::string WebsiteStandin::task_page() const {
    std::vector<SiteTask> tasks;
    int refused = 0;
    {
        std::lock_guard lock(mutex_);
        tasks = tasks_;
        refused = refused_signs_;
    }
    return site_task_page(tasks, refused);
}

void WebsiteStandin::remember(const SiteRequest& request) {
    using Kind = SiteRequest::Kind;
    if (request.kind != Kind::Other && request.kind != Kind::Categories && !request.sign_ok) {
        ++refused_signs_;
    }
    requests_.add(request);
}

void WebsiteStandin::drop_oldest_paused() {
    auto oldest = std::find_if(tasks_.begin(), tasks_.end(), [](const SiteTask& t) { return t.paused; });
    if (oldest != tasks_.end()) {
        tasks_.erase(oldest);
        --paused_tasks_;
    }
}

void WebsiteStandin::keep(const SiteRequest& request) {
    using Kind = SiteRequest::Kind;
    if (!request.sign_ok || request.kind == Kind::Other || request.kind == Kind::Categories) {
        return;
    }
    auto task =
        std::find_if(tasks_.begin(), tasks_.end(), [&](const SiteTask& t) { return t.only_id == request.only_id; });
    if (request.kind == Kind::Pause) {
        if (task != tasks_.end() && request.answer == "ok" && !task->paused) {
            task->paused = true;
            if (++paused_tasks_ > kPausedTasks) {
                drop_oldest_paused();
            }
        }
        return;
    }
    if (!publish_confirmed(request.answer)) {
        return;
    }
    if (task == tasks_.end()) {
        SiteTask fresh;
        fresh.only_id = request.only_id;
        fresh.platform = request.only_id.substr(0, request.only_id.find('_'));
        tasks_.push_back(std::move(fresh));
        task = tasks_.end() - 1;
    }
    // A quota update may carry fewer fields: what it does not send stays as it was.
    auto take = [&](std::string_view key, std::string& into) {
        if (has_field(request.fields, key)) {
            into = request.field(key);
        }
    };
    take("tag", task->platform);
    take("Title", task->title);
    take("Money", task->money);
    take("VipMoney", task->vip_money);
    take("number", task->number);
    if (task->paused) {
        task->paused = false;
        --paused_tasks_;
    }
    ++task->publishes;
}

void WebsiteStandin::set_categories(const std::vector<std::pair<int, std::string>>& categories) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, name] : categories) {
        list.push_back({{"id", id}, {"name", name}});
    }
    // Built before the lock is taken, so requests wait only for the move. One category (1, "x")
    // gives {"list":[{"id":1,"name":"x"}]}.
    std::string body = nlohmann::json{{"list", list}}.dump();
    std::lock_guard lock(mutex_);
    categories_json_ = std::move(body);
}

Reply WebsiteStandin::handle(const RecordedRequest& request) {
    const auto query = split_form(request.query);
    const std::string type = field_value(query, "type");
    bool serves_page = false;
    {
        std::lock_guard lock(mutex_);
        serves_page = task_page_;
    }
    if (serves_page && request.method == "GET" && request.path == "/" && type.empty()) {
        // A person looking at the site: no part of its interface, not recorded.
        return Reply{.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}},
                     .body = task_page()};
    }
    SiteRequest site = read_site_request(request, query, type);
    if (site.kind == SiteRequest::Kind::Categories) {
        std::lock_guard lock(mutex_);
        remember(site);
        return Reply{.headers = {{"Content-Type", "application/json; charset=utf-8"}},
                     .body = categories_json_,
                     .delay = latency_};
    }
    // The site's md5 is over its key's bytes (GBK) and the OnlyId's bytes as received: the decoded
    // triples, never a re-encoding of them.
    site.sign_ok =
        site.kind != SiteRequest::Kind::Other && site.field("sign") == md5_hex(utf8_to_ansi(key_) + site.only_id);
    return wire_reply(answer_and_keep(std::move(site)));
}

SiteReply WebsiteStandin::answer_and_keep(SiteRequest site) {
    std::lock_guard lock(mutex_);
    SiteReply reply;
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
    remember(site);
    if (reply.status >= 200 && reply.status < 300) {
        keep(site);
    }
    return reply;
}

}  // namespace qm::sandbox
