#pragma once
// The two steps of every collector pass that keep the website's task list in step with what a
// platform offers, for the platforms whose record is table task: publishing or updating each
// survey met, and pausing the missing after the list was read.
#include <memory>
#include <string>
#include <string_view>

#include "publish/publisher.h"

namespace qm {

class TaskStore;
class SeenIds;
struct FoundTasks;

// The publisher of one platform (one typename) on table task.
//
// A survey counts as published only once the site confirmed it ("ok" or "已更新" in the answer);
// until then it is not recorded as published, so the next pass sends it again. Status texts:
// "已发", "已更新", "更新", "更新配额", "排除", the site's answer, or a store-failure text.
class TaskTablePublisher final : public Publisher {
public:
    TaskTablePublisher(TaskStore& store, std::string type_name);
    ~TaskTablePublisher() override;

    PublishJob prepare(PublishRequest request) override;
    void mark(PublishJob& job) override;
    std::optional<SiteRequest> site_request(const PublishJob& job) override;
    std::string finish(PublishJob& job) override;
    PauseSummary pause_missing(const SiteBase& site, const SeenIds& seen, const PauseBrake& brake = {},
                               OrderedRequests* requests = nullptr, const PauseListener& heard = {}) override;
    bool brake_held_last_pass() override;
    void record_brake(bool held) override;
    WriteGroup* write_group() override { return group_.get(); }

private:
    TaskStore& store_;
    std::string type_name_;
    std::unique_ptr<WriteGroup> group_;
};

// Pauses on the website (site) every published task of type_name whose pid is not in seen, and
// marks the ones the site confirmed as stopped; heard hears the step start (when there is anything to
// pause and the brake lets it), each row as it is queued, and each pause's result.
PauseSummary pause_missing(TaskStore& store, const SiteBase& site, std::string_view type_name, const SeenIds& seen,
                           const PauseBrake& brake = {}, OrderedRequests* requests = nullptr,
                           const PauseListener& heard = {});

// What an offered survey's row (found, with a row) asks of the site: job.step and job.found_state.
// A row that asks nothing gets its final status and outcome too ("排除", "已发"). A marked row is
// settled by a publish whatever its state says. The dry run decides with it as well.
void decide_publish_step(PublishJob& job, const FoundTasks& found);

// "【发布失败】9:5title：reason" (hour and minute as in every timed line), in the log and so
// in the audit log: every site request that failed says which and why.
void log_failure(std::string_view tag, std::string_view title, const SiteAnswer& answer);

// Status texts for a survey skipped because the local record could not be read or written.
std::string store_read_failed_status();
std::string store_write_failed_status();

}  // namespace qm
