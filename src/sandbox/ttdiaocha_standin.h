#pragma once
// The ttdiaocha platform on loopback: its JSONP API (plain HTTP) and, on a second server, its
// partner host, which only appears in start links (GET /start.php answers a small page).
//
//   GET /api/Public/ttdiaocha/?service=Hackuser.checkLogin&callback=jQuery21401672553544416021_<13 digits>
//       &username=..&password=..&_=<13 digits>
//       <callback>({"ret":200,"data":"<token>","msg":""}) with Set-Cookie PHPSESSID and ttdc_token;
//       a wrong account gets "data":"" and a PHPSESSID that is not logged in
//   GET /api/Public/ttdiaocha/?service=HackOffers.getOids&status=published
//       &callback=jQuery21401683270569977361_<13 digits>&_=<13 digits>
//       with both login cookies: <callback>({"ret":200,"data":[{...},{...}],"msg":""}) and Set-Cookie
//       ttdc_pass=<n>; without them (or after expire_login) <callback>({"ret":401,"data":null,"msg":"..."})
//
// Answers are ASCII: every text is a JSON string with characters beyond ASCII as \uXXXX and '/' as
// \/ (as PHP writes them). A request whose keys, order, service, callback or stamps differ from the
// above is refused with 400.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/login_standin_support.h"
#include "sandbox/loopback_server.h"

namespace qm::sandbox {

// One offer; texts in UTF-8.
struct TtdiaochaOffer {
    std::string oid{};
    std::string name{};
    std::string diaocha_id{};
    std::string price = "100";  // hundredths of a yuan, sent as a string
    // The members in the order written. "oid", "name", "diaochaId" and "price" take the fields
    // above; any other member takes its raw JSON value from extra, or null when extra has none.
    // The default ends with a null member, so objects are closed by "null}".
    std::vector<std::string> order{"oid", "name", "diaochaId", "price", "status", "endtime"};
    FieldList extra{{"status", "\"published\""}};
};

// One offer object, "{...}"; its texts as the stand-in writes them (ascii_only), or with their
// characters beyond ASCII as they are, in UTF-8.
std::string ttdiaocha_offer_json(const TtdiaochaOffer& offer, bool ascii_only = true);
// The whole offers answer for this callback name.
std::string ttdiaocha_offers_answer(std::string_view callback, const std::vector<TtdiaochaOffer>& offers,
                                    bool ascii_only = true);
// The login answer: the token as data ("" for a refused login).
std::string ttdiaocha_login_answer(std::string_view callback, std::string_view token);
// The answer to an offers request without a valid login.
std::string ttdiaocha_not_logged_in_answer(std::string_view callback);

inline constexpr const char* kTtdiaochaLoginCallback = "jQuery21401672553544416021_";
inline constexpr const char* kTtdiaochaOffersCallback = "jQuery21401683270569977361_";

struct TtdiaochaAccount {
    std::string account = "tt_user";
    std::string password = "pass-1";
};

class TtdiaochaStandin {
public:
    enum class Endpoint { login, offers, partner_start, other };
    using Request = PlatformRequest<Endpoint>;

    static constexpr const char* kSessionCookie = "PHPSESSID";
    static constexpr const char* kTokenCookie = "ttdc_token";
    static constexpr const char* kPassCookie = "ttdc_pass";

    explicit TtdiaochaStandin(TtdiaochaAccount account = {});

    std::string base_url() const { return server_.base_url(); }
    std::string partner_base_url() const { return partner_.base_url(); }
    // Points 平台地址/ttdiaocha and 平台地址/ttdiaocha_partner at this stand-in.
    void use() const;

    void set_account(TtdiaochaAccount account);
    void set_offers(std::vector<TtdiaochaOffer> offers);
    // Forgets every login: later offers answers hold no offers, as an expired login gives.
    void expire_login();
    // The token of the latest good login ("" before one).
    std::string token() const;

    // Raw bodies, error statuses and silence per endpoint (a raw body is sent as it is, without a callback).
    EndpointScripts<Endpoint>& answers() { return answers_; }
    // Requests to the API and to the partner host.
    std::vector<Request> requests() const { return log_.all(); }
    std::vector<Request> requests_of(Endpoint endpoint) const { return log_.of(endpoint); }
    void clear_requests() { log_.clear(); }
    // Every request from now on is kept, not only the most recent (a test that reads them all).
    void keep_every_request();
    // Only the most recent n from now on, here and in the server's own record.
    void keep_recent_requests(std::size_t n);
    LoopbackServer& server() { return server_; }

private:
    struct Session {
        std::string id;
        std::string token;  // "" while not logged in
    };
    Reply handle(const RecordedRequest& wire);
    Reply partner(const RecordedRequest& wire);
    Reply login(Request& request);
    Reply offers(Request& request);

    mutable std::mutex mutex_;
    TtdiaochaAccount account_;
    std::vector<TtdiaochaOffer> offers_;
    std::vector<Session> sessions_;
    std::string last_token_;
    unsigned passes_ = 0;
    EndpointScripts<Endpoint> answers_;
    RequestLog<Endpoint> log_;
    LoopbackServer partner_;
    LoopbackServer server_;  // last: its threads stop before the state above goes
};

}  // namespace qm::sandbox
