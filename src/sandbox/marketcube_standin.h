#pragma once
// The sample-cube supplier interface on loopback: answers
//   GET /api/Survey/GetSupplierAllocatedSurveys/<supplier id>/<access key>
// for the one supplier it knows with {"Result":{"Success":true,"Message":""},"Surveys":[...]}. An
// unknown supplier id or access key gets Success false with an error message and no survey. A
// path with more or fewer segments, or any other path or method, gets 404. Every request is
// recorded.
//
//   qm::sandbox::MarketcubeStandin marketcube("4321", "acc3ss");
//   marketcube.use();
//   marketcube.set_surveys({{.survey_id = JsonField::number("90001"),
//                            .live_link = "https://m.example/s?sid=[#scid#]&u=[#SCID2#]"}});
#include <string>
#include <vector>

#include "sandbox/loopback_server.h"
#include "sandbox/platform_script.h"

namespace qm::sandbox {

// One survey as the platform lists it (texts UTF-8). LiveLink is sent as given, markers such as
// [#scid#], [#scid2#] and [#scid3#] in whatever letter case the test writes them.
struct MarketcubeSurvey {
    JsonField survey_id;
    JsonField cpi = JsonField::number("2");
    JsonField live_link;
    JsonField total_remaining = JsonField::number("100");
    JsonField language_id = JsonField::number("3");
    JsonField ir = JsonField::number("50");
    JsonField loi = JsonField::number("15");
    JsonField update_time_stamp = "2024-05-01T09:00:00";
};

// How the platform writes Result.Success when the call succeeded. A test may pick another
// spelling: the text "true", JsonField::number("-1"), JsonField::raw("false")...
inline const JsonField kMarketcubeSuccess = JsonField::raw("true");

// {"Result":{"Success":success,"Message":message},"Surveys":[{"SurveyId":..,"CPI":..,"LiveLink":..,
// "TotalRemaining":..,"LanguageId":..,"IR":..,"LOI":..,"UpdateTimeStamp":..},...]} (UTF-8).
std::string marketcube_answer(const std::vector<MarketcubeSurvey>& surveys,
                              const JsonField& success = kMarketcubeSuccess, std::string_view message_utf8 = "");

class MarketcubeStandin {
public:
    // supplier_id and access_key in UTF-8. Plain HTTP unless scheme says https (then the test
    // calls server().trust_certificate()).
    explicit MarketcubeStandin(std::string supplier_id = "1001", std::string access_key = "marketcube-key",
                               LoopbackServer::Scheme scheme = LoopbackServer::Scheme::http);

    std::string base_url() const { return server_.base_url(); }
    const std::string& supplier_id() const { return supplier_id_; }
    const std::string& access_key() const { return access_key_; }
    // Points 平台地址/marketcube at this stand-in (needs the data directory set).
    void use() const;

    // The answer to the known supplier from now on; success as in marketcube_answer.
    void set_surveys(const std::vector<MarketcubeSurvey>& surveys, const JsonField& success = kMarketcubeSuccess);
    // The raw answer to the known supplier, replacing the generated one.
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

    std::string supplier_id_;
    std::string access_key_;
    PlatformScript script_;
    LoopbackServer server_;  // last: its threads stop before the state above goes
};

}  // namespace qm::sandbox
