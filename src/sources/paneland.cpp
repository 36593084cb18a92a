// The paneland collector: the project list of one media id, with each project's description and
// length. Only a list that was read (an empty one included) pauses the projects it lacks.
#include "base/setting_keys.h"
#include "net/encoding.h"
#include "net/json_doc.h"
#include "net/text_helpers.h"
#include "publish/pricing.h"
#include "sources/platform.h"
#include "sources/platform_addresses.h"
#include "sources/platform_http.h"

namespace qm {

namespace {

constexpr InputKey kMid{SettingKey::paneland_mid};

// Every occurrence of an ASCII marker replaced, matched by whole characters: in UTF-8 no byte of
// a Chinese character can look like "M" or "[".
std::string replace_marker(std::string_view text, std::string_view marker, std::string_view replacement) {
    return replace_all(text, marker, replacement);
}

class PanelandCollector final : public PlatformCollector {
public:
    PanelandCollector() { doc_.prepare(); }

    StepResult start(CollectorIo& io) override {
        write_setting(SettingKey::paneland_mid, io.input(kMid));
        return StepResult::done();
    }

    StepResult read(CollectorIo& io, OfferSink& sink) override {
        const HttpResponse answer = fetch_platform(
            {.url = platform_address("paneland") + "/MediaJson.php?Mid=" + escape_value(io.input(kMid))});
        // Without a list we cannot tell which projects went missing.
        if (!answer.ok()) {
            return StepResult::skipped(failure_reason(answer));
        }
        if (!doc_.parse_utf8(answer.body) || !is_json_array(doc_, "")) {
            return StepResult::skipped(unreadable_answer_reason());
        }
        const JsonNode list = doc_.node("");
        if (lists_no_offer(list, [this](const JsonNode& e) { return read_offer(e); })) {
            return StepResult::skipped(unreadable_answer_reason());
        }
        const int count = static_cast<int>(list.size());
        for (int i = 0; i < count; ++i) {
            const bool object = is_json_object(list.at(static_cast<std::size_t>(i)));
            if (!hand_over_element(sink, object, read_offer(list.at(static_cast<std::size_t>(i))))) {
                break;
            }
        }
        return StepResult::done();
    }

    // 项目标题, 调查用时, 适用平台, 地区, 开始日期: the prices are not shown.
    std::vector<std::string> details(const SurveyOffer& offer) const override {
        std::vector<std::string> cells{offer.title};
        cells.insert(cells.end(), offer.details.begin(), offer.details.end());
        return cells;
    }

private:
    SurveyOffer read_offer(const JsonNode& element) const {
        static const std::string kLengthHead = "调查的总长度时间";
        auto member = [&](const char* name) { return element.member(name).text(); };

        SurveyOffer offer;
        offer.source_price = static_cast<float>(text_to_number(member("CPI")));
        // The site fills in its member and its own task id.
        offer.start_link = replace_marker(member("URL"), "[uid]", "{userid},{taskid}");
        offer.pid = member("PNO");
        offer.name = trim_blanks(member("Title"));

        const std::string length = member("LOI");
        offer.fields.set(PublishKey::vestingurl, "");
        offer.fields.set(PublishKey::tag, "paneland", ValueForm::Plain);
        // Each part fully encoded and joined: the same bytes as the whole text encoded.
        offer.fields.set(PublishKey::listcontent, member("Description") + kLengthHead + length);
        offer.fields.set(PublishKey::effectivetime, replace_marker(length, "M", ""));
        offer.details = {length, member("deviceType"), member("Market"), member("Start")};
        return offer;
    }

    JsonDoc doc_;  // one document for the collector's life, parsed anew at every pass
};

std::unique_ptr<PlatformCollector> make_collector(PlatformSession&) { return std::make_unique<PanelandCollector>(); }

PlatformDescriptor describe() {
    using K = PublishKey;
    PlatformDescriptor d;
    d.platform = "paneland";
    d.source_key = "paneland";
    d.display_name = "paneland";
    d.settings_section = "paneland";

    d.inputs = {{.key = kMid, .caption = "MID："}};
    d.list = {.details = {"项目标题", "调查用时", "适用平台", "地区", "开始日期"}};
    d.title_tag = "[PL]";

    d.key_order = {K::Title,      K::Money, K::VipMoney,    K::adTask_Url, K::OnlyId,       K::sign,
                   K::vestingurl, K::tag,   K::listcontent, K::adtasktype, K::effectivetime};
    d.make_collector = &make_collector;
    return d;
}

}  // namespace

const PlatformDescriptor& paneland_platform() {
    static const PlatformDescriptor descriptor = describe();
    return descriptor;
}

}  // namespace qm
