#include "sources/collector_cycle.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/data_dir.h"
#include "base/log_sink.h"
#include "base/ordered_requests.h"
#include "base/send_settings.h"
#include "base/settings.h"
#include "base/worker.h"
#include "net/clock.h"
#include "net/encoding.h"
#include "net/http_batch.h"
#include "net/text_helpers.h"
#include "publish/dry_run_publisher.h"
#include "publish/naming.h"
#include "publish/pricing.h"
#include "publish/publish_pass.h"
#include "publish/record_file_publisher.h"
#include "publish/task_store.h"
#include "sources/survey_log.h"

namespace qm {

namespace {

bool in_order(const PlatformDescriptor& platform, PublishKey key) {
    return std::find(platform.key_order.begin(), platform.key_order.end(), key) != platform.key_order.end();
}

// Why a pass ends when the record could not be read or written (the store's reason is UTF-8).
std::string store_failure_reason(const std::string& store_error) { return "本地记录读写失败：" + store_error; }

// The end of a collector on its platform's failure, with its message.
void report_failure(CollectorContext& c, const std::string& message) {
    c.events.on_collector_state(c.platform.platform, CollectorState::ended(CollectorEnd::Failed, message));
}

InputSnapshot take_inputs(CollectorContext& c) { return c.inputs.take_inputs(c.platform.platform, c.platform.inputs); }

// The platform's own start. One that links the site at its start makes the domain and key boxes
// the site of every collector started beside it, from their next pass on.
StepResult start_platform(CollectorContext& c, CollectorIo& io) {
    if (c.platform.links_site_at_start) {
        c.settings.set_site_link({io.input(kSiteDomainInput), io.input(kSiteKeyInput)});
    }
    return c.collector.start(io);
}

// A box's caption without its colon, for the message that names it: "渠道ID:" -> "渠道ID".
std::string caption_name(std::string_view caption) {
    std::string name(caption);
    for (const std::string_view colon : {std::string_view(":"), std::string_view("：")}) {
        if (name.size() >= colon.size() && name.compare(name.size() - colon.size(), colon.size(), colon) == 0) {
            name.resize(name.size() - colon.size());
        }
    }
    return trim_blanks(name);
}

// What the collector needs before it may start: each of its required inputs, and the site's
// domain and key. Empty when nothing is missing, else the message that names what is.
std::string missing_setting(const CollectorContext& c, const InputSnapshot& inputs) {
    static const std::string kUnreadable = "无法读取（本机的密钥文件不可用），请重新填写，采集未启动";
    for (const InputSpec& input : c.platform.inputs) {
        if (input.required && inputs.text(input.key).empty()) {
            if (setting_unreadable(input.key.setting())) {
                return caption_name(input.caption) + kUnreadable;
            }
            return "请填写" + caption_name(input.caption) + "，采集未启动";
        }
    }
    std::string domain;
    std::string key;
    if (c.platform.links_site_at_start) {
        domain = inputs.text(kSiteDomainInput);
        key = inputs.text(kSiteKeyInput);
    } else {
        const SiteLink link = c.settings.site_link();
        domain = link.domain;
        key = link.key;
    }
    if (domain.empty()) {
        return "请先填写网站域名并登录，采集未启动";
    }
    if (key.empty()) {
        if (setting_unreadable(SettingKey::site_key)) {
            return "通信密匙" + kUnreadable;
        }
        return "请先填写通信密匙并登录，采集未启动";
    }
    return {};
}

// The sink of one pass: each offer is handled completely before the platform reads on.
class PassSink final : public OfferSink {
public:
    PassSink(CollectorContext& context, const PassContext& pass, OrderedRequests& requests)
        : c_(context),
          pass_(pass),
          requests_(requests),
          section_(context.platform.settings_section),
          category_(in_order(context.platform, PublishKey::adtasktype)) {}

    bool offer(SurveyOffer offer) override { return handle(std::move(offer), nullptr); }
    bool hold(SurveyOffer offer, std::string reason) override { return handle(std::move(offer), &reason); }
    bool stopping() const override { return stop_requested(); }
    void expect(int total) override { expected_ = total; }

