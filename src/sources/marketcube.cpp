// The marketcube collector: the surveys allocated to one supplier account, every fifteen minutes,
// priced at 6.5 times their CPI, named "SC-" + survey id, with their quota sent at every pass.
#include "base/setting_keys.h"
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

constexpr InputKey kSupplierId{SettingKey::marketcube_subscriber_id};
constexpr InputKey kAccessKey{SettingKey::marketcube_access_key};
constexpr float kCpiFactor = 6.5f;
constexpr int kLanguageUnitedStates = 3;

// A successful call says true; the number -1 (true as a whole number) passes too.
bool call_succeeded(const std::string& success) { return success == "true" || text_to_number(success) == -1.0; }

class MarketcubeCollector final : public PlatformCollector {
public:
    MarketcubeCollector() { doc_.prepare(); }

    StepResult start(CollectorIo& io) override {
        // The cycle has made the site boxes of the settings page the SiteLink (links_site_at_start).
        write_setting(SettingKey::marketcube_subscriber_id, io.input(kSupplierId));
        write_setting(SettingKey::marketcube_access_key, io.input(kAccessKey));
        return StepResult::done();
    }

    StepResult read(CollectorIo& io, OfferSink& sink) override {
        // Both read anew at every pass.
        const std::string& supplier_id = io.input(kSupplierId);
        const std::string& access_key = io.input(kAccessKey);
        const HttpResponse answer =
            fetch_platform({.url = platform_address("marketcube") + "/api/Survey/GetSupplierAllocatedSurveys/" +
                                   escape_value(supplier_id) + "/" + escape_value(access_key)});
        if (!answer.ok()) {
            return StepResult::skipped(failure_reason_without(answer, {access_key}));
        }
        if (!doc_.parse_utf8(answer.body)) {
            return StepResult::skipped(unreadable_answer_reason());
        }
        if (!call_succeeded(doc_.get_text("Result.Success"))) {
            return StepResult::skipped(missing_mark_reason("Result.Success"));
        }
        if (!is_json_array(doc_, "Surveys")) {
            return StepResult::skipped(unreadable_answer_reason());
        }
        const JsonNode list = doc_.node("Surveys");
        if (lists_no_offer(list, [&](const JsonNode& e) { return read_offer(e, supplier_id); })) {
            return StepResult::skipped(unreadable_answer_reason());
        }
        const int count = static_cast<int>(list.size());
        for (int i = 0; i < count; ++i) {
            const bool object = is_json_object(list.at(static_cast<std::size_t>(i)));
            if (!hand_over_element(sink, object, read_offer(list.at(static_cast<std::size_t>(i)), supplier_id))) {
                break;
            }
        }
        return StepResult::done();
    }

    // 项目标题, 价格, 发布价格, VIP价格, IR, 配额, 完成时间, UpdateTimeStamp, 国家.
    std::vector<std::string> details(const SurveyOffer& offer) const override {
        std::vector<std::string> values{offer.title, offer.details[0], offer.publish_price, offer.vip_price};
        values.insert(values.end(), offer.details.begin() + 1, offer.details.end());
        return values;
    }

private:
    // The platform's markers in any letter case: the supplier id and the site's member placeholder.
    static std::string start_link(std::string_view live_link, const std::string& supplier_id) {
        const std::string id = escape_value(supplier_id);
        return replace_multiple(live_link, {{"[#scid3#]", id}, {"[#scid2#]", "{userid}"}, {"[#scid#]", id}});
    }

    SurveyOffer read_offer(const JsonNode& element, const std::string& supplier_id) const {
        static const std::string kUnitedStates = "美国";
        auto member = [&](const char* name) { return element.member(name).text(); };

        SurveyOffer offer;
        const std::string cpi = member("CPI");
        offer.source_price = static_cast<float>(text_to_number(cpi)) * kCpiFactor;
        offer.start_link = start_link(member("LiveLink"), supplier_id);
        offer.pid = trim_blanks(member("SurveyId"));
        offer.title = "SC-" + offer.pid;

        const std::string remaining = member("TotalRemaining");
        const auto language = static_cast<long long>(text_to_number(member("LanguageId")));
        const std::string country = language == kLanguageUnitedStates ? kUnitedStates : std::string();
        offer.fields.set(PublishKey::vestingurl, offer.start_link);
        offer.fields.set(PublishKey::number, remaining);
        offer.details = {cpi, member("IR"), remaining, member("LOI"), member("UpdateTimeStamp"), country};
        return offer;
    }

    JsonDoc doc_;  // one document for the collector's life, parsed anew at every pass
};

std::unique_ptr<PlatformCollector> make_collector(PlatformSession&) { return std::make_unique<MarketcubeCollector>(); }

PlatformDescriptor describe() {
    using K = PublishKey;
    PlatformDescriptor d;
    d.platform = "marketcube";
    d.source_key = "marketcube";
    d.display_name = "marketcube";
    d.settings_section = "marketcube";

    d.inputs = {{.key = kSupplierId, .caption = "SubscriberID:"},
                {.key = kAccessKey, .caption = "AccessKey:", .secret = true},
                {.key = kSiteDomainInput, .required = false},
                {.key = kSiteKeyInput, .secret = true, .required = false}};
    d.list = {
        .details = {"项目标题", "价格", "发布价格", "VIP价格", "IR", "配额", "完成时间", "UpdateTimeStamp", "国家"}};
    d.links_site_at_start = true;
    d.settings_groups = false;  // it names its tasks itself and sends no category

    d.key_order = {K::Title, K::Money,      K::VipMoney, K::adTask_Url, K::OnlyId,
                   K::sign,  K::vestingurl, K::number,   K::tag};
    d.quota_update = true;
    d.wait = std::chrono::minutes(15);
    d.make_collector = &make_collector;
    return d;
}

}  // namespace

const PlatformDescriptor& marketcube_platform() {
    static const PlatformDescriptor descriptor = describe();
    return descriptor;
}

}  // namespace qm
