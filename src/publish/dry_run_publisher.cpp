#include "publish/dry_run_publisher.h"

#include <unordered_set>

#include "base/log_sink.h"
#include "net/encoding.h"
#include "publish/publish_pass.h"
#include "publish/record_file_publisher.h"
#include "publish/task_store.h"

namespace qm {
using namespace qm::literals;

namespace {

void say(std::string_view what) { log_line("【演练】"_gbk + std::string(what) + "\r\n"); }

}  // namespace

std::string hide_sign(std::string_view query) {
    std::string out(query);
    for (const std::string_view key : {std::string_view("&sign="), std::string_view("?sign=")}) {
        const std::size_t at = out.find(key);
        if (at == std::string::npos) {
            continue;
        }
        const std::size_t value = at + key.size();
        const std::size_t end = std::min(out.find('&', value), out.size());
        out.replace(value, end - value, "…"_gbk);
    }
    return out;
}

DryRunPublisher::DryRunPublisher(TaskStore& store, std::string type_name, std::filesystem::path record_file)
    : store_(store), type_name_(std::move(type_name)), record_file_(std::move(record_file)) {}

PublishJob DryRunPublisher::prepare(PublishRequest request) {
    PublishJob job;
    job.request = std::move(request);
    if (!record_file_.empty()) {
        job.step = PublishJob::Step::ByAddress;
        return job;
    }
    const StoreResult<FoundTasks> found = store_.find_tasks(job.request.type_name, job.request.pid);
    if (!found || found->count == 0) {
        job.step = PublishJob::Step::PublishNew;
        return job;
    }
    decide_publish_step(job, *found);
    return job;
}

void DryRunPublisher::send(PublishJob& job) {
    const std::string query = hide_sign(job.request.query);
    switch (job.step) {
        case PublishJob::Step::None:
            return;
        case PublishJob::Step::ByAddress:
            say("发送 GET /?type=QtaskCOLL&"_gbk + query);
            return;
        case PublishJob::Step::Quota:
            say("发送 POST /?type=QtaskCOLL "_gbk + query + "&replacernumber=true");
            return;
        default:
            say("发送 POST /?type=QtaskCOLL "_gbk + query);
            return;
    }
}

std::string DryRunPublisher::finish(PublishJob& job) {
    const PublishRequest& r = job.request;
    switch (job.step) {
        case PublishJob::Step::None:
            return job.status;
        case PublishJob::Step::Quota:
            job.outcome = PublishOutcome::Updated;
            job.status = "更新配额"_gbk;
            return job.status;
        case PublishJob::Step::ByAddress:
            say("记录 "_gbk + utf8_to_ansi(record_file_.filename().string()) + " " + r.pid);
            job.outcome = PublishOutcome::Published;
            break;
        case PublishJob::Step::PublishNew:
            if (job.found_state < 0) {
                say("记录 "_gbk + r.type_name + " " + r.pid + " 新增 状态1 "_gbk + r.title);
                job.outcome = PublishOutcome::Published;
                break;
            }
            [[fallthrough]];  // a row written before a publish whose answer was lost: it is there already
        default:
            say("记录 "_gbk + r.type_name + " " + r.pid + " 状态"_gbk + std::to_string(job.found_state) + "->1");
            job.outcome = PublishOutcome::Updated;
            break;
    }
    job.status = "演练"_gbk;
    return job.status;
}

PauseSummary DryRunPublisher::pause_missing(const SeenIds& seen, const PauseBrake&, OrderedRequests*) {
    PauseSummary summary;
    std::vector<std::string> missing;
    if (!record_file_.empty()) {
        const std::unordered_set<std::string> listed(seen.pids().begin(), seen.pids().end());
        // The numbers as the record-file publisher reads them; an unreadable file pauses nothing here.
        const std::vector<std::string> numbers =
            RecordFilePublisher(record_file_, type_name_).recorded().value_or(std::vector<std::string>{});
        for (const std::string& number : numbers) {
            if (listed.count(number) == 0) {
                missing.push_back(number);
            }
        }
    } else if (const auto rows = store_.find_missing_published(type_name_, seen)) {
        for (const TaskRow& row : *rows) {
            missing.push_back(row.pid);
        }
    }
    for (const std::string& pid : missing) {
        say("发送 GET "_gbk + hide_sign("/?type=QtaskPause&onlyId=" + type_name_ + "_" + pid + "&status=1&sign=x"));
        if (record_file_.empty()) {
            say("记录 "_gbk + type_name_ + " " + pid + " 状态1->2"_gbk);
        }
        ++summary.paused;
    }
    return summary;
}

}  // namespace qm
