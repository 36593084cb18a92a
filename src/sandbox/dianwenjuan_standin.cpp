#include "sandbox/dianwenjuan_standin.h"

#include <algorithm>

#include "base/settings.h"
#include "net/encoding.h"
#include "sandbox/standin_registry.h"

namespace qm::sandbox {

namespace {

std::string html(std::string_view title, std::string_view body) {
    return "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"utf-8\" />\r\n<title>" + std::string(title) +
           "</title>\r\n</head>\r\n<body>\r\n" + std::string(body) + "\r\n</body>\r\n</html>\r\n";
}

// Twelve blanks put a cell under its tr in the list page. dianwenjuan_row indents its cells from
// the second on, and the caller indents the first.
const std::string kIndent(12, ' ');

}  // namespace

std::string dianwenjuan_blanks(std::size_t n) { return "\r\n" + std::string(n, ' '); }

std::string dianwenjuan_panel_page(const std::vector<std::string>& web_ids) {
    std::string cards = "<div class=\"panels\">";
    for (const std::string& id : web_ids) {
        cards += "\r\n    <div class=\"card\" data-card=\"";
        cards += id;
        cards += "\"><span>面板 ";
        cards += id;
        cards += "</span></div>";
    }
    cards += "\r\n</div>";
    return html("点问卷 - 我的面板", cards);
}

std::string dianwenjuan_row(const DianwenjuanProject& p) {
    // Without a pid the cell keeps its text but has no anchor, so a reader finds no detail page to
    // follow for that row.
    const std::string detail = p.pid.empty()
                                   ? std::string("<span>详情</span>")
                                   : "<a href=\"ProjectDetail.aspx?Pid=" + p.pid + "\" target=\"_blank\">详情</a>";
    return "<td>" + p.date + "</td>\r\n" +                                     //
           kIndent + "<td>" + p.number + "</td>\r\n" +                         //
           kIndent + "<td title=\"" + p.name + "\">" + p.name + "</td>\r\n" +  //
           kIndent + "<td title=\"" + p.link + "\">复制链接</td>\r\n" +        //
           kIndent + "<td>" + detail + "</td>\r\n" +                           //
           kIndent + "<td>" + p.price + "￥</td>";
}

std::string dianwenjuan_list_page(const std::vector<DianwenjuanProject>& projects) {
    std::string table =
        "<table class=\"table\">\r\n    <thead><tr><th>开始日期</th><th>项目编号</th><th>项目名称</th><th>链接</th>"
        "<th>详情</th><th>单价</th></tr></thead>\r\n    <tbody>";
    for (const DianwenjuanProject& p : projects) {
        table += "\r\n        <tr>\r\n" + kIndent + dianwenjuan_row(p) + "\r\n        </tr>";
    }
    table += "\r\n    </tbody>\r\n</table>";
    return html("点问卷 - 项目列表", table);
}

std::string dianwenjuan_detail_page(const DianwenjuanProject& p) {
    std::string body = "<div class=\"detail\">\r\n    <h3>" + p.name + "</h3>\r\n    <p>项目编号：" + p.number +
                       "</p>\r\n    <div class=\"req\">\r\n        <p>项目要求";
    // Each pass closes the paragraph left open before it and opens its own, so one is open at the
    // end even with no requirements. With the single paragraph A the page reads 项目要求, close, CR
    // LF, 40 blanks, A, close, CR LF, 36 blanks, end of div. The two widths differ, which tells
    // another paragraph from the end of the block.
    for (const std::string& paragraph : p.requirements) {
        body += "</p>" + dianwenjuan_blanks(40) + "<p>" + paragraph;
    }
    body += "</p>" + dianwenjuan_blanks(36) + "</div>\r\n</div>";
    return html("点问卷 - 项目详情", body);
}

std::string dianwenjuan_login_page() {
    return html("点问卷 - 登录",
                "<form id=\"login\"><p>请先登录</p><input name=\"uname\" /><input name=\"password\" "
                "type=\"password\" /></form>");
}

DianwenjuanStandin::DianwenjuanStandin(DianwenjuanAccount account) : account_(std::move(account)) {
    // Registered in the body, when the members handle uses are already built. The lambda keeps
    // this, so the object has to stay at its address while the server runs.
    server_.set_fallback([this](const RecordedRequest& r) { return handle(r); });
}

void DianwenjuanStandin::use() const { write_setting(SettingKey::address_dianwenjuan, base_url()); }

void DianwenjuanStandin::set_account(DianwenjuanAccount account) {
    std::lock_guard lock(mutex_);
    account_ = std::move(account);
}

void DianwenjuanStandin::set_panels(std::vector<DianwenjuanPanel> panels) {
    std::lock_guard lock(mutex_);
    panels_ = std::move(panels);
}

void DianwenjuanStandin::set_projects(std::string web_id, std::vector<DianwenjuanProject> projects) {
    // Drops every earlier panel, not just one with the same web id. set_panels takes mutex_, which
    // is not recursive, so it must not be locked here.
    set_panels({DianwenjuanPanel{std::move(web_id), std::move(projects), std::nullopt}});
}

void DianwenjuanStandin::expire_login() {
    std::lock_guard lock(mutex_);
    // Cookies handed out so far stop working at once, while account_ stays, so the client can log
    // in again. Changing the account does the opposite: earlier cookies go on working.
    logins_.clear();
}

std::string DianwenjuanStandin::login_cookie() const {
    std::lock_guard lock(mutex_);
    return logins_.empty() ? std::string() : logins_.back();
}

void DianwenjuanStandin::keep_every_request() {
    log_.keep_every_request();
    server_.keep_every_request();
}

void DianwenjuanStandin::keep_recent_requests(std::size_t n) {
    log_.keep_recent_requests(n);
    server_.keep_recent_requests(n);
}

Reply DianwenjuanStandin::handle(const RecordedRequest& wire) {
    Request request(wire);
    Reply reply;
    // Only the path is matched here. A wrong query still reaches login and gets a 400 with its
    // reason instead of the 404 below.
    if (wire.method == "POST" && wire.path == "/Ashx/HService.ashx") {
        request.endpoint = Endpoint::login;
        reply = login(request);
    } else if (wire.method == "GET" &&
               (wire.path == "/panel.aspx" || wire.path == "/ProjectList.aspx" || wire.path == "/ProjectDetail.aspx")) {
        // The condition above admits three paths, so the last arm can only be the detail page.
        request.endpoint = wire.path == "/panel.aspx"         ? Endpoint::panel
                           : wire.path == "/ProjectList.aspx" ? Endpoint::list
                                                              : Endpoint::detail;
        // page reads panels_ and logins_ without locking, so the lock is taken for it here. login
        // locks for itself and must be called without it. The lock ends with this block, before
        // the request is logged.
        std::lock_guard lock(mutex_);
        reply = page(request);
    } else {
        request.endpoint = Endpoint::other;
        request.refusal = "no such address";
        reply = refusal_reply(404, request.refusal);
    }
    return log_and_answer(log_, answers_, std::move(request), std::move(reply));
}

Reply DianwenjuanStandin::login(Request& request) {
    if (request.wire.query != "action=lg&r=") {
        request.refusal = "login query is not action=lg&r=";
    } else if (!carries_form(request.wire)) {
        request.refusal = "login body is not a form";
    } else if (field_keys(request.form) != std::vector<std::string>{"uname", "password"}) {
        request.refusal = "login form keys are not uname, password";
    }
    if (!request.refusal.empty()) {
        return refusal_reply(400, request.refusal);
    }
    std::lock_guard lock(mutex_);
    if (request.form_field("uname") != account_.account || request.form_field("password") != account_.password) {
        request.refusal = "wrong account or password";
        return utf8_reply("{\"state\":0,\"msg\":\"用户名或密码错误\"}", "text/plain");
    }
    request.logged_in = true;
    logins_.push_back(fresh_token("D"));
    keep_recent_sessions(logins_);
    Reply reply = utf8_reply("{\"state\":1,\"msg\":\"登录成功\"}", "text/plain");
    reply.headers.push_back(set_cookie_header(kLoginCookie, logins_.back(), "; HttpOnly"));
    return reply;
}

Reply DianwenjuanStandin::page(Request& request) {
    const std::string cookie = request.cookie(kLoginCookie);
    // Any token still in the list counts, not just the latest. This is checked before the query,
    // so a visitor without a login sees the login page even when the query is wrong.
    request.logged_in = std::find(logins_.begin(), logins_.end(), cookie) != logins_.end();
    if (!request.logged_in) {
        request.refusal = "page without a login";
        return utf8_reply(dianwenjuan_login_page());
    }
    if (request.endpoint == Endpoint::panel) {
        std::vector<std::string> ids;
        for (const DianwenjuanPanel& panel : panels_) {
            ids.push_back(panel.web_id);
        }
        return utf8_reply(dianwenjuan_panel_page(ids));
    }
    if (request.endpoint == Endpoint::list) {
        // The full list of keys has to match, so an extra parameter is refused as well as a
        // missing webID.
        if (field_keys(request.query) != std::vector<std::string>{"webID"}) {
            request.refusal = "project list query is not webID";
            return refusal_reply(400, request.refusal);
        }
        // The first panel with the id wins if two share it. A raw list_page takes precedence over
        // that panel's projects, which then show only through their detail pages.
        for (const DianwenjuanPanel& panel : panels_) {
            if (panel.web_id == request.query_field("webID")) {
                return utf8_reply(panel.list_page ? *panel.list_page : dianwenjuan_list_page(panel.projects));
            }
        }
        request.refusal = "no such web id";
        // An unknown id gets a table with its head and no rows, so to the client it looks like an
        // empty panel. Only the logged refusal tells the two apart.
        return utf8_reply(dianwenjuan_list_page({}));
    }
    if (field_keys(request.query) != std::vector<std::string>{"Pid"}) {
        request.refusal = "project detail query is not Pid";
        return refusal_reply(400, request.refusal);
    }
    for (const DianwenjuanPanel& panel : panels_) {
        for (const DianwenjuanProject& p : panel.projects) {
            // The check for an empty pid matters: without it a request with an empty Pid would
            // match the first project that has no detail page. The search covers all panels
            // because the request names none.
            if (!p.pid.empty() && p.pid == request.query_field("Pid")) {
                return utf8_reply(dianwenjuan_detail_page(p));
            }
        }
    }
    request.refusal = "no such project";
    return utf8_reply(html("点问卷 - 项目详情", "<div class=\"detail\"><p>项目不存在</p></div>"));
}

// In the sandbox: two panels, the surveys dealt between them.
namespace {

constexpr AccountValue kSandboxAccount[] = {{SettingKey::dianwenjuan_account, "sandbox_dwj"},
                                            {SettingKey::dianwenjuan_password, "sandbox-pass"}};

class SandboxDianwenjuan final : public Hosted<DianwenjuanStandin> {
public:
    using Hosted::Hosted;

