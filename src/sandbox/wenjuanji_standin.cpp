#include "sandbox/wenjuanji_standin.h"

#include "base/settings.h"
#include "net/encoding.h"
#include "sandbox/standin_registry.h"

namespace qm::sandbox {

namespace {

constexpr std::string_view kListPath = "/JsonList.aspx";
constexpr std::string_view kQuotaPath = "/Quota.aspx";

std::string quota_page(const std::string& project_id) {
    std::string escaped;
    // Goes through the source text one character at a time, so the '&' of an entity just added is
    // not escaped again: "a<b&" becomes "a&lt;b&amp;". Bytes of multi-byte UTF-8 characters pass
    // through unchanged.
    for (char c : project_id) {
        switch (c) {
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '&':
                escaped += "&amp;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += c;
        }
    }
    return "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>配额</title></head>\r\n"
           "<body><h3>项目 " +
           escaped +
           " 配额</h3><table><tr><th>子项</th><th>剩余</th></tr>"
           "<tr><td>43</td><td>100</td></tr></table></body></html>\r\n";
}

}  // namespace

std::string wenjuanji_answer(const std::vector<WenjuanjiSurvey>& surveys) {
    std::vector<std::string> list;
    list.reserve(surveys.size());
    for (const WenjuanjiSurvey& s : surveys) {
        list.push_back(json_object({{"id", s.id}, {"name", s.name}, {"price", s.price}, {"url", s.url}}));
    }
    return json_array(list);
}

std::string wenjuanji_error_page() {
    return "<!DOCTYPE html>\r\n<html>\r\n<head><title>Runtime Error</title></head>\r\n<body bgcolor=\"white\">\r\n"
           "<span><H1>Server Error in '/' Application.<hr width=100% size=1 color=silver></H1>\r\n"
           "<h2> <i>Runtime Error</i> </h2></span>\r\n"
           "<b> Description: </b>An application error occurred on the server.\r\n</body>\r\n</html>\r\n";
}

WenjuanjiStandin::WenjuanjiStandin(std::string app_id)
    : app_id_(std::move(app_id)), script_(wenjuanji_answer({}), json_reply("[]")) {
    server_.set_fallback([this](const RecordedRequest& r) { return handle(r); });
}

void WenjuanjiStandin::use() const { write_setting(SettingKey::address_wenjuanji, base_url()); }

void WenjuanjiStandin::set_surveys(const std::vector<WenjuanjiSurvey>& surveys) {
    script_.set_body(wenjuanji_answer(surveys));
}

void WenjuanjiStandin::set_refusal(int status, std::string utf8_body) {
    script_.set_refusal(page_reply(status, std::move(utf8_body)));
}

Reply WenjuanjiStandin::handle(const RecordedRequest& request) const {
    // Comes before any look at the request, so a scripted early reply covers the quota page and
    // unknown paths as well.
    if (auto early = script_.preempt()) {
        return *early;
    }
    if (request.method == "GET" && request.path == kQuotaPath) {
        const auto project_id = query_value(request.query, "project_id");
        // An absent parameter compares unequal to any text, so a missing sub_id is turned away
        // like a wrong one. project_id is tested for presence before it is read. 43 is the one
        // sub-item that quota_page lists, so the two must change together.
        if (query_value(request.query, "sub_id") != "43" || !project_id || project_id->empty()) {
            return not_found_reply();
        }
        return page_reply(200, quota_page(*project_id));
    }
    if (request.method != "GET" || request.path != kListPath) {
        return not_found_reply();
    }
    // The refusal is for a known path with a wrong or missing app_id or user_id; other paths and
    // methods have already been answered as not found.
    if (query_value(request.query, "app_id") != app_id_ || query_value(request.query, "user_id") != "api") {
        return script_.refusal();
    }
    return json_reply(script_.body());
}

// In the sandbox.
namespace {

// make below reads this value back through the entry, and it becomes the app_id that handle
// demands.
constexpr AccountValue kSandboxAccount[] = {{SettingKey::wenjuanji_id, "2001"}};

class SandboxWenjuanji final : public Hosted<WenjuanjiStandin> {
public:
    using Hosted::Hosted;

    // Replaces the whole list, so a survey missing from live is no longer offered. The link
    // carries the survey's id and ends in an empty uid parameter.
    void offer(const std::vector<SampleSurvey>& live) override {
        std::vector<WenjuanjiSurvey> surveys;
        surveys.reserve(live.size());
        for (const SampleSurvey& s : live) {
            surveys.push_back({.id = s.id,
                               .name = s.name,
                               .price = plain_number(s.price),
                               .url = "http://www.wenjuanji.example/s/" + s.id + "?uid="});
        }
        standin_.set_surveys(surveys);
    }

    RequestRole role(const RecordedRequest& r) const override {
        // The path is written out again here and must stay equal to kListPath, or list requests
        // would be classed as other.
        return r.path == "/JsonList.aspx" ? RequestRole::list : RequestRole::other;
    }
};

}  // namespace

const StandinEntry& wenjuanji_standin_entry() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const StandinEntry entry{
        .platform = "wenjuanji",
        .ids = {.prefix = "", .first = 8812, .stream = 4},
        .account = kSandboxAccount,
        .settings = {},
        .make = [](const StandinEntry& e) -> std::unique_ptr<HostedStandin> {
            return std::make_unique<SandboxWenjuanji>(e.account_value(SettingKey::wenjuanji_id));
        },
    };
    return entry;
}

}  // namespace qm::sandbox
