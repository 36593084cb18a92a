#include "publish/publish_pass.h"

#include "base/audit_log.h"
#include "base/log_sink.h"
#include "net/clock.h"
#include "net/encoding.h"
#include "publish/site_protocol.h"
#include "publish/task_store.h"

namespace qm {
using namespace qm::literals;

namespace {

// "【发布】9:5title\r\n": hour and minute without leading zeros, the title right after them.
void log_timed(std::string_view tag, std::string_view title) {
    const LocalClockParts now = local_clock_parts();
    std::string line(tag);
    line += std::to_string(now.hour) + ":" + std::to_string(now.minute);
    line += title;
    line += "\r\n";
    log_line(line);
}

// The job's outcome when a store write failed: the pass ends with the store's reason.
std::string store_failed(TaskStore& store, PublishJob& job, int old_state, int new_state) {
    job.outcome = PublishOutcome::StoreFailed;
    job.store_error = store.last_error();
    audit_task_change(job.request.type_name, job.request.pid, old_state, new_state, "store-failure");
    return store_write_failed_status();
}

std::string finish_new(TaskStore& store, PublishJob& job) {
    const PublishRequest& r = job.request;
    const std::string& text = job.answer.text;
    if (!publish_confirmed(text)) {
        // Not recorded, so the next pass offers it to the site again.
        job.outcome = PublishOutcome::Refused;
        return text;
    }
    if (!store.insert_task(r.pid, r.type_name, r.title)) {
        return store_failed(store, job, -1, 1);
    }
    job.outcome = PublishOutcome::Published;
    audit_task_change(r.type_name, r.pid, -1, 1, "published");
    std::string status;
    if (answer_says_created(text)) {
        log_timed("【发布】"_gbk, r.title);
        status = "已发"_gbk;
    }
    if (answer_says_updated(text)) {
        log_timed("【更新】"_gbk, r.title);
        status = "已更新"_gbk;
    }
    return status;
}

std::string finish_republish(TaskStore& store, PublishJob& job) {
    const PublishRequest& r = job.request;
    if (!publish_confirmed(job.answer.text)) {
        job.outcome = PublishOutcome::Refused;
        return job.answer.text;  // stays stopped; the next pass tries again
    }
    if (!store.set_task_published(r.type_name, r.pid, r.title)) {
        return store_failed(store, job, 2, 1);
    }
    job.outcome = PublishOutcome::Updated;
    audit_task_change(r.type_name, r.pid, 2, 1, "updated");
    log_timed("【更新】"_gbk, r.title);
    return "更新"_gbk;
}

std::string finish_resend(TaskStore& store, PublishJob& job) {
    const PublishRequest& r = job.request;
    if (!publish_confirmed(job.answer.text)) {
        job.outcome = PublishOutcome::Refused;
        return job.answer.text;  // stays in resend
    }
    if (!store.set_task_published(r.type_name, r.pid)) {
        return store_failed(store, job, 0, 1);
    }
    job.outcome = PublishOutcome::Updated;
    audit_task_change(r.type_name, r.pid, 0, 1, "published");
    return job.answer.text;
}

}  // namespace

PublishJob Publisher::publish(PublishRequest request) {
    PublishJob job = prepare(std::move(request));
    send(job);
    finish(job);
    return job;
}

std::string store_read_failed_status() { return "本地记录读取失败，本轮跳过"_gbk; }
std::string store_write_failed_status() { return "本地记录写入失败"_gbk; }

TaskTablePublisher::TaskTablePublisher(TaskStore& store, std::string type_name)
    : store_(store), type_name_(std::move(type_name)) {}

PublishJob TaskTablePublisher::prepare(PublishRequest request) {
    PublishJob job;
    job.request = std::move(request);
    const std::optional<FoundTasks> found = store_.find_tasks(job.request.type_name, job.request.pid);
    if (!found) {
        // Publishing blind could send a survey the operator excluded: the pass ends here.
        job.status = store_read_failed_status();
        job.outcome = PublishOutcome::StoreFailed;
        job.store_error = store_.last_error();
        return job;
    }
    if (found->count == 0) {
        job.step = PublishJob::Step::PublishNew;
        return job;
    }
    // The (typename, pid) pair is unique in the store, so the first row is the only one.
    switch (static_cast<TaskState>(found->state)) {
        case TaskState::Excluded:
            job.status = "排除"_gbk;
            job.outcome = PublishOutcome::Excluded;
            break;
        case TaskState::Stopped:
            job.step = PublishJob::Step::Republish;
            break;
        case TaskState::Published:
            if (job.request.quota_update) {
                job.step = PublishJob::Step::Quota;
            } else {
                job.status = "已发"_gbk;
            }
            break;
        case TaskState::Resend:
            job.step = PublishJob::Step::Resend;
            break;
    }
    return job;
}

void TaskTablePublisher::send(PublishJob& job) {
    switch (job.step) {
        case PublishJob::Step::None:
        case PublishJob::Step::ByAddress:
            return;
        case PublishJob::Step::Quota:
            job.answer = site_publish(job.request.query, true);
            return;
        default:
            job.answer = site_publish(job.request.query, false);
            return;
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
            // The quota update's answer is not examined.
            job.status = "更新配额"_gbk;
            job.outcome = PublishOutcome::Updated;
            break;
        case PublishJob::Step::None:
        case PublishJob::Step::ByAddress:
            break;
    }
    return job.status;
}

PauseSummary TaskTablePublisher::pause_missing(const SeenIds& seen) {
    return qm::pause_missing(store_, type_name_, seen);
}

std::string publish_or_update(TaskStore& store, std::string_view type_name, std::string_view pid,
                              std::string_view title, std::string_view query, bool quota_update) {
    TaskTablePublisher publisher(store, std::string(type_name));
    return publisher
        .publish({.type_name = std::string(type_name),
                  .pid = std::string(pid),
                  .title = std::string(title),
                  .query = std::string(query),
                  .quota_update = quota_update})
        .status;
}

PauseSummary pause_missing(TaskStore& store, std::string_view type_name, const SeenIds& seen) {
    PauseSummary summary;
    const std::optional<std::vector<TaskRow>> rows = store.find_missing_published(type_name, seen);
    if (!rows) {
        summary.store_failed = true;
        summary.store_error = store.last_error();
        return summary;
    }
    if (rows->empty()) {
        return summary;
    }
    log_line("【执行暂停】"_gbk + std::string(type_name) + "（"_gbk + std::to_string(rows->size()) + "）"_gbk + "\r\n");
    for (const TaskRow& row : *rows) {
        log_line("【停止】"_gbk + row.title + "\r\n");
        const SiteAnswer answer = site_pause(std::string(type_name) + "_" + row.pid);
        if (!pause_confirmed(answer.text)) {
            ++summary.failed;
            continue;
        }
        if (!store.set_task_state(type_name, row.pid, static_cast<int>(TaskState::Stopped))) {
            // The site paused it and the record could not say so: the next pass pauses it again.
            summary.store_failed = true;
            summary.store_error = store.last_error();
            audit_task_change(type_name, row.pid, 1, 2, "store-failure");
            return summary;
        }
        audit_task_change(type_name, row.pid, 1, 2, "paused");
        ++summary.paused;
    }
    return summary;
}

}  // namespace qm
