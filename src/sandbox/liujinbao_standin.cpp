/*
 * Serves a task list to a caller whose keys, secret and cid match, as JSON prepared in advance.
 * set_surveys or set_body stores the body in script_, and handle returns it unchanged once the
 * checks pass. A scripted failure overrides everything else, and refusals are built on the spot.
 * The credentials do not change after construction. The sandbox class converts sample surveys into
 * tasks and publishes them through set_surveys.
 */
#include "sandbox/liujinbao_standin.h"

#include "base/settings.h"
#include "net/encoding.h"
#include "sandbox/standin_registry.h"

namespace qm::sandbox {

namespace {
constexpr std::string_view kPath = "/Home/api/api.html";
}  // namespace

std::string liujinbao_answer(const std::vector<LiujinbaoSurvey>& surveys, const JsonField& code) {
    std::vector<std::string> programes;
    programes.reserve(surveys.size());
    for (const LiujinbaoSurvey& s : surveys) {
        programes.push_back(json_object({
            {"pno", s.pno},
            {"name", s.name},
            {"money", s.money},
            {"url", s.url},
            {"num", s.num},
        }));
    }
    // The array is already JSON text, so it goes in raw; as a plain string field it would arrive
    // quoted, and the client would find text where it expects a list.
    return json_object({{"code", code}, {"programes", JsonField::raw(json_array(programes))}});
}

std::string liujinbao_refusal(int code, std::string_view msg_utf8) {
    return json_object({{"code", JsonField::number(std::to_string(code))}, {"msg", std::string(msg_utf8)}});
}

// Until set_surveys is called, accepted credentials get code 0 and no tasks.
LiujinbaoStandin::LiujinbaoStandin(std::string keys, std::string secret)
    : keys_(std::move(keys)), secret_(std::move(secret)), script_(liujinbao_answer({})) {
    server_.set_fallback([this](const RecordedRequest& r) { return handle(r); });
}

void LiujinbaoStandin::use() const { write_setting(SettingKey::address_liujinbao, base_url()); }

void LiujinbaoStandin::set_surveys(const std::vector<LiujinbaoSurvey>& surveys, const JsonField& code) {
    script_.set_body(liujinbao_answer(surveys, code));
}

Reply LiujinbaoStandin::handle(const RecordedRequest& request) const {
    // Asked before the path and the credentials, so a simulated outage also covers requests that
    // would otherwise get a 404 or a refusal.
    if (auto early = script_.preempt()) {
        return *early;
    }
    if (request.method != "GET" || request.path != kPath) {
        return not_found_reply();
    }
    // query_value gives an optional, and an empty optional differs from every string. A missing
    // parameter is therefore refused like a wrong one, even if the expected value were empty.
    if (query_value(request.query, "keys") != keys_ || query_value(request.query, "secret") != secret_) {
        return json_reply(liujinbao_refusal(1001, "keys或secret错误"));
    }
    // Reached only with good credentials, so a request wrong in both gets 1001. The comparison is
    // textual: 05 is refused although it is the same number.
    if (query_value(request.query, "cid") != "5") {
        return json_reply(liujinbao_refusal(1002, "cid错误"));
    }
    return json_reply(script_.body());
}

// In the sandbox.
namespace {

constexpr AccountValue kSandboxAccount[] = {{SettingKey::liujinbao_keys, "liujinbao-sandbox-keys"},
                                            {SettingKey::liujinbao_secret, "liujinbao-sandbox-secret"}};

class SandboxLiujinbao final : public Hosted<LiujinbaoStandin> {
public:
    using Hosted::Hosted;

    void offer(const std::vector<SampleSurvey>& live) override {
        std::vector<LiujinbaoSurvey> surveys;
        surveys.reserve(live.size());
        for (const SampleSurvey& s : live) {
            // The url stops right after u=, leaving room for a user id at the end: survey 77 gives
            // a query of pno=77&u=.
            surveys.push_back({.pno = s.id,
                               .name = s.name,
                               .money = two_decimals(s.price),
                               .url = "http://survey.liujinbao.example/go?pno=" + s.id + "&u=",
                               .num = JsonField::number(std::to_string(s.quota))});
        }
        standin_.set_surveys(surveys);
    }

    RequestRole role(const RecordedRequest& r) const override {
        // Looks at the path alone, so a refused request counts as a list request too. The path has
        // to stay equal to kPath.
        return r.path == "/Home/api/api.html" ? RequestRole::list : RequestRole::other;
    }
};

}  // namespace

const StandinEntry& liujinbao_standin_entry() {
    static const StandinEntry entry{
        .platform = "liujinbao",
        .ids = {.prefix = "LJ", .first = 2041, .stream = 3},
        .account = kSandboxAccount,
        .settings = {},
        .make = [](const StandinEntry& e) -> std::unique_ptr<HostedStandin> {
            // Keys first, then secret: both are plain strings, so swapping them would compile and
            // make every correct request fail with 1001.
            return std::make_unique<SandboxLiujinbao>(e.account_value(SettingKey::liujinbao_keys),
                                                      e.account_value(SettingKey::liujinbao_secret));
        },
    };
    return entry;
}

}  // namespace qm::sandbox
