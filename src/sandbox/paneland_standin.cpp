#include "sandbox/paneland_standin.h"

#include "base/settings.h"
#include "net/encoding.h"
#include "sandbox/standin_registry.h"

namespace qm::sandbox {

namespace {
constexpr std::string_view kPath = "/MediaJson.php";
}  // namespace

std::string paneland_answer(const std::vector<PanelandSurvey>& surveys) {
    std::vector<std::string> list;
    list.reserve(surveys.size());
    for (const PanelandSurvey& s : surveys) {
        list.push_back(json_object({
            {"CPI", s.cpi},
            {"URL", s.url},
            {"PNO", s.pno},
            {"Title", s.title},
            {"Description", s.description},
            {"LOI", s.loi},
            {"deviceType", s.device_type},
            {"Market", s.market},
            {"Start", s.start},
        }));
    }
    return json_array(list);
}

PanelandStandin::PanelandStandin(std::string mid)
    : mid_(std::move(mid)), script_(paneland_answer({}), json_reply("[]")) {
    // Set once mid_ and script_ exist, since handle reads both. The mutex inside script_ keeps
    // this object from being copied or moved, so the captured pointer stays valid.
    server_.set_fallback([this](const RecordedRequest& r) { return handle(r); });
}

void PanelandStandin::use() const { write_setting(SettingKey::address_paneland, base_url()); }

void PanelandStandin::set_surveys(const std::vector<PanelandSurvey>& surveys) {
    script_.set_body(paneland_answer(surveys));
}

void PanelandStandin::set_refusal(int status, std::string utf8_body) {
    script_.set_refusal(page_reply(status, std::move(utf8_body)));
}

Reply PanelandStandin::handle(const RecordedRequest& request) const {
    // Comes first so that silence or an HTTP error also covers requests that would otherwise get
    // 404.
    if (auto early = script_.preempt()) {
        return *early;
    }
    if (request.method != "GET" || request.path != kPath) {
        return not_found_reply();
    }
    // A missing Mid gives nullopt, which differs from every string, so it is refused even if mid_
    // is empty.
    if (query_value(request.query, "Mid") != mid_) {
        return script_.refusal();
    }
    return json_reply(script_.body());
}

// In the sandbox.
namespace {

constexpr AccountValue kSandboxAccount[] = {{SettingKey::paneland_mid, "m1001"}};

class SandboxPaneland final : public Hosted<PanelandStandin> {
public:
    using Hosted::Hosted;

    void offer(const std::vector<SampleSurvey>& live) override {
        // Picked by id number modulo 3: 1001 % 3 is 2, which gives PC/Mobile.
        static const char* kDevices[] = {"PC", "Mobile", "PC/Mobile"};
        std::vector<PanelandSurvey> surveys;
        surveys.reserve(live.size());
        for (const SampleSurvey& s : live) {
            surveys.push_back({.cpi = two_decimals(s.price),
                               .url = "http://survey.paneland.example/entry?pno=" + s.id + "&uid=[uid]",
                               .pno = s.id,
                               .title = s.name,
                               .description = "面向" + s.audience + "，",
                               .loi = std::to_string(s.minutes) + "M",
                               .device_type = kDevices[id_number(s) % 3],
                               .market = "CN",
                               .start = s.start_date});
        }
        standin_.set_surveys(surveys);
    }

    RequestRole role(const RecordedRequest& r) const override {
        return r.path == "/MediaJson.php" ? RequestRole::list : RequestRole::other;
    }
};

}  // namespace

const StandinEntry& paneland_standin_entry() {
    // Static because the sandbox keeps a pointer to it. Survey ids count up from PL1001.
    static const StandinEntry entry{
        .platform = "paneland",
        .ids = {.prefix = "PL", .first = 1001, .stream = 5},
        .account = kSandboxAccount,
        .settings = {},
        .make = [](const StandinEntry& e) -> std::unique_ptr<HostedStandin> {
            return std::make_unique<SandboxPaneland>(e.account_value(SettingKey::paneland_mid));
        },
    };
    return entry;
}

}  // namespace qm::sandbox
