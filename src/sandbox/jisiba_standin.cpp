#include "sandbox/jisiba_standin.h"

#include <algorithm>

#include "base/settings.h"
#include "net/digest.h"
#include "net/encoding.h"
#include "sandbox/standin_registry.h"

namespace qm::sandbox {

namespace {

constexpr std::string_view kPath = "/api/partner/getSurveys.php";

// Checks the form only: 1556668800000 passes, while 12 digits, a sign or a blank fail. The value
// is not compared with the clock, so an old stamp is accepted.
bool is_stamp(std::string_view text) {
    return text.size() == 13 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string jisiba_answer(const std::vector<JisibaSurvey>& surveys, std::string_view txt) {
    std::vector<std::string> data;
    data.reserve(surveys.size());
    for (const JisibaSurvey& s : surveys) {
        data.push_back(json_object({
            {"project_id", s.project_id},
            {"project_name", s.project_name},
            {"price", s.price},
            {"quota", s.quota},
        }));
    }
    return "{\"txt\":" + json_quote(txt) + ",\"data\":" + json_array(data) + "}";
}

std::string jisiba_refusal(std::string_view txt) { return "{\"txt\":" + json_quote(txt) + "}"; }

// The script starts with an answer holding no surveys, so a valid request before the first
// set_surveys gets a success with an empty list.
JisibaStandin::JisibaStandin(std::string partner_id, std::string key, LoopbackServer::Scheme scheme)
    : partner_id_(std::move(partner_id)), key_(std::move(key)), script_(jisiba_answer({})), server_(scheme) {
    server_.set_fallback([this](const RecordedRequest& r) { return handle(r); });
}

void JisibaStandin::use() const { write_setting(SettingKey::address_jisiba, base_url()); }

std::string JisibaStandin::sign_for(std::string_view rand) const { return sign_for(partner_id_, rand); }

std::string JisibaStandin::sign_for(std::string_view received_id, std::string_view rand) const {
    return md5_hex(utf8_to_ansi(key_) + std::string(received_id) + std::string(rand));
}

void JisibaStandin::set_surveys(const std::vector<JisibaSurvey>& surveys) { script_.set_body(jisiba_answer(surveys)); }

Reply JisibaStandin::handle(const RecordedRequest& request) const {
    if (auto early = script_.preempt()) {
        return *early;
    }
    if (request.method != "GET" || request.path != kPath) {
        return not_found_reply();
    }
    const auto id = query_value(request.query, "partner_id");
    const std::string rand = query_value(request.query, "rand").value_or("");
    const std::string sign = query_value(request.query, "sign").value_or("");
    if (!id || *id != partner_id_) {
        return json_reply(jisiba_refusal("partner_id error"));
    }
    if (!is_stamp(rand)) {
        return json_reply(jisiba_refusal("rand error"));
    }
    if (sign != sign_for(*id, rand)) {
        return json_reply(jisiba_refusal("sign error"));
    }
    return json_reply(script_.body());
}

// In the sandbox.
namespace {

constexpr AccountValue kSandboxAccount[] = {{SettingKey::jisiba_id, "10086"},
                                            {SettingKey::jisiba_key, "jisiba-sandbox-key"}};

class SandboxJisiba final : public Hosted<JisibaStandin> {
public:
    using Hosted::Hosted;

    void offer(const std::vector<SampleSurvey>& live) override {
        std::vector<JisibaSurvey> surveys;
        surveys.reserve(live.size());
        for (const SampleSurvey& s : live) {
            // The price goes out as text with two decimals, the quota as a JSON number.
            surveys.push_back({.project_id = s.id,
                               .project_name = s.name,
                               .price = two_decimals(s.price),
                               .quota = JsonField::number(std::to_string(s.quota))});
        }
        standin_.set_surveys(surveys);
    }

    RequestRole role(const RecordedRequest& r) const override {
        // Repeats the path in kPath; change both together, or the list request is no longer
        // recognised as one.
        return r.path == "/api/partner/getSurveys.php" ? RequestRole::list : RequestRole::other;
    }
};

}  // namespace

const StandinEntry& jisiba_standin_entry() {
    static const StandinEntry entry{
        .platform = "jisiba",
        .ids = {.prefix = "", .first = 3301, .stream = 2},
        .account = kSandboxAccount,
        .settings = {},
        .make = [](const StandinEntry& e) -> std::unique_ptr<HostedStandin> {
            return std::make_unique<SandboxJisiba>(e.account_value(SettingKey::jisiba_id),
                                                   e.account_value(SettingKey::jisiba_key));
        },
    };
    return entry;
}

}  // namespace qm::sandbox
