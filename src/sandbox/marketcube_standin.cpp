#include "sandbox/marketcube_standin.h"

#include "base/settings.h"
#include "net/encoding.h"
#include "sandbox/standin_registry.h"
#include "sandbox/url_decoding.h"

namespace qm::sandbox {

namespace {
constexpr std::string_view kPrefix = "/api/Survey/GetSupplierAllocatedSurveys/";
}  // namespace

std::string marketcube_answer(const std::vector<MarketcubeSurvey>& surveys, const JsonField& success,
                              std::string_view message_utf8) {
    std::vector<std::string> list;
    list.reserve(surveys.size());
    for (const MarketcubeSurvey& s : surveys) {
        list.push_back(json_object({
            {"SurveyId", s.survey_id},
            {"CPI", s.cpi},
            {"LiveLink", s.live_link},
            {"TotalRemaining", s.total_remaining},
            {"LanguageId", s.language_id},
            {"IR", s.ir},
            {"LOI", s.loi},
            {"UpdateTimeStamp", s.update_time_stamp},
        }));
    }
    // The result object and the survey array are already JSON text, so they are embedded with
    // JsonField::raw; as ordinary text fields they would come out as quoted strings. No surveys
    // gives an empty array, not a missing field.
    const std::string result = json_object({{"Success", success}, {"Message", std::string(message_utf8)}});
    return json_object({{"Result", JsonField::raw(result)}, {"Surveys", JsonField::raw(json_array(list))}});
}

// script_ starts with a successful answer holding no surveys, so the known supplier can be served
// before the first set_surveys. The server is already running when the body sets the fallback,
// which is why the members handle reads are initialised before it.
MarketcubeStandin::MarketcubeStandin(std::string supplier_id, std::string access_key, LoopbackServer::Scheme scheme)
    : supplier_id_(std::move(supplier_id)),
      access_key_(std::move(access_key)),
      script_(marketcube_answer({})),
      server_(scheme) {
    server_.set_fallback([this](const RecordedRequest& r) { return handle(r); });
}

void MarketcubeStandin::use() const { write_setting(SettingKey::address_marketcube, base_url()); }

void MarketcubeStandin::set_surveys(const std::vector<MarketcubeSurvey>& surveys, const JsonField& success) {
    script_.set_body(marketcube_answer(surveys, success));
}

Reply MarketcubeStandin::handle(const RecordedRequest& request) const {
    // A silent or HTTP error setting wins over all the checks below, so even a wrong path or key
    // gets it.
    if (auto early = script_.preempt()) {
        return *early;
    }
    if (request.method != "GET" || request.path.rfind(kPrefix, 0) != 0) {
        return not_found_reply();
    }
    // Exactly two non-empty segments after the prefix: the supplier id and the access key.
    const std::string_view rest = std::string_view(request.path).substr(kPrefix.size());
    // For "4321/key" slash is 4. "4321", "/key", "4321/" and "4321/key/x" each fail one of the
    // tests below. Splitting comes before decoding, so an encoded slash stays inside its segment.
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size() ||
        rest.find('/', slash + 1) != std::string_view::npos) {
        return not_found_reply();
    }
    // Path segments: '+' stays itself.
    if (decode_triples(rest.substr(0, slash)) != supplier_id_ ||
        decode_triples(rest.substr(slash + 1)) != access_key_) {
        // Wrong credentials get a well-formed JSON answer, not the 404 above, so a client has to
        // read Success to notice.
        return json_reply(marketcube_answer({}, JsonField::raw("false"), "Invalid SupplierId or AccessKey"));
    }
    return json_reply(script_.body());
}

// In the sandbox: prices in dollars.
namespace {

constexpr AccountValue kSandboxAccount[] = {{SettingKey::marketcube_subscriber_id, "4321"},
                                            {SettingKey::marketcube_access_key, "marketcube-sandbox-key"}};

class SandboxMarketcube final : public Hosted<MarketcubeStandin> {
public:
    using Hosted::Hosted;

    // Each call replaces the whole list, so a survey absent from live is no longer served.
    void offer(const std::vector<SampleSurvey>& live) override {
        std::vector<MarketcubeSurvey> surveys;
        surveys.reserve(live.size());
        for (const SampleSurvey& s : live) {
            // A price of 13 gives a CPI of 13 / 6.5 = 2. An id number divisible by 4 gets
            // LanguageId 3, the others 1. The bracketed markers stay unfilled in the link.
            surveys.push_back({.survey_id = JsonField::number(s.id),
                               .cpi = JsonField::number(two_decimals(s.price / 6.5)),
                               .live_link = "https://s.marketcube.example/start?sid=[#scid#]&mid=[#scid2#]&sv=" + s.id,
                               .total_remaining = JsonField::number(std::to_string(s.quota)),
                               .language_id = JsonField::number(id_number(s) % 4 == 0 ? "3" : "1"),
                               .ir = JsonField::number(std::to_string(s.incidence)),
                               .loi = JsonField::number(std::to_string(s.minutes)),
                               .update_time_stamp = s.start_date + "T09:00:00"});
        }
        standin_.set_surveys(surveys);
    }

    RequestRole role(const RecordedRequest& r) const override {
        // Just the start of the path is compared, so a list request with wrong credentials also
        // counts as a list request. The text has to stay equal to kPrefix.
        return r.path.rfind("/api/Survey/GetSupplierAllocatedSurveys/", 0) == 0 ? RequestRole::list
                                                                                : RequestRole::other;
    }
};

}  // namespace

const StandinEntry& marketcube_standin_entry() {
    static const StandinEntry entry{
        .platform = "marketcube",
        .ids = {.prefix = "", .first = 90001, .stream = 8},
        .account = kSandboxAccount,
        .settings = {},
        .make = [](const StandinEntry& e) -> std::unique_ptr<HostedStandin> {
            return std::make_unique<SandboxMarketcube>(e.account_value(SettingKey::marketcube_subscriber_id),
                                                       e.account_value(SettingKey::marketcube_access_key));
        },
    };
    return entry;
}

}  // namespace qm::sandbox
