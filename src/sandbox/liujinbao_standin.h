#pragma once
// The liujinbao task interface on loopback: answers
//   GET /Home/api/api.html?keys=<keys>&secret=<secret>&cid=5
// for the one keys/secret pair it knows with {"code":0,"programes":[...]}; other credentials get
// {"code":1001,"msg":...}, a cid other than 5 {"code":1002,"msg":...}. Any other path or method
// gets 404. Every request is recorded.
//
//   qm::sandbox::LiujinbaoStandin liujinbao("k1", "s1");
//   liujinbao.use();
//   liujinbao.set_surveys({{.pno = "77", .name = "手机调查", .money = "3.00", .url = "http://l.example/t?u="}});
#include <string>
#include <vector>

#include "sandbox/loopback_server.h"
#include "sandbox/platform_script.h"

namespace qm::sandbox {

// One task as the platform lists it (texts UTF-8). num is the remaining quota.
struct LiujinbaoSurvey {
    JsonField pno;
    JsonField name;
    JsonField money = "1.00";
    JsonField url;
    JsonField num = JsonField::number("100");
};

// {"code":code,"programes":[{"pno":..,"name":..,"money":..,"url":..,"num":..},...]} (UTF-8). The
// platform writes code as the number 0; liujinbao_answer(surveys, "0") writes the text "0".
std::string liujinbao_answer(const std::vector<LiujinbaoSurvey>& surveys,
                             const JsonField& code = JsonField::number("0"));
// The platform's answer to credentials it does not accept: {"code":code,"msg":msg}.
std::string liujinbao_refusal(int code, std::string_view msg_utf8);

class LiujinbaoStandin {
public:
    // keys and secret in UTF-8.
    explicit LiujinbaoStandin(std::string keys = "liujinbao-keys", std::string secret = "liujinbao-secret");

    std::string base_url() const { return server_.base_url(); }
    const std::string& keys() const { return keys_; }
    const std::string& secret() const { return secret_; }
    // Points 平台地址/liujinbao at this stand-in (needs the data directory set).
    void use() const;

    // The answer to accepted credentials from now on; code as in liujinbao_answer.
    void set_surveys(const std::vector<LiujinbaoSurvey>& surveys, const JsonField& code = JsonField::number("0"));
    // The raw answer to accepted credentials, replacing the generated one.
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

    std::string keys_;
    std::string secret_;
    PlatformScript script_;
    LoopbackServer server_;  // last: its threads stop before the state above goes
};

}  // namespace qm::sandbox
