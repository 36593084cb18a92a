#include "publish/task_store.h"

#include <sqlite3.h>

#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "net/encoding.h"

namespace qm {
namespace {

constexpr int kBusyTimeoutMs = 5000;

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

    // The store keeps UTF-8; callers speak GBK.
    bool text(int index, std::string_view gbk) {
        const std::string utf8 = ansi_to_utf8(gbk);
        return sqlite3_bind_text(stmt_, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT) ==
               SQLITE_OK;
    }
    bool integer(int index, int value) { return sqlite3_bind_int(stmt_, index, value) == SQLITE_OK; }
    int step() { return sqlite3_step(stmt_); }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_;
};

std::string column_utf8(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text == nullptr ? std::string() : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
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

}  // namespace

SeenIds::SeenIds() { pids_.emplace_back("0"); }

void SeenIds::add(std::string pid) { pids_.push_back(std::move(pid)); }

std::string SeenIds::text() const {
    std::string out;
    for (const auto& pid : pids_) {
        if (!out.empty()) {
            out += ',';
        }
        out += '\'';
        out += pid;
        out += '\'';
    }
    return out;
}

struct TaskStore::Impl {
    sqlite3* db = nullptr;
    // One operation at a time on the one connection, each including the walk of its rows.
    mutable std::mutex mutex;
    std::string error;
    bool unique_pairs = false;

    Statement find;
    Statement insert;
    Statement publish;
    Statement publish_titled;
    Statement remove;
    Statement published_of_type;
    Statement set_state;
    Statement insert_excluded;

    // The statements are finalised after this body runs; close_v2 closes once they are gone.
    ~Impl() { sqlite3_close_v2(db); }

    bool open_schema();
    std::optional<bool> keyed_by_pair();
    bool open_earlier_layout();

    bool fail() {
        error = db != nullptr ? sqlite3_errmsg(db) : "no database";
        return false;
    }

    bool exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK || fail(); }

    bool write_step(Use& use) { return use.step() == SQLITE_DONE || fail(); }
};

// Whether the table is the keyed form that open_schema creates, rather than a plain table from an earlier
// version (nullopt when the table cannot be examined).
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
    // The pause step reads a platform's published rows from this index alone: the rows of one
    // platform lie together in it, while in the table they are spread among every other platform's.
    return s.exec("CREATE INDEX IF NOT EXISTS task_published ON task(typename, state, pid, title)");
}

bool TaskStore::Impl::open_schema() {
    Impl& s = *this;
    // WAL with synchronous=NORMAL: a commit no longer waits for the disk twice, and a crash loses at
    // most the last commits, never the file.
    // The page cache holds a table of some hundred thousand rows (the default holds about 2 MB), so a
    // lookup costs the same in a large table as in a small one.
    if (!s.exec("PRAGMA journal_mode=WAL") || !s.exec("PRAGMA synchronous=NORMAL") ||
        !s.exec("PRAGMA cache_size=-65536")) {
        return false;
    }
    // A new file keeps the table itself ordered by (typename, pid): the key keeps a pair from being
    // stored twice, a lookup is one descent, a platform's rows lie together for the pause step, and
    // a commit writes one tree instead of a table and two indexes (each commit pays for every page
    // it changes, and a pass commits once per new survey).
    if (!s.exec("CREATE TABLE IF NOT EXISTS task (pid TEXT NOT NULL, typename TEXT NOT NULL, title TEXT, "
                "state INTEGER, PRIMARY KEY (typename, pid)) WITHOUT ROWID")) {
        return false;
    }
    const std::optional<bool> keyed = s.keyed_by_pair();
    if (!keyed) {
        return s.fail();
    }
    if (*keyed) {
        s.unique_pairs = true;
    } else if (!s.open_earlier_layout()) {
        return false;
    }
    const char* insert_sql =
        s.unique_pairs
            ? "INSERT INTO task (pid, typename, title, state) VALUES (?1, ?2, ?3, 1) "
              "ON CONFLICT (typename, pid) DO UPDATE SET title = excluded.title, state = 1"
            : "INSERT INTO task (pid, typename, title, state) VALUES (?1, ?2, ?3, 1)";
    return (s.find.prepare(s.db, "SELECT [state] FROM task WHERE typename = ?1 AND pid = ?2") &&
            s.insert.prepare(s.db, insert_sql) &&
            s.publish.prepare(s.db, "UPDATE task SET [state] = 1 WHERE typename = ?1 AND pid = ?2") &&
            s.publish_titled.prepare(s.db,
                                     "UPDATE task SET [state] = 1, title = ?3 WHERE typename = ?1 AND pid = ?2") &&
            s.remove.prepare(s.db, "DELETE FROM task WHERE typename = ?1 AND pid = ?2") &&
            s.published_of_type.prepare(s.db, "SELECT pid, title FROM task WHERE typename = ?1 AND [state] = 1") &&
            s.set_state.prepare(s.db, "UPDATE task SET [state] = ?3 WHERE typename = ?1 AND pid = ?2") &&
            s.insert_excluded.prepare(s.db,
                                      "INSERT INTO task (pid, typename, title, state) VALUES (?2, ?1, '', 3)")) ||
           s.fail();
}

