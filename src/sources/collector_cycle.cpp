#include "sources/collector_cycle.h"

#include "base/page.h"
#include "base/settings.h"
#include "base/worker.h"
#include "net/clock.h"
#include "net/encoding.h"
#include "publish/naming.h"
#include "publish/pricing.h"
#include "publish/publish_pass.h"
#include "publish/task_store.h"

namespace qm {
using namespace qm::literals;

namespace {
constexpr std::int64_t kMinuteUnit = 2;  // pump_delay's unit code for minutes
}  // namespace

std::string only_id_of(const CollectorDefinition& definition, std::string_view pid) {
    std::string only_id = definition.source_key + "_";
    only_id += pid;
    return only_id;
}

std::string update_time_text() {
    const LocalClockParts now = local_clock_parts();
    return "更新时间 "_gbk + std::to_string(now.hour) + ":" + std::to_string(now.minute);
}

void publish_offer(const CollectorDefinition& definition, TaskStore& store, SurveyOffer& offer) {
    static const std::string kCategoryKey = "分类"_gbk;
    const std::string& section = definition.display_name;
    offer.publish_price = compute_publish_price(offer.source_price, 1, section);
    offer.vip_price = compute_publish_price(offer.source_price, 2, section);
    if (offer.title.empty()) {
        offer.title = build_task_title(section, offer.pid, offer.name);
    }

    const std::string only_id = only_id_of(definition, offer.pid);
    PublishFields& fields = offer.fields;
    fields.set(PublishKey::Title, offer.title);
    fields.set(PublishKey::Money, offer.publish_price);
    fields.set(PublishKey::VipMoney, offer.vip_price);
    fields.set(PublishKey::adTask_Url, offer.start_link);
    fields.set(PublishKey::OnlyId, only_id);
    fields.set(PublishKey::sign, site_sign(only_id));
    if (!fields.has(PublishKey::tag)) {
        fields.set(PublishKey::tag, definition.display_name);
    }
    if (!fields.has(PublishKey::adtasktype)) {
        fields.set(PublishKey::adtasktype, read_setting(section, kCategoryKey));
    }
    const std::string query = build_publish_query(definition.source_key, fields);
    offer.status = publish_or_update(store, definition.source_key, offer.pid, offer.title, query,
                                     definition.quota_update);
}

ListOutcome run_pass(const CollectorDefinition& definition, Page& page, TaskStore& store) {
    page.clear_rows(definition.list);
    SeenIds seen;

    SurveyList list = definition.read_surveys(page);
    if (list.outcome == ListOutcome::Failed) {
        if (definition.on_failure) {
            definition.on_failure(page);
        }
        page.show_message(list.message);
        return ListOutcome::Failed;
    }
    if (list.outcome == ListOutcome::Skipped) {
        // Without a list we cannot tell which surveys went missing: pause nothing.
        return ListOutcome::Skipped;
    }

    int serial = 0;
    for (SurveyOffer& offer : list.offers) {
        if (shutdown_requested()) {
            // The program is closing: stop between two surveys, and pause nothing, since the
            // surveys not yet handled would look missing.
            return ListOutcome::Skipped;
        }
        seen.add(offer.pid);
        publish_offer(definition, store, offer);

        // The row appears only after the site request returned.
        std::vector<std::string> cells;
        cells.push_back(std::to_string(++serial));
        cells.push_back(offer.pid);
        if (definition.columns) {
            std::vector<std::string> own = definition.columns(offer);
            cells.insert(cells.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
        }
        cells.push_back(offer.status);
        page.add_row(definition.list, cells);
    }

    pause_missing(store, definition.source_key, seen);
    if (!definition.time_label.empty()) {
        page.set_text(definition.time_label, update_time_text());
    }
    return ListOutcome::Listed;
}

CollectorEnd run_cycle(const CollectorDefinition& definition, Page& page, TaskStore& store,
                       const CollectorRunOptions& options) {
    if (definition.start && !definition.start(page)) {
        return CollectorEnd::Failed;
    }
    for (int passes = 0;;) {
        if (shutdown_requested()) {
            return CollectorEnd::Stopped;
        }
        if (run_pass(definition, page, store) == ListOutcome::Failed) {
            return CollectorEnd::Failed;
        }
        ++passes;
        if (options.max_passes >= 0 && passes >= options.max_passes) {
            return CollectorEnd::Stopped;
        }
        if (options.wait && !pump_delay(definition.wait_minutes, kMinuteUnit)) {
            return CollectorEnd::Stopped;
        }
    }
}

}  // namespace qm
