#include "publish/task_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "base/os_error.h"
#include "net/encoding.h"

namespace qm {
namespace {

constexpr int kBusyTimeoutMs = 5000;
// The page cache, in KiB: a lookup descends a few pages and the pause step reads a platform's live
// rows from their own index, so a few MiB serve any history while memory stays flat as it grows.
constexpr const char* kCacheSizePragma = "PRAGMA cache_size=-4096";
constexpr const char* kReadOnlyError = "the store is open read-only";

// A statement prepared once for the life of the connection.
class Statement {
public:
    Statement() = default;
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool prepare(sqlite3* db, const char* sql) {
        return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) == SQLITE_OK;
    }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Binds on construction and leaves the statement reset and unbound when the operation ends,
// whichever way it ends.
class Use {
public:
    explicit Use(Statement& statement) : stmt_(statement.get()) {}
    ~Use() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    bool text(int index, std::string_view utf8) {
        return sqlite3_bind_text(stmt_, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT) ==
               SQLITE_OK;
    }
    bool integer(int index, int value) { return sqlite3_bind_int(stmt_, index, value) == SQLITE_OK; }
    // Nothing bound: the statement keeps the column's value.
    bool integer(int index, std::optional<int> value) {
        return value ? integer(index, *value) : sqlite3_bind_null(stmt_, index) == SQLITE_OK;
    }
    bool text(int index, std::optional<std::string_view> utf8) {
        return utf8 ? text(index, *utf8) : sqlite3_bind_null(stmt_, index) == SQLITE_OK;
    }
    int step() { return sqlite3_step(stmt_); }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_;
};

std::string column_utf8(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text == nullptr ? std::string()
                           : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// The state is a whole number; a row written by another tool may hold nothing or text there, which
// counts as 0 unless the whole text is a number.
int column_state(sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER:
            return sqlite3_column_int(stmt, column);
        case SQLITE_FLOAT:
            return static_cast<int>(sqlite3_column_double(stmt, column));
        case SQLITE_NULL:
            return 0;
        default: {
            const std::string text = column_utf8(stmt, column);
            char* end = nullptr;
            const long value = std::strtol(text.c_str(), &end, 10);
            return (!text.empty() && end != nullptr && *end == '\0') ? static_cast<int>(value) : 0;
        }
    }
}

// An OS error text, for the reasons SQLite words without one.
std::string os_reason(int error_number) { return os_error_text(error_number); }

// db.sqlite holds the operator's record, so it is private to the user like 配置.ini, whatever the
// umask; SQLite gives its -wal and -shm files the mode of the database file.
bool create_private_file(const std::filesystem::path& file, std::string& error) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            return true;
        }
        error = "cannot create " + file.string() + ": " + os_reason(errno);
        return false;
    }
    const bool ok = ::fchmod(fd, 0600) == 0;
    const int saved = errno;
    ::close(fd);
    if (!ok) {
        error = "cannot set the mode of " + file.string() + ": " + os_reason(saved);
    }
    return ok;
}

// Why a connection opened for writing cannot write the file itself: SQLite falls back to reading
// when the file refuses writing, and says no more.
std::string read_only_reason(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return sqlite3_errstr(SQLITE_READONLY);
    }
    return std::string(sqlite3_errstr(SQLITE_READONLY)) + " (" + os_reason(errno) + ")";
}

}  // namespace

void SeenIds::add(std::string pid) { pids_.push_back(std::move(pid)); }

std::string SeenIds::text() const {
    std::string out = "'0'";
    for (const auto& pid : pids_) {
        out += ",'";
        out += pid;
        out += '\'';
    }
    return out;
}

struct TaskStore::Impl {
    // Null for a read-only store whose file or table does not exist: it reads as empty.
    sqlite3* db = nullptr;
    // One operation at a time on the one connection, each including the walk of its rows.
    // Recursive: a group holds it from its begin to its commit around the operations it groups.
    mutable std::recursive_mutex mutex;
    bool in_group = false;  // a transaction of a group is open
    std::string error;      // the reason of the failure being reported
    StoreError::Kind error_kind = StoreError::Kind::Database;
    bool read_only = false;
    bool unique_pairs = false;
    // A read-only store of a file from before the marks cannot add the column; it reads every mark as none.
    bool has_pending = true;