    bool stopped() const { return stopped_; }
    const SeenIds& seen() const { return seen_; }
    // Set when the record could not be read or written: the pass ends, nothing is paused.
    const std::string& store_failure() const { return store_failure_; }

private:
    bool handle(SurveyOffer offer, const std::string* hold_reason) {
        if (stop_requested()) {
            // The program is closing, or the operator stopped the collector: stop between two surveys.
            stopped_ = true;
            return false;
        }
        // A second offer of a survey still in flight waits for the first to be recorded, so it sees
        // what the first stored.
        if (requests_.holds(offer.pid)) {
            requests_.finish_through(offer.pid);
        }
        if (!store_failure_.empty()) {
            return false;
        }
        // An offer without an id (held) keeps no row of the record alive.
        if (!offer.pid.empty()) {
            seen_.add(offer.pid);
        }
        ++c_.summary.listed;
        show_progress();
        // One look at the settings file for everything this survey is priced, named and sent by
        // (not for what recording other answers reads, below: that may come much later).
        std::optional<SettingsReadScope> settings_once(std::in_place);
        const std::string query = prepare(offer);
        const bool row_first = c_.platform.row_timing == RowTiming::BeforePublish;
        if (row_first) {
            // Its report goes out before anything is sent, and says nothing the site did.
            report(offer, hold_reason != nullptr ? SurveyAction::Held : SurveyAction::Offered, hold_reason);
        }
        auto item = std::make_shared<Item>();
        item->offer = std::move(offer);
        OrderedRequest request{.key = item->offer.pid};
        if (hold_reason != nullptr) {
            ++c_.summary.held;
            item->offer.status = *hold_reason;
            item->hold_reason = *hold_reason;
        } else {
            prepare_publish(item, query, request);
        }
        request.record = [this, item] {
            if (item->publishes) {
                const LogHoldScope hold(item->log_lines);
                c_.publisher.finish(item->job);
                item->answered_ms = local_wall_ms();
            }
        };
        request.report = [this, item, row_first](bool kept) { finish(*item, row_first, kept); };
        settings_once.reset();
        requests_.add(std::move(request));
        return store_failure_.empty();
    }

    // One offer on its way: the row and counts follow once its answer (and every earlier one) is
    // recorded and kept.
    struct Item {
        SurveyOffer offer;
        PublishJob job;
        bool publishes = false;
        std::optional<std::string> hold_reason;  // held: not sent
        std::vector<LogEntry> log_lines;         // what recording its answer logged, written with its report
        std::int64_t answered_ms = 0;            // when its answer was recorded (local wall time)
    };

    // Decided in the order of the offers; marked with the requests that leave together, and sent
    // with others in flight.
    void prepare_publish(const std::shared_ptr<Item>& item, const std::string& query, OrderedRequest& request) {
        item->job = c_.publisher.prepare({.type_name = std::string(c_.platform.source_key),
                                          .pid = item->offer.pid,
                                          .title = item->offer.title,
                                          .query = query,
                                          .site = pass_.site,
                                          .quota_update = c_.platform.quota_update});
        item->publishes = true;
        if (item->job.step == PublishJob::Step::None) {
            return;
        }
        request.mark = [this, item] {
            c_.publisher.mark(item->job);
            return item->job.step != PublishJob::Step::None;
        };
        if (std::optional<SiteRequest> site = c_.publisher.site_request(item->job)) {
            request.http = std::move(site->http);
            // The answer goes into the job, which the item keeps alive.
            request.answer = site_answer_to(std::move(*site), std::shared_ptr<SiteAnswer>(item, &item->job.answer));
        } else {
            request.send = [this, item] { c_.publisher.send(item->job); };
        }
    }

