#pragma once
// The dianwenjuan web panel on loopback (plain HTTP, pages in UTF-8):
//
//   POST /Ashx/HService.ashx?action=lg&r=   form uname, password; a good login answers
//                                           {"state":1,...} and sets the cookie dwj_auth
//   GET  /panel.aspx                        the panels as data-card="<web id>" attributes, in order
//   GET  /ProjectList.aspx?webID=<web id>   a table of project rows, lines separated by CR LF:
//          <td>2019-05-01</td>              date cell (rows are found by their year: "<td>201")
//          <td>D123</td>                    project number
//          <td title="<name>">..</td>       name
//          <td title="<start link>">..</td> start link with #userID#
//          <td><a href="ProjectDetail.aspx?Pid=<n>" ..>..</a></td>
//          <td>12￥</td>                    price
//   GET  /ProjectDetail.aspx?Pid=<n>        "<p>项目要求" then the requirement paragraphs, each
//                                           "</p>\r\n" + 40 blanks + "<p>" + paragraph, ending with
//                                           "</p>\r\n" + 36 blanks + "</div>"
//
// Every page but the login needs the login cookie, the project list and detail pages included:
// the collector carries the login to them through the HTTP layer's own cookie store only, and a
// real panel shows nobody's projects to a visitor without one, so the stand-in holds both halves
// of that flow to account. Without the cookie a page is the login page: no data-card, no row, no
// 项目要求.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/login_standin_support.h"
#include "sandbox/loopback_server.h"

namespace qm::sandbox {

// One project row and its detail page; texts in UTF-8, written into the page as they are.
struct DianwenjuanProject {
    std::string date = "2019-05-01";  // any year: the collector only finds rows of 2010 to 2019
    std::string number{};             // project number
    std::string name{};               // title attribute of the name cell (the cell shows it too)
    std::string link{};               // start link with #userID#, title attribute of the link cell
    std::string price = "12";         // the text before ￥
    std::string pid{};                // detail page id; "" leaves the row without its aspx?Pid= link
    std::vector<std::string> requirements{"每人限答一次"};  // paragraphs of the detail page, markup allowed
};

struct DianwenjuanPanel {
    std::string web_id{};
    std::vector<DianwenjuanProject> projects;
    std::optional<std::string> list_page{};  // raw project list page in place of the generated one
};

std::string dianwenjuan_panel_page(const std::vector<std::string>& web_ids);
// The six lines of one row, from "<td>" + date to "￥</td>", joined by CR LF.
std::string dianwenjuan_row(const DianwenjuanProject& project);
std::string dianwenjuan_list_page(const std::vector<DianwenjuanProject>& projects);
std::string dianwenjuan_detail_page(const DianwenjuanProject& project);
// What a page without a login shows.
std::string dianwenjuan_login_page();
// "\r\n" followed by n blanks.
std::string dianwenjuan_blanks(std::size_t n);

struct DianwenjuanAccount {
    std::string account = "dwj_user";
    std::string password = "pass-1";
};

class DianwenjuanStandin {
public:
    enum class Endpoint { login, panel, list, detail, other };
    using Request = PlatformRequest<Endpoint>;

    static constexpr const char* kLoginCookie = "dwj_auth";

    explicit DianwenjuanStandin(DianwenjuanAccount account = {});

    std::string base_url() const { return server_.base_url(); }
    // Points 平台地址/dianwenjuan at this stand-in.
    void use() const;

    void set_account(DianwenjuanAccount account);
    void set_panels(std::vector<DianwenjuanPanel> panels);
    // One panel holding these projects.
    void set_projects(std::string web_id, std::vector<DianwenjuanProject> projects);
    void expire_login();
    std::string login_cookie() const;  // value set by the latest good login

    EndpointScripts<Endpoint>& answers() { return answers_; }
    std::vector<Request> requests() const { return log_.all(); }
    std::vector<Request> requests_of(Endpoint endpoint) const { return log_.of(endpoint); }
    void clear_requests() { log_.clear(); }
    // Every request from now on is kept, not only the most recent (a test that reads them all).
    void keep_every_request();
    // Only the most recent n from now on, here and in the server's own record.
    void keep_recent_requests(std::size_t n);
    LoopbackServer& server() { return server_; }

private:
    Reply handle(const RecordedRequest& wire);
    Reply login(Request& request);
    Reply page(Request& request);  // panel, list and detail, under mutex_

    mutable std::mutex mutex_;
    DianwenjuanAccount account_;
    std::vector<DianwenjuanPanel> panels_;
    std::vector<std::string> logins_;
    EndpointScripts<Endpoint> answers_;
    RequestLog<Endpoint> log_;
    LoopbackServer server_;  // last: its threads stop before the state above goes
};

}  // namespace qm::sandbox
