#pragma once
// The wenjuanji survey list on loopback: answers GET /JsonList.aspx?app_id=<id>&user_id=api for
// the one app id it knows with a root JSON array of surveys. An unknown app id (or a user_id other
// than api) gets the refusal, by default an empty array, as a list filtered by an id that matches
// nothing would be; set_refusal makes it anything else (an ASP.NET error page with status 500...).
// GET /Quota.aspx?sub_id=43&project_id=<pid> answers a small HTML page; any other path or method
// gets 404. Every request is recorded.
//
//   qm::sandbox::WenjuanjiStandin wenjuanji("2001");
//   wenjuanji.use();
//   wenjuanji.set_surveys({{.id = "512", .name = "出行调查", .price = "4", .url = "http://w.example/s?u="}});
#include <string>
#include <vector>

#include "sandbox/loopback_server.h"
#include "sandbox/platform_script.h"

namespace qm::sandbox {

// One survey as the platform lists it (texts UTF-8).
struct WenjuanjiSurvey {
    JsonField id;
    JsonField name;
    JsonField price = "1.00";
    JsonField url;
};

// [{"id":..,"name":..,"price":..,"url":..},...] (UTF-8).
std::string wenjuanji_answer(const std::vector<WenjuanjiSurvey>& surveys);
// What an ASP.NET site shows for an unhandled error (with status 500).
std::string wenjuanji_error_page();

class WenjuanjiStandin {
public:
    // app_id in UTF-8.
    explicit WenjuanjiStandin(std::string app_id = "1001");

    std::string base_url() const { return server_.base_url(); }
    const std::string& app_id() const { return app_id_; }
    // Points 平台地址/wenjuanji at this stand-in (needs the data directory set).
    void use() const;

    void set_surveys(const std::vector<WenjuanjiSurvey>& surveys);
    // The raw answer to the known app id, replacing the generated one.
    void set_body(std::string utf8_body) { script_.set_body(std::move(utf8_body)); }
    // The answer to an unknown app id: status and body (UTF-8). Default 200 and "[]".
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

    std::string app_id_;
    PlatformScript script_;
    LoopbackServer server_;  // last: its threads stop before the state above goes
};

}  // namespace qm::sandbox
