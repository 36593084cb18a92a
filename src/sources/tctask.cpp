// The tctask collector: one JSON call per pass for the partner's (coopid) surveys of one country.
#include "base/page.h"
#include "base/settings.h"
#include "net/encoding.h"
#include "net/json_doc.h"
#include "net/text_helpers.h"
#include "publish/pricing.h"
#include "sources/platform.h"
#include "sources/platform_addresses.h"
#include "sources/platform_http.h"

namespace qm {
using namespace qm::literals;

namespace {

constexpr const char* kCoopidBox = "编辑框_tctaskCoopid";
constexpr const char* kCountryCombo = "组合框1";
constexpr const char* kStartButton = "按钮_启动_tctask";
constexpr const char* kCoopidCaption = "标签21";
constexpr int kDefaultCountry = 26;  // 中国, the item selected when the window opens

class TctaskCollector final : public PlatformCollector {
public:
    TctaskCollector() { doc_.prepare(); }

    StepResult start(Page& page) override {
        write_setting("tctask", "coopid", page.text(kCoopidBox));
        show_start_controls(page, false);
        return StepResult::done();
    }

    StepResult read(Page& page, OfferSink& sink) override {
        // The coopid and country are read anew each pass, so a change applies to the next one.
        const std::string coopid = page.text(kCoopidBox);
        const int country = page.combo_value(kCountryCombo, kDefaultCountry);
        const std::string base = platform_address("tctask");
        const HttpResponse answer =
            fetch_platform({.url = base + "/GetSurveys/" + escape_value(coopid) + "/" + std::to_string(country)});
        if (!answer.ok()) {
            // No answer, or an error status: the platform did not refuse anything; try again next pass.
            return StepResult::skipped(failure_reason(answer));
        }
        if (!doc_.parse_utf8(answer.body)) {  // the texts utf8_to_ansi(body) would give, without converting it all
            return StepResult::skipped(unreadable_answer_reason());
        }
        // Only the platform's own word ends the collector: a success member that says anything but "true".
        const std::string success = doc_.get_text("Result.Success");
        if (success != "true" && says_something(doc_, "Result.Success")) {
            return StepResult::failed("tctask采集失败，请确认coopid是否正确！"_gbk);
        }
        if (success != "true" || !is_json_array(doc_, "Surveys")) {
            return StepResult::skipped(unreadable_answer_reason());
        }
        // The survey's quota page is on the same host, over plain HTTP.
        const std::string quota_page = "http://" + address_host(base) + "/index.php?e=api.quotas_show&id=";
        const int count = doc_.count("Surveys");
        sink.expect(count);
        for (int i = 0; i < count; ++i) {
            const bool object = is_json_object(doc_, "Surveys[" + std::to_string(i) + "]");
            if (!hand_over_element(sink, object, read_offer(i, quota_page))) {
                break;
            }
        }
        return StepResult::done();
    }

    std::vector<std::string> columns(const SurveyOffer& offer) const override {
        std::vector<std::string> cells;
        cells.reserve(offer.details.size() + 3);
        cells.push_back(offer.title);
        cells.insert(cells.end(), offer.details.begin(), offer.details.end());
        cells.push_back(offer.publish_price);
        cells.push_back(offer.vip_price);
        return cells;
    }

    void restore_controls(Page& page) override { show_start_controls(page, true); }

private:
    static void show_start_controls(Page& page, bool visible) {
        page.set_visible(kStartButton, visible);
        page.set_visible(kCoopidBox, visible);
        page.set_visible(kCoopidCaption, visible);
    }

    SurveyOffer read_offer(int index, const std::string& quota_page) const {
        static const std::string kLengthHead = "调查的总长度时间"_gbk;
        static const std::string kLengthTail = "分钟"_gbk;
        const std::string element = "Surveys[" + std::to_string(index) + "].";
        auto member = [&](const char* name) { return doc_.get_text(element + name); };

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

        offer.details = {money + coin, member("LiveDate"), member("IR"), time_long, member("Describe"),
                         member("country")};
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
    d.tab = "tctask";

    d.start_button = kStartButton;
    d.resend_button = "按钮_重发_tctask";
    d.exclude_button = "按钮_排除_tctask";
    d.time_label = "标签28";
    d.boxes = {{kCoopidCaption, "coopid:", kCoopidBox, 150, false, "tctask", "coopid"}};
    d.combos = {{kCountryCombo, 744, 37, 100, 20,
                 {{"英国", 1}, {"法国", 2}, {"美国", 3}, {"加拿大", 5}, {"印度", 6}, {"德国", 7}, {"巴西", 8},
                  {"俄罗斯", 25}, {"中国", 26}, {"日本", 30}},
                 8, "tctask", "国家", kDefaultCountry}};
    d.list = {"超级列表框6", 72,
              {"N", "调查ID", "名称", "原价", "上线时间", "IR", "调查用时", "描述", "国家语言", "发布价格",
               "发布价格VIP", "发布状态"},
              11};
    d.exclude_clears_check = true;
    d.settings = {true, "分组框7", "TCtask", 271, 59, "分组框14", "TCtask", "组合框2", 16, "分组框27", "TCtask [TC]", 16, 52};

    d.key_order = {K::Title, K::Money, K::VipMoney, K::adTask_Url, K::OnlyId, K::sign,
                   K::vestingurl, K::tag, K::listcontent, K::adtasktype};
    d.make_collector = &make_collector;
    return d;
}

}  // namespace

const PlatformDescriptor& tctask_platform() {
    static const PlatformDescriptor descriptor = describe();
    return descriptor;
}

}  // namespace qm
