#include "publish/dry_run_publisher.h"

#include <mutex>
#include <unordered_set>

#include "base/log_sink.h"
#include "net/encoding.h"
#include "publish/publish_pass.h"
#include "publish/record_file_publisher.h"
#include "publish/task_store.h"

namespace qm {

namespace {

// Held while g_listener runs, so steps from several threads reach it one at a time. The mutex is
// not recursive: a listener must not call set_dry_run_listener or cause another step on its own
// thread.
std::mutex g_listener_mutex;
DryRunListener g_listener;

using Fields = std::vector<std::pair<std::string, std::string>>;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Every %XX triple as its byte; anything else as it is.
std::string decode_triples(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound lets a triple end exactly at the text's end, while a cut-off one such as "%4"
        // is copied unchanged. "%4A" gives 4 * 16 + 10 = 74, the letter J; a '+' stays a plus
        // sign.
        if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> decoded_query_fields(std::string_view query) {
    Fields fields;
    while (!query.empty()) {
        const std::size_t amp = std::min(query.find('&'), query.size());
        const std::string_view item = query.substr(0, amp);
        query.remove_prefix(std::min(amp + 1, query.size()));
        if (item.empty()) {
            continue;
        }
        // Only the first '=' splits, so "a=b=c" gives key "a" and value "b=c". Without one, eq is
        // the item's length: the whole item is the key and the value is empty.
        const std::size_t eq = std::min(item.find('='), item.size());
        std::string key = decode_triples(item.substr(0, eq));
        // The key is compared after decoding, so a sign whose name is itself escaped is masked
        // too.
        std::string value = key == "sign" ? "…" : decode_triples(item.substr(std::min(eq + 1, item.size())));
        fields.emplace_back(std::move(key), std::move(value));
    }
    return fields;
}

std::string dry_run_text(const DryRunStep& step) {
    std::string text = "【演练】" + step.platform + " " + step.action + " " + step.pid;
    for (const auto& [key, value] : step.fields) {
        text += " ";
        text += key;
        text += "=";
        text += value;
    }
    return text;
}

// Waits for a listener call in progress; once this returns, the former listener gets no further
// step.
void set_dry_run_listener(DryRunListener listener) {
    std::lock_guard lock(g_listener_mutex);
    g_listener = std::move(listener);
}

DryRunPublisher::DryRunPublisher(TaskStore& store, std::string platform, std::string type_name,
                                 std::filesystem::path record_file)
    : store_(store),
      platform_(std::move(platform)),
      type_name_(std::move(type_name)),
      record_file_(std::move(record_file)) {}

void DryRunPublisher::say(std::string_view action, const std::string& pid, Fields fields) {
    const DryRunStep step{
        .platform = platform_, .action = std::string(action), .pid = pid, .fields = std::move(fields)};
    {
        std::lock_guard lock(g_listener_mutex);
        if (g_listener) {
            g_listener(step);
        }
    }
    // Written after the lock is released, so with several threads the log's order can differ from
    // the listener's.
    log_line(dry_run_text(step) + "\r\n");
}

PublishJob DryRunPublisher::prepare(PublishRequest request) {
    PublishJob job;
    job.request = std::move(request);
    if (!record_file_.empty()) {
        job.step = PublishJob::Step::ByAddress;
        return job;
    }
    const StoreResult<FoundTasks> found = store_.find_tasks(job.request.type_name, job.request.pid);
    // A failed lookup is treated like a missing row: the job goes on as PublishNew rather than
    // stopping.
    if (!found || found->count == 0) {
        job.step = PublishJob::Step::PublishNew;
        return job;
    }
    decide_publish_step(job, *found);
    return job;
}

void DryRunPublisher::send(PublishJob& job) {
    const PublishRequest& r = job.request;
    switch (job.step) {
        case PublishJob::Step::None:
            return;
        case PublishJob::Step::ByAddress:
            say("新发", r.pid, decoded_query_fields(r.query));
            return;
        case PublishJob::Step::Quota: {
            Fields fields = decoded_query_fields(r.query);
            fields.emplace_back("replacernumber", "true");
            say("更新", r.pid, std::move(fields));
            return;
        }
        default:
            // A row already there (stopped, resent, or written before a publish whose answer was
            // lost) is published again: an update of the record.
            say(job.step == PublishJob::Step::PublishNew && job.found_state < 0 ? "新发" : "更新", r.pid,
                decoded_query_fields(r.query));
            return;
    }
}

std::string DryRunPublisher::finish(PublishJob& job) {
    const PublishRequest& r = job.request;
    switch (job.step) {
        case PublishJob::Step::None:
            return job.status;
        // Returns before the shared status below, and announces no record step: a quota change
        // shows only the request from send.
        case PublishJob::Step::Quota:
            job.outcome = PublishOutcome::Updated;
            job.status = "更新配额";
            return job.status;
        case PublishJob::Step::ByAddress:
            say("记录", r.pid, {{"file", record_file_.filename().string()}});
            job.outcome = PublishOutcome::Published;
            break;
        case PublishJob::Step::PublishNew:
            // The same test as in send, so a request announced as "新发" ends as Published and one
            // announced as "更新" as Updated.
            if (job.found_state < 0) {
                say("记录", r.pid, {{"typename", r.type_name}, {"title", r.title}, {"state", "1"}});
                job.outcome = PublishOutcome::Published;
                break;
            }
            [[fallthrough]];  // a row written before a publish whose answer was lost: it is there already
        default:
            say("记录", r.pid, {{"typename", r.type_name}, {"state", "1"}});
            job.outcome = PublishOutcome::Updated;
            break;
    }
    job.status = "演练";
    return job.status;
}

PauseSummary DryRunPublisher::pause_missing(const SiteBase&, const SeenIds& seen, const PauseBrake&, OrderedRequests*,
                                            const PauseListener& heard) {
    PauseSummary summary;
    std::vector<std::string> missing;
    if (!record_file_.empty()) {
        const std::unordered_set<std::string> listed(seen.pids().begin(), seen.pids().end());
        // The numbers as the record-file publisher reads them; an unreadable file pauses nothing here.
        const std::vector<std::string> numbers =
            RecordFilePublisher(record_file_, type_name_).recorded().value_or(std::vector<std::string>{});
        // Nor does it pause one the site confirmed paused since it was last listed.
        const std::vector<std::string> paused = store_.paused_records(type_name_).value_or(std::vector<std::string>{});
        const std::unordered_set<std::string> paused_set(paused.begin(), paused.end());
        for (const std::string& number : numbers) {
            if (listed.count(number) == 0 && paused_set.count(number) == 0) {
                missing.push_back(number);
            }
        }
    } else if (const auto rows = store_.find_missing_published(type_name_, seen)) {
        for (const TaskRow& row : *rows) {
            missing.push_back(row.pid);
        }
    }
    for (const std::string& pid : missing) {
        say("暂停", pid, {{"onlyId", type_name_ + "_" + pid}, {"status", "1"}, {"sign", "…"}});
        if (record_file_.empty()) {
            say("记录", pid, {{"typename", type_name_}, {"state", "2"}});
        }
        ++summary.paused;
        if (heard) {
            heard({.pid = pid, .title = pid});  // as if the site confirmed it
        }
    }
    return summary;
}

}  // namespace qm
