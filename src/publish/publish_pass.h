#pragma once
// The two steps of every collector pass that keep the website's task list in step with what a
// platform offers: publish_or_update for each survey met, pause_missing after the list was read.
// Texts are GBK.
#include <string>
#include <string_view>

namespace qm {

class TaskStore;
class SeenIds;

// quota_update 1: a survey that is already published is sent again with "&replacernumber=true".
// Returns the status text the list shows: "已发", "已更新", "更新", "更新配额", "排除", the site's
// answer, or the store-failure text. A survey counts as published only once the site confirmed
// it ("ok" or "已更新" in the answer); until then it is not recorded as published, so the next
// pass sends it again.
std::string publish_or_update(TaskStore& store, std::string_view type_name, std::string_view pid,
                              std::string_view title, std::string_view query, int quota_update);

// Pauses on the website every published task of type_name whose pid is not in seen, and marks
// the ones the site confirmed as stopped.
void pause_missing(TaskStore& store, std::string_view type_name, const SeenIds& seen);

// Status texts for a survey skipped because the local record could not be read or written.
std::string store_read_failed_status();
std::string store_write_failed_status();

}  // namespace qm
