#include "publish/manual_actions.h"

#include <string>
#include <vector>

#include "base/audit_log.h"
#include "base/page.h"
#include "net/encoding.h"
#include "publish/publish_pass.h"
#include "publish/site_protocol.h"
#include "publish/task_store.h"

namespace qm {

std::vector<CheckedRow> take_checked(Page& page, std::string_view list) {
    std::vector<CheckedRow> rows;
    for (int row = page.row_count(list) - 1; row >= 0; --row) {
        if (page.is_checked(list, row)) {
            rows.push_back({row, page.cell_text(list, row, 1)});
        }
    }
    return rows;
}

namespace {

// The state a task has now, -1 without a row (or when the record cannot be read).
int state_now(TaskStore& store, std::string_view type_name, std::string_view pid) {
    const StoreResult<FoundTasks> found = store.find_tasks(type_name, pid);
    return found && found->count > 0 ? static_cast<int>(found->state) : -1;
}

}  // namespace

void resend_rows(const ManualActionTable& table, const std::vector<CheckedRow>& rows, Page& page, TaskStore& store) {
    for (const CheckedRow& checked : rows) {
        const int before = state_now(store, table.source_key, checked.pid);
        const bool stored = store.set_task_state(table.source_key, checked.pid, TaskState::Resend).has_value();
        if (before >= 0 || !stored) {
            // A pid without a row changes nothing in the record.
            audit_task_change(table.source_key, checked.pid, before, 0, stored ? "resent" : "store-failure");
        }
        // A resend that was not recorded would silently never happen; say so on the row.
        page.write_row_status(table.list, checked.row, checked.pid, table.status_column,
                              stored ? "重发" : store_write_failed_status(), stored && table.resend_clears_check);
    }
}

void exclude_rows(const SiteBase& site, const ManualActionTable& table, const std::vector<CheckedRow>& rows, Page& page,
                  TaskStore& store) {
    for (const CheckedRow& checked : rows) {
        const StoreResult<FoundTasks> found = store.find_tasks(table.source_key, checked.pid);
        const int before = found && found->count > 0 ? static_cast<int>(found->state) : -1;
        const Pending mark_before = before >= 0 ? found->pending : Pending::None;
        // The pause is recorded before it is sent: should its answer be lost, the next pass settles the
        // survey (publishes it while offered, pauses it when not), so the site and the record agree.
        if (before >= 0 && !store.set_pending(table.source_key, checked.pid, Pending::Pause)) {
            page.write_row_status(table.list, checked.row, checked.pid, table.status_column,
                                  store_write_failed_status(), false);
            continue;
        }
        const SiteAnswer answer = site_pause(site, std::string(table.source_key) + "_" + checked.pid);
        if (!pause_confirmed(answer)) {
            log_failure("【排除失败】", checked.pid, answer);
            if (before >= 0 && answer.not_sent()) {
                // Nothing reached the site: the row keeps the mark it had.
                // A failed write leaves the mark, which the next pass settles.
                (void)store.set_pending(table.source_key, checked.pid, mark_before);
            } else if (answer.answered() && before >= 0) {
                (void)store.set_pending(table.source_key, checked.pid, Pending::None);
            }
            continue;  // the row stays checked so the operator can try again
        }
        const bool stored = store.exclude_task(table.source_key, checked.pid).has_value();
        audit_task_change(table.source_key, checked.pid, before, 3, stored ? "excluded" : "store-failure");
        page.write_row_status(table.list, checked.row, checked.pid, table.status_column,
                              stored ? "排除" : store_write_failed_status(), stored && table.exclude_clears_check);
    }
}

void resend_checked(const ManualActionTable& table, Page& page, TaskStore& store) {
    resend_rows(table, take_checked(page, table.list), page, store);
}

void exclude_checked(const SiteBase& site, const ManualActionTable& table, Page& page, TaskStore& store) {
    exclude_rows(site, table, take_checked(page, table.list), page, store);
}

}  // namespace qm
