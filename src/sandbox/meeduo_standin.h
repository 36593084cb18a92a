#pragma once
// The meeduo web site on loopback (plain HTTP, pages in UTF-8). Every request a collector sends is
// a POST with a form content type; anything else is refused with 405.
//
//   /login.mdq, empty body                  the login page; sets the cookie mdq_visit
//   /login.mdq, login_email=..&login_password=..
//                                           a good login: a page holding "可执行项目" and the cookie
//                                           MDQSESSIONID; otherwise the login page with an error
//   /activity.mdq, /activity.mdq?curPage=n  (login needed) page n of the activities: a pager
//                                           <span>n/<pages></span> and a <tbody> of <tr> rows of eight
//                                           <td> cells, with CR LF and tabs between and inside them
//   /activityLink.mdq?aid=..                (login needed) <span id="linkSP">path?query=</span>
//   /activityDetails.mdq?aid=..             (login needed) <strong> + requirements + </strong></td></tr>,
//                                           then the next row opens with <th >
//
// A page asked for without the login is the login page (no pager, no table, no span). Start links
// (GET /survey/start.mdq?...) answer a small page, for a person trying the program by hand.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/login_standin_support.h"
#include "sandbox/loopback_server.h"

namespace qm::sandbox {

// One activity; texts in UTF-8, written into the pages as they are.
struct MeeduoActivity {
    std::string number{};
    std::string category = "调查";
    std::string name{};
    std::string region = "全国";
    std::string price = "12 元";  // the price cell as shown
    std::string start_date = "2024-05-01";
    std::string end_date = "2024-06-30";
    std::string aid{};
    std::string link{};     // the linkSP text; "" gives "survey/start.mdq?aid=<aid>&mid="
    bool link_span = true;  // false: the link page has no linkSP span
    // The markup after <strong> on the detail page.
    std::string requirements = "每人限答一次<br />               &nbsp;&nbsp;请用电脑作答";
    std::optional<std::string> raw_row{};  // the markup between <tr> and </tr> in place of the eight cells
};

// Page `page` of the list; page_count nullopt leaves the pager out.
std::string meeduo_list_page(const std::vector<MeeduoActivity>& activities, int page, std::optional<int> page_count);
// The eight cells of one row, as they stand between <tr> and </tr>.
std::string meeduo_row(const MeeduoActivity& activity);
std::string meeduo_link_page(const MeeduoActivity& activity);
std::string meeduo_detail_page(const MeeduoActivity& activity);
std::string meeduo_login_page(std::string_view error = "");
std::string meeduo_home_page(std::string_view account);
std::string meeduo_default_link(const MeeduoActivity& activity);

struct MeeduoAccount {
    std::string account = "user@example.com";
    std::string password = "pass-1";
};

class MeeduoStandin {
public:
    // list: /activity.mdq without a page; list_page: with curPage; start: a start link followed.
    enum class Endpoint { pre_login, login, list, list_page, link, detail, start, other };
    using Request = PlatformRequest<Endpoint>;

    static constexpr const char* kSessionCookie = "MDQSESSIONID";
    static constexpr const char* kVisitCookie = "mdq_visit";

    explicit MeeduoStandin(MeeduoAccount account = {});

    std::string base_url() const { return server_.base_url(); }
    // Points 平台地址/meeduo at this stand-in.
    void use() const;

    void set_account(MeeduoAccount account);
    // The activities, one list page each entry.
    void set_pages(std::vector<std::vector<MeeduoActivity>> pages);
    void set_activities(std::vector<MeeduoActivity> activities) { set_pages({std::move(activities)}); }
    // The page count the pager shows instead of the number of pages (0 possible); -1 back to that number.
    void set_shown_page_count(int count);
    // false: list pages without the pager.
    void set_pager_shown(bool shown);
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
    Reply page(Request& request);  // list, link and detail, under mutex_
    const MeeduoActivity* find_activity(std::string_view aid) const;

    mutable std::mutex mutex_;
    MeeduoAccount account_;
    std::vector<std::vector<MeeduoActivity>> pages_;
    int shown_page_count_ = -1;
    bool pager_shown_ = true;
    std::vector<std::string> logins_;
    EndpointScripts<Endpoint> answers_;
    RequestLog<Endpoint> log_;
    LoopbackServer server_;  // last: its threads stop before the state above goes
};

}  // namespace qm::sandbox
