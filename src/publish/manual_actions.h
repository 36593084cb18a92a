#pragma once
// The operator's resend and exclude of surveys named by pid, one platform at a time. They work
// on the store and the site, on whatever thread calls them (the window runs them on a worker),
// and say per pid what they did; whoever shows the surveys marks them from that.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "publish/site_protocol.h"

namespace qm {

class TaskStore;

// What an action did to one survey.
enum class ManualOutcome {
    Resent,             // recorded to resend (a pid without a record has nothing to change)
    Excluded,           // the site confirmed the pause and the record says excluded
    NotRecorded,        // the record could not be written: nothing was done, nothing sent
    PausedNotRecorded,  // the site confirmed the pause, but the record could not be written
    PauseFailed,        // the site did not confirm the pause: the record is as it was
};

struct ManualResult {
    std::string pid{};
    ManualOutcome outcome = ManualOutcome::Resent;
    SiteAnswer answer{};  // PauseFailed: what the site said, or that nothing reached it
};

// Called with each pid's result as soon as it is done, before the next pid is begun.
using ManualResultSink = std::function<void(const ManualResult&)>;

// platform: the platform as the store and the site know it (its typename and OnlyId prefix).
// One result per pid, in the order of pids.
std::vector<ManualResult> resend_pids(std::string_view platform, const std::vector<std::string>& pids, TaskStore& store,
                                      const ManualResultSink& each_done = {});
// Logs every pause the site did not confirm ("【排除失败】"). Each pause goes to, and is signed
// for, site (taken at the click).
std::vector<ManualResult> exclude_pids(const SiteBase& site, std::string_view platform,
                                       const std::vector<std::string>& pids, TaskStore& store,
                                       const ManualResultSink& each_done = {});

}  // namespace qm