    void offer(const std::vector<SampleSurvey>& live) override {
        std::vector<DianwenjuanPanel> panels{{.web_id = "8001", .projects = {}}, {.web_id = "8002", .projects = {}}};
        for (std::size_t i = 0; i < live.size(); ++i) {
            const SampleSurvey& s = live[i];
            const std::string number = number_of(s.id);
            // Even positions go to 8001 and odd ones to 8002: five surveys are split three and
            // two. With no surveys both panels remain, each with an empty list.
            panels[i % 2].projects.push_back(
                {.date = s.start_date,
                 .number = s.id,
                 .name = s.name,
                 .link = "http://www.dianwenjuan.example/s/" + number + "?uid=#userID#",
                 .price = plain_number(s.price),
                 .pid = number,
                 .requirements = {"面向" + s.audience, "约" + std::to_string(s.minutes) + "分钟，每人限答一次"}});
        }
        // The new panels replace the old in one step under the lock, so a page never mixes two
        // offers. Logins are untouched, and a client keeps its cookie across offers.
        standin_.set_panels(std::move(panels));
    }

    // A pass starts with the panel page and reads every panel's list after it.
    RequestRole role(const RecordedRequest& r) const override {
        return r.path == "/panel.aspx" ? RequestRole::list : RequestRole::other;
    }
};

}  // namespace

const StandinEntry& dianwenjuan_standin_entry() {
    // Built on the first call and shared by later ones, so the returned reference stays valid
    // until the program ends.
    static const StandinEntry entry{
        .platform = "dianwenjuan",
        .ids = {.prefix = "D", .first = 2301, .stream = 9},
        .account = kSandboxAccount,
        .settings = {},
        .make = [](const StandinEntry& e) -> std::unique_ptr<HostedStandin> {
            return std::make_unique<SandboxDianwenjuan>(DianwenjuanAccount{
                e.account_value(SettingKey::dianwenjuan_account), e.account_value(SettingKey::dianwenjuan_password)});
        },
    };
    return entry;
}

}  // namespace qm::sandbox