    Statement find;
    Statement insert;
    Statement publish;
    Statement remove;
    Statement live_of_type;
    Statement pending_of_type;
    Statement set_state;
    Statement set_mark;
    Statement insert_excluded;
    // A group's transaction, prepared once: a pass opens and commits one every few surveys.
    Statement begin_immediate;
    Statement commit;

    // The statements are finalised after this body runs; close_v2 closes once they are gone.
    ~Impl() { sqlite3_close_v2(db); }

    bool open_for_writing(const std::filesystem::path& file);
    bool open_for_reading(const std::filesystem::path& file);
    bool create_or_update_schema();
    std::optional<bool> keyed_by_pair();
    std::optional<bool> has_row(const char* sql);
    std::optional<std::string> table_through(const char* index);
    bool open_earlier_layout();
    bool prepare_reads();
    bool prepare_writes();
    // The caller holds the lock.
    bool insert_row(std::string_view pid, std::string_view type_name, std::string_view title, Pending pending);
    std::optional<FoundTasks> find_first(std::string_view type_name, std::string_view pid);
    std::optional<bool> brake_row(std::string_view type_name);
    // False for a store that cannot hold the table: a read-only one of a file without it.
    std::optional<bool> has_record_paused_table();
    bool change_paused(std::string_view type_name, const std::vector<std::string>& paused,
                       const std::vector<std::string>& listed);

    bool fail() {
        error_kind = StoreError::Kind::Database;
        error = db != nullptr ? sqlite3_errmsg(db) : "no database";
        if (db != nullptr && sqlite3_extended_errcode(db) == SQLITE_READONLY_DIRECTORY) {
            // SQLite's text is the same as for a read-only file.
            error += " (its directory cannot be written)";
        }
        return false;
    }
    bool fail(std::string reason, StoreError::Kind kind = StoreError::Kind::Database) {
        error_kind = kind;
        error = std::move(reason);
        return false;
    }
    // The operation's result: ok, or the failure just recorded.
    StoreResult<void> done(bool ok) const {
        if (ok) {
            return {};
        }
        return failure(StoreError{error_kind, error});
    }
    template <typename T>
    StoreResult<T> value(std::optional<T> read) const {
        if (read) {
            return std::move(*read);
        }
        return failure(StoreError{error_kind, error});
    }

    bool exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK || fail(); }

    bool write_step(Use& use) { return use.step() == SQLITE_DONE || fail(); }

    // Every write starts here: a read-only store refuses it before SQLite sees it.
    bool writable() { return !read_only || fail(kReadOnlyError, StoreError::Kind::ReadOnly); }

    std::optional<std::vector<TaskRow>> rows_of(Statement& statement, std::string_view type_name,
                                                const std::unordered_set<std::string>* seen_utf8);
};

// Whether the one-row query finds its row (nullopt when it cannot be run).
std::optional<bool> TaskStore::Impl::has_row(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        return std::nullopt;
    }
    const int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        return std::nullopt;
    }
    return rc == SQLITE_ROW;
}

// Whether the table is the keyed form that create_or_update_schema creates, rather than a plain
// table from an earlier version (nullopt when the table cannot be examined).
std::optional<bool> TaskStore::Impl::keyed_by_pair() {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name, pk FROM pragma_table_info('task') WHERE pk > 0", -1, &stmt, nullptr) !=
        SQLITE_OK) {
        return std::nullopt;
    }
    bool typename_first = false;
    bool pid_second = false;
    int key_columns = 0;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const std::string name = column_utf8(stmt, 0);
        const int position = sqlite3_column_int(stmt, 1);
        ++key_columns;
        typename_first = typename_first || (name == "typename" && position == 1);
        pid_second = pid_second || (name == "pid" && position == 2);
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
        return std::nullopt;
    }
    return key_columns == 2 && typename_first && pid_second;
}

// A file from an earlier version: a plain table with its indexes.
bool TaskStore::Impl::open_earlier_layout() {
    Impl& s = *this;
    // The unique key keeps a pair from being stored twice. A file from an earlier run may already
    // hold duplicate pairs; it then gets a plain index, and the publish pass removes the duplicates.
    if (sqlite3_exec(s.db, "CREATE UNIQUE INDEX IF NOT EXISTS task_typename_pid ON task(typename, pid)", nullptr,
                     nullptr, nullptr) == SQLITE_OK) {
        s.unique_pairs = true;
    } else if (sqlite3_extended_errcode(s.db) == SQLITE_CONSTRAINT_UNIQUE ||
               sqlite3_errcode(s.db) == SQLITE_CONSTRAINT) {
        if (!s.exec("CREATE INDEX IF NOT EXISTS task_typename_pid_dup ON task(typename, pid)")) {
            return false;
        }
    } else {
        return s.fail();
    }
    // task_live (below) serves the pause step in place of the full index an earlier version kept.
    return s.exec("DROP INDEX IF EXISTS task_published");
}

