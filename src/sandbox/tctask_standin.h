#pragma once
// The tctask platform on loopback: answers GET /GetSurveys/<coopid>/<country> with the surveys a
// test gives it, refuses a coopid it does not know (Result.Success false), and can stay silent
// (no answer at all). Every request is recorded by the underlying server.
#include <string>
#include <vector>

#include "sandbox/loopback_server.h"
#include "sandbox/platform_script.h"

namespace qm::sandbox {

// One survey as the platform lists it; texts in UTF-8 as the platform sends them. money is sent
// as a JSON number when it reads as one, else as a string.
struct TctaskSurvey {
    std::string id;
    std::string name;
    std::string money = "1";
    std::string coin = "CNY";
    std::string live_link;
    std::string time_long = "10";
    std::string live_date = "2024-05-01";
    std::string ir = "50";
    std::string describe;
    std::string country = "CN-zh";
};

// The platform's answer for these surveys (UTF-8 JSON).
std::string tctask_answer(const std::vector<TctaskSurvey>& surveys, bool success = true);

class TctaskStandin {
public:
    explicit TctaskStandin(std::string coopid = "coop1");

    std::string base_url() const { return server_.base_url(); }
    // Points 平台地址/tctask at this stand-in (needs the data directory set).
    void use() const;

    void set_surveys(const std::vector<TctaskSurvey>& surveys);
    // The raw answer body, replacing the generated one (an error page, broken JSON...).
    void set_body(std::string utf8_body) { script_.set_body(std::move(utf8_body)); }
    // No answer at all: the connection is closed without a response.
    void set_silent(bool silent) { script_.set_silent(silent); }
    // Every request answered with this HTTP status and page (html_error_page when empty); 0 ends it.
    void set_http_error(int status, std::string page = {}) { script_.set_http_error(status, std::move(page)); }

    // Targets of the survey list requests received so far.
    std::vector<std::string> targets() const { return request_targets(server_); }
    LoopbackServer& server() { return server_; }

private:
    Reply handle(const RecordedRequest& request) const;

    std::string coopid_;
    PlatformScript script_;
    LoopbackServer server_;  // last: its threads stop before the state above goes
};

}  // namespace qm::sandbox
