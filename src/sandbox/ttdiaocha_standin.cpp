#include "sandbox/ttdiaocha_standin.h"

#include <cmath>

#include "base/settings.h"
#include "net/encoding.h"
#include "sandbox/standin_registry.h"

namespace qm::sandbox {

namespace {

constexpr const char* kApiPath = "/api/Public/ttdiaocha/";

std::string ascii(std::string_view utf8) { return json_string(utf8, true); }

// The callback value when it is the fixed name followed by a 13-digit stamp, else "".
std::string checked_callback(const std::string& callback, std::string_view fixed_name) {
    // The prefix test must come first: substr throws when the callback is shorter than the fixed
    // name. Callers take the empty result as a refusal.
    if (callback.rfind(fixed_name, 0) != 0 || !is_digits(std::string_view(callback).substr(fixed_name.size()), 13)) {
        return {};
    }
    return callback;
}

Reply jsonp_reply(std::string body) { return utf8_reply(std::move(body), "application/javascript"); }

}  // namespace

std::string ttdiaocha_offer_json(const TtdiaochaOffer& offer, bool ascii_only) {
    const auto literal = [ascii_only](std::string_view utf8) { return json_string(utf8, ascii_only); };
    std::string out = "{";
    for (std::size_t i = 0; i < offer.order.size(); ++i) {
        const std::string& member = offer.order[i];
        std::string value;
        if (member == "oid") {
            value = literal(offer.oid);
        } else if (member == "name") {
            value = literal(offer.name);
        } else if (member == "diaochaId") {
            value = literal(offer.diaocha_id);
        } else if (member == "price") {
            value = literal(offer.price);
        } else {
            value = has_field(offer.extra, member) ? field_value(offer.extra, member) : "null";
        }
        // In pieces: GCC 12 at -O3 falsely reports -Wrestrict on a literal + a temporary string.
        out += (i == 0 ? "" : ",");
        out += literal(member);
        out += ':';
        out += value;
    }
    out += "}";
    return out;
}

std::string ttdiaocha_offers_answer(std::string_view callback, const std::vector<TtdiaochaOffer>& offers,
                                    bool ascii_only) {
    std::string data;
    for (std::size_t i = 0; i < offers.size(); ++i) {
        // In pieces: GCC 12 at -O3 falsely reports -Wrestrict on a literal + a temporary string.
        data += (i == 0 ? "" : ",");
        data += ttdiaocha_offer_json(offers[i], ascii_only);
    }
    return std::string(callback) + "({\"ret\":200,\"data\":[" + data + "],\"msg\":\"\"})";
}

std::string ttdiaocha_login_answer(std::string_view callback, std::string_view token) {
    // A refused login still carries ret 200; the empty data and this message are what tell it from
    // a good one.
    const std::string msg = token.empty() ? ascii("账号或密码错误") : "\"\"";
    return std::string(callback) + "({\"ret\":200,\"data\":" + ascii(token) + ",\"msg\":" + msg + "})";
}

std::string ttdiaocha_not_logged_in_answer(std::string_view callback) {
    return std::string(callback) + "({\"ret\":401,\"data\":null,\"msg\":" + ascii("请先登录") + "})";
}

TtdiaochaStandin::TtdiaochaStandin(TtdiaochaAccount account) : account_(std::move(account)) {
    // Both handlers capture this, so the object must not move while its servers run.
    server_.set_fallback([this](const RecordedRequest& r) { return handle(r); });
    partner_.set_fallback([this](const RecordedRequest& r) { return partner(r); });
}

void TtdiaochaStandin::use() const {
    write_setting(SettingKey::address_ttdiaocha, base_url());
    write_setting(SettingKey::address_ttdiaocha_partner, partner_base_url());
}

void TtdiaochaStandin::set_account(TtdiaochaAccount account) {
    // Sessions already open stay valid, since offers compares cookies with sessions and not with
    // the account.
    std::lock_guard lock(mutex_);
    account_ = std::move(account);
}

void TtdiaochaStandin::set_offers(std::vector<TtdiaochaOffer> offers) {
    std::lock_guard lock(mutex_);
    offers_ = std::move(offers);
}

void TtdiaochaStandin::expire_login() {
    std::lock_guard lock(mutex_);
    // last_token_ is kept, so token() still returns the old token although no session accepts it
    // any more.
    sessions_.clear();
}

std::string TtdiaochaStandin::token() const {
    std::lock_guard lock(mutex_);
    return last_token_;
}

void TtdiaochaStandin::keep_every_request() {
    log_.keep_every_request();
    server_.keep_every_request();
}

void TtdiaochaStandin::keep_recent_requests(std::size_t n) {
    log_.keep_recent_requests(n);
    server_.keep_recent_requests(n);
}

Reply TtdiaochaStandin::handle(const RecordedRequest& wire) {
    Request request(wire);
    const std::string service = request.query_field("service");
    Reply reply;
    // Method, path and service must all match; anything else ends in the 404 branch. The endpoint
    // is set on the request before it is logged, as requests_of selects by it.
    if (wire.method == "GET" && wire.path == kApiPath && service == "Hackuser.checkLogin") {
        request.endpoint = Endpoint::login;
        reply = login(request);
    } else if (wire.method == "GET" && wire.path == kApiPath && service == "HackOffers.getOids") {
        request.endpoint = Endpoint::offers;
        reply = offers(request);
    } else {
        request.endpoint = Endpoint::other;
        request.refusal = "no such service";
        reply = refusal_reply(404, request.refusal);
    }
    // By now login or offers has finished and released mutex_, so a login has opened its session
    // before answers_ is consulted.
    return log_and_answer(log_, answers_, std::move(request), std::move(reply));
}

Reply TtdiaochaStandin::partner(const RecordedRequest& wire) {
    Request request(wire);
    request.endpoint = Endpoint::partner_start;
    Reply reply = utf8_reply(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>天天调查</title></head>"
        "<body>问卷 " +
        request.query_field("oid") + " 即将开始</body></html>");
    // The page built above is replaced for any other path. The method is not looked at.
    if (wire.path != "/start.php") {
        request.refusal = "no such address";
        reply = refusal_reply(404, request.refusal);
    }
    return log_and_answer(log_, answers_, std::move(request), std::move(reply));
}

Reply TtdiaochaStandin::login(Request& request) {
    const std::vector<std::string> expected_keys{"service", "callback", "username", "password", "_"};
    const std::string callback = checked_callback(request.query_field("callback"), kTtdiaochaLoginCallback);
    if (field_keys(request.query) != expected_keys) {
        request.refusal = "login keys are not service, callback, username, password, _";
    } else if (callback.empty()) {
        request.refusal = "login callback is not the fixed name and a 13-digit stamp";
    } else if (!is_digits(request.query_field("_"), 13)) {
        request.refusal = "login stamp _ is not 13 digits";
    }
    if (!request.refusal.empty()) {
        return refusal_reply(400, request.refusal);
    }
    std::lock_guard lock(mutex_);
    Session session{fresh_token("tt"), {}};
    if (request.query_field("username") == account_.account && request.query_field("password") == account_.password) {
        session.token = fresh_token("");
        last_token_ = session.token;
        request.logged_in = true;
    } else {
        request.refusal = "wrong account or password";
    }
    sessions_.push_back(session);
    keep_recent_sessions(sessions_);
    Reply reply = jsonp_reply(ttdiaocha_login_answer(callback, session.token));
    reply.headers.push_back(set_cookie_header(kSessionCookie, session.id));
    if (!session.token.empty()) {
        reply.headers.push_back(set_cookie_header(kTokenCookie, session.token));
    }
    return reply;
}

Reply TtdiaochaStandin::offers(Request& request) {
    const std::vector<std::string> expected_keys{"service", "status", "callback", "_"};
    const std::string callback = checked_callback(request.query_field("callback"), kTtdiaochaOffersCallback);
    if (field_keys(request.query) != expected_keys) {
        request.refusal = "offers keys are not service, status, callback, _";
    } else if (request.query_field("status") != "published") {
        request.refusal = "offers status is not published";
    } else if (callback.empty()) {
        request.refusal = "offers callback is not the fixed name and a 13-digit stamp";
    } else if (!is_digits(request.query_field("_"), 13)) {
        request.refusal = "offers stamp _ is not 13 digits";
    }
    if (!request.refusal.empty()) {
        return refusal_reply(400, request.refusal);
    }
    std::lock_guard lock(mutex_);
    const std::string id = request.cookie(kSessionCookie);
    const std::string token = request.cookie(kTokenCookie);
    for (const Session& s : sessions_) {
        // Id and token must come from the same session. The test for an empty token keeps out the
        // session of a failed login, whose "" would otherwise equal an empty cookie value. Later
        // logins add sessions, so earlier ones stay good until expire_login.
        request.logged_in = request.logged_in || (s.id == id && !s.token.empty() && s.token == token);
    }
    if (!request.logged_in) {
        request.refusal = "offers without a login";
        // Unlike the malformed requests above, this one is answered in JSONP, and the pass count
        // does not move.
        return jsonp_reply(ttdiaocha_not_logged_in_answer(callback));
    }
    Reply reply = jsonp_reply(ttdiaocha_offers_answer(callback, offers_));
    // Counts successful lists across all sessions, starting at 1; expire_login does not reset it.
    reply.headers.push_back(set_cookie_header(kPassCookie, std::to_string(++passes_)));
    return reply;
}

// In the sandbox: prices in hundredths of a yuan, and the partner host beside the API.
namespace {

constexpr AccountValue kSandboxAccount[] = {{SettingKey::ttdiaocha_account, "sandbox_tt"},
                                            {SettingKey::ttdiaocha_password, "sandbox-pass"}};

class SandboxTtdiaocha final : public Hosted<TtdiaochaStandin> {
public:
    using Hosted::Hosted;