// In one transaction, which is also the proof that the file can be written: a file or directory
// that refuses writing fails here, at open, rather than at every later write.
bool TaskStore::Impl::create_or_update_schema() {
    Impl& s = *this;
    if (!s.exec("BEGIN IMMEDIATE")) {
        return false;
    }
    // A new file keeps the table itself ordered by (typename, pid): the key keeps a pair from being
    // stored twice, a lookup is one descent, and a commit writes one tree instead of a table and an
    // index for the key (each commit pays for every page it changes, and a pass commits once per new
    // survey).
    bool ok = s.exec(
        "CREATE TABLE IF NOT EXISTS task (pid TEXT NOT NULL, typename TEXT NOT NULL, title TEXT, "
        "state INTEGER, pending INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (typename, pid)) WITHOUT ROWID");
    const std::optional<bool> keyed = ok ? s.keyed_by_pair() : std::nullopt;
    const std::optional<bool> marked =
        ok ? s.has_row("SELECT 1 FROM pragma_table_info('task') WHERE name = 'pending'") : std::nullopt;
    ok = ok && keyed && marked;
    if (ok && !*marked) {
        // Files of earlier versions, of either layout, gain the column; every row starts unmarked.
        ok = s.exec("ALTER TABLE task ADD COLUMN pending INTEGER NOT NULL DEFAULT 0");
    }
    if (ok && *keyed) {
        s.unique_pairs = true;
    } else if (ok) {
        ok = s.open_earlier_layout();
    }
    // The pause step reads a platform's published rows from this index alone (it holds every column
    // the step reads, the state too), however many stopped and excluded rows the platform has piled
    // up; the marked rows likewise have theirs.
    ok = ok &&
         s.exec(
             "CREATE INDEX IF NOT EXISTS task_live ON task(typename, pid, title, pending, [state]) "
             "WHERE [state] = 1") &&
         s.exec("CREATE INDEX IF NOT EXISTS task_pending ON task(typename) WHERE pending <> 0") &&
         s.exec("CREATE TABLE IF NOT EXISTS pause_brake (typename TEXT NOT NULL PRIMARY KEY) WITHOUT ROWID") &&
         s.exec(
             "CREATE TABLE IF NOT EXISTS record_paused (typename TEXT NOT NULL, pid TEXT NOT NULL, "
             "PRIMARY KEY (typename, pid)) WITHOUT ROWID") &&
         s.exec("COMMIT");
    if (!ok) {
        const std::string reason = s.error.empty() ? "the table task cannot be examined" : s.error;
        sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
        return s.fail(reason);
    }
    return true;
}

// "task INDEXED BY name" when the index exists (always, but for a read-only store of a file an earlier
// version made), else "task".
std::optional<std::string> TaskStore::Impl::table_through(const char* index) {
    const std::string sql = std::string("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = '") + index + "'";
    const std::optional<bool> exists = has_row(sql.c_str());
    if (!exists) {
        return std::nullopt;
    }
    return *exists ? std::string("task INDEXED BY ") + index : std::string("task");
}

bool TaskStore::Impl::prepare_reads() {
    Impl& s = *this;
    // Without statistics the planner takes the key of a keyed table for a platform's rows, which walks
    // all its history; the lookups of a pass name the partial indexes that hold only the rows they want.
    const std::optional<std::string> live_table = s.table_through("task_live");
    const std::optional<std::string> pending_table = s.table_through("task_pending");
    if (!live_table || !pending_table) {
        return s.fail();
    }
    const std::string mark = s.has_pending ? "pending" : "0";
    const std::string find_sql = "SELECT [state], " + mark + " FROM task WHERE typename = ?1 AND pid = ?2";
    const std::string live_sql =
        "SELECT pid, title, [state], " + mark + " FROM " + *live_table + " WHERE typename = ?1 AND [state] = 1";
    const std::string pending_sql = "SELECT pid, title, [state], " + mark + " FROM " + *pending_table +
                                    " WHERE typename = ?1 AND " + (s.has_pending ? "pending <> 0" : "0");
    return (s.find.prepare(s.db, find_sql.c_str()) && s.live_of_type.prepare(s.db, live_sql.c_str()) &&
            s.pending_of_type.prepare(s.db, pending_sql.c_str())) ||
           s.fail();
}

