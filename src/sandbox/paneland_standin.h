#pragma once
// The paneland partner interface on loopback: answers GET /MediaJson.php?Mid=<mid> (the key
// spelled Mid exactly) for the one media id it knows with a root JSON array of projects. An
// unknown or missing media id gets the refusal, by default an empty array; set_refusal makes it
// anything else. Any other path or method gets 404. Every request is recorded.
//
//   qm::sandbox::PanelandStandin paneland("m88");
//   paneland.use();
//   paneland.set_surveys({{.cpi = "1.2", .url = "http://p.example/s?u=[uid]", .pno = "P9", .title = "A"}});
#include <string>
#include <vector>

#include "sandbox/loopback_server.h"
#include "sandbox/platform_script.h"

namespace qm::sandbox {

// One project as the platform lists it (texts UTF-8); the members are sent as CPI, URL, PNO,
// Title, Description, LOI, deviceType, Market and Start.
struct PanelandSurvey {
    JsonField cpi = "1.00";
    JsonField url;
    JsonField pno;
    JsonField title;
    JsonField description;
    JsonField loi = "15M";
    JsonField device_type = "PC";
    JsonField market = "CN";
    JsonField start = "2024-05-01";
};

// [{"CPI":..,"URL":..,"PNO":..,"Title":..,"Description":..,"LOI":..,"deviceType":..,"Market":..,
// "Start":..},...] (UTF-8).
std::string paneland_answer(const std::vector<PanelandSurvey>& surveys);

class PanelandStandin {
public:
    // mid in UTF-8.
    explicit PanelandStandin(std::string mid = "m1001");

    std::string base_url() const { return server_.base_url(); }
    const std::string& mid() const { return mid_; }
    // Points 平台地址/paneland at this stand-in (needs the data directory set).
    void use() const;

    void set_surveys(const std::vector<PanelandSurvey>& surveys);
    // The raw answer to the known media id, replacing the generated one.
    void set_body(std::string utf8_body) { script_.set_body(std::move(utf8_body)); }
    // The answer to an unknown media id: status and body (UTF-8). Default 200 and "[]".
    void set_refusal(int status, std::string utf8_body);
    // No answer at all: the connection is closed without a response.
    void set_silent(bool silent) { script_.set_silent(silent); }
    // Every request answered with this HTTP status and an HTML page; 0 ends it.
    void set_http_error(int status, std::string html = {}) { script_.set_http_error(status, std::move(html)); }

    // Targets of every request received so far.
    std::vector<std::string> targets() const { return request_targets(server_); }
    LoopbackServer& server() { return server_; }

private:
    Reply handle(const RecordedRequest& request) const;

    std::string mid_;
    PlatformScript script_;
    LoopbackServer server_;  // last: its threads stop before the state above goes
};

}  // namespace qm::sandbox
