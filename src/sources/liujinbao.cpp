// The liujinbao collector: the task list of one keys/secret pair, read as JSON every minute; the
// collector ends as soon as the platform refuses the pair.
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

constexpr const char* kKeysBox = "编辑框_流金宝keys";
constexpr const char* kSecretBox = "编辑框_流金宝secret";
constexpr const char* kKeysCaption = "标签29";
constexpr const char* kSecretCaption = "标签30";
constexpr const char* kStartButton = "按钮_启动_流金宝";

class LiujinbaoCollector final : public PlatformCollector {
public:
    LiujinbaoCollector() { doc_.prepare(); }

    StepResult start(Page& page) override {
        const std::string section = "流金宝"_gbk;
        write_setting(section, "keys", page.text(kKeysBox));
        write_setting(section, "secret", page.text(kSecretBox));
        show_start_controls(page, false);
        return StepResult::done();
    }

    StepResult read(Page& page, OfferSink& sink) override {
        const std::string keys = page.text(kKeysBox);
        const std::string secret = page.text(kSecretBox);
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
                return StepResult::failed("启动失败，keys或错误！"_gbk);
            }
            return StepResult::skipped(unreadable_answer_reason());
        }
        if (!is_json_array(doc_, "programes")) {
            return StepResult::skipped(unreadable_answer_reason());
        }
        const int count = doc_.count("programes");
        for (int i = 0; i < count; ++i) {
            const bool object = is_json_object(doc_, "programes[" + std::to_string(i) + "]");
            if (!hand_over_element(sink, object, read_offer(i))) {
                break;
            }
        }
        return StepResult::done();
    }

    // 项目标题, 价格, 发布价格, VIP价格, 配额.
    std::vector<std::string> columns(const SurveyOffer& offer) const override {
        return {offer.title, offer.details[0], offer.publish_price, offer.vip_price, offer.details[1]};
    }

    void restore_controls(Page& page) override { show_start_controls(page, true); }

private:
    // The start button is disabled, the boxes and their captions hidden.
    static void show_start_controls(Page& page, bool shown) {
        page.set_enabled(kStartButton, shown);
        for (const char* control : {kKeysCaption, kSecretCaption, kKeysBox, kSecretBox}) {
            page.set_visible(control, shown);
        }
    }

    SurveyOffer read_offer(int index) const {
        const std::string element = "programes[" + std::to_string(index) + "].";
        auto member = [&](const char* name) { return doc_.get_text(element + name); };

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
    d.tab = "流金宝";

    d.start_button = kStartButton;
    d.resend_button = "按钮_重发_流金宝";
    d.exclude_button = "按钮_排除_流金宝";
    d.time_label = "标签32";
    d.boxes = {{kKeysCaption, "keys:", kKeysBox, 180, false, "流金宝", "keys"},
               {kSecretCaption, "secret:", kSecretBox, 180, true, "流金宝", "secret"}};
    d.list = {
        "超级列表框7", 64, {"序号", "项目编号", "项目标题", "价格", "发布价格", "VIP价格", "配额", "发布状态"}, 7};
    d.resend_clears_check = true;
    d.exclude_clears_check = true;
    d.settings = {true,      "分组框9", "流金宝",   14,           147, "分组框16", "流金宝",
                  "组合框9", 416,       "分组框26", "流金宝 [P]", 616, 52};

    d.key_order = {K::Title, K::Money, K::VipMoney, K::adTask_Url, K::OnlyId, K::sign, K::tag, K::adtasktype};
    d.failure_order = FailureOrder::MessageFirst;
    d.make_collector = &make_collector;
    return d;
}

}  // namespace

const PlatformDescriptor& liujinbao_platform() {
    static const PlatformDescriptor descriptor = describe();
    return descriptor;
}

}  // namespace qm
