#pragma once
// A dry run's publisher: decides for each offer what the real one would (from a store opened read-
// only, or from the record file), and says each step it would take, sending and writing nothing:
// a log line "【演练】tctask 新发 53017 Title=[TC] 婚庆消费调查 Money=14.00 …" with every field of
// the request decoded, by its wire name, and the same step as a record to its listener (the
// headless runner's JSON output). The sign is shown as "…".
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "publish/publisher.h"

namespace qm {

class TaskStore;

// One step of a dry run.
struct DryRunStep {
    std::string platform;  // the runner's name: "tctask"
    std::string action;  // "新发" a publish, "更新" a republish, resend or quota, "暂停" a pause, "记录" a record
    std::string pid;
    // A request's keys by their wire names (a record's: its columns), each to its value decoded.
    std::vector<std::pair<std::string, std::string>> fields;
};

// "【演练】tctask 新发 53017 Title=… Money=…" (without a line ending).
std::string dry_run_text(const DryRunStep& step);

// Where every step goes besides the log; nullptr: only the log. Set before any collector runs.
using DryRunListener = std::function<void(const DryRunStep&)>;
void set_dry_run_listener(DryRunListener listener);

class DryRunPublisher final : public Publisher {
public:
    // platform: the runner's name; record_file empty: the platform keeps its record in table task
    // (store); otherwise in that file.
    DryRunPublisher(TaskStore& store, std::string platform, std::string type_name,
                    std::filesystem::path record_file = {});

    PublishJob prepare(PublishRequest request) override;
    void send(PublishJob& job) override;
    std::string finish(PublishJob& job) override;
    PauseSummary pause_missing(const SiteBase& site, const SeenIds& seen, const PauseBrake& brake = {},
                               OrderedRequests* requests = nullptr, const PauseListener& heard = {}) override;

private:
    void say(std::string_view action, const std::string& pid, std::vector<std::pair<std::string, std::string>> fields);

    TaskStore& store_;
    std::string platform_;
    std::string type_name_;
    std::filesystem::path record_file_;
};

// A request's query ("Title=%E5…&Money=14.00&sign=…") as its fields: each value's %XX triples
// decoded (they carry the value's UTF-8 form) and given back as text; the sign's value as "…".
std::vector<std::pair<std::string, std::string>> decoded_query_fields(std::string_view query);

}  // namespace qm
