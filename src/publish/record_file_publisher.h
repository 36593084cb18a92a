#pragma once
// The publisher of a platform that keeps its own record file instead of table task (dianwenjuan):
// every offer is published by address at every pass; a project number whose publish the site
// took ("ok" or "重复" in the answer) is recorded in the file, once; after the pass, every recorded
// number the pass did not list is paused. The file holds one number per line (GBK, CR LF) and is
// replaced whole, so a crash leaves the old or the new file, never half of one.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "publish/publisher.h"

namespace qm {

class TaskStore;

class RecordFilePublisher final : public Publisher {
public:
    // only_id_prefix: "dwj" (the OnlyId of a project is prefix + "_" + number). The store, when
    // given, keeps whether the pause brake held the last pass.
    RecordFilePublisher(std::filesystem::path file, std::string only_id_prefix, TaskStore* store = nullptr);

    PublishJob prepare(PublishRequest request) override;
    std::optional<SiteRequest> site_request(const PublishJob& job) override;
    std::string finish(PublishJob& job) override;
    PauseSummary pause_missing(const SiteBase& site, const SeenIds& seen, const PauseBrake& brake = {},
                               OrderedRequests* requests = nullptr) override;
    bool brake_held_last_pass() override;
    void record_brake(bool held) override;

    // The recorded numbers in file order, empty lines skipped; none while the file does not exist;
    // nullopt when it exists and cannot be read.
    std::optional<std::vector<std::string>> recorded() const;

private:
    enum class Recorded { Added, Already, Failed };
    Recorded record(const std::string& number, std::string& error);

    std::filesystem::path file_;
    std::string prefix_;
    TaskStore* store_ = nullptr;
    mutable std::mutex mutex_;  // one read-modify-write of the file at a time
};

}  // namespace qm