bool TaskStore::Impl::prepare_writes() {
    Impl& s = *this;
    const char* insert_sql =
        s.unique_pairs ? "INSERT INTO task (pid, typename, title, [state], pending) VALUES (?1, ?2, ?3, 1, ?4) "
                         "ON CONFLICT (typename, pid) DO UPDATE SET title = excluded.title, [state] = 1, "
                         "pending = excluded.pending"
                       : "INSERT INTO task (pid, typename, title, [state], pending) VALUES (?1, ?2, ?3, 1, ?4)";
    // A parameter left NULL keeps the column as it is.
    return (s.insert.prepare(s.db, insert_sql) &&
            s.publish.prepare(s.db,
                              "UPDATE task SET [state] = 1, title = coalesce(?3, title), "
                              "pending = coalesce(?4, pending) WHERE typename = ?1 AND pid = ?2") &&
            s.remove.prepare(s.db, "DELETE FROM task WHERE typename = ?1 AND pid = ?2") &&
            s.set_state.prepare(s.db,
                                "UPDATE task SET [state] = ?3, pending = coalesce(?4, pending) "
                                "WHERE typename = ?1 AND pid = ?2") &&
            s.set_mark.prepare(s.db, "UPDATE task SET pending = ?3 WHERE typename = ?1 AND pid = ?2") &&
            s.insert_excluded.prepare(s.db,
                                      "INSERT INTO task (pid, typename, title, [state]) VALUES (?2, ?1, '', 3)") &&
            s.begin_immediate.prepare(s.db, "BEGIN IMMEDIATE") && s.commit.prepare(s.db, "COMMIT")) ||
           s.fail();
}

bool TaskStore::Impl::open_for_writing(const std::filesystem::path& file) {
    Impl& s = *this;
    if (!create_private_file(file, s.error)) {
        return false;
    }
    // The file exists now, so SQLite is never the one to create it (it would use its own mode).
    const int rc = sqlite3_open_v2(file.c_str(), &s.db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        return s.db != nullptr ? s.fail() : s.fail(sqlite3_errstr(rc));
    }
    if (sqlite3_busy_timeout(s.db, kBusyTimeoutMs) != SQLITE_OK) {
        return s.fail();
    }
    if (sqlite3_db_readonly(s.db, "main") == 1) {
        return s.fail(read_only_reason(file));
    }
    // WAL with synchronous=NORMAL: a commit no longer waits for the disk twice, and a crash loses at
    // most the last commits, never the file.
    return s.exec("PRAGMA journal_mode=WAL") && s.exec("PRAGMA synchronous=NORMAL") && s.exec(kCacheSizePragma) &&
           s.create_or_update_schema() && s.prepare_reads() && s.prepare_writes();
}

bool TaskStore::Impl::open_for_reading(const std::filesystem::path& file) {
    Impl& s = *this;
    s.read_only = true;
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) {
        // No file yet: nothing was ever stored.
        return errno == ENOENT || s.fail("cannot examine " + file.string() + ": " + os_reason(errno));
    }
    const int rc = sqlite3_open_v2(file.c_str(), &s.db,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        return s.db != nullptr ? s.fail() : s.fail(sqlite3_errstr(rc));
    }
    if (sqlite3_busy_timeout(s.db, kBusyTimeoutMs) != SQLITE_OK || !s.exec("PRAGMA query_only=1") ||
        !s.exec(kCacheSizePragma)) {
        return false;
    }
    const std::optional<bool> table = s.has_row("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'task'");
    if (!table) {
        return s.fail();
    }
    if (!*table) {
        // An empty file (a store created and never used) reads as an empty store too.
        sqlite3_close_v2(s.db);
        s.db = nullptr;
        return true;
    }
    const std::optional<bool> marked = s.has_row("SELECT 1 FROM pragma_table_info('task') WHERE name = 'pending'");
    if (!marked) {
        return s.fail();
    }
    s.has_pending = *marked;
    return s.prepare_reads();
}

StoreResult<std::unique_ptr<TaskStore>> TaskStore::open(const std::filesystem::path& file, OpenMode mode) {
    auto impl = std::make_unique<Impl>();
    const bool opened = mode == OpenMode::ReadOnly ? impl->open_for_reading(file) : impl->open_for_writing(file);
    if (!opened) {
        return failure(
            StoreError{StoreError::Kind::Database, impl->error.empty() ? "the store cannot be opened" : impl->error});
    }
    return std::unique_ptr<TaskStore>(new TaskStore(std::move(impl)));
}

