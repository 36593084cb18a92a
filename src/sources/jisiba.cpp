// The jisiba collector: the signed survey list of one partner account, with the quota sent at every pass.
#include "base/setting_keys.h"
#include "net/digest.h"
#include "net/encoding.h"
#include "net/escapes.h"
#include "net/json_doc.h"
#include "net/text_helpers.h"
#include "publish/pricing.h"
#include "sources/platform.h"
#include "sources/platform_addresses.h"
#include "sources/platform_http.h"

namespace qm {

namespace {

constexpr InputKey kId{SettingKey::jisiba_id};
constexpr InputKey kKey{SettingKey::jisiba_key};

class JisibaCollector final : public PlatformCollector {
public:
    JisibaCollector() { doc_.prepare(); }

    StepResult start(CollectorIo& io) override {
        write_setting(SettingKey::jisiba_id, io.input(kId));
        write_setting(SettingKey::jisiba_key, io.input(kKey));
        return StepResult::done();
    }

    StepResult read(CollectorIo& io, OfferSink& sink) override {
        const std::string base = platform_address("jisiba");
        const HttpResponse answer = fetch_platform({.url = list_address(base, io)});
        if (!answer.ok()) {
            return StepResult::skipped(failure_reason(answer));
        }
        if (!doc_.parse_utf8(answer.body)) {
            return StepResult::skipped(unreadable_answer_reason());
        }
        if (doc_.get_text("txt") != "success") {
            return StepResult::skipped(missing_mark_reason("txt"));
        }
        if (!is_json_array(doc_, "data")) {
            return StepResult::skipped(unreadable_answer_reason());
        }
        const JsonNode list = doc_.node("data");
        if (lists_no_offer(list, [&](const JsonNode& e) { return read_offer(e, base, io.input(kId)); })) {
            return StepResult::skipped(unreadable_answer_reason());
        }
        const int count = static_cast<int>(list.size());
        for (int i = 0; i < count; ++i) {
            // The partner id of the start link is the one of this pass's request.
            const bool object = is_json_object(list.at(static_cast<std::size_t>(i)));
            if (!hand_over_element(sink, object,
                                   read_offer(list.at(static_cast<std::size_t>(i)), base, io.input(kId)))) {
                break;
            }
        }
        return StepResult::done();
    }

    // 项目标题, 价格, 发布价格, VIP价格, 数量.
    std::vector<std::string> details(const SurveyOffer& offer) const override {
        return {offer.title, offer.details[0], offer.publish_price, offer.vip_price, offer.details[1]};
    }

private:
    // The list request, signed with md5 of the key's GBK bytes (as 配置.ini holds it), then the
    // partner id and the stamp as the platform receives them: escape_value sends the id's wire
    // bytes (UTF-8, a stray byte of 配置.ini as itself), so those are signed.
    static std::string list_address(const std::string& base, const CollectorIo& io) {
        const std::string& partner_id = io.input(kId);
        const std::string& key = io.input(kKey);
        const std::string stamp = millisecond_stamp();
        return base + "/api/partner/getSurveys.php?partner_id=" + escape_value(partner_id) + "&rand=" + stamp +
               "&sign=" + md5_hex(utf8_to_ansi(key) + utf8_wire_bytes(partner_id) + stamp);
    }

    SurveyOffer read_offer(const JsonNode& element, const std::string& base, const std::string& partner_id) const {
        auto member = [&](const char* name) { return element.member(name).text(); };

        SurveyOffer offer;
        const std::string price = member("price");
        offer.source_price = static_cast<float>(text_to_number(price));
        offer.pid = member("project_id");
        offer.start_link =
            base + "/po.html?survey=" + escape_value(offer.pid) + "&pa=" + escape_value(partner_id) + "&sluid={userid}";
        offer.name = trim_blanks(member("project_name"));
        // The remaining quota: sent as number and shown in 数量; empty when the survey has none.
        const std::string quota = member("quota");
        offer.fields.set(PublishKey::number, quota);
        offer.details = {price, quota};
        return offer;
    }

    JsonDoc doc_;  // one document for the collector's life, parsed anew at every pass
};

std::unique_ptr<PlatformCollector> make_collector(PlatformSession&) { return std::make_unique<JisibaCollector>(); }

PlatformDescriptor describe() {
    using K = PublishKey;
    PlatformDescriptor d;
    d.platform = "jisiba";
    d.source_key = "jisiba";
    d.display_name = "集思吧";
    d.settings_section = "集思吧";

    d.inputs = {{.key = kId, .caption = "渠道ID:"}, {.key = kKey, .caption = "Key:", .secret = true}};
    d.list = {.details = {"项目标题", "价格", "发布价格", "VIP价格", "数量"}};
    d.title_tag = "[JS]";

    d.key_order = {K::Title, K::Money,  K::VipMoney, K::adTask_Url, K::OnlyId,
                   K::sign,  K::number, K::tag,      K::adtasktype};
    d.quota_update = true;
    d.make_collector = &make_collector;
    return d;
}

}  // namespace

const PlatformDescriptor& jisiba_platform() {
    static const PlatformDescriptor descriptor = describe();
    return descriptor;
}

}  // namespace qm
