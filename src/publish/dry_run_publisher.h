#pragma once
// A dry run's publisher: decides for each offer what the real one would (from a store opened read-
// only, or from the record file), and logs what it would send to the website and what it would
// record, sending and writing nothing. The sign is shown as "…".
#include <filesystem>
#include <string>

#include "publish/publisher.h"

namespace qm {

class TaskStore;

class DryRunPublisher final : public Publisher {
public:
    // record_file empty: the platform keeps its record in table task (store); otherwise in that file.
    DryRunPublisher(TaskStore& store, std::string type_name, std::filesystem::path record_file = {});

    PublishJob prepare(PublishRequest request) override;
    void send(PublishJob& job) override;
    std::string finish(PublishJob& job) override;
    PauseSummary pause_missing(const SeenIds& seen, const PauseBrake& brake = {},
                               OrderedRequests* requests = nullptr) override;

private:
    TaskStore& store_;
    std::string type_name_;
    std::filesystem::path record_file_;
};

// The query or address with the value of its sign key shown as "…" (GBK).
std::string hide_sign(std::string_view query);

}  // namespace qm
