#include "publish/manual_actions.h"

#include <array>
#include <string>
#include <vector>

#include "base/page.h"
#include "net/encoding.h"
#include "publish/publish_pass.h"
#include "publish/site_protocol.h"
#include "publish/task_store.h"

namespace qm {
using namespace qm::literals;

namespace {

// One platform page's report list and where the actions write back.
struct ActionTable {
    std::string_view source_key;
    std::string_view list;
    int resend_column;
    bool resend_clears_check;
    int exclude_column;
    bool exclude_clears_check;
};

// 点问卷 (dwj) has both buttons but no action, so it has no entry.
constexpr std::array<ActionTable, 9> kTables{{
    {"wenjuanji", "超级列表框9", 6, false, 6, true},
    {"paneland", "超级列表框11", 7, true, 7, false},
    {"jisiba", "超级列表框10", 7, false, 7, true},
    {"chinesean", "超级列表框5", 8, true, 8, false},
    {"liujinbao", "超级列表框7", 7, true, 7, true},
    {"meeduo", "超级列表框1", 10, false, 10, true},
    {"ttdc", "超级列表框4", 7, true, 7, true},
    {"marketcube", "超级列表框8", 11, false, 11, true},
    {"tctask", "超级列表框6", 11, false, 11, true},
}};

const ActionTable* table_for(std::string_view source_key) {
    for (const ActionTable& table : kTables) {
        if (table.source_key == source_key) {
            return &table;
        }
    }
    return nullptr;
}

struct CheckedRow {
    int row;
    std::string pid;
};

// The checked rows as they are at the click, from the last row to the first.
std::vector<CheckedRow> take_checked(Page& page, std::string_view list) {
    std::vector<CheckedRow> rows;
    for (int row = page.row_count(list) - 1; row >= 0; --row) {
        if (page.is_checked(list, row)) {
            rows.push_back({row, page.cell_text(list, row, 1)});
        }
    }
    return rows;
}

// A collector may have cleared or refilled the list meanwhile: write only where the row still
// shows the survey that was checked.
void write_back(Page& page, std::string_view list, const CheckedRow& checked, int column, std::string_view status,
                bool clear_check) {
    if (checked.row >= page.row_count(list) || page.cell_text(list, checked.row, 1) != checked.pid) {
        return;
    }
    page.set_cell_text(list, checked.row, column, status);
    if (clear_check) {
        page.set_checked(list, checked.row, false);
    }
}

}  // namespace

void resend_checked(std::string_view source_key, Page& page, TaskStore& store) {
    const ActionTable* table = table_for(source_key);
    if (table == nullptr) {
        return;
    }
    for (const CheckedRow& checked : take_checked(page, table->list)) {
        const bool stored = store.set_task_state(source_key, checked.pid, static_cast<int>(TaskState::Resend));
        // A resend that was not recorded would silently never happen; say so on the row.
        write_back(page, table->list, checked, table->resend_column,
                   stored ? "重发"_gbk : store_write_failed_status(), stored && table->resend_clears_check);
    }
}

void exclude_checked(std::string_view source_key, Page& page, TaskStore& store) {
    const ActionTable* table = table_for(source_key);
    if (table == nullptr) {
        return;
    }
    for (const CheckedRow& checked : take_checked(page, table->list)) {
        const SiteAnswer answer = site_pause(std::string(source_key) + "_" + checked.pid);
        if (!pause_confirmed(answer.text)) {
            continue;  // the row stays checked so the operator can try again
        }
        const bool stored = store.exclude_task(source_key, checked.pid);
        write_back(page, table->list, checked, table->exclude_column,
                   stored ? "排除"_gbk : store_write_failed_status(), stored && table->exclude_clears_check);
    }
}

}  // namespace qm
