#pragma once
// What the stand-ins of the platforms that log in share: taking apart the query, form and cookies
// a request carries, one request as such a stand-in understood it, the answers a test puts in
// place of an endpoint's own, and session tokens no other stand-in of the process hands out.
//
// Values our collectors place in queries and forms are percent-encoded from UTF-8 (every byte but
// letters, digits and "-._~" as a %XX triple), so the stand-ins decode every triple before they
// compare: a password holding "&", "+", "%", "=" or a blank still logs in. A '+' is taken as
// itself, not as a blank, since our clients write a blank as %20.
#include <algorithm>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sandbox/loopback_server.h"
#include "sandbox/url_decoding.h"

namespace qm::sandbox {

// "a=1; b=2" -> {{"a","1"},{"b","2"}}: split at ';', names and values trimmed.
FieldList split_cookie_header(std::string_view header);

// One request as a stand-in understood it.
struct PlatformRequestFacts {
    RecordedRequest wire;       // exactly as received
    FieldList query;            // decoded (UTF-8 as our clients encode), in order
    FieldList form;             // the decoded form body of a POST, in order
    std::string cookie_header;  // the Cookie header as sent, "" without one
    FieldList cookies;          // cookie_header taken apart
    bool logged_in = false;     // carried a login the stand-in accepts
    std::string refusal;        // why the stand-in refused it; "" when it answered as asked

    std::string query_field(std::string_view key) const { return field_value(query, key); }
    std::string form_field(std::string_view key) const { return field_value(form, key); }
    std::string cookie(std::string_view name) const { return field_value(cookies, name); }
};

// Reads query, form body and cookies of a request.
PlatformRequestFacts read_request(const RecordedRequest& request);
// True when the request says its body is a form (application/x-www-form-urlencoded).
bool carries_form(const RecordedRequest& request);

template <typename Endpoint>
struct PlatformRequest : PlatformRequestFacts {
    // The request read as read_request reads it; the stand-in then names its endpoint.
    explicit PlatformRequest(const RecordedRequest& wire) : PlatformRequestFacts(read_request(wire)) {}
    Endpoint endpoint{};
};

// What an endpoint answers in place of its own answer. A raw body keeps the endpoint's own status
// and headers (a login still logs in and sets its cookies); an error status comes with its own
// short page and no cookies.
struct ScriptedAnswer {
    std::optional<std::string> body{};  // these bytes instead of the generated body
    int status = 0;                     // 0: the endpoint's own status; else this one (with a short error page
                                        // unless body is given)
    bool drop = false;                  // close the connection without answering
    // This Content-Type instead of the one the answer has ("": none at all), to say a charset or
    // leave it unsaid.
    std::optional<std::string> content_type{};
    bool gbk = false;  // the answer's body (its own or body) sent as its GBK bytes
};

Reply apply_script(Reply generated, const ScriptedAnswer& script);

// The scripted answers of one stand-in's endpoints. Safe to change while requests arrive.
template <typename Endpoint>
class EndpointScripts {
public:
    void set(Endpoint endpoint, ScriptedAnswer answer) {
        std::lock_guard lock(mutex_);
        scripts_.insert_or_assign(endpoint, std::move(answer));
    }
    // Back to the endpoint's own answer.
    void reset(Endpoint endpoint) {
        std::lock_guard lock(mutex_);
        scripts_.erase(endpoint);
    }
    void set_body(Endpoint endpoint, std::string body) { set(endpoint, ScriptedAnswer{.body = std::move(body)}); }
    void set_status(Endpoint endpoint, int status) { set(endpoint, ScriptedAnswer{.status = status}); }
    void set_silent(Endpoint endpoint, bool silent) {
        if (silent) {
            set(endpoint, ScriptedAnswer{.drop = true});
        } else {
            reset(endpoint);
        }
    }
    // Every endpoint silent (the platform is down), or back to the scripts.
    void set_down(bool down) {
        std::lock_guard lock(mutex_);
        down_ = down;
    }
    Reply apply(Endpoint endpoint, Reply generated) const {
        std::lock_guard lock(mutex_);
        if (down_) {
            generated.drop = true;
            return generated;
        }
        auto found = scripts_.find(endpoint);
        return found == scripts_.end() ? generated : apply_script(std::move(generated), found->second);
    }

private:
    mutable std::mutex mutex_;
    std::map<Endpoint, ScriptedAnswer> scripts_;
    bool down_ = false;
};

// The requests one stand-in understood, in arrival order: the most recent kRecentRequests, or every
// one from keep_every_request on.
template <typename Endpoint>
class RequestLog {
public:
    using Request = PlatformRequest<Endpoint>;
    void add(Request request) {
        std::lock_guard lock(mutex_);
        requests_.add(std::move(request));
    }
    void keep_every_request() {
        std::lock_guard lock(mutex_);
        requests_.keep_every();
    }
    void keep_recent_requests(std::size_t n) {
        std::lock_guard lock(mutex_);
        requests_.keep_recent(n);
    }
    std::vector<Request> all() const {
        std::lock_guard lock(mutex_);
        return requests_.copy();
    }
    std::vector<Request> of(Endpoint endpoint) const {
        std::lock_guard lock(mutex_);
        std::vector<Request> found;
        std::copy_if(requests_.list().begin(), requests_.list().end(), std::back_inserter(found),
                     [&](const Request& r) { return r.endpoint == endpoint; });
        return found;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

private:
    mutable std::mutex mutex_;
    RecentRequests<Request> requests_;
};

// The sessions a stand-in hands out: the last kRecentSessions stay valid, as a site expires old
// logins, so that a collector logging in again and again over days holds no list that grows.
inline constexpr std::size_t kRecentSessions = 64;
template <typename Session>
void keep_recent_sessions(std::vector<Session>& sessions) {
    if (sessions.size() > kRecentSessions) {
        sessions.erase(sessions.begin(), sessions.end() - static_cast<std::ptrdiff_t>(kRecentSessions));
    }
}

// Logs the request as the stand-in understood it and answers with what the endpoint's scripts
// make of its own reply.
template <typename Endpoint>
Reply log_and_answer(RequestLog<Endpoint>& log, const EndpointScripts<Endpoint>& scripts,
                     PlatformRequest<Endpoint> request, Reply reply) {
    const Endpoint endpoint = request.endpoint;
    log.add(std::move(request));
    return scripts.apply(endpoint, std::move(reply));
}

// prefix + a number and random hex no other call of this process returns.
std::string fresh_token(std::string_view prefix);
// A Set-Cookie header line for name=value, with path / (and further attributes when given).
std::pair<std::string, std::string> set_cookie_header(std::string_view name, std::string_view value,
                                                      std::string_view more_attributes = "");
bool is_digits(std::string_view text, std::size_t length);

// A JSON string literal of UTF-8 text; with ascii_only every character beyond ASCII is written as
// \uXXXX (surrogate pairs beyond the first plane) and '/' as \/, the way PHP writes JSON.
std::string json_string(std::string_view utf8, bool ascii_only = false);
// The text itself when it is a JSON number literal ("12", "2.50"), else its JSON string literal.
std::string json_number_or_string(std::string_view text);

// An answer in UTF-8 with the content type given ("text/html", "application/json", ...).
Reply utf8_reply(std::string body, std::string_view content_type = "text/html");
// A short error page with that status, for requests a stand-in refuses.
Reply refusal_reply(int status, std::string_view why);

}  // namespace qm::sandbox
