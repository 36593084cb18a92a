// The liujinbao collector: the task list of one keys/secret pair, read as JSON every minute; the
// collector ends as soon as the platform refuses the pair.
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

constexpr InputKey kKeys{SettingKey::liujinbao_keys};
constexpr InputKey kSecret{SettingKey::liujinbao_secret};

class LiujinbaoCollector final : public PlatformCollector {
public:
    LiujinbaoCollector() { doc_.prepare(); }

    StepResult start(CollectorIo& io) override {
        write_setting(SettingKey::liujinbao_keys, io.input(kKeys));
        write_setting(SettingKey::liujinbao_secret, io.input(kSecret));
        return StepResult::done();
    }

    StepResult read(CollectorIo& io, OfferSink& sink) override {
        const std::string& keys = io.input(kKeys);
        const std::string& secret = io.input(kSecret);
        const HttpResponse answer =
            fetch_platform({.url = platform_address("liujinbao") + "/Home/api/api.html?keys=" + escape_value(keys) +
                                   "&secret=" + escape_value(secret) + "&cid=5"});
        if (!answer.ok()) {
            // No answer is no refusal: the pair may be right; try again next pass.
            return StepResult::skipped(failure_reason_without(answer, {secret}));
        }
        if (!doc_.parse_utf8(answer.body)) {
            return StepResult::skipped(unreadable_answer_reason());
        }
        // Only the number 0 passes; any other code (a quoted "0" included) is the platform's refusal.
        // An answer without a code says nothing about the pair.
        if (doc_.get_json("code") != "0") {
            if (says_something(doc_, "code")) {
                return StepResult::failed("启动失败，keys或错误！");
            }
            return StepResult::skipped(unreadable_answer_reason());
        }
        if (!is_json_array(doc_, "programes")) {
            return StepResult::skipped(unreadable_answer_reason());
        }
        const JsonNode list = doc_.node("programes");
        if (lists_no_offer(list, [](const JsonNode& e) { return read_offer(e); })) {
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

    // 项目标题, 价格, 发布价格, VIP价格, 配额.
    std::vector<std::string> details(const SurveyOffer& offer) const override {
        return {offer.title, offer.details[0], offer.publish_price, offer.vip_price, offer.details[1]};
    }

private:
    static SurveyOffer read_offer(const JsonNode& element) {
        auto member = [&](const char* name) { return element.member(name).text(); };

        SurveyOffer offer;
        offer.pid = member("pno");
        offer.name = trim_blanks(member("name"));
        const std::string money = member("money");
        offer.source_price = static_cast<float>(text_to_number(money));
        // The site fills in its member and its own task id.
        offer.start_link = member("url") + "{userid}&param={taskid}";
        // The quota is only shown; nothing of it reaches the site.
        offer.details = {money, member("num")};
        return offer;
    }

    JsonDoc doc_;  // one document for the collector's life, parsed anew at every pass
};

std::unique_ptr<PlatformCollector> make_collector(PlatformSession&) { return std::make_unique<LiujinbaoCollector>(); }

PlatformDescriptor describe() {
    using K = PublishKey;
    PlatformDescriptor d;
    d.platform = "liujinbao";
    d.source_key = "liujinbao";
    d.display_name = "流金宝";
    d.settings_section = "流金宝";

    d.inputs = {{.key = kKeys, .caption = "keys:"}, {.key = kSecret, .caption = "secret:", .secret = true}};
    d.list = {.details = {"项目标题", "价格", "发布价格", "VIP价格", "配额"}};
    d.title_tag = "[P]";

    d.key_order = {K::Title, K::Money, K::VipMoney, K::adTask_Url, K::OnlyId, K::sign, K::tag, K::adtasktype};
    d.make_collector = &make_collector;
    return d;
}

}  // namespace

const PlatformDescriptor& liujinbao_platform() {
    static const PlatformDescriptor descriptor = describe();
    return descriptor;
}

}  // namespace qm