TaskStore::TaskStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TaskStore::~TaskStore() = default;

StoreResult<FoundTasks> TaskStore::find_tasks(std::string_view type_name, std::string_view pid) {
    std::lock_guard lock(impl_->mutex);
    return impl_->value(impl_->find_first(type_name, pid));
}

std::optional<FoundTasks> TaskStore::Impl::find_first(std::string_view type_name, std::string_view pid) {
    if (db == nullptr) {
        return FoundTasks{};
    }
    Use use(find);
    if (!use.text(1, type_name) || !use.text(2, pid)) {
        fail();
        return std::nullopt;
    }
    FoundTasks found;
    for (;;) {
        const int rc = use.step();
        if (rc == SQLITE_DONE) {
            return found;
        }
        if (rc != SQLITE_ROW) {
            fail();
            return std::nullopt;
        }
        if (found.count++ == 0) {
            found.state = static_cast<TaskState>(column_state(use.get(), 0));
            found.pending = static_cast<Pending>(column_state(use.get(), 1));
        }
    }
}

bool TaskStore::Impl::insert_row(std::string_view pid, std::string_view type_name, std::string_view title,
                                 Pending pending) {
    if (!writable()) {
        return false;
    }
    Use use(insert);
    return (use.text(1, pid) && use.text(2, type_name) && use.text(3, title) &&
            use.integer(4, static_cast<int>(pending)) && write_step(use)) ||
           fail();
}

StoreResult<void> TaskStore::insert_task(std::string_view pid, std::string_view type_name, std::string_view title) {
    std::lock_guard lock(impl_->mutex);
    return impl_->done(impl_->insert_row(pid, type_name, title, Pending::None));
}

StoreResult<void> TaskStore::insert_pending_task(std::string_view pid, std::string_view type_name,
                                                 std::string_view title) {
    std::lock_guard lock(impl_->mutex);
    return impl_->done(impl_->insert_row(pid, type_name, title, Pending::Publish));
}

namespace {

// A mark to write, or NULL: the statement keeps the row's own.
std::optional<int> mark_of(std::optional<Pending> pending) {
    return pending ? std::optional<int>(static_cast<int>(*pending)) : std::nullopt;
}

}  // namespace

StoreResult<void> TaskStore::set_task_published(std::string_view type_name, std::string_view pid,
                                                std::optional<std::string_view> title, std::optional<Pending> pending) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->writable()) {
        return impl_->done(false);
    }
    Use use(impl_->publish);
    return impl_->done((use.text(1, type_name) && use.text(2, pid) && use.text(3, title) &&
                        use.integer(4, mark_of(pending)) && impl_->write_step(use)) ||
                       impl_->fail());
}

StoreResult<void> TaskStore::delete_tasks(std::string_view type_name, std::string_view pid) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->writable()) {
        return impl_->done(false);
    }
    Use use(impl_->remove);
    return impl_->done((use.text(1, type_name) && use.text(2, pid) && impl_->write_step(use)) || impl_->fail());
}

// The rows of one platform that the statement selects, leaving out those whose pid is in seen_utf8.
// The caller holds the lock.
std::optional<std::vector<TaskRow>> TaskStore::Impl::rows_of(Statement& statement, std::string_view type_name,
                                                             const std::unordered_set<std::string>* seen_utf8) {
    std::vector<TaskRow> rows;
    if (db == nullptr) {
        return rows;
    }
    Use use(statement);
    if (!use.text(1, type_name)) {
        fail();
        return std::nullopt;
    }
    for (;;) {
        const int rc = use.step();
        if (rc == SQLITE_DONE) {
            return rows;
        }
        if (rc != SQLITE_ROW) {
            fail();
            return std::nullopt;
        }
        std::string pid = column_utf8(use.get(), 0);
        if (seen_utf8 == nullptr || seen_utf8->count(pid) == 0) {
            rows.push_back(TaskRow{std::move(pid), std::string(type_name), column_utf8(use.get(), 1),
                                   static_cast<TaskState>(column_state(use.get(), 2)),
                                   static_cast<Pending>(column_state(use.get(), 3))});
        }
    }
}

