#include "publish/manual_actions.h"

#include <string>
#include <vector>

#include "base/page.h"
#include "net/encoding.h"
#include "publish/publish_pass.h"
#include "publish/site_protocol.h"
#include "publish/task_store.h"

namespace qm {
using namespace qm::literals;

std::vector<CheckedRow> take_checked(Page& page, std::string_view list) {
    std::vector<CheckedRow> rows;
    for (int row = page.row_count(list) - 1; row >= 0; --row) {
        if (page.is_checked(list, row)) {
            rows.push_back({row, page.cell_text(list, row, 1)});
        }
    }
    return rows;
}

void resend_rows(const ManualActionTable& table, const std::vector<CheckedRow>& rows, Page& page, TaskStore& store) {
    for (const CheckedRow& checked : rows) {
        const bool stored = store.set_task_state(table.source_key, checked.pid, static_cast<int>(TaskState::Resend));
        // A resend that was not recorded would silently never happen; say so on the row.
        page.write_row_status(table.list, checked.row, checked.pid, table.status_column,
                              stored ? "重发"_gbk : store_write_failed_status(), stored && table.resend_clears_check);
    }
}

void exclude_rows(const ManualActionTable& table, const std::vector<CheckedRow>& rows, Page& page, TaskStore& store) {
    for (const CheckedRow& checked : rows) {
        const SiteAnswer answer = site_pause(std::string(table.source_key) + "_" + checked.pid);
        if (!pause_confirmed(answer.text)) {
            continue;  // the row stays checked so the operator can try again
        }
        const bool stored = store.exclude_task(table.source_key, checked.pid);
        page.write_row_status(table.list, checked.row, checked.pid, table.status_column,
                              stored ? "排除"_gbk : store_write_failed_status(), stored && table.exclude_clears_check);
    }
}

void resend_checked(const ManualActionTable& table, Page& page, TaskStore& store) {
    resend_rows(table, take_checked(page, table.list), page, store);
}

void exclude_checked(const ManualActionTable& table, Page& page, TaskStore& store) {
    exclude_rows(table, take_checked(page, table.list), page, store);
}

}  // namespace qm
