#include "sources/collector_cycle.h"

#include "base/data_dir.h"
#include "base/page.h"
#include "base/settings.h"
#include "base/worker.h"
#include "net/clock.h"
#include "net/encoding.h"
#include "publish/naming.h"
#include "publish/pricing.h"
#include "publish/publish_pass.h"
#include "publish/record_file_publisher.h"
#include "publish/task_store.h"

namespace qm {
using namespace qm::literals;

namespace {

bool in_order(const PlatformDescriptor& platform, PublishKey key) {
    for (PublishKey k : platform.key_order) {
        if (k == key) {
            return true;
        }
    }
    return false;
}

// The end of a collector on its platform's failure: its message and its start controls, in the
// platform's order.
void report_failure(CollectorContext& c, const std::string& message) {
    if (c.platform.failure_order == FailureOrder::ControlsFirst) {
        c.collector.restore_controls(c.page);
        c.page.show_message(message);
    } else {
        c.page.show_message(message);
        c.collector.restore_controls(c.page);
    }
}

// The sink of one pass: each offer is handled completely before the platform reads on.
class PassSink final : public OfferSink {
public:
    explicit PassSink(CollectorContext& context)
        : c_(context), section_(context.platform.display_name_gbk()), category_(in_order(context.platform, PublishKey::adtasktype)) {}

    bool offer(SurveyOffer offer) override { return handle(std::move(offer), nullptr); }
    bool hold(SurveyOffer offer, std::string reason) override { return handle(std::move(offer), &reason); }
    bool stopping() const override { return shutdown_requested(); }

    bool stopped() const { return stopped_; }
    const SeenIds& seen() const { return seen_; }

private:
    bool handle(SurveyOffer offer, const std::string* hold_reason) {
        if (shutdown_requested()) {
            // The program is closing: stop between two surveys.
            stopped_ = true;
            return false;
        }
        seen_.add(offer.pid);
        const std::string query = prepare(offer);
        const bool row_first = c_.platform.row_timing == RowTiming::BeforePublish;
        if (row_first) {
            add_row(offer);
        }
        if (hold_reason != nullptr) {
            offer.status = *hold_reason;
        } else {
            offer.status = c_.publisher.publish({.type_name = std::string(c_.platform.source_key),
                                                 .pid = offer.pid,
                                                 .title = offer.title,
                                                 .query = query,
                                                 .quota_update = c_.platform.quota_update});
        }
        if (!row_first) {
            // The row appears only after the site request returned.
            add_row(offer);
        }
        return true;
    }

    // Prices, title and the publish query in the platform's key order.
    std::string prepare(SurveyOffer& offer) const {
        offer.publish_price = compute_publish_price(offer.source_price, 1, section_);
        offer.vip_price = compute_publish_price(offer.source_price, 2, section_);
        if (offer.title.empty()) {
            offer.title = build_task_title(section_, offer.pid, offer.name);
        }
        const std::string only_id = std::string(c_.platform.source_key) + "_" + offer.pid;
        PublishFields& fields = offer.fields;
        fields.set(PublishKey::Title, offer.title);
        fields.set(PublishKey::Money, offer.publish_price);
        fields.set(PublishKey::VipMoney, offer.vip_price);
        fields.set(PublishKey::adTask_Url, offer.start_link);
        fields.set(PublishKey::OnlyId, only_id);
        fields.set(PublishKey::sign, site_sign(only_id));
        if (!fields.has(PublishKey::tag)) {
            fields.set(PublishKey::tag, section_);
        }
        if (category_ && !fields.has(PublishKey::adtasktype)) {
            // Read for every survey, so a category saved during a pass applies from the next one.
            static const std::string kCategoryKey = "分类"_gbk;
            fields.set(PublishKey::adtasktype, read_setting(section_, kCategoryKey));
        }
        return build_publish_query(c_.platform.key_order, fields);
    }

    void add_row(SurveyOffer& offer) {
        std::vector<std::string> cells;
        cells.push_back(std::to_string(++serial_));
        cells.push_back(offer.pid);
        std::vector<std::string> own = c_.collector.columns(offer);
        cells.insert(cells.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
        if (c_.platform.list.status_column >= 0) {
            cells.push_back(offer.status);
        }
        c_.page.add_row(c_.platform.list.name, cells);
    }

    CollectorContext& c_;
    const std::string section_;
    const bool category_;
    SeenIds seen_;
    int serial_ = 0;
    bool stopped_ = false;
};

}  // namespace

std::string update_time_text() {
    const LocalClockParts now = local_clock_parts();
    return "更新时间 "_gbk + std::to_string(now.hour) + ":" + std::to_string(now.minute);
}

std::unique_ptr<Publisher> make_publisher(const PlatformDescriptor& platform, TaskStore& store) {
    if (platform.publisher == PublisherKind::RecordFile) {
        return std::make_unique<RecordFilePublisher>(data_file(kDianwenjuanRecordFileName),
                                                     std::string(platform.source_key));
    }
    return std::make_unique<TaskTablePublisher>(store, std::string(platform.source_key));
}

PassOutcome run_pass(CollectorContext& c) {
    c.page.clear_rows(c.platform.list.name);
    PassSink sink(c);
    const StepResult read = c.collector.read(c.page, sink);
    if (sink.stopped() || shutdown_requested()) {
        // The surveys not yet handled would look missing: pause nothing.
        return PassOutcome::Stopped;
    }
    if (read.kind == StepResult::Kind::Failed) {
        report_failure(c, read.text);
        return PassOutcome::Failed;
    }
    if (read.kind == StepResult::Kind::Skipped) {
        // Without a list we cannot tell which surveys went missing: pause nothing.
        return PassOutcome::Skipped;
    }
    c.publisher.pause_missing(sink.seen());
    if (c.platform.time_label_rule == TimeLabelRule::AfterPass && !c.platform.time_label.empty()) {
        c.page.set_text(c.platform.time_label, update_time_text());
    }
    return PassOutcome::Listed;
}

CollectorEnd run_cycle(CollectorContext& c, const CollectorRunOptions& options) {
    const StepResult started = c.collector.start(c.page);
    if (started.kind == StepResult::Kind::Failed) {
        report_failure(c, started.text);
        return CollectorEnd::Failed;
    }
    for (int passes = 0;;) {
        if (shutdown_requested()) {
            return CollectorEnd::Stopped;
        }
        const PassOutcome outcome = run_pass(c);
        if (outcome == PassOutcome::Failed) {
            return CollectorEnd::Failed;
        }
        if (outcome == PassOutcome::Stopped) {
            return CollectorEnd::Stopped;
        }
        ++passes;
        if (options.max_passes >= 0 && passes >= options.max_passes) {
            return CollectorEnd::Stopped;
        }
        if (options.wait && !wait_for(c.platform.wait)) {
            return CollectorEnd::Stopped;
        }
    }
}

}  // namespace qm
