#pragma once
// The record of what was put on the website: table task (pid, typename, title, state, pending) in
// db.sqlite. Each operation, including the walk of its result set, runs under the store's one
// lock; nothing is held while a caller talks to the network. Texts in and out are UTF-8, stored as
// they are. Every operation returns a StoreResult: a failed statement is its StoreError, never read as
// "no row".
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qm {

// Why the store could not do what was asked.
struct StoreError {
    enum class Kind {
        Database,  // SQLite refused (or the file could not be opened or brought up to date)
        ReadOnly,  // a write on a store opened read-only (a dry run)
    };
    Kind kind = Kind::Database;
    std::string message;  // UTF-8, for status texts and logs
};
template <typename T>
using StoreResult = Result<T, StoreError>;

enum class TaskState : int { Resend = 0, Published = 1, Stopped = 2, Excluded = 3 };

// A site request that was sent and whose answer is not recorded yet (column pending). It is written
// before the request goes out and cleared by the write that records the answer, so a pass after a
// kill, a time-out or a lost answer knows which surveys the site may have acted on.
enum class Pending : int { None = 0, Publish = 1, Pause = 2 };

// A state or mark another tool wrote outside the values below is kept as its number.
struct TaskRow {
    std::string pid;
    std::string type_name;
    std::string title;
    TaskState state = TaskState::Resend;
    Pending pending = Pending::None;
};

struct FoundTasks {
    int count = 0;
    TaskState state = TaskState::Resend;  // of the first row when count > 0
    Pending pending = Pending::None;      // likewise
};

// The pids met in one pass. text() gives the quoted form "'0','a','b'" that the log and the
// collectors show, always led by the placeholder '0'; the placeholder is no pid, so a survey whose
// pid is "0" counts as seen only when it was added.
class SeenIds {
public:
    SeenIds() = default;
    void add(std::string pid);
    // The pids added, without the placeholder.
    const std::vector<std::string>& pids() const { return pids_; }
    std::string text() const;

private:
    std::vector<std::string> pids_;
};

// How an import meets the rows a store already holds.
enum class ImportInto {
    EmptyStore,  // refused, with nothing written, when the store holds any row
    Merge,       // beside the stored rows: a pair already stored keeps its row
};

// What an import did. ok false: nothing was written (error says why).
struct ImportedTasks {
    bool ok = false;
    std::string error;            // UTF-8, when not ok
    std::size_t rows_before = 0;  // the rows the store held before (EmptyStore refuses when not 0)
    std::vector<bool> written;    // per row given: false for a pair already stored, or given before
    std::vector<bool> repeated;   // per row given: a pair given before it in the same import
};

// What a source of rows for an import gives next.
enum class NextRow {
    Row,     // the row was filled in
    End,     // no more rows: the import is kept
    Failed,  // the rows cannot all be given: nothing is kept
};

enum class OpenMode {
    ReadWrite,
    // For a dry run: nothing is ever written and no file of the store's own is created. A missing
    // file reads as an empty store, and every write fails with StoreError::Kind::ReadOnly.
    ReadOnly,
};

class TaskStore {
public:
    // ReadWrite creates the file (mode 0600), the table and its indexes when missing, brings a file
    // of an earlier version up to date, and fails when the file cannot be written (a read-only file
    // or directory).
    static StoreResult<std::unique_ptr<TaskStore>> open(const std::filesystem::path& file,
                                                        OpenMode mode = OpenMode::ReadWrite);
    ~TaskStore();
    TaskStore(const TaskStore&) = delete;
    TaskStore& operator=(const TaskStore&) = delete;

    StoreResult<FoundTasks> find_tasks(std::string_view type_name, std::string_view pid);
    // A row in state 1 with nothing pending.
    StoreResult<void> insert_task(std::string_view pid, std::string_view type_name, std::string_view title);
    // A row in state 1 marked Pending::Publish: written before a new survey's first publish is sent.
    StoreResult<void> insert_pending_task(std::string_view pid, std::string_view type_name, std::string_view title);
    // State 1, and the title and the mark where given (nullopt keeps the row's own), in one statement.
    StoreResult<void> set_task_published(std::string_view type_name, std::string_view pid,
                                         std::optional<std::string_view> title = std::nullopt,
                                         std::optional<Pending> pending = std::nullopt);
    StoreResult<void> delete_tasks(std::string_view type_name, std::string_view pid);
    // The platform's rows in state 1 whose pid is not among the seen ones.
    StoreResult<std::vector<TaskRow>> find_missing_published(std::string_view type_name, const SeenIds& seen);
    // The platform's rows that carry a mark.
    StoreResult<std::vector<TaskRow>> find_pending(std::string_view type_name);
    // How many of the platform's rows are in state 1 (the pause brake weighs a pass against it).
    StoreResult<std::size_t> count_published(std::string_view type_name);
    // The state, and the mark where given (nullopt keeps the row's own), in one statement.
    StoreResult<void> set_task_state(std::string_view type_name, std::string_view pid, TaskState state,
                                     std::optional<Pending> pending = std::nullopt);
    StoreResult<void> set_pending(std::string_view type_name, std::string_view pid, Pending pending);
    // Marks the survey excluded and clears its mark (the site confirmed the pause); a survey that has
    // no row yet (its publish was never confirmed) gets one, so no later pass sends it.
    StoreResult<void> exclude_task(std::string_view type_name, std::string_view pid);

    // Whether the pause brake held the platform's last pass that came to its pause step: one row per
    // such platform in table pause_brake of the same file, so that it holds across restarts too.
    // A read-only store of a file without that table reads false.
    StoreResult<bool> brake_held(std::string_view type_name);
    StoreResult<void> set_brake_held(std::string_view type_name, bool held);
    // The numbers of the record-file platform (dianwenjuan) that the site confirmed paused since
    // they were last listed: table record_paused of the same file, so that its publisher pauses each
    // once, across restarts too, rather than at every pass. A read-only store of a file without
    // that table reads none.
    StoreResult<std::vector<std::string>> paused_records(std::string_view type_name);
    StoreResult<bool> record_paused(std::string_view type_name, std::string_view pid);
    // Adds the paused numbers and removes the listed ones, all or none.
    StoreResult<void> change_paused_records(std::string_view type_name, const std::vector<std::string>& paused,
                                            const std::vector<std::string>& listed);
    // Rows of another installation's task table, with their own states and nothing pending, in one
    // transaction: all of them or, on any failure, none. The rows' pairs are distinct.
    ImportedTasks import_tasks(const std::vector<TaskRow>& rows, ImportInto into);
    // The same for rows given one at a time by next, so that no table need be held whole; a pair
    // given again is left out (repeated), the first one counts.
    ImportedTasks import_tasks(const std::function<NextRow(TaskRow& row)>& next, ImportInto into);

    // The writes this thread makes from begin_group to commit_group go in one transaction, kept
    // by its one commit (the same durable commit as any single write); other threads' operations
    // wait until commit_group. A failed commit keeps none of them. Groups do not nest.
    void begin_group();
    StoreResult<void> commit_group();

    // How SQLite reads the rows of a lookup (its EXPLAIN QUERY PLAN, one step per line), for tests
    // and diagnostics. Empty for a read-only store whose file does not exist.
    enum class Read { FindTasks, MissingPublished, Pending };
    std::string query_plan(Read read) const;

private:
    struct Impl;
    explicit TaskStore(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm
