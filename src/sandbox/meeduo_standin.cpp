#include "sandbox/meeduo_standin.h"

#include <algorithm>
#include <charconv>

#include "base/settings.h"
#include "net/encoding.h"
#include "sandbox/standin_registry.h"

namespace qm::sandbox {

namespace {

std::string html(std::string_view title, std::string_view body) {
    return "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n\t<meta charset=\"utf-8\">\r\n\t<title>" + std::string(title) +
           "</title>\r\n</head>\r\n<body>\r\n" + std::string(body) + "\r\n</body>\r\n</html>\r\n";
}

// A cell written over three lines, the way the site's templates indent them.
std::string tall_cell(std::string_view text) {
    // The cell text ends up between line breaks and tabs, so a reader has to trim it to get the
    // value.
    return "\t\t\t\t<td>\r\n\t\t\t\t\t" + std::string(text) + "\r\n\t\t\t\t</td>\r\n";
}
std::string cell(std::string_view text) { return "\t\t\t\t<td>" + std::string(text) + "</td>\r\n"; }

// Returns 0 for anything but a whole decimal number of at least 1, so callers can use 0 as the
// error mark. "12" gives 12; "", "0", "-3", "2x" and a number too large for int all give 0.
int page_number(std::string_view text) {
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && end == text.data() + text.size() && n >= 1 ? n : 0;
}

}  // namespace

std::string meeduo_default_link(const MeeduoActivity& a) { return "survey/start.mdq?aid=" + a.aid + "&mid="; }

std::string meeduo_row(const MeeduoActivity& a) {
    // A raw row is used untouched and the other fields are ignored, which lets a test serve rows
    // with missing or malformed cells.
    if (a.raw_row) {
        return *a.raw_row;
    }
    return "\r\n" + tall_cell(a.number) + cell(a.category) + tall_cell(a.name) + cell(a.region) + cell(a.price) +
           cell(a.start_date) + cell(a.end_date) +
           tall_cell("<a href=\"activityDetails.mdq?aid=" + a.aid + "\" target=\"_blank\">详情</a>\r\n\t\t\t\t\t" +
                     "<a href=\"javascript:void(0)\" onclick=\"getLink('" + a.aid + "')\">获取链接</a>") +
           "\t\t\t";
}

std::string meeduo_list_page(const std::vector<MeeduoActivity>& activities, int page, std::optional<int> page_count) {
    std::string body =
        "<div class=\"list\">\r\n<table class=\"tab\">\r\n\t<thead>\r\n\t\t<tr>\r\n\t\t\t<th>活动编号</th><th>类别</th>"
        "<th>活动名称</th><th>地区</th><th>单价</th><th>开始日期</th><th>结束日期</th><th>操作</th>\r\n\t\t</tr>\r\n"
        "\t</thead>\r\n\t<tbody>";
    for (const MeeduoActivity& a : activities) {
        body += "\r\n\t\t\t<tr>" + meeduo_row(a) + "</tr>";
    }
    body += "\r\n\t</tbody>\r\n</table>\r\n</div>";
    // The pager shows page and count as given, without comparing them: page 3 of 2 reads "3/2".
    // The next link is simply page + 1.
    if (page_count) {
        body += "\r\n<div class=\"page\">\r\n\t<a href=\"javascript:goPage(1)\">首页</a>\r\n\t<span>" +
                std::to_string(page) + "/" + std::to_string(*page_count) + "</span>\r\n\t<a href=\"javascript:goPage(" +
                std::to_string(page + 1) + ")\">下一页</a>\r\n</div>";
    }
    return html("可执行项目", body);
}

std::string meeduo_link_page(const MeeduoActivity& a) {
    std::string body = "<div class=\"link\">\r\n\t推广链接：";
    if (a.link_span) {
        // An empty link falls back to the default one, so it cannot produce an empty span;
        // link_span false is the way to a page without a link.
        body += "<span id=\"linkSP\">" + (a.link.empty() ? meeduo_default_link(a) : a.link) + "</span>";
    } else {
        body += "暂无链接";
    }
    body += "\r\n\t<button>复制</button>\r\n</div>";
    return html("活动链接", body);
}

std::string meeduo_detail_page(const MeeduoActivity& a) {
    const std::string body =
        "<table class=\"detail\">\r\n\t<tr>\r\n\t\t<th>活动名称</th>\r\n\t\t<td>" + a.name +
        "</td>\r\n\t</tr>\r\n\t<tr>\r\n\t\t<th>活动要求</th>\r\n\t\t<td><strong>" + a.requirements +
        "</strong></td></tr>\r\n\t<tr>\r\n\t\t<th >备注</th>\r\n\t\t<td>以实际为准</td>\r\n\t</tr>\r\n"
        "</table>";
    return html("活动详情", body);
}

std::string meeduo_login_page(std::string_view error) {
    return html("登录", "<form action=\"login.mdq\" method=\"post\">\r\n\t<p class=\"error\">" + std::string(error) +
                            "</p>\r\n\t<input name=\"login_email\" />\r\n\t<input name=\"login_password\" "
                            "type=\"password\" />\r\n</form>");
}

std::string meeduo_home_page(std::string_view account) {
    return html("会员中心",
                "<div class=\"nav\">\r\n\t<a href=\"activity.mdq\">可执行项目</a>\r\n\t<a "
                "href=\"income.mdq\">我的收入</a>\r\n</div>\r\n<p>欢迎，" +
                    std::string(account) + "</p>");
}

// The server runs before the fallback is set, and the handler captures this. The object must
// therefore stay at its address while the server lives.
MeeduoStandin::MeeduoStandin(MeeduoAccount account) : account_(std::move(account)) {
    server_.set_fallback([this](const RecordedRequest& r) { return handle(r); });
}

void MeeduoStandin::use() const { write_setting(SettingKey::address_meeduo, base_url()); }

// Existing logins stay valid after the change, because logins_ is not touched; call expire_login
// as well to force a new login with the new account.
void MeeduoStandin::set_account(MeeduoAccount account) {
    std::lock_guard lock(mutex_);
    account_ = std::move(account);
}

void MeeduoStandin::set_pages(std::vector<std::vector<MeeduoActivity>> pages) {
    std::lock_guard lock(mutex_);
    pages_ = std::move(pages);
}

// Changes just the number in the pager, not which rows are served. With two pages set and a count
// of 5, the first page shows "1/5" and page 3 has an empty table.
void MeeduoStandin::set_shown_page_count(int count) {
    std::lock_guard lock(mutex_);
    shown_page_count_ = count;
}

void MeeduoStandin::set_pager_shown(bool shown) {
    std::lock_guard lock(mutex_);
    pager_shown_ = shown;
}

// Forgets every token at once, so the next page request gets the login page whatever cookie it
// carries.
void MeeduoStandin::expire_login() {
    std::lock_guard lock(mutex_);
    logins_.clear();
}

std::string MeeduoStandin::login_cookie() const {
    std::lock_guard lock(mutex_);
    return logins_.empty() ? std::string() : logins_.back();
}

void MeeduoStandin::keep_every_request() {
    log_.keep_every_request();
    server_.keep_every_request();
}

void MeeduoStandin::keep_recent_requests(std::size_t n) {
    log_.keep_recent_requests(n);
    server_.keep_recent_requests(n);
}

Reply MeeduoStandin::handle(const RecordedRequest& wire) {
    // The endpoint is settled before the method is checked, so a refused request is still logged
    // under the page it was meant for, with the reason in refusal.
    Request request(wire);
    const std::string& path = wire.path;
    const bool form_post = wire.method == "POST" && carries_form(wire);
    Reply reply;
    if (path == "/login.mdq") {
        // The body alone separates the two uses of this address: an empty one asks for the login
        // form, anything else counts as a login attempt.
        request.endpoint = wire.body.empty() ? Endpoint::pre_login : Endpoint::login;
    } else if (path == "/activity.mdq") {
        request.endpoint = wire.query.empty() ? Endpoint::list : Endpoint::list_page;
    } else if (path == "/activityLink.mdq") {
        request.endpoint = Endpoint::link;
    } else if (path == "/activityDetails.mdq") {
        request.endpoint = Endpoint::detail;
    } else if (path == "/survey/start.mdq" && wire.method == "GET") {
        request.endpoint = Endpoint::start;
    } else {
        request.endpoint = Endpoint::other;
        request.refusal = "no such address";
    }
    if (request.endpoint == Endpoint::other) {
        // Unknown addresses and start links are handled before the form check, since a start link
        // is a GET and would otherwise be refused with 405.
        reply = refusal_reply(404, request.refusal);
    } else if (request.endpoint == Endpoint::start) {
        reply = utf8_reply(html("meeduo", "<p>活动 " + request.query_field("aid") + " 即将开始</p>"));
    } else if (!form_post) {
        request.refusal = "not a POST with a form content type";
        reply = refusal_reply(405, request.refusal);
    } else if (request.endpoint == Endpoint::pre_login) {
        reply = utf8_reply(meeduo_login_page());
        reply.headers.push_back(set_cookie_header(kVisitCookie, fresh_token("v")));
    } else if (request.endpoint == Endpoint::login) {
        // login takes mutex_ itself, so it must be called without the lock; std::mutex cannot be
        // locked twice by one thread. page, in the next branch, expects the caller to hold it.
        reply = login(request);
    } else {
        std::lock_guard lock(mutex_);
        reply = page(request);
    }
    return log_and_answer(log_, answers_, std::move(request), std::move(reply));
}

Reply MeeduoStandin::login(Request& request) {
    if (field_keys(request.form) != std::vector<std::string>{"login_email", "login_password"}) {
        request.refusal = "login form keys are not login_email, login_password";
        return refusal_reply(400, request.refusal);
    }
    std::lock_guard lock(mutex_);
    if (request.form_field("login_email") != account_.account ||
        request.form_field("login_password") != account_.password) {
        request.refusal = "wrong account or password";
        return utf8_reply(meeduo_login_page("账号或密码错误"));
    }
    request.logged_in = true;
    logins_.push_back(fresh_token("M"));
    keep_recent_sessions(logins_);
    Reply reply = utf8_reply(meeduo_home_page(account_.account));
    reply.headers.push_back(set_cookie_header(kSessionCookie, logins_.back(), "; HttpOnly"));
    return reply;
}

// Searches the pages in order and returns the first match, so a duplicate aid hides the later one.
// An activity with an empty aid is never found. The pointer leads into pages_ and is valid just
// while mutex_ is held, as set_pages replaces the vector.
const MeeduoActivity* MeeduoStandin::find_activity(std::string_view aid) const {
    for (const auto& activities : pages_) {
        for (const MeeduoActivity& a : activities) {
            if (!a.aid.empty() && a.aid == aid) {
                return &a;
            }
        }
    }
    return nullptr;
}

Reply MeeduoStandin::page(Request& request) {
    const std::string cookie = request.cookie(kSessionCookie);
    // This check comes before the query is examined, so a request with both an expired login and a
    // bad query gets the login page, not 400.
    request.logged_in = std::find(logins_.begin(), logins_.end(), cookie) != logins_.end();
    if (!request.logged_in) {
        request.refusal = "page without a login";
        return utf8_reply(meeduo_login_page("请先登录"));
    }
    if (request.endpoint == Endpoint::list || request.endpoint == Endpoint::list_page) {
        int page = 1;
        if (request.endpoint == Endpoint::list_page) {
            page = page_number(request.query_field("curPage"));
            // curPage must be the sole query field. "curPage=2" passes; "curPage=0" or a second
            // field gets 400. After this page is at least 1, which the subtraction in the index
            // below relies on.
            if (field_keys(request.query) != std::vector<std::string>{"curPage"} || page == 0) {
                request.refusal = "list query is not curPage=<page number>";
                return refusal_reply(400, request.refusal);
            }
        }
        // Zero is a real override, so the test is for a count of at least 0 and just a negative
        // value means the number of pages.
        const int count = shown_page_count_ >= 0 ? shown_page_count_ : static_cast<int>(pages_.size());
        // A page past the end is answered with an empty table, not an error. The empty vector is
        // static so that the reference can bind to it or to an entry of pages_ without a copy.
        static const std::vector<MeeduoActivity> kNone;
        const auto& activities = static_cast<std::size_t>(page) <= pages_.size() ? pages_[page - 1] : kNone;
        return utf8_reply(meeduo_list_page(activities, page, pager_shown_ ? std::optional<int>(count) : std::nullopt));
    }
    if (field_keys(request.query) != std::vector<std::string>{"aid"}) {
        request.refusal = "query is not aid";
        return refusal_reply(400, request.refusal);
    }
    const MeeduoActivity* activity = find_activity(request.query_field("aid"));
    if (activity == nullptr) {
        request.refusal = "no such activity";
        // An unknown aid yields an ordinary page without a link. link_span has to be false here,
        // or the page would offer a default link with an empty aid.
        MeeduoActivity none;
        none.link_span = false;
        return utf8_reply(request.endpoint == Endpoint::link ? meeduo_link_page(none)
                                                             : html("活动详情", "<p>活动不存在</p>"));
    }
    return utf8_reply(request.endpoint == Endpoint::link ? meeduo_link_page(*activity) : meeduo_detail_page(*activity));
}

// In the sandbox: six activities a list page.
namespace {

constexpr AccountValue kSandboxAccount[] = {{SettingKey::meeduo_account, "sandbox@meeduo.example"},
                                            {SettingKey::meeduo_password, "sandbox-pass"}};
constexpr std::size_t kSandboxPageSize = 6;

// Expects the year-month-day form: the first five characters are the year and its dash, and the
// rest from index 7 is the dash and the day. A text shorter than seven characters makes substr
// throw std::out_of_range.
std::string end_date(const std::string& start) {
    // "2024-06-03" -> "2024-07-03": a month to answer.
    return start.substr(0, 5) + "07" + start.substr(7);
}

class SandboxMeeduo final : public Hosted<MeeduoStandin> {
public:
    using Hosted::Hosted;

