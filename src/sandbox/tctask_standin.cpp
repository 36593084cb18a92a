/*
 * Serves a survey list as JSON on loopback and turns the sandbox's sample surveys into that form.
 * The body is rendered when surveys are set, not per request: set_surveys stores the text in
 * script_, and handle sends it when the coopid in the path matches. The country after the coopid
 * is not checked. The sandbox reaches all this through the entry at the end, which builds the host
 * from the same coopid that the account lists.
 */
#include "sandbox/tctask_standin.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "base/settings.h"
#include "net/encoding.h"
#include "sandbox/standin_registry.h"
#include "sandbox/url_decoding.h"

namespace qm::sandbox {

namespace {

nlohmann::ordered_json money_value(const std::string& text) {
    double number = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, number);
    // The whole text has to read as a number: "12.5" is sent as 12.5, while "", " 12" and "12
    // yuan" stay strings.
    if (!text.empty() && ec == std::errc() && ptr == end) {
        return number;
    }
    return text;
}

}  // namespace

std::string tctask_answer(const std::vector<TctaskSurvey>& surveys, bool success) {
    nlohmann::ordered_json doc;
    doc["Result"] = {{"Success", success}, {"Message", success ? "" : "invalid coopid"}};
    // Set even for a refusal, so the member is an empty array rather than missing.
    doc["Surveys"] = nlohmann::ordered_json::array();
    for (const TctaskSurvey& s : surveys) {
        doc["Surveys"].push_back({
            {"SurveyId", s.id},
            {"Name", s.name},
            {"Money", money_value(s.money)},
            {"Coin", s.coin},
            {"LiveLink", s.live_link},
            {"TimeLong", s.time_long},
            {"LiveDate", s.live_date},
            {"IR", s.ir},
            {"Describe", s.describe},
            {"country", s.country},
        });
    }
    return doc.dump();
}

// Starts with a successful answer holding no surveys. The handler captures this, so the object
// must stay at its address while the server runs.
TctaskStandin::TctaskStandin(std::string coopid) : coopid_(std::move(coopid)), script_(tctask_answer({})) {
    server_.set_fallback([this](const RecordedRequest& r) { return handle(r); });
}

void TctaskStandin::use() const { write_setting(SettingKey::address_tctask, base_url()); }

void TctaskStandin::set_surveys(const std::vector<TctaskSurvey>& surveys) { script_.set_body(tctask_answer(surveys)); }

Reply TctaskStandin::handle(const RecordedRequest& request) const {
    static const std::string kPrefix = "/GetSurveys/";
    // Asked first, so a scripted silence or error also covers requests with a wrong path or
    // coopid.
    if (auto early = script_.preempt()) {
        return *early;
    }
    Reply reply;
    reply.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    if (request.method != "GET" || request.path.rfind(kPrefix, 0) != 0) {
        reply.status = 404;
        return reply;
    }
    const std::string rest = request.path.substr(kPrefix.size());
    // "/GetSurveys/coop1/26" gives "coop1"; with no further slash the whole rest is taken. The cut
    // comes before decoding, so an encoded slash stays part of the coopid.
    const std::string coopid = rest.substr(0, rest.find('/'));
    // A wrong coopid is refused inside the JSON, not by a 404, and does not see a raw body set by
    // a test.
    reply.body = percent_decode(coopid) == coopid_ ? script_.body() : tctask_answer({}, false);
    return reply;
}

// In the sandbox: prices in yuan or dollars, and the country the list is asked for.
namespace {

constexpr AccountValue kSandboxAccount[] = {{SettingKey::tctask_coopid, "coop-sandbox"}};
constexpr SettingValue kSandboxSettings[] = {{SettingKey::tctask_country, "26"}};  // 中国

class SandboxTctask final : public Hosted<TctaskStandin> {
public:
    using Hosted::Hosted;

    void offer(const std::vector<SampleSurvey>& live) override {
        std::vector<TctaskSurvey> surveys;
        for (const SampleSurvey& s : live) {
            // Hangs on the id alone, so a survey keeps its currency from step to step: 53017 and
            // 53018 are in yuan, 53019 in dollars.
            const bool dollars = id_number(s) % 3 == 0;
            surveys.push_back({.id = s.id,
                               .name = s.name,
                               .money = dollars ? two_decimals(s.price / 6.0) : plain_number(s.price),
                               .coin = dollars ? "USD" : "CNY",
                               .live_link = "https://s.tctask.example/start?sid=" + s.id + "&uid=[userid]",
                               .time_long = std::to_string(s.minutes),
                               .live_date = s.start_date,
                               .ir = std::to_string(s.incidence),
                               .describe = s.audience,
                               .country = "CN-zh"});
        }
        standin_.set_surveys(surveys);
    }

    RequestRole role(const RecordedRequest& r) const override {
        return r.path.rfind("/GetSurveys/", 0) == 0 ? RequestRole::list : RequestRole::other;
    }
};

}  // namespace

const StandinEntry& tctask_standin_entry() {
    static const StandinEntry entry{
        .platform = "tctask",
        .ids = {.prefix = "", .first = 53017, .stream = 7},
        .account = kSandboxAccount,
        .settings = kSandboxSettings,
        .make = [](const StandinEntry& e) -> std::unique_ptr<HostedStandin> {
            return std::make_unique<SandboxTctask>(e.account_value(SettingKey::tctask_coopid));
        },
    };
    return entry;
}

}  // namespace qm::sandbox