    void finish(Item& item, bool row_first, bool kept) {
        write_held(item.log_lines);
        if (item.publishes) {
            if (!kept) {
                // The answer (or the mark) was not kept: the pass ends; the next one settles the row.
                const WriteGroup* group = c_.publisher.write_group();
                item.job.outcome = PublishOutcome::StoreFailed;
                item.job.store_error = group != nullptr ? group->failure() : std::string();
                item.job.status = store_write_failed_status();
            }
            item.offer.status = item.job.status;
            count(item.job);
        }
        if (item.publishes) {
            // Reported once its site request returned (a second time for one offered before it was
            // sent: what the site did with it).
            report(item.offer, survey_action(item.job), nullptr, &item.job, item.answered_ms, row_first);
        } else if (!row_first) {
            report(item.offer, SurveyAction::Held, &*item.hold_reason);
        }
    }

    void show_progress() { c_.events.on_pass_progress(c_.platform.platform, c_.summary.listed, expected_); }

    void count(const PublishJob& job) {
        PassSummary& s = c_.summary;
        switch (job.outcome) {
            case PublishOutcome::Published:
                ++s.published;
                break;
            case PublishOutcome::Updated:
                ++s.updated;
                break;
            case PublishOutcome::Live:
                ++s.live;
                break;
            case PublishOutcome::Excluded:
                break;
            case PublishOutcome::Refused:
                ++s.failed;
                break;
            case PublishOutcome::StoreFailed:
                if (store_failure_.empty()) {
                    store_failure_ = store_failure_reason(job.store_error);
                }
                break;
        }
    }

    // Prices, title and the publish query in the platform's key order.
    std::string prepare(SurveyOffer& offer) const {
        // Read for every survey, so a price, name or category saved during a pass applies from the
        // next survey.
        const SurveySettings settings = read_survey_settings(section_, c_.settings.price_mode());
        offer.publish_price = compute_publish_price(offer.source_price, 1, settings);
        offer.vip_price = compute_publish_price(offer.source_price, 2, settings);
        if (offer.title.empty()) {
            offer.title = build_task_title(settings, offer.pid, offer.name);
        }
        const std::string only_id = std::string(c_.platform.source_key) + "_" + offer.pid;
        PublishFields& fields = offer.fields;
        fields.set(PublishKey::Title, offer.title);
        fields.set(PublishKey::Money, offer.publish_price);
        fields.set(PublishKey::VipMoney, offer.vip_price);
        fields.set(PublishKey::adTask_Url, offer.start_link);
        set_signed_only_id(fields, pass_.site, only_id);
        if (!fields.has(PublishKey::tag)) {
            fields.set(PublishKey::tag, section_);
        }
        if (category_ && !fields.has(PublishKey::adtasktype)) {
            fields.set(PublishKey::adtasktype, settings.category);
        }
        return build_publish_query(c_.platform.key_order, fields);
    }

    // What the pass did with offer; job is its publish, when it was sent, recorded at answered_ms.
    // Its log line goes out first, then the observers hear it.
    void report(const SurveyOffer& offer, SurveyAction action, const std::string* hold_reason,
                const PublishJob* job = nullptr, std::int64_t answered_ms = 0, bool offered_before = false) {
        SurveyReport r{.pid = offer.pid,
                       .title = offer.title,
                       .source_price = offer.source_price,
                       .publish_price = offer.publish_price,
                       .vip_price = offer.vip_price,
                       .action = action,
                       .status = offer.status};
        // The platform's own details, named by its list spec.
        const std::vector<std::string_view>& names = c_.platform.list.details;
        std::vector<std::string> own = c_.collector.details(offer);
        r.details.reserve(own.size());
        for (std::size_t i = 0; i < own.size(); ++i) {
            const std::string_view name = i < names.size() ? names[i] : std::string_view();
            r.details.push_back({name, std::move(own[i])});
        }
        if (hold_reason != nullptr) {
            r.hold_reason = *hold_reason;
        }
        if (job != nullptr) {
            take_site_outcome(r, *job);
            r.answered_ms = answered_ms;
            r.offered_before = offered_before;
        }
        log_survey(r);
        c_.events.on_survey(c_.platform.platform, r);
    }