    void offer(const std::vector<SampleSurvey>& live) override {
        static const char* kCategories[] = {"调查", "测试", "访谈"};
        static const char* kRegions[] = {"全国", "北京", "上海", "广东"};
        std::vector<std::vector<MeeduoActivity>> pages;
        for (std::size_t i = 0; i < live.size(); ++i) {
            const SampleSurvey& s = live[i];
            // Opens a new page at index 0, 6, 12 and so on, so 14 surveys give pages of 6, 6 and
            // 2, and pages.back() below has an entry from the first survey on. With no surveys
            // there are no pages and the pager reads "1/0".
            if (i % kSandboxPageSize == 0) {
                pages.emplace_back();
            }
            MeeduoActivity a;
            a.number = s.id;
            // The divisors here and for the region must match the array lengths. An id number of
            // 5001 gives 5001 % 3 = 0, the first category, and 5001 % 4 = 1, the second region.
            // The same survey keeps its values on every offer.
            a.category = kCategories[id_number(s) % 3];
            a.name = s.name;
            a.region = kRegions[id_number(s) % 4];
            a.price = plain_number(s.price) + " 元";
            a.start_date = s.start_date;
            a.end_date = end_date(s.start_date);
            a.aid = number_of(s.id);
            a.requirements = "面向" + s.audience + "<br />               &nbsp;&nbsp;约" + std::to_string(s.minutes) +
                             "分钟，请用电脑作答";
            pages.back().push_back(std::move(a));
        }
        standin_.set_pages(std::move(pages));
    }

    // The first list page (the others carry curPage).
    RequestRole role(const RecordedRequest& r) const override {
        return r.path == "/activity.mdq" && r.query.empty() ? RequestRole::list : RequestRole::other;
    }
};

}  // namespace

const StandinEntry& meeduo_standin_entry() {
    static const StandinEntry entry{
        .platform = "meeduo",
        .ids = {.prefix = "M", .first = 5001, .stream = 10},
        .account = kSandboxAccount,
        .settings = {},
        .make = [](const StandinEntry& e) -> std::unique_ptr<HostedStandin> {
            return std::make_unique<SandboxMeeduo>(MeeduoAccount{e.account_value(SettingKey::meeduo_account),
                                                                 e.account_value(SettingKey::meeduo_password)});
        },
    };
    return entry;
}

}  // namespace qm::sandbox
