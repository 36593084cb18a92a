// The tctask collector: one JSON call per pass for the partner's (coopid) surveys of one country.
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

constexpr InputKey kCoopid{SettingKey::tctask_coopid};
constexpr InputKey kCountry{SettingKey::tctask_country};  // an item value
constexpr int kDefaultCountry = 26;                       // 中国, the item selected when the window opens

class TctaskCollector final : public PlatformCollector {
public:
    TctaskCollector() { doc_.prepare(); }

    StepResult start(CollectorIo& io) override {
        write_setting(SettingKey::tctask_coopid, io.input(kCoopid));
        return StepResult::done();
    }

    StepResult read(CollectorIo& io, OfferSink& sink) override {
        // The coopid and country are read anew each pass, so a change applies to the next one.
        const std::string& coopid = io.input(kCoopid);
        const int country = io.inputs().choice(kCountry, kDefaultCountry);
        const std::string base = platform_address("tctask");
        HttpResponse answer =
            fetch_platform({.url = base + "/GetSurveys/" + escape_value(coopid) + "/" + std::to_string(country)});
        if (!answer.ok()) {
            // No answer, or an error status: the platform did not refuse anything; try again next pass.
            return StepResult::skipped(failure_reason(answer));
        }
        // The answer's text is let go before its parsed form is built.
        if (!doc_.parse_utf8_owned(std::move(answer.body))) {
            return StepResult::skipped(unreadable_answer_reason());
        }
        // Only the platform's own word ends the collector: a success member that says anything but "true".
        const std::string success = doc_.get_text("Result.Success");
        if (success != "true" && says_something(doc_, "Result.Success")) {
            return StepResult::failed("tctask采集失败，请确认coopid是否正确！");
        }
        if (success != "true" || !is_json_array(doc_, "Surveys")) {
            return StepResult::skipped(unreadable_answer_reason());
        }
        // The survey's quota page is on the same host, over plain HTTP.
        const std::string quota_page = "http://" + address_host(base) + "/index.php?e=api.quotas_show&id=";
        const JsonNode surveys = doc_.node("Surveys");
        if (lists_no_offer(surveys, [&](const JsonNode& e) { return read_offer(e, quota_page); })) {
            return StepResult::skipped(unreadable_answer_reason());
        }
        const std::size_t count = surveys.size();
        sink.expect(static_cast<int>(count));
        for (std::size_t i = 0; i < count; ++i) {
            const JsonNode element = surveys.at(i);
            if (!hand_over_element(sink, is_json_object(element), read_offer(element, quota_page))) {
                break;
            }
        }
        return StepResult::done();
    }

    std::vector<std::string> details(const SurveyOffer& offer) const override {
        std::vector<std::string> cells;
        cells.reserve(offer.details.size() + 3);
        cells.push_back(offer.title);
        cells.insert(cells.end(), offer.details.begin(), offer.details.end());
        cells.push_back(offer.publish_price);
        cells.push_back(offer.vip_price);
        return cells;
    }

private:
    static SurveyOffer read_offer(const JsonNode& element, const std::string& quota_page) {
        static const std::string kLengthHead = "调查的总长度时间";
        static const std::string kLengthTail = "分钟";
        auto member = [&](const char* name) { return element.member(name).text(); };

        SurveyOffer offer;
        const std::string coin = member("Coin");
        const std::string money = member("Money");
        const float amount = static_cast<float>(text_to_number(money));
        offer.source_price = coin == "USD" ? amount * 6.0f : amount;

        offer.start_link = replace_all(replace_all(member("LiveLink"), "[", "{"), "]", "}");
        offer.pid = member("SurveyId");
        offer.name = trim_blanks(member("Name"));

        const std::string time_long = member("TimeLong");
        offer.fields.set(PublishKey::vestingurl, quota_page + escape_value(offer.pid));
        offer.fields.set(PublishKey::listcontent, kLengthHead + time_long + kLengthTail);

        offer.details = {money + coin, member("LiveDate"), member("IR"),
                         time_long,    member("Describe"), member("country")};
        return offer;
    }

    JsonDoc doc_;  // one document for the collector's life, parsed anew at every pass
};

std::unique_ptr<PlatformCollector> make_collector(PlatformSession&) { return std::make_unique<TctaskCollector>(); }

PlatformDescriptor describe() {
    using K = PublishKey;
    PlatformDescriptor d;
    d.platform = "tctask";
    d.source_key = "tctask";
    d.display_name = "tctask";
    d.settings_section = "tctask";

    d.inputs = {{.key = kCoopid, .caption = "coopid:"},
                {.key = kCountry, .kind = InputKind::Choice, .required = false, .fallback = kDefaultCountry}};
    d.list = {.details = {"名称", "原价", "上线时间", "IR", "调查用时", "描述", "国家语言", "发布价格", "发布价格VIP"}};
    d.title_tag = "[TC]";

    d.key_order = {K::Title, K::Money,      K::VipMoney, K::adTask_Url,  K::OnlyId,
                   K::sign,  K::vestingurl, K::tag,      K::listcontent, K::adtasktype};
    d.make_collector = &make_collector;
    return d;
}

}  // namespace

const PlatformDescriptor& tctask_platform() {
    static const PlatformDescriptor descriptor = describe();
    return descriptor;
}

}  // namespace qm
