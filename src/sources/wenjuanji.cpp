// The wenjuanji collector: the public survey list of one app id. A pass that finds no survey does
// nothing, so an empty list never pauses this platform's tasks.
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

constexpr InputKey kAppId{SettingKey::wenjuanji_id};

class WenjuanjiCollector final : public PlatformCollector {
public:
    WenjuanjiCollector() { doc_.prepare(); }

    StepResult start(CollectorIo& io) override {
        write_setting(SettingKey::wenjuanji_id, io.input(kAppId));
        return StepResult::done();
    }

    StepResult read(CollectorIo& io, OfferSink& sink) override {
        const std::string base = platform_address("wenjuanji");
        const std::string& app_id = io.input(kAppId);  // the box is hidden but keeps its text
        const HttpResponse answer =
            fetch_platform({.url = base + "/JsonList.aspx?app_id=" + escape_value(app_id) + "&user_id=api"});
        if (!answer.ok()) {
            return StepResult::skipped(failure_reason(answer));
        }
        if (!doc_.parse_utf8(answer.body) || !is_json_array(doc_, "")) {
            return StepResult::skipped(unreadable_answer_reason());
        }
        const JsonNode list = doc_.node("");
        const int count = static_cast<int>(list.size());
        if (count <= 0) {
            return StepResult::skipped("平台列表为空");
        }
        if (lists_no_offer(list, [&](const JsonNode& e) { return read_offer(e, base); })) {
            return StepResult::skipped(unreadable_answer_reason());
        }
        for (int i = 0; i < count; ++i) {
            const bool object = is_json_object(list.at(static_cast<std::size_t>(i)));
            if (!hand_over_element(sink, object, read_offer(list.at(static_cast<std::size_t>(i)), base))) {
                break;
            }
        }
        return StepResult::done();
    }

    // 项目标题, 价格, 发布价格, VIP价格.
    std::vector<std::string> details(const SurveyOffer& offer) const override {
        return {offer.title, offer.details[0], offer.publish_price, offer.vip_price};
    }

private:
    SurveyOffer read_offer(const JsonNode& element, const std::string& base) const {
        auto member = [&](const char* name) { return element.member(name).text(); };

        SurveyOffer offer;
        const std::string price = member("price");
        offer.source_price = static_cast<float>(text_to_number(price));
        offer.start_link = member("url") + "{userid}";
        offer.pid = member("id");
        offer.name = trim_blanks(member("name"));
        // The survey's quota page on the same host.
        offer.fields.set(PublishKey::vestingurl, base + "/Quota.aspx?sub_id=43&project_id=" + escape_value(offer.pid));
        offer.details = {price};
        return offer;
    }

    JsonDoc doc_;  // one document for the collector's life, parsed anew at every pass
};

std::unique_ptr<PlatformCollector> make_collector(PlatformSession&) { return std::make_unique<WenjuanjiCollector>(); }

PlatformDescriptor describe() {
    using K = PublishKey;
    PlatformDescriptor d;
    d.platform = "wenjuanji";
    d.source_key = "wenjuanji";
    d.display_name = "问卷集";
    d.settings_section = "问卷集";

    d.inputs = {{.key = kAppId, .caption = "app_id:"}};
    d.list = {.details = {"项目标题", "价格", "发布价格", "VIP价格"}};
    d.title_tag = "[W]";

    d.key_order = {K::Title, K::Money,      K::VipMoney, K::adTask_Url, K::OnlyId,
                   K::sign,  K::vestingurl, K::tag,      K::adtasktype};
    d.make_collector = &make_collector;
    return d;
}

}  // namespace

const PlatformDescriptor& wenjuanji_platform() {
    static const PlatformDescriptor descriptor = describe();
    return descriptor;
}

}  // namespace qm
