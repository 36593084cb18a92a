#include "publish/manual_actions.h"

#include <string>
#include <vector>

#include "base/audit_log.h"
#include "net/encoding.h"
#include "publish/publish_pass.h"
#include "publish/site_protocol.h"
#include "publish/task_store.h"

namespace qm {

namespace {

// The state a task has now, -1 without a row (or when the record cannot be read).
int state_now(TaskStore& store, std::string_view type_name, std::string_view pid) {
    const StoreResult<FoundTasks> found = store.find_tasks(type_name, pid);
    return found && found->count > 0 ? static_cast<int>(found->state) : -1;
}

ManualResult resend_one(std::string_view platform, const std::string& pid, TaskStore& store) {
    const int before = state_now(store, platform, pid);
    const bool stored = store.set_task_state(platform, pid, TaskState::Resend).has_value();
    if (before >= 0 || !stored) {
        // A pid without a row changes nothing in the record.
        audit_task_change(platform, pid, before, 0, stored ? "resent" : "store-failure");
    }
    // A resend that was not recorded would silently never happen: the result says so.
    return {.pid = pid, .outcome = stored ? ManualOutcome::Resent : ManualOutcome::NotRecorded};
}

ManualResult exclude_one(const SiteBase& site, std::string_view platform, const std::string& pid, TaskStore& store) {
    const StoreResult<FoundTasks> found = store.find_tasks(platform, pid);
    const int before = found && found->count > 0 ? static_cast<int>(found->state) : -1;
    const Pending mark_before = before >= 0 ? found->pending : Pending::None;
    // The pause is recorded before it is sent: should its answer be lost, the next pass settles the
    // survey (publishes it while offered, pauses it when not), so the site and the record agree.
    if (before >= 0 && !store.set_pending(platform, pid, Pending::Pause)) {
        return {.pid = pid, .outcome = ManualOutcome::NotRecorded};
    }
    SiteAnswer answer = site_pause(site, std::string(platform) + "_" + pid);
    if (!pause_confirmed(answer)) {
        log_failure("【排除失败】", pid, answer);
        if (before >= 0 && answer.not_sent()) {
            // Nothing reached the site: the record keeps the mark it had.
            // A failed write leaves the mark, which the next pass settles.
            (void)store.set_pending(platform, pid, mark_before);
        } else if (answer.answered() && before >= 0) {
            (void)store.set_pending(platform, pid, Pending::None);
        }
        return {.pid = pid, .outcome = ManualOutcome::PauseFailed, .answer = std::move(answer)};
    }
    const bool stored = store.exclude_task(platform, pid).has_value();
    audit_task_change(platform, pid, before, 3, stored ? "excluded" : "store-failure");
    return {.pid = pid, .outcome = stored ? ManualOutcome::Excluded : ManualOutcome::PausedNotRecorded};
}

template <class Action>
std::vector<ManualResult> each_pid(const std::vector<std::string>& pids, const ManualResultSink& each_done,
                                   Action action) {
    std::vector<ManualResult> results;
    results.reserve(pids.size());
    for (const std::string& pid : pids) {
        results.push_back(action(pid));
        if (each_done) {
            each_done(results.back());
        }
    }
    return results;
}

}  // namespace

std::vector<ManualResult> resend_pids(std::string_view platform, const std::vector<std::string>& pids, TaskStore& store,
                                      const ManualResultSink& each_done) {
    return each_pid(pids, each_done, [&](const std::string& pid) { return resend_one(platform, pid, store); });
}

std::vector<ManualResult> exclude_pids(const SiteBase& site, std::string_view platform,
                                       const std::vector<std::string>& pids, TaskStore& store,
                                       const ManualResultSink& each_done) {
    return each_pid(pids, each_done, [&](const std::string& pid) { return exclude_one(site, platform, pid, store); });
}

}  // namespace qm