StoreResult<std::vector<TaskRow>> TaskStore::find_missing_published(std::string_view type_name, const SeenIds& seen) {
    // The seen pids as a set, compared exactly: no pid is ever pasted into a statement, so quotes,
    // commas and percent signs are plain characters.
    std::unordered_set<std::string> seen_utf8(seen.pids().begin(), seen.pids().end());
    std::lock_guard lock(impl_->mutex);
    return impl_->value(impl_->rows_of(impl_->live_of_type, type_name, &seen_utf8));
}

StoreResult<std::size_t> TaskStore::count_published(std::string_view type_name) {
    std::lock_guard lock(impl_->mutex);
    const std::optional<std::vector<TaskRow>> rows = impl_->rows_of(impl_->live_of_type, type_name, nullptr);
    return impl_->value(rows ? std::optional<std::size_t>(rows->size()) : std::nullopt);
}

StoreResult<std::vector<TaskRow>> TaskStore::find_pending(std::string_view type_name) {
    std::lock_guard lock(impl_->mutex);
    return impl_->value(impl_->rows_of(impl_->pending_of_type, type_name, nullptr));
}

StoreResult<bool> TaskStore::brake_held(std::string_view type_name) {
    std::lock_guard lock(impl_->mutex);
    return impl_->value(impl_->brake_row(type_name));
}

std::optional<bool> TaskStore::Impl::brake_row(std::string_view type_name) {
    if (db == nullptr) {
        return false;
    }
    if (read_only) {
        const std::optional<bool> table =
            has_row("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'pause_brake'");
        if (!table) {
            fail();
            return std::nullopt;
        }
        if (!*table) {
            return false;  // a file of an earlier version: no pass of it was ever held
        }
    }
    Statement statement;
    if (!statement.prepare(db, "SELECT 1 FROM pause_brake WHERE typename = ?1")) {
        fail();
        return std::nullopt;
    }
    Use use(statement);
    if (!use.text(1, type_name)) {
        fail();
        return std::nullopt;
    }
    const int rc = use.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        fail();
        return std::nullopt;
    }
    return rc == SQLITE_ROW;
}

StoreResult<void> TaskStore::set_brake_held(std::string_view type_name, bool held) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->writable()) {
        return impl_->done(false);
    }
    Statement statement;
    if (!statement.prepare(impl_->db, held ? "INSERT OR IGNORE INTO pause_brake (typename) VALUES (?1)"
                                           : "DELETE FROM pause_brake WHERE typename = ?1")) {
        return impl_->done(impl_->fail());
    }
    Use use(statement);
    return impl_->done((use.text(1, type_name) && impl_->write_step(use)) || impl_->fail());
}

std::optional<bool> TaskStore::Impl::has_record_paused_table() {
    if (db == nullptr) {
        return false;
    }
    if (!read_only) {
        return true;  // created at open
    }
    const std::optional<bool> table =
        has_row("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'record_paused'");
    if (!table) {
        fail();
    }
    return table;
}

StoreResult<std::vector<std::string>> TaskStore::paused_records(std::string_view type_name) {
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    using Pids = std::vector<std::string>;
    const std::optional<bool> table = s.has_record_paused_table();
    if (!table) {
        return s.value(std::optional<Pids>());
    }
    if (!*table) {
        return Pids{};
    }
    Statement statement;
    if (!statement.prepare(s.db, "SELECT pid FROM record_paused WHERE typename = ?1")) {
        s.fail();
        return s.value(std::optional<Pids>());
    }
    Use use(statement);
    Pids pids;
    int rc = use.text(1, type_name) ? SQLITE_ROW : SQLITE_ERROR;
    while (rc == SQLITE_ROW && (rc = use.step()) == SQLITE_ROW) {
        pids.push_back(column_utf8(use.get(), 0));
    }
    if (rc != SQLITE_DONE) {
        s.fail();
        return s.value(std::optional<Pids>());
    }
    return pids;
}

StoreResult<bool> TaskStore::record_paused(std::string_view type_name, std::string_view pid) {
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    const std::optional<bool> table = s.has_record_paused_table();
    if (!table || !*table) {
        return s.value(table);
    }
    Statement statement;
    if (!statement.prepare(s.db, "SELECT 1 FROM record_paused WHERE typename = ?1 AND pid = ?2")) {
        s.fail();
        return s.value(std::optional<bool>());
    }
    Use use(statement);
    if (!use.text(1, type_name) || !use.text(2, pid)) {
        s.fail();
        return s.value(std::optional<bool>());
    }
    const int rc = use.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        s.fail();
        return s.value(std::optional<bool>());
    }
    return rc == SQLITE_ROW;
}