    std::vector<std::pair<FixedSettingKey, std::string>> more_addresses() const override {
        // server() gives the API server alone, so the partner host's address has to be named here.
        return {{FixedSettingKey(SettingKey::address_ttdiaocha_partner), standin_.partner_base_url()}};
    }

    void offer(const std::vector<SampleSurvey>& live) override {
        std::vector<TtdiaochaOffer> offers;
        for (const SampleSurvey& s : live) {
            TtdiaochaOffer o;
            o.oid = s.id;
            o.name = s.name;
            o.diaocha_id = "DC" + s.id;
            // Rounded, not cut: 2.3 * 100 is slightly under 230 in binary, and cutting would send
            // "229".
            o.price = std::to_string(std::lround(s.price * 100));
            offers.push_back(std::move(o));
        }
        standin_.set_offers(std::move(offers));
    }

    RequestRole role(const RecordedRequest& r) const override {
        // Login requests count as other, so logging in does not start a pass. An offers request
        // counts as a list even when it is refused, because the role looks at the query alone.
        return r.query.find("service=HackOffers.getOids") != std::string::npos ? RequestRole::list : RequestRole::other;
    }
};

}  // namespace

const StandinEntry& ttdiaocha_standin_entry() {
    static const StandinEntry entry{
        .platform = "ttdiaocha",
        .ids = {.prefix = "", .first = 10231, .stream = 6},
        .account = kSandboxAccount,
        .settings = {},
        .make = [](const StandinEntry& e) -> std::unique_ptr<HostedStandin> {
            // Takes the account from the entry, so the server accepts the same values that the
            // entry offers for the settings.
            return std::make_unique<SandboxTtdiaocha>(TtdiaochaAccount{
                e.account_value(SettingKey::ttdiaocha_account), e.account_value(SettingKey::ttdiaocha_password)});
        },
    };
    return entry;
}

}  // namespace qm::sandbox
