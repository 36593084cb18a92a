#pragma once
// The record of what was put on the website: table task (pid, typename, title, state) in
// db.sqlite. Each operation, including the walk of its result set, runs under the store's one
// lock; nothing is held while a caller talks to the network. Texts in and out are GBK (stored as
// UTF-8). A failed statement is reported (nullopt / false), never read as "no row".
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

enum class TaskState : int { Resend = 0, Published = 1, Stopped = 2, Excluded = 3 };

struct TaskRow {
    std::string pid;
    std::string type_name;
    std::string title;
    int state = 0;
};

struct FoundTasks {
    int count = 0;
    int state = 0;  // state of the first row when count > 0
};

// The pids met in one pass. Always holds the placeholder "0"; text() gives the quoted form
// "'0','a','b'" that the log and the collectors show.
class SeenIds {
public:
    SeenIds();
    void add(std::string pid);
    const std::vector<std::string>& pids() const { return pids_; }
    std::string text() const;

private:
    std::vector<std::string> pids_;
};

class TaskStore {
public:
    // Opens (creating the file, table and unique index when missing); nullptr when it cannot.
    static std::unique_ptr<TaskStore> open(const std::filesystem::path& file, std::string* error = nullptr);
    ~TaskStore();
    TaskStore(const TaskStore&) = delete;
    TaskStore& operator=(const TaskStore&) = delete;

    std::optional<FoundTasks> find_tasks(std::string_view type_name, std::string_view pid);
    bool insert_task(std::string_view pid, std::string_view type_name, std::string_view title);
    bool set_task_published(std::string_view type_name, std::string_view pid,
                            std::optional<std::string_view> title = std::nullopt);
    bool delete_tasks(std::string_view type_name, std::string_view pid);
    std::optional<std::vector<TaskRow>> find_missing_published(std::string_view type_name, const SeenIds& seen);
    bool set_task_state(std::string_view type_name, std::string_view pid, int state);
    // Marks the survey excluded; a survey that has no row yet (its publish was never confirmed)
    // gets one, so no later pass sends it.
    bool exclude_task(std::string_view type_name, std::string_view pid);

    // The last error text of a failed operation (UTF-8), for status texts and logs.
    std::string last_error() const;

private:
    struct Impl;
    explicit TaskStore(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm
