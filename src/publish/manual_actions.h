#pragma once
// The operator's resend and exclude of the ticked rows of a platform page's report list. The
// ticked pids and row positions are taken at the click (on the window's thread); the store and
// site work may then run on a worker, and a status is written back only where that row still
// holds the same pid.
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime_settings.h"

namespace qm {

class Page;
class TaskStore;

// One platform page's report list and where the actions write back (its descriptor gives it).
struct ManualActionTable {
    std::string_view source_key;  // typename in the store, OnlyId prefix
    std::string_view list;        // report list control
    int status_column = 0;
    bool resend_clears_check = false;
    bool exclude_clears_check = false;
};

struct CheckedRow {
    int row = 0;
    std::string pid;
};

// The checked rows as they are now, from the last row to the first.
std::vector<CheckedRow> take_checked(Page& page, std::string_view list);

void resend_rows(const ManualActionTable& table, const std::vector<CheckedRow>& rows, Page& page, TaskStore& store);
// Each pause goes to, and is signed for, site (taken at the click).
void exclude_rows(const SiteBase& site, const ManualActionTable& table, const std::vector<CheckedRow>& rows, Page& page,
                  TaskStore& store);

// Take and act in one go, on the calling thread.
void resend_checked(const ManualActionTable& table, Page& page, TaskStore& store);
void exclude_checked(const SiteBase& site, const ManualActionTable& table, Page& page, TaskStore& store);

}  // namespace qm