bool TaskStore::Impl::change_paused(std::string_view type_name, const std::vector<std::string>& paused,
                                    const std::vector<std::string>& listed) {
    Statement add;
    Statement remove_listed;
    if (!add.prepare(db, "INSERT OR IGNORE INTO record_paused (typename, pid) VALUES (?1, ?2)") ||
        !remove_listed.prepare(db, "DELETE FROM record_paused WHERE typename = ?1 AND pid = ?2")) {
        return fail();
    }
    const auto apply = [&](Statement& statement, const std::vector<std::string>& pids) {
        for (const std::string& pid : pids) {
            Use use(statement);
            if (!use.text(1, type_name) || !use.text(2, std::string_view(pid)) || !write_step(use)) {
                return false;
            }
        }
        return true;
    };
    return apply(add, paused) && apply(remove_listed, listed);
}

StoreResult<void> TaskStore::change_paused_records(std::string_view type_name, const std::vector<std::string>& paused,
                                                   const std::vector<std::string>& listed) {
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    if (!s.writable()) {
        return s.done(false);
    }
    if (paused.empty() && listed.empty()) {
        return s.done(true);
    }
    // A savepoint: one transaction of its own, or a part of a group's.
    if (!s.exec("SAVEPOINT record_paused")) {
        return s.done(false);
    }
    if (!s.change_paused(type_name, paused, listed)) {
        const std::string reason = s.error;
        sqlite3_exec(s.db, "ROLLBACK TO record_paused", nullptr, nullptr, nullptr);
        sqlite3_exec(s.db, "RELEASE record_paused", nullptr, nullptr, nullptr);
        return s.done(s.fail(reason));
    }
    return s.done(s.exec("RELEASE record_paused"));
}

StoreResult<void> TaskStore::set_task_state(std::string_view type_name, std::string_view pid, TaskState state,
                                            std::optional<Pending> pending) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->writable()) {
        return impl_->done(false);
    }
    Use use(impl_->set_state);
    return impl_->done((use.text(1, type_name) && use.text(2, pid) && use.integer(3, static_cast<int>(state)) &&
                        use.integer(4, mark_of(pending)) && impl_->write_step(use)) ||
                       impl_->fail());
}

StoreResult<void> TaskStore::set_pending(std::string_view type_name, std::string_view pid, Pending pending) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->writable()) {
        return impl_->done(false);
    }
    Use use(impl_->set_mark);
    return impl_->done((use.text(1, type_name) && use.text(2, pid) && use.integer(3, static_cast<int>(pending)) &&
                        impl_->write_step(use)) ||
                       impl_->fail());
}

StoreResult<void> TaskStore::exclude_task(std::string_view type_name, std::string_view pid) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->writable()) {
        return impl_->done(false);
    }
    {
        Use use(impl_->set_state);
        if (!(use.text(1, type_name) && use.text(2, pid) && use.integer(3, static_cast<int>(TaskState::Excluded)) &&
              use.integer(4, static_cast<int>(Pending::None)) && impl_->write_step(use))) {
            return impl_->done(impl_->fail());
        }
    }
    if (sqlite3_changes(impl_->db) > 0) {
        return impl_->done(true);
    }
    Use use(impl_->insert_excluded);
    return impl_->done((use.text(1, type_name) && use.text(2, pid) && impl_->write_step(use)) || impl_->fail());
}

ImportedTasks TaskStore::import_tasks(const std::vector<TaskRow>& rows, ImportInto into) {
    std::size_t given = 0;
    return import_tasks(
        [&](TaskRow& row) {
            if (given == rows.size()) {
                return NextRow::End;
            }
            row = rows[given++];
            return NextRow::Row;
        },
        into);
}

