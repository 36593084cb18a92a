#include "publish/publish_pass.h"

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

std::string publish_new(TaskStore& store, std::string_view type_name, std::string_view pid, std::string_view title,
                        std::string_view query) {
    const SiteAnswer answer = site_publish(query, false);
    if (!publish_confirmed(answer.text)) {
        // Not recorded, so the next pass offers it to the site again.
        return answer.text;
    }
    const bool stored = store.insert_task(pid, type_name, title);
    std::string status;
    if (answer_says_created(answer.text)) {
        static const std::string kPublishedTag = "【发布】"_gbk;
        static const std::string kPublished = "已发"_gbk;
        log_timed(kPublishedTag, title);
        status = kPublished;
    }
    if (answer_says_updated(answer.text)) {
        static const std::string kUpdatedTag = "【更新】"_gbk;
        static const std::string kUpdated = "已更新"_gbk;
        log_timed(kUpdatedTag, title);
        status = kUpdated;
    }
    return stored ? status : store_write_failed_status();
}

}  // namespace

std::string store_read_failed_status() { return "本地记录读取失败，本轮跳过"_gbk; }
std::string store_write_failed_status() { return "本地记录写入失败"_gbk; }

std::string publish_or_update(TaskStore& store, std::string_view type_name, std::string_view pid,
                              std::string_view title, std::string_view query, int quota_update) {
    const std::optional<FoundTasks> found = store.find_tasks(type_name, pid);
    if (!found) {
        // Publishing blind could send a survey the operator excluded; skip it for this pass.
        return store_read_failed_status();
    }
    if (found->count == 0) {
        return publish_new(store, type_name, pid, title, query);
    }
    // The (typename, pid) pair is unique in the store, so the first row is the only one.
    switch (static_cast<TaskState>(found->state)) {
        case TaskState::Excluded:
            return "排除"_gbk;
        case TaskState::Stopped: {
            const SiteAnswer answer = site_publish(query, false);
            if (!publish_confirmed(answer.text)) {
                return answer.text;  // stays stopped; the next pass tries again
            }
            const bool stored = store.set_task_published(type_name, pid, title);
            log_timed("【更新】"_gbk, title);
            return stored ? "更新"_gbk : store_write_failed_status();
        }
        case TaskState::Published:
            if (quota_update == 1) {
                site_publish(query, true);
                return "更新配额"_gbk;
            }
            return "已发"_gbk;
        case TaskState::Resend: {
            const SiteAnswer answer = site_publish(query, false);
            if (publish_confirmed(answer.text) && !store.set_task_published(type_name, pid)) {
                return store_write_failed_status();
            }
            return answer.text;  // unconfirmed: stays in resend
        }
    }
    return {};
}

void pause_missing(TaskStore& store, std::string_view type_name, const SeenIds& seen) {
    const std::optional<std::vector<TaskRow>> rows = store.find_missing_published(type_name, seen);
    if (!rows || rows->empty()) {
        return;
    }
    log_line("【执行暂停】"_gbk + std::string(type_name) + "（"_gbk + std::to_string(rows->size()) + "）"_gbk + "\r\n");
    for (const TaskRow& row : *rows) {
        log_line("【停止】"_gbk + row.title + "\r\n");
        const SiteAnswer answer = site_pause(std::string(type_name) + "_" + row.pid);
        if (pause_confirmed(answer.text)) {
            store.set_task_state(type_name, row.pid, static_cast<int>(TaskState::Stopped));
        }
    }
}

}  // namespace qm
