#pragma once
// The operator's resend and exclude of the ticked rows of a platform page's report list.
// source_key: the platform's SourceKey (tctask, ttdc, chinesean, jisiba, ...). Both run on the
// window's thread; they take the ticked pids and row positions at the click and write a status
// back only where that row still holds the same pid.
#include <string_view>

namespace qm {

class Page;
class TaskStore;

void resend_checked(std::string_view source_key, Page& page, TaskStore& store);
void exclude_checked(std::string_view source_key, Page& page, TaskStore& store);

}  // namespace qm
