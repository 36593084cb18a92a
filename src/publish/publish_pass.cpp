#include "publish/publish_pass.h"

#include <functional>
#include <memory>
#include <unordered_set>

#include "base/audit_log.h"
#include "base/log_sink.h"
#include "base/ordered_requests.h"
#include "base/worker.h"
#include "net/clock.h"
#include "net/encoding.h"
#include "publish/site_protocol.h"
#include "publish/task_store.h"

// What a site request is about to do is recorded (column pending) before it is sent, and cleared by
// the write that records its answer. A request whose answer was lost (a kill, a cut-off, a time-out)
// leaves its mark, and the next pass settles the row first: offered, it is published again; not
// offered, it is paused. The website takes both again harmlessly, so after any interruption the
// record and the site come back into agreement.

namespace qm {

namespace {

// "【发布】9:5title\r\n": hour and minute without leading zeros, the title right after them.
void log_timed(std::string_view tag, std::string_view title, LogKind kind = LogKind::Note) {
    const LocalClockParts now = local_clock_parts();
    std::string line(tag);
    line += std::to_string(now.hour) + ":" + std::to_string(now.minute);
    line += title;
    line += "\r\n";
    log_line(line, kind);
}

// The job's outcome when a store write failed: the pass ends with the store's reason.
std::string store_failed(const StoreError& error, PublishJob& job, int new_state) {
    job.outcome = PublishOutcome::StoreFailed;
    job.store_error = error.message;
    audit_task_change(job.request.type_name, job.request.pid, job.found_state, new_state, "store-failure");
    return store_write_failed_status();
}

// No HTTP answer came back: the site may or may not have acted. The mark stays for the next pass.
std::string answer_lost(PublishJob& job) {
    job.outcome = PublishOutcome::Refused;
    return job.answer.body;
}

// Nothing reached the site: the row goes back to what it was before this request. A mark from an
// earlier request whose answer was lost stays; the one this request set goes.
std::string not_sent(TaskStore& store, PublishJob& job) {
    const PublishRequest& r = job.request;
    job.outcome = PublishOutcome::Refused;
    const StoreResult<void> restored = job.found_state < 0 ? store.delete_tasks(r.type_name, r.pid)
                                       : job.found_pending == Pending::None
                                           ? store.set_pending(r.type_name, r.pid, Pending::None)
                                           : StoreResult<void>();
    if (!restored) {
        store_failed(restored.error(), job, job.found_state);
    }
    return job.answer.body;
}

// A request that went and came back without the site's confirmation: its failure line, then what
// the record does with it.
std::string unsent_or_lost(TaskStore& store, PublishJob& job) {
    return job.answer.not_sent() ? not_sent(store, job) : answer_lost(job);
}

// A row marked as published before its first publish, or one whose state the site may have changed
// while its answer was lost: on a refusal the site does not have the task, so the row goes (the
// next pass publishes it as new); on a confirmation it is published with its title.
std::string finish_new(TaskStore& store, PublishJob& job) {
    const PublishRequest& r = job.request;
    const SiteAnswer& answer = job.answer;
    if (!publish_confirmed(answer)) {
        job.failure = site_failure(answer);
    }
    if (!answer.answered()) {
        return unsent_or_lost(store, job);
    }
    if (!publish_confirmed(answer)) {
        job.outcome = PublishOutcome::Refused;
        if (const StoreResult<void> removed = store.delete_tasks(r.type_name, r.pid); !removed) {
            store_failed(removed.error(), job, -1);
        }
        return answer.body;  // not kept: the next pass offers it to the site again
    }
    if (const StoreResult<void> written = store.set_task_published(r.type_name, r.pid, r.title, Pending::None);
        !written) {
        return store_failed(written.error(), job, 1);
    }
    job.outcome = PublishOutcome::Published;
    audit_task_change(r.type_name, r.pid, -1, 1, "published");
    job.site_created = answer_says_created(answer.body);
    job.site_updated = answer_says_updated(answer.body);
    return job.site_updated ? "已更新" : job.site_created ? "已发" : "";
}

// A stopped (or unsettled live) survey offered again: published with its new title once confirmed;
// a refusal leaves its state and clears the mark, so the next pass sends it again.
std::string finish_republish(TaskStore& store, PublishJob& job) {
    const PublishRequest& r = job.request;
    if (!publish_confirmed(job.answer)) {
        job.failure = site_failure(job.answer);
    }
    if (!job.answer.answered()) {
        return unsent_or_lost(store, job);
    }
    if (!publish_confirmed(job.answer)) {
        job.outcome = PublishOutcome::Refused;
        if (const StoreResult<void> written = store.set_pending(r.type_name, r.pid, Pending::None); !written) {
            store_failed(written.error(), job, job.found_state);
        }
        return job.answer.body;
    }
    if (const StoreResult<void> written = store.set_task_published(r.type_name, r.pid, r.title, Pending::None);
        !written) {
        return store_failed(written.error(), job, 1);
    }
    job.outcome = PublishOutcome::Updated;
    audit_task_change(r.type_name, r.pid, job.found_state, 1, "updated");
    job.site_updated = true;
    return "更新";
}

// The operator's resend: published once confirmed (the stored title stays); a refusal keeps it in
// resend. Its status is the site's answer.
std::string finish_resend(TaskStore& store, PublishJob& job) {
    const PublishRequest& r = job.request;
    if (!publish_confirmed(job.answer)) {
        job.failure = site_failure(job.answer);
    }
    if (!job.answer.answered()) {
        return unsent_or_lost(store, job);
    }
    if (!publish_confirmed(job.answer)) {
        job.outcome = PublishOutcome::Refused;
        if (const StoreResult<void> written = store.set_pending(r.type_name, r.pid, Pending::None); !written) {
            store_failed(written.error(), job, 0);
        }
        return job.answer.body;
    }
    if (const StoreResult<void> written = store.set_task_published(r.type_name, r.pid, std::nullopt, Pending::None);
        !written) {
        return store_failed(written.error(), job, 1);
    }
    job.outcome = PublishOutcome::Updated;
    audit_task_change(r.type_name, r.pid, 0, 1, "published");
    return job.answer.body;
}

// What an offered survey's row asks for. A marked row is settled by a publish whatever its state
// says, since the site may have acted on the request whose answer was lost.
PublishJob::Step step_for(const FoundTasks& found, bool quota_update) {
    const TaskState state = found.state;
    if (state == TaskState::Excluded) {
        return PublishJob::Step::None;
    }
    if (found.pending != Pending::None) {
        if (state == TaskState::Resend) {
            return PublishJob::Step::Resend;
        }
        if (state == TaskState::Published && found.pending == Pending::Publish) {
            return PublishJob::Step::PublishNew;  // written before its first publish, never confirmed
        }
        return PublishJob::Step::Republish;
    }
    switch (state) {
        case TaskState::Stopped:
            return PublishJob::Step::Republish;
        case TaskState::Resend:
            return PublishJob::Step::Resend;
        case TaskState::Published:
            return quota_update ? PublishJob::Step::Quota : PublishJob::Step::None;
        case TaskState::Excluded:
            break;
    }
    return PublishJob::Step::None;
}

}  // namespace

void Publisher::send(PublishJob& job) {
    if (const std::optional<SiteRequest> request = site_request(job)) {
        job.answer = site_fetch(*request);
    }
}

PublishJob Publisher::publish(PublishRequest request) {
    PublishJob job = prepare(std::move(request));
    mark(job);
    send(job);
    finish(job);
    return job;
}

void log_failure(std::string_view tag, std::string_view title, const SiteAnswer& answer) {
    log_timed(tag, std::string(title) + "：" + site_failure_reason(answer), LogKind::Failure);
}

std::string store_read_failed_status() { return "本地记录读取失败，本轮跳过"; }
std::string store_write_failed_status() { return "本地记录写入失败"; }

void decide_publish_step(PublishJob& job, const FoundTasks& found) {
    job.found_state = static_cast<int>(found.state);
    job.found_pending = found.pending;
    job.step = step_for(found, job.request.quota_update);
    if (job.step != PublishJob::Step::None) {
        return;
    }
    if (found.state == TaskState::Excluded) {
        job.status = "排除";
        job.outcome = PublishOutcome::Excluded;
    } else if (found.state == TaskState::Published) {
        job.status = "已发";
        job.outcome = PublishOutcome::Live;
    }
}

namespace {

// The store's transaction as the write group of a pass's requests.
class StoreGroup final : public WriteGroup {
public:
    explicit StoreGroup(TaskStore& store) : store_(store) {}
    void begin() override { store_.begin_group(); }
    bool commit() override {
        const StoreResult<void> committed = store_.commit_group();
        failure_ = committed ? std::string() : committed.error().message;
        return committed.has_value();
    }
    std::string failure() const override { return failure_; }

private:
    TaskStore& store_;
    std::string failure_;
};

}  // namespace

TaskTablePublisher::TaskTablePublisher(TaskStore& store, std::string type_name)
    : store_(store), type_name_(std::move(type_name)), group_(std::make_unique<StoreGroup>(store)) {}

TaskTablePublisher::~TaskTablePublisher() = default;

PublishJob TaskTablePublisher::prepare(PublishRequest request) {
    PublishJob job;
    job.request = std::move(request);
    const PublishRequest& r = job.request;
    const StoreResult<FoundTasks> found = store_.find_tasks(r.type_name, r.pid);
    if (!found) {
        // Publishing blind could send a survey the operator excluded: the pass ends here.
        job.status = store_read_failed_status();
        job.outcome = PublishOutcome::StoreFailed;
        job.store_error = found.error().message;
        return job;
    }
    if (found->count == 0) {
        job.step = PublishJob::Step::PublishNew;
        return job;
    }
    decide_publish_step(job, *found);
    return job;
}

void TaskTablePublisher::mark(PublishJob& job) {
    const PublishRequest& r = job.request;
    StoreResult<void> marked;
    if (job.step == PublishJob::Step::PublishNew && job.found_state < 0) {
        // The row is written, marked, before the first publish goes out: should its answer be lost,
        // the next pass still knows the site may have the task.
        marked = store_.insert_pending_task(r.pid, r.type_name, r.title);
    } else if ((job.step == PublishJob::Step::Republish || job.step == PublishJob::Step::Resend) &&
               job.found_pending == Pending::None) {
        marked = store_.set_pending(r.type_name, r.pid, Pending::Publish);
    }
    if (!marked) {
        job.step = PublishJob::Step::None;
        job.status = store_failed(marked.error(), job, 1);
    }
}

std::optional<SiteRequest> TaskTablePublisher::site_request(const PublishJob& job) {
    switch (job.step) {
        case PublishJob::Step::None:
        case PublishJob::Step::ByAddress:
            return std::nullopt;
        case PublishJob::Step::Quota:
            return site_publish_request(job.request.site, job.request.query, true);
        default:
            return site_publish_request(job.request.site, job.request.query, false);
    }
}

std::string TaskTablePublisher::finish(PublishJob& job) {
    switch (job.step) {
        case PublishJob::Step::PublishNew:
            job.status = finish_new(store_, job);
            break;
        case PublishJob::Step::Republish:
            job.status = finish_republish(store_, job);
            break;
        case PublishJob::Step::Resend:
            job.status = finish_resend(store_, job);
            break;
        case PublishJob::Step::Quota:
            // What the quota update's answer says is not examined, and nothing is recorded either
            // way; but a request that got no answer, or an error page or a redirect, did not update.
            job.status = "更新配额";
            if (job.answer.ok()) {
                job.outcome = PublishOutcome::Updated;
            } else {
                job.outcome = PublishOutcome::Refused;
                job.failure = site_failure(job.answer);
            }
            break;
        case PublishJob::Step::None:
        case PublishJob::Step::ByAddress:
            break;
    }
    return job.status;
}

PauseSummary TaskTablePublisher::pause_missing(const SiteBase& site, const SeenIds& seen, const PauseBrake& brake,
                                               OrderedRequests* requests, const PauseListener& heard) {
    return qm::pause_missing(store_, site, type_name_, seen, brake, requests, heard);
}

bool TaskTablePublisher::brake_held_last_pass() { return store_.brake_held(type_name_).value_or(false); }

// A brake that could not be recorded only weighs the next pass as if it had not held.
void TaskTablePublisher::record_brake(bool held) { (void)store_.set_brake_held(type_name_, held); }

bool brake_holds(const PauseBrake& brake, std::size_t would_pause, std::size_t published) {
    return brake.on && !brake.held_last_pass && would_pause >= 5 && would_pause * 2 > published;
}

namespace {

// The rows a pass pauses: the published ones it did not meet, and the marked ones it did not meet
// whatever their state (their last request's answer was lost: the site may have the task live).
StoreResult<std::vector<TaskRow>> rows_to_pause(TaskStore& store, std::string_view type_name, const SeenIds& seen) {
    StoreResult<std::vector<TaskRow>> rows = store.find_missing_published(type_name, seen);
    if (!rows) {
        return rows;
    }
    StoreResult<std::vector<TaskRow>> marked = store.find_pending(type_name);
    if (!marked) {
        return marked;
    }
    const std::unordered_set<std::string> met(seen.pids().begin(), seen.pids().end());
    for (const TaskRow& row : *marked) {
        if (row.state != TaskState::Published && row.state != TaskState::Excluded && met.count(row.pid) == 0) {
            rows->push_back(row);
        }
    }
    return rows;
}

using PauseFailure = std::function<void(const StoreError&, const TaskRow&, TaskState)>;

// Says a pause's result to heard, when there is one to hear it.
void say_pause(const PauseListener& heard, const TaskRow& row, std::optional<SiteFailure> failure,
               bool unrecorded = false) {
    if (heard) {
        heard({.pid = row.pid, .title = row.title, .failure = std::move(failure), .unrecorded = unrecorded});
    }
}

// What a pause's answer does to its row.
void record_pause(TaskStore& store, std::string_view type_name, const TaskRow& row, const SiteAnswer& answer,
                  PauseSummary& summary, const PauseFailure& fail, const PauseListener& heard) {
    if (summary.store_failed) {
        return;
    }
    const bool paused = pause_confirmed(answer);
    if (!paused) {
        say_pause(heard, row, site_failure(answer));
    }
    if (answer.not_sent()) {
        // Nothing reached the site: the row stays as it was, its earlier mark included.
        ++summary.failed;
        if (row.pending != Pending::Pause) {
            if (const StoreResult<void> kept = store.set_pending(type_name, row.pid, row.pending); !kept) {
                fail(kept.error(), row, row.state);
            }
        }
        return;
    }
    if (!answer.answered()) {
        ++summary.failed;  // the mark stays: the next pass settles it
        return;
    }
    // A live survey the site paused is stopped; a resent or stopped one keeps its state.
    const TaskState new_state = paused && row.state == TaskState::Published ? TaskState::Stopped : row.state;
    if (const StoreResult<void> stored = store.set_task_state(type_name, row.pid, new_state, Pending::None); !stored) {
        fail(stored.error(), row, new_state);
        if (paused) {
            say_pause(heard, row, std::nullopt, true);
        }
        return;
    }
    if (!paused) {
        ++summary.failed;  // still published: the next pass that misses it tries again
        return;
    }
    if (new_state != row.state) {
        audit_task_change(type_name, row.pid, static_cast<int>(row.state), static_cast<int>(new_state), "paused");
    }
    ++summary.paused;
    say_pause(heard, row, std::nullopt);
}

}  // namespace

PauseSummary pause_missing(TaskStore& store, const SiteBase& site, std::string_view type_name, const SeenIds& seen,
                           const PauseBrake& brake, OrderedRequests* requests, const PauseListener& heard) {
    PauseSummary summary;
    const StoreResult<std::vector<TaskRow>> rows = rows_to_pause(store, type_name, seen);
    const PauseFailure fail = [&](const StoreError& error, const TaskRow& row, TaskState new_state) {
        summary.store_failed = true;
        summary.store_error = error.message;
        audit_task_change(type_name, row.pid, static_cast<int>(row.state), static_cast<int>(new_state),
                          "store-failure");
    };
    if (!rows) {
        summary.store_failed = true;
        summary.store_error = rows.error().message;
        return summary;
    }
    if (rows->empty()) {
        return summary;
    }
    if (brake.on) {
        const StoreResult<std::size_t> published = store.count_published(type_name);
        if (!published) {
            summary.store_failed = true;
            summary.store_error = published.error().message;
            return summary;
        }
        if (brake_holds(brake, rows->size(), *published)) {
            summary.braked = true;
            summary.would_pause = static_cast<int>(rows->size());
            summary.published = static_cast<int>(*published);
            return summary;
        }
    }
    if (heard) {
        heard({.stage = PauseStage::Starting, .type_name = std::string(type_name), .count = rows->size()});
    }
    // Each pause is marked and heard of in order, sent with others in flight, and its answer
    // recorded in order.
    OrderedRequests sequential(nullptr, 1);
    OrderedRequests& queue = requests != nullptr ? *requests : sequential;
    for (const TaskRow& row : *rows) {
        if (stop_requested() || summary.store_failed) {
            // Closing or stopped (or the record failing): no more pauses are marked or sent; the
            // next pass pauses the rest.
            break;
        }
        if (heard) {
            heard({.stage = PauseStage::Queued, .pid = row.pid, .title = row.title});
        }
        auto answer = std::make_shared<SiteAnswer>();
        const std::string only_id = std::string(type_name) + "_" + row.pid;
        OrderedRequest request{.key = row.pid};
        // Marked with the pauses that leave together; closing (or the record failing) marks and
        // sends no more of them.
        request.mark = [&, row] {
            if (shutdown_requested() || summary.store_failed) {
                return false;
            }
            if (row.pending != Pending::Pause) {
                if (const StoreResult<void> marked = store.set_pending(type_name, row.pid, Pending::Pause); !marked) {
                    fail(marked.error(), row, row.state);
                    return false;
                }
            }
            return true;
        };
        SiteRequest pause = site_pause_request(site, only_id);
        request.http = std::move(pause.http);
        request.answer = site_answer_to(std::move(pause), answer);
        request.record = [&, answer, row] { record_pause(store, type_name, row, *answer, summary, fail, heard); };
        request.report = [&](bool kept) {
            if (!kept && !summary.store_failed) {
                summary.store_failed = true;
                summary.store_error = queue.group() != nullptr ? queue.group()->failure() : std::string();
            }
        };
        queue.add(std::move(request));
    }
    queue.finish_all();
    return summary;
}

}  // namespace qm