ImportedTasks TaskStore::import_tasks(const std::function<NextRow(TaskRow& row)>& next, ImportInto into) {
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    ImportedTasks result;
    if (!s.writable() || !s.exec("BEGIN IMMEDIATE")) {
        result.error = s.error;
        return result;
    }
    // Counted inside the transaction, so no other writer can add a row between the count and the import.
    bool ok = true;
    {
        sqlite3_stmt* stmt = nullptr;
        ok = sqlite3_prepare_v2(s.db, "SELECT count(*) FROM task", -1, &stmt, nullptr) == SQLITE_OK &&
             sqlite3_step(stmt) == SQLITE_ROW;
        if (ok) {
            result.rows_before = static_cast<std::size_t>(sqlite3_column_int64(stmt, 0));
        } else {
            s.fail();
        }
        sqlite3_finalize(stmt);
    }
    if (ok && into == ImportInto::EmptyStore && result.rows_before > 0) {
        ok = s.fail("the store already holds " + std::to_string(result.rows_before) + " tasks");
    }
    // A stored pair is looked up rather than left to the key: a file of an earlier layout may have
    // no unique key on the pair.
    Statement add;
    ok = ok && (add.prepare(s.db,
                            "INSERT INTO task (pid, typename, title, [state], pending) "
                            "SELECT ?1, ?2, ?3, ?4, 0 WHERE NOT EXISTS "
                            "(SELECT 1 FROM task WHERE typename = ?2 AND pid = ?1)") ||
                s.fail());
    // Into an empty store, a pair found stored was given before; beside stored rows, the pairs
    // given are kept apart in a table of the connection's own temporary database (on disk, under
    // its own small cache), dropped with the transaction.
    const bool beside = result.rows_before > 0;
    Statement seen;
    ok = ok && (!beside ||
                (s.exec("CREATE TEMP TABLE import_pair (typename TEXT NOT NULL, pid TEXT NOT NULL, "
                        "PRIMARY KEY (typename, pid)) WITHOUT ROWID") &&
                 seen.prepare(s.db, "INSERT OR IGNORE INTO temp.import_pair (typename, pid) VALUES (?1, ?2)")) ||
                s.fail());
    TaskRow row;
    NextRow step = NextRow::End;
    while (ok && (step = next(row)) == NextRow::Row) {
        bool repeated = false;
        if (beside) {
            Use use(seen);
            ok = (use.text(1, std::string_view(row.type_name)) && use.text(2, std::string_view(row.pid)) &&
                  s.write_step(use)) ||
                 s.fail();
            repeated = ok && sqlite3_changes(s.db) == 0;
        }
        bool written = false;
        if (ok && !repeated) {
            Use use(add);
            ok = (use.text(1, std::string_view(row.pid)) && use.text(2, std::string_view(row.type_name)) &&
                  use.text(3, std::string_view(row.title)) && use.integer(4, static_cast<int>(row.state)) &&
                  s.write_step(use)) ||
                 s.fail();
            written = ok && sqlite3_changes(s.db) > 0;
            repeated = ok && !written && !beside;
        }
        result.written.push_back(written);
        result.repeated.push_back(repeated);
    }
    if (ok && step == NextRow::Failed) {
        ok = s.fail("the rows could not all be read");
    }
    if (ok && beside) {
        ok = s.exec("DROP TABLE temp.import_pair");
    }
    if (ok && s.exec("COMMIT")) {
        result.ok = true;
        return result;
    }
    result.error = s.error;
    sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
    result.written.clear();
    result.repeated.clear();
    return result;
}

void TaskStore::begin_group() {
    impl_->mutex.lock();
    Impl& s = *impl_;
    // Without a transaction (a read-only store, or BEGIN refused) each write keeps its own commit.
    if (s.db == nullptr || s.read_only) {
        s.in_group = false;
        return;
    }
    Use use(s.begin_immediate);
    s.in_group = use.step() == SQLITE_DONE;
}

StoreResult<void> TaskStore::commit_group() {
    Impl& s = *impl_;
    bool ok = true;
    if (s.in_group) {
        s.in_group = false;
        {
            Use use(s.commit);
            ok = s.write_step(use);
        }
        if (!ok && sqlite3_get_autocommit(s.db) == 0) {
            sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    StoreResult<void> result = s.done(ok);
    impl_->mutex.unlock();
    return result;
}

std::string TaskStore::query_plan(Read read) const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->db == nullptr) {
        return {};
    }
    const Statement& statement = read == Read::FindTasks          ? impl_->find
                                 : read == Read::MissingPublished ? impl_->live_of_type
                                                                  : impl_->pending_of_type;
    const std::string sql = std::string("EXPLAIN QUERY PLAN ") + sqlite3_sql(statement.get());
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(impl_->db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        return {};
    }
    std::string plan;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        if (!plan.empty()) {
            plan += '\n';
        }
        plan += column_utf8(stmt, 3);
    }
    sqlite3_finalize(stmt);
    return plan;
}

}  // namespace qm
