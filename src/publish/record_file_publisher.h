#pragma once
// The publisher of a platform that keeps its own record file instead of table task (dianwenjuan):
// every offer is published by address at every pass; a project number whose publish the site
// took ("ok" or "重复" in the answer) is recorded in the file, once; after the pass, every recorded
// number the pass did not list is paused, once: the store (table record_paused) remembers the
// numbers the site confirmed paused until they are listed again. The file holds one number per
// line (GBK, CR LF) and is replaced whole, so a crash leaves the old or the new file, never half
// of one.
//
// For the pass's counts, a confirmed publish is new (新发) only for a number the file did not hold;
// else it is 跳过, or 更新 when the site had it paused.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "publish/publisher.h"

namespace qm {

class TaskStore;

class RecordFilePublisher final : public Publisher {
public:
    // only_id_prefix: "dwj" (the OnlyId of a project is prefix + "_" + number). The store, when
    // given, keeps whether the pause brake held the last pass and which numbers are paused;
    // without it every unlisted number is paused at every pass.
    RecordFilePublisher(std::filesystem::path file, std::string only_id_prefix, TaskStore* store = nullptr);

    PublishJob prepare(PublishRequest request) override;
    std::optional<SiteRequest> site_request(const PublishJob& job) override;
    std::string finish(PublishJob& job) override;
    PauseSummary pause_missing(const SiteBase& site, const SeenIds& seen, const PauseBrake& brake = {},
                               OrderedRequests* requests = nullptr, const PauseListener& heard = {}) override;
    bool brake_held_last_pass() override;
    void record_brake(bool held) override;

    // The recorded numbers in file order, empty lines skipped; none while the file does not exist;
    // nullopt when it exists and cannot be read.
    std::optional<std::vector<std::string>> recorded() const;

private:
    enum class Recorded { Added, Already, Failed };
    Recorded record(const std::string& number, std::string& error);
    // What a confirmed publish of number counts as; one the site had paused is forgotten as paused.
    PublishOutcome confirmed_outcome(const std::string& number, Recorded recorded);
    // The numbers confirmed paused and not listed since; the listed ones are forgotten as paused.
    std::unordered_set<std::string> paused_since_listed(const std::unordered_set<std::string>& listed);
    void remember_paused(const std::vector<std::string>& confirmed);

    std::filesystem::path file_;
    std::string prefix_;
    TaskStore* store_ = nullptr;
    mutable std::mutex mutex_;  // one read-modify-write of the file at a time
};

}  // namespace qm
