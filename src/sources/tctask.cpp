// The tctask collector: one JSON call per pass for the partner's (coopid) surveys of one country.
#include <memory>

#include "base/page.h"
#include "base/settings.h"
#include "net/encoding.h"
#include "net/http_fetch.h"
#include "net/json_doc.h"
#include "net/text_helpers.h"
#include "publish/pricing.h"
#include "sources/collector_cycle.h"
#include "sources/platform_addresses.h"

namespace qm {
using namespace qm::literals;

namespace {

constexpr const char* kCoopidBox = "编辑框_tctaskCoopid";
constexpr const char* kCountryCombo = "组合框1";
constexpr const char* kStartButton = "按钮_启动_tctask";
constexpr const char* kCoopidCaption = "标签21";
constexpr int kDefaultCountry = 26;  // 中国, the item selected when the window opens

void show_start_controls(Page& page, bool visible) {
    page.set_visible(kStartButton, visible);
    page.set_visible(kCoopidBox, visible);
    page.set_visible(kCoopidCaption, visible);
}

SurveyOffer read_offer(const JsonDoc& doc, int index, const std::string& quota_page_prefix) {
    static const std::string kLengthHead = "调查的总长度时间"_gbk;
    static const std::string kLengthTail = "分钟"_gbk;
    const std::string element = "Surveys[" + std::to_string(index) + "].";
    auto member = [&](const char* name) { return doc.get_text(element + name); };

    SurveyOffer offer;
    const std::string coin = member("Coin");
    const std::string money = member("Money");
    const float amount = static_cast<float>(text_to_number(money));
    offer.source_price = coin == "USD" ? amount * 6.0f : amount;

    offer.start_link = replace_all(replace_all(member("LiveLink"), "[", "{"), "]", "}");
    offer.pid = member("SurveyId");
    offer.name = trim_blanks(member("Name"));

    const std::string time_long = member("TimeLong");
    offer.fields.set(PublishKey::vestingurl, quota_page_prefix + escape_value(offer.pid));
    offer.fields.set(PublishKey::listcontent, kLengthHead + time_long + kLengthTail);

    offer.details = {money + coin, member("LiveDate"), member("IR"), time_long, member("Describe"), member("country")};
    return offer;
}

struct TctaskState {
    JsonDoc doc;
};

}  // namespace

CollectorDefinition make_tctask_collector() {
    auto state = std::make_shared<TctaskState>();
    state->doc.prepare();

    CollectorDefinition d;
    d.platform = "tctask";
    d.source_key = "tctask";
    d.display_name = "tctask";
    d.list = "超级列表框6";
    d.time_label = "标签28";
    d.quota_update = 0;
    d.wait_minutes = 1;

    d.start = [](Page& page) {
        write_setting("tctask", "coopid", page.text(kCoopidBox));
        show_start_controls(page, false);
        return true;
    };

    d.read_surveys = [state](Page& page) {
        static const std::string kRefused = "tctask采集失败，请确认coopid是否正确！"_gbk;
        // The coopid and country are read anew each pass, so a change applies to the next one.
        const std::string coopid = page.text(kCoopidBox);
        const int country = page.combo_value(kCountryCombo, kDefaultCountry);
        const std::string base = platform_address("tctask");
        const std::string url = base + "/GetSurveys/" + escape_value(coopid) + "/" + std::to_string(country);

        HttpOutcome outcome;
        HttpRequest request;
        request.url = url;
        request.outcome = &outcome;
        const std::string body = http_fetch(request);
        SurveyList list;
        if (!outcome.transport_ok) {
            // No answer at all: the platform did not refuse anything; try again next pass.
            list.outcome = ListOutcome::Skipped;
            return list;
        }
        JsonDoc& doc = state->doc;
        doc.parse_utf8(body);  // the texts utf8_to_ansi(body) would give, without converting it all
        if (doc.get_text("Result.Success") != "true") {
            list.outcome = ListOutcome::Failed;
            list.message = kRefused;
            return list;
        }
        // The survey's quota page is on the same host, over plain HTTP.
        const std::string quota_page_prefix = "http://" + address_host(base) + "/index.php?e=api.quotas_show&id=";
        const int count = doc.count("Surveys");
        list.outcome = ListOutcome::Listed;
        list.offers.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
        for (int i = 0; i < count; ++i) {
            list.offers.push_back(read_offer(doc, i, quota_page_prefix));
        }
        return list;
    };

    d.columns = [](const SurveyOffer& offer) {
        std::vector<std::string> cells;
        cells.reserve(offer.details.size() + 3);
        cells.push_back(offer.title);
        cells.insert(cells.end(), offer.details.begin(), offer.details.end());
        cells.push_back(offer.publish_price);
        cells.push_back(offer.vip_price);
        return cells;
    };

    d.on_failure = [](Page& page) { show_start_controls(page, true); };
    return d;
}

}  // namespace qm
