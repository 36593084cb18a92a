#pragma once
// The chinesean affiliate platform on loopback (HTTPS; call trust_certificate() before use):
//
//   GET  /affiliate/code?w=52&h=20          a captcha picture; every call opens a new session
//                                           (Set-Cookie JSESSIONID) bound to a fresh code
//   POST /affiliate/signIn_submit.do        form username, password, verificationCode, x=56, y=18;
//                                           with the account and the code of the session the request
//                                           carries: a page holding "欢迎您" and Set-Cookie affiliate_user
//   GET  /api/programInfo.do?publisher=..&password=..&websiteId=..&output=json&programType=cpa&regionId=168
//                                           {"total":N,"data":[...]} or one of the three error texts
//   GET  /affiliate/joinprogram.do?wId=..&pId=..
//                                           302 to /affiliate/programDetail.do?pId=.. on this server,
//                                           with Set-Cookie lastJoin=<pid> when the request carried the login
//
// The program list needs no cookies: it carries the account itself. It answers "[invalid login]"
// for a wrong account or password, "[missing websiteId]" for an empty website id and
// "[Api is not available for the website, missing websiteId]" for a website id that is not the
// account's or while the API is switched off. Captcha codes are four digits, drawn into the picture
// so a person can read them.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/login_standin_support.h"
#include "sandbox/loopback_server.h"

namespace qm::sandbox {

struct ChineseanCurrency {
    std::string commission = "1";  // sent as a JSON number when it is written as one ("2.50" stays 2.50)
    std::string currency = "CNY";
};

// One program as the platform lists it; texts in UTF-8.
struct ChineseanProgram {
    std::string id{};  // ProgramID: a JSON number when it is written as one, else a string
    std::string name{};
    std::string url{};
    std::vector<ChineseanCurrency> currencies{ChineseanCurrency{}};
    std::string description{};
    std::string logo{};
};

// The account the platform accepts (UTF-8).
struct ChineseanAccount {
    std::string account = "publisher1";
    std::string password = "pass-1";
    std::string website_id = "5001";
};

enum class CaptchaFormat { png, bmp };

// The program list answer (UTF-8 JSON).
std::string chinesean_program_list(const std::vector<ChineseanProgram>& programs);
// A 52 x 20 picture of the code in black on white (digits drawn, other characters as boxes).
std::string chinesean_captcha_image(std::string_view code, CaptchaFormat format = CaptchaFormat::png);
// The pages the login answers: with "欢迎您" after a good login, without it otherwise.
std::string chinesean_welcome_page(std::string_view account);
std::string chinesean_login_failed_page(std::string_view reason);

inline constexpr const char* kChineseanInvalidLogin = "[invalid login]";
inline constexpr const char* kChineseanMissingWebsiteId = "[missing websiteId]";
inline constexpr const char* kChineseanApiNotAvailable = "[Api is not available for the website, missing websiteId]";

class ChineseanStandin {
public:
    // join_target: a request for the address a join redirects to (a client that followed it).
    enum class Endpoint { captcha, login, programs, join, join_target, other };
    using Request = PlatformRequest<Endpoint>;

    static constexpr const char* kSessionCookie = "JSESSIONID";
    static constexpr const char* kLoginCookie = "affiliate_user";
    static constexpr const char* kJoinCookie = "lastJoin";

    explicit ChineseanStandin(ChineseanAccount account = {});

    std::string base_url() const { return server_.base_url(); }
    // Points 平台地址/chinesean at this stand-in (needs the data directory set).
    void use() const;
    // Makes our HTTP layer trust this stand-in's certificate (process-wide).
    void trust_certificate() const { server_.trust_certificate(); }

    void set_account(ChineseanAccount account);
    ChineseanAccount account() const;
    // The code of every session opened from now on; "" (the default) gives each session its own.
    void set_captcha_code(std::string code);
    // The code of the latest session.
    std::string captcha_code() const;
    void set_captcha_format(CaptchaFormat format);
    void set_programs(const std::vector<ChineseanProgram>& programs);
    // false: the program list answers the "Api is not available" text.
    void set_api_available(bool available);
    // The value of the login cookie the latest good login set ("" before one).
    std::string login_cookie() const;

    // Raw bodies, error statuses and silence per endpoint.
    EndpointScripts<Endpoint>& answers() { return answers_; }
    std::vector<Request> requests() const { return log_.all(); }
    std::vector<Request> requests_of(Endpoint endpoint) const { return log_.of(endpoint); }
    void clear_requests() { log_.clear(); }
    // Every request from now on is kept, not only the most recent (a test that reads them all).
    void keep_every_request();
    // Only the most recent n from now on, here and in the server's own record.
    void keep_recent_requests(std::size_t n);
    LoopbackServer& server() { return server_; }
    const LoopbackServer& server() const { return server_; }

private:
    struct Session {
        std::string id;
        std::string code;
        std::string login;  // the login cookie value once logged in
    };
    Reply handle(const RecordedRequest& wire);
    Reply captcha(Request& request);
    Reply login(Request& request);
    Reply programs(Request& request);
    Reply join(Request& request);
    Session* session_of(const Request& request);  // under mutex_

    mutable std::mutex mutex_;
    ChineseanAccount account_;
    std::string fixed_code_;
    CaptchaFormat format_ = CaptchaFormat::png;
    std::string programs_body_;
    bool api_available_ = true;
    std::vector<Session> sessions_;
    std::string last_login_;
    unsigned code_counter_ = 0;
    EndpointScripts<Endpoint> answers_;
    RequestLog<Endpoint> log_;
    LoopbackServer server_{LoopbackServer::Scheme::https};  // last: its threads stop before the state above goes
};

}  // namespace qm::sandbox
