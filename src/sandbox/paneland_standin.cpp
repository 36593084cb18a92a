#include "sandbox/paneland_standin.h"

#include "base/settings.h"
#include "net/encoding.h"

namespace qm::sandbox {
using namespace qm::literals;

namespace {
constexpr std::string_view kPath = "/MediaJson.php";
}  // namespace

std::string paneland_answer(const std::vector<PanelandSurvey>& surveys) {
    std::vector<std::string> list;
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
    server_.set_fallback([this](const RecordedRequest& r) { return handle(r); });
}

void PanelandStandin::use() const { write_setting("平台地址"_gbk, "paneland", base_url()); }

void PanelandStandin::set_surveys(const std::vector<PanelandSurvey>& surveys) {
    script_.set_body(paneland_answer(surveys));
}

void PanelandStandin::set_refusal(int status, std::string utf8_body) {
    script_.set_refusal(page_reply(status, std::move(utf8_body)));
}

Reply PanelandStandin::handle(const RecordedRequest& request) const {
    if (auto early = script_.preempt()) {
        return *early;
    }
    if (request.method != "GET" || request.path != kPath) {
        return not_found_reply();
    }
    if (query_value(request.query, "Mid") != mid_) {
        return script_.refusal();
    }
    return json_reply(script_.body());
}

}  // namespace qm::sandbox
