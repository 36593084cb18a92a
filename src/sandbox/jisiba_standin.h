#pragma once
// The jisiba partner interface on loopback: answers
//   GET /api/partner/getSurveys.php?partner_id=<id>&rand=<13-digit stamp>&sign=<md5 hex>
// for the one partner it knows, where sign is the lower-case md5 hex of the key's GBK bytes, then
// the partner id's bytes as received (percent-decoded) and rand. A request it does not accept gets a JSON
// refusal with another txt: "partner_id error" (unknown or missing partner id), "rand error" (not
// 13 digits) or "sign error". Any other path or method gets 404. Every request is recorded.
//
//   qm::sandbox::JisibaStandin jisiba("10086", "k3y");
//   jisiba.use();
//   jisiba.set_surveys({{.project_id = "501", .project_name = "饮料调查", .price = "2.50"}});
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/loopback_server.h"
#include "sandbox/platform_script.h"

namespace qm::sandbox {

// One survey as the platform lists it (texts UTF-8). quota is the remaining count.
struct JisibaSurvey {
    JsonField project_id;
    JsonField project_name;
    JsonField price = "1.00";
    JsonField quota = JsonField::number("100");
};

// {"txt":txt,"data":[{"project_id":..,"project_name":..,"price":..,"quota":..},...]} (UTF-8).
std::string jisiba_answer(const std::vector<JisibaSurvey>& surveys, std::string_view txt = "success");
// The platform's answer to a request it does not accept: {"txt":txt}.
std::string jisiba_refusal(std::string_view txt);

class JisibaStandin {
public:
    // partner_id and key in UTF-8. Plain HTTP unless scheme says https (then the test calls
    // server().trust_certificate()).
    explicit JisibaStandin(std::string partner_id = "10086", std::string key = "jisiba-key",
                           LoopbackServer::Scheme scheme = LoopbackServer::Scheme::http);

    std::string base_url() const { return server_.base_url(); }
    const std::string& partner_id() const { return partner_id_; }
    const std::string& key() const { return key_; }
    // Points 平台地址/jisiba at this stand-in (needs the data directory set).
    void use() const;
    // The sign the platform expects with this stamp (and the partner id's bytes as received).
    std::string sign_for(std::string_view rand) const;
    std::string sign_for(std::string_view received_id, std::string_view rand) const;

    void set_surveys(const std::vector<JisibaSurvey>& surveys);
    // The raw answer to an accepted request, replacing the generated one (an error page, broken
    // JSON, another txt...).
    void set_body(std::string utf8_body) { script_.set_body(std::move(utf8_body)); }
    // No answer at all: the connection is closed without a response.
    void set_silent(bool silent) { script_.set_silent(silent); }
    // Every request answered with this HTTP status and an HTML page; 0 ends it.
    void set_http_error(int status, std::string html = {}) { script_.set_http_error(status, std::move(html)); }

    // Targets of every request received so far.
    std::vector<std::string> targets() const { return request_targets(server_); }
    LoopbackServer& server() { return server_; }

private:
    Reply handle(const RecordedRequest& request) const;

    std::string partner_id_;
    std::string key_;
    PlatformScript script_;
    LoopbackServer server_;  // last: its threads stop before the state above goes
};

}  // namespace qm::sandbox