std::unique_ptr<TaskStore> TaskStore::open(const std::filesystem::path& file, std::string* error) {
    auto impl = std::make_unique<Impl>();
    const int rc = sqlite3_open_v2(file.c_str(), &impl->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                               SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK || sqlite3_busy_timeout(impl->db, kBusyTimeoutMs) != SQLITE_OK || !impl->open_schema()) {
        if (error != nullptr) {
            *error = impl->db != nullptr ? sqlite3_errmsg(impl->db) : sqlite3_errstr(rc);
        }
        return nullptr;
    }
    return std::unique_ptr<TaskStore>(new TaskStore(std::move(impl)));
}

TaskStore::TaskStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TaskStore::~TaskStore() = default;

std::optional<FoundTasks> TaskStore::find_tasks(std::string_view type_name, std::string_view pid) {
    std::lock_guard lock(impl_->mutex);
    Use use(impl_->find);
    if (!use.text(1, type_name) || !use.text(2, pid)) {
        impl_->fail();
        return std::nullopt;
    }
    FoundTasks found;
    for (;;) {
        const int rc = use.step();
        if (rc == SQLITE_DONE) {
            return found;
        }
        if (rc != SQLITE_ROW) {
            impl_->fail();
            return std::nullopt;
        }
        if (found.count++ == 0) {
            found.state = column_state(use.get(), 0);
        }
    }
}

bool TaskStore::insert_task(std::string_view pid, std::string_view type_name, std::string_view title) {
    std::lock_guard lock(impl_->mutex);
    Use use(impl_->insert);
    return (use.text(1, pid) && use.text(2, type_name) && use.text(3, title) && impl_->write_step(use)) ||
           impl_->fail();
}

bool TaskStore::set_task_published(std::string_view type_name, std::string_view pid,
                                   std::optional<std::string_view> title) {
    std::lock_guard lock(impl_->mutex);
    Use use(title ? impl_->publish_titled : impl_->publish);
    return (use.text(1, type_name) && use.text(2, pid) && (!title || use.text(3, *title)) && impl_->write_step(use)) ||
           impl_->fail();
}

bool TaskStore::delete_tasks(std::string_view type_name, std::string_view pid) {
    std::lock_guard lock(impl_->mutex);
    Use use(impl_->remove);
    return (use.text(1, type_name) && use.text(2, pid) && impl_->write_step(use)) || impl_->fail();
}

std::optional<std::vector<TaskRow>> TaskStore::find_missing_published(std::string_view type_name,
                                                                      const SeenIds& seen) {
    // The seen pids as a set, compared exactly in the store's own encoding: no pid is ever pasted
    // into a statement, so quotes, commas and percent signs are plain characters.
    std::unordered_set<std::string> seen_utf8;
    seen_utf8.reserve(seen.pids().size());
    for (const auto& pid : seen.pids()) {
        seen_utf8.insert(ansi_to_utf8(pid));
    }
    std::vector<TaskRow> missing;
    std::lock_guard lock(impl_->mutex);
    Use use(impl_->published_of_type);
    if (!use.text(1, type_name)) {
        impl_->fail();
        return std::nullopt;
    }
    for (;;) {
        const int rc = use.step();
        if (rc == SQLITE_DONE) {
            return missing;
        }
        if (rc != SQLITE_ROW) {
            impl_->fail();
            return std::nullopt;
        }
        std::string pid = column_utf8(use.get(), 0);
        if (seen_utf8.count(pid) == 0) {
            missing.push_back(TaskRow{utf8_to_ansi(pid), std::string(type_name),
                                      utf8_to_ansi(column_utf8(use.get(), 1)), 1});
        }
    }
}

bool TaskStore::set_task_state(std::string_view type_name, std::string_view pid, int state) {
    std::lock_guard lock(impl_->mutex);
    Use use(impl_->set_state);
    return (use.text(1, type_name) && use.text(2, pid) && use.integer(3, state) && impl_->write_step(use)) ||
           impl_->fail();
}

bool TaskStore::exclude_task(std::string_view type_name, std::string_view pid) {
    std::lock_guard lock(impl_->mutex);
    {
        Use use(impl_->set_state);
        if (!(use.text(1, type_name) && use.text(2, pid) && use.integer(3, static_cast<int>(TaskState::Excluded)) &&
              impl_->write_step(use))) {
            return impl_->fail();
        }
    }
    if (sqlite3_changes(impl_->db) > 0) {
        return true;
    }
    Use use(impl_->insert_excluded);
    return (use.text(1, type_name) && use.text(2, pid) && impl_->write_step(use)) || impl_->fail();
}

std::string TaskStore::last_error() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->error;
}

}  // namespace qm