    static SurveyAction survey_action(const PublishJob& job) {
        switch (job.outcome) {
            case PublishOutcome::Published:
                return SurveyAction::Published;
            case PublishOutcome::Updated:
                return job.step == PublishJob::Step::Republish ? SurveyAction::Republished : SurveyAction::Updated;
            case PublishOutcome::Live:
            case PublishOutcome::Excluded:
                return SurveyAction::LeftAlone;
            case PublishOutcome::Refused:
                return job.answer.answered() ? SurveyAction::Refused : SurveyAction::Unconfirmed;
            case PublishOutcome::StoreFailed:
                break;
        }
        return SurveyAction::Unrecorded;
    }

    CollectorContext& c_;
    const PassContext& pass_;
    OrderedRequests& requests_;
    const std::string section_;
    const bool category_;
    SeenIds seen_;
    int expected_ = 0;
    bool stopped_ = false;
    std::string store_failure_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The pass's end said, then its summary line in the log.
void log_summary(const CollectorContext& c, PassOutcome outcome) {
    c.events.on_pass_ended(c.platform.platform, outcome, c.summary);
    const LogKind kind = outcome == PassOutcome::Skipped ? LogKind::SkippedPass
                         : c.summary.failed > 0          ? LogKind::PassFailures
                                                         : LogKind::Note;
    log_line(summary_text(c.platform, c.summary) + "\r\n", kind);
}

}  // namespace

std::unique_ptr<Publisher> make_publisher(const PlatformDescriptor& platform, TaskStore& store, bool dry_run) {
    if (dry_run) {
        return std::make_unique<DryRunPublisher>(
            store, std::string(platform.platform), std::string(platform.source_key),
            platform.publisher == PublisherKind::RecordFile ? data_file(kDianwenjuanRecordFileName)
                                                            : std::filesystem::path());
    }
    if (platform.publisher == PublisherKind::RecordFile) {
        return std::make_unique<RecordFilePublisher>(data_file(kDianwenjuanRecordFileName),
                                                     std::string(platform.source_key), &store);
    }
    return std::make_unique<TaskTablePublisher>(store, std::string(platform.source_key));
}

std::string summary_text(const PlatformDescriptor& platform, const PassSummary& s) {
    return summary_text(platform.display_name_text(), s);
}

std::string pass_progress_text(std::string_view display_name, int listed, int expected) {
    std::string text = std::string(display_name) + " 发布中 " + std::to_string(listed);
    if (expected > 0) {
        text += '/';  // not "/" + ...: GCC 12 at -O3 falsely reports -Wrestrict on it
        text += std::to_string(expected);
    }
    return text;
}

std::string summary_text(std::string_view display_name, const PassSummary& s) {
    std::string line = "【本轮】" + std::string(display_name);
    if (!s.skip_reason.empty()) {
        return line + " 跳过：" + s.skip_reason;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", s.seconds);
    line += " 列出" + std::to_string(s.listed) + " 新发" + std::to_string(s.published) + " 更新" +
            std::to_string(s.updated) + " 跳过" + std::to_string(s.live) + " 暂停" + std::to_string(s.paused) +
            " 失败" + std::to_string(s.failed) + " 用时" + seconds + "秒";
    return line;
}

std::optional<SummaryLine> read_summary_text(std::string_view text) {
    static constexpr std::string_view kTag = "【本轮】";
    static constexpr std::string_view kSkipped = "跳过：";
    static constexpr std::string_view kTook = "用时";
    if (text.substr(0, kTag.size()) != kTag) {
        return std::nullopt;
    }
    text.remove_prefix(kTag.size());
    const std::size_t name_end = text.find(' ');
    if (name_end == std::string_view::npos) {
        return std::nullopt;
    }
    SummaryLine line{.display_name = text.substr(0, name_end)};
    const std::string_view rest = text.substr(name_end + 1);
    if (rest.substr(0, kSkipped.size()) == kSkipped) {
        line.skipped = true;
        return line;
    }
    const std::size_t took = rest.rfind(kTook);
    if (took == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string number(rest.substr(took + kTook.size()));
    char* end = nullptr;
    line.seconds = std::strtod(number.c_str(), &end);
    if (end == number.c_str()) {
        return std::nullopt;
    }
    return line;
}

StepResult run_start(CollectorContext& c) {
    const LogPlatformScope scope(c.platform.platform);
    CollectorIo io(c.platform.platform, c.events, take_inputs(c));
    io.say(CollectorPhase::Starting);
    return start_platform(c, io);
}

// Pauses the published surveys the list no longer holds, unless the brake holds them for this
// pass, and counts what it did in the pass's summary.
namespace {

// A pause's result as the survey's report: its log line, then its observers. The step's start and
// each queued row are log lines only.
void report_pause(CollectorContext& c, const PauseResult& result) {
    if (result.stage != PauseStage::Answered) {
        log_pause_step(result);
        return;
    }
    SurveyReport r{.pid = result.pid,
                   .title = result.title,
                   .action = SurveyAction::Paused,
                   .failure = result.failure,
                   .request = SurveyRequest::Pause,
                   .answered_ms = local_wall_ms()};
    if (result.unrecorded) {
        r.action = SurveyAction::Unrecorded;
    } else if (r.failure) {
        const SiteFailure::Kind kind = r.failure->kind;
        const bool answered = kind != SiteFailure::Kind::NotSent && kind != SiteFailure::Kind::NoAnswer;
        r.action = answered ? SurveyAction::Refused : SurveyAction::Unconfirmed;
    }
    log_survey(r);
    c.events.on_survey(c.platform.platform, r);
}

PauseSummary pause_what_went_missing(CollectorContext& c, const PassContext& pass, const SeenIds& seen,
                                     OrderedRequests& requests) {
    // Whether the last pass was held is kept in the store too: a pass in a new process (a timer's
    // --once) must not be held again either.
    const bool held_before = c.brake_held || c.publisher.brake_held_last_pass();
    const PauseBrake brake{.on = pause_brake_on(), .held_last_pass = held_before};
    PauseSummary paused = c.publisher.pause_missing(pass.site, seen, brake, &requests,
                                                    [&c](const PauseResult& result) { report_pause(c, result); });
    c.brake_held = paused.braked;
    if (!paused.store_failed && paused.braked != held_before) {
        c.publisher.record_brake(paused.braked);
    }
    if (paused.braked) {
        // A platform's bad minute must not pause every task on the site: held for one pass.
        log_line("【暂停保护】" + c.platform.display_name_text() + " 本轮将暂停" + std::to_string(paused.would_pause) +
                 "个，占已发布" + std::to_string(paused.published) + "个的一半以上，本轮不暂停；下一轮仍缺失的将暂停" +
                 "\r\n");
        c.summary.brake_would_pause = paused.would_pause;
        c.summary.brake_published = paused.published;
    }
    c.summary.paused = paused.paused;
    c.summary.failed += paused.failed;
    c.summary.pauses_failed = paused.failed;
    return paused;
}

}  // namespace

PassContext take_pass_context(const CollectorContext& c) { return PassContext{.site = c.settings.site_base()}; }

PassOutcome run_pass(CollectorContext& c) { return run_pass(c, take_pass_context(c)); }

PassOutcome run_pass(CollectorContext& c, const PassContext& pass) {
    const LogPlatformScope scope(c.platform.platform);
    const auto start = std::chrono::steady_clock::now();
    c.summary = PassSummary{};
    CollectorIo io(c.platform.platform, c.events, take_inputs(c));
    c.events.on_pass_started(c.platform.platform);
    io.say(CollectorPhase::Reading);
    // The operator's 并发: how many site requests this pass keeps in flight.
    const int in_flight = requests_in_flight();
    if (in_flight > 1 && (!c.requests || c.requests->capacity() != in_flight)) {
        c.requests = std::make_unique<HttpBatch>(in_flight);
    }
    OrderedRequests requests(in_flight > 1 ? c.requests.get() : nullptr, in_flight, c.publisher.write_group());
    PassSink sink(c, pass, requests);
    const StepResult read = c.collector.read(io, sink);
    if (read.kind == StepResult::Kind::Done) {
        io.say(CollectorPhase::Publishing);
    }
    requests.finish_all();
    if (sink.stopped() || stop_requested()) {
        // The surveys not yet handled would look missing: pause nothing.
        c.events.on_pass_ended(c.platform.platform, PassOutcome::Stopped, c.summary);
        return PassOutcome::Stopped;
    }
    if (read.kind == StepResult::Kind::Failed) {
        c.events.on_pass_ended(c.platform.platform, PassOutcome::Failed, c.summary);
        report_failure(c, read.text);
        return PassOutcome::Failed;
    }
    if (read.kind == StepResult::Kind::Skipped || !sink.store_failure().empty()) {
        // Without a list we cannot tell which surveys went missing, and without the record we
        // cannot tell what was published: pause nothing. The next pass tries again.
        c.summary.skip_reason = !sink.store_failure().empty() ? sink.store_failure() : read.text;
        if (c.summary.skip_reason.empty()) {
            c.summary.skip_reason = "平台应答不可用";
        }
        log_summary(c, PassOutcome::Skipped);
        return PassOutcome::Skipped;
    }
    const PauseSummary paused = pause_what_went_missing(c, pass, sink.seen(), requests);
    if (paused.store_failed) {
        c.summary.skip_reason = store_failure_reason(paused.store_error);
        log_summary(c, PassOutcome::Skipped);
        return PassOutcome::Skipped;
    }
    c.summary.seconds = seconds_since(start);
    log_summary(c, PassOutcome::Listed);
    return PassOutcome::Listed;
}

namespace {

CollectorEnd run_steps(CollectorContext& c, const CollectorRunOptions& options) {
    const LogPlatformScope scope(c.platform.platform);
    // Nothing is sent with an empty account, key or site: the operator is told what is missing.
    InputSnapshot inputs = take_inputs(c);
    if (const std::string missing = missing_setting(c, inputs); !missing.empty()) {
        report_failure(c, missing);
        return CollectorEnd::Failed;
    }
    CollectorIo io(c.platform.platform, c.events, std::move(inputs));
    io.say(CollectorPhase::Starting);
    const StepResult started = start_platform(c, io);
    // A start cut off by a stop (a captcha prompt ended by SIGTERM) was stopped, not refused.
    if (started.kind == StepResult::Kind::Failed && stop_requested()) {
        return CollectorEnd::Stopped;
    }
    if (started.kind == StepResult::Kind::Failed) {
        report_failure(c, started.text);
        return CollectorEnd::Failed;
    }
    for (int passes = 0;;) {
        if (stop_requested()) {
            return CollectorEnd::Stopped;
        }
        const PassOutcome outcome = run_pass(c, take_pass_context(c));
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
        // The wait between passes; "run now" on the page (or SIGUSR1 without a window) ends it.
        if (options.wait) {
            c.events.on_collector_state(c.platform.platform,
                                        CollectorState::waiting(std::chrono::system_clock::now() + c.platform.wait));
            if (!wait_for(c.platform.wait, c.platform.platform)) {
                return CollectorEnd::Stopped;
            }
        }
    }
}

}  // namespace

CollectorEnd run_cycle(CollectorContext& c, const CollectorRunOptions& options) {
    const CollectorEnd end = run_steps(c, options);
    if (end == CollectorEnd::Stopped && stop_requested() && !shutdown_requested()) {
        // The operator stopped this collector (停止采集): what it had in flight is recorded, and
        // its page can start it again, as after a failure.
        const LogPlatformScope scope(c.platform.platform);
        log_line("【停止采集】" + c.platform.display_name_text() + "\r\n");
        c.events.on_collector_state(c.platform.platform, CollectorState::of(CollectorPhase::Stopped));
    }
    if (end != CollectorEnd::Failed) {
        // A failure was said where it happened, with its message.
        c.events.on_collector_state(c.platform.platform, CollectorState::ended(end, {}));
    }
    return end;
}

}  // namespace qm
