#include "app/import_tasks.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "app/command_line.h"
#include "base/audit_log.h"
#include "base/collector_lock.h"
#include "base/data_dir.h"
#include "base/os_error.h"
#include "publish/task_import.h"
#include "publish/task_store.h"
#include "sources/platforms.h"

namespace qm {
namespace {

constexpr const char* kUsage = "usage: quenmarkv --import-tasks FILE [--merge] [--data-dir DIR]\n";

struct ImportOptions {
    std::string file;
    std::string data_dir;
    bool merge = false;
};

// False (with a message on stderr) on a usage error.
bool parse_import_options(const std::vector<std::string>& args, ImportOptions& options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto value = [&](const char* name, std::string& out) {
            const std::optional<std::string> given = option_value(args, i, name);
            if (given && given->empty()) {
                std::fprintf(stderr, "%s%s", missing_value_text(name).c_str(), kUsage);
                return std::optional<bool>(false);
            }
            if (given) {
                out = *given;
            }
            return given ? std::optional<bool>(true) : std::nullopt;
        };
        if (const std::optional<bool> file = value("--import-tasks", options.file)) {
            if (!*file) {
                return false;
            }
        } else if (const std::optional<bool> dir = value("--data-dir", options.data_dir)) {
            if (!*dir) {
                return false;
            }
        } else if (arg == "--merge") {
            options.merge = true;
        } else {
            std::fprintf(stderr, "quenmarkv: unknown option %s\n%s", arg.c_str(), kUsage);
            return false;
        }
    }
    return true;
}

// The typenames the store keeps rows of, in the order of the platforms.
std::vector<std::string_view> store_type_names() {
    std::vector<std::string_view> names;
    for (const PlatformDescriptor* platform : all_platforms()) {
        if (platform->publisher == PublisherKind::TaskTable) {
            names.push_back(platform->source_key);
        }
    }
    return names;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return std::move(bytes).str();
}

// What was written, a line per platform with a count per state, then what was left out.
std::string import_summary(const std::string& file, const std::filesystem::path& store_file, const TaskTable& table,
                           const ImportedTasks& imported, const std::vector<std::string_view>& type_names) {
    std::map<std::string, std::array<std::size_t, 4>> counts;
    std::size_t written = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        if (imported.written[i]) {
            ++counts[table.rows[i].type_name][static_cast<std::size_t>(table.rows[i].state)];
            ++written;
        } else {
            ++kept;
        }
    }
    char line[256];
    std::string out;
    std::snprintf(line, sizeof line, "imported %zu tasks from %s (%s) into %s\n", written, file.c_str(),
                  table.utf8 ? "UTF-8" : "GBK", store_file.c_str());
    out += line;
    out += "platform     重发  已发  停止  排除\n";
    for (const std::string_view name : type_names) {
        const auto found = counts.find(std::string(name));
        if (found == counts.end()) {
            continue;
        }
        const auto& n = found->second;
        std::snprintf(line, sizeof line, "%-12s %4zu  %4zu  %4zu  %4zu\n", std::string(name).c_str(), n[0], n[1], n[2],
                      n[3]);
        out += line;
    }
    if (table.duplicates > 0) {
        std::snprintf(line, sizeof line, "left out: %zu %s of a pair listed before (the first row kept)\n",
                      table.duplicates, table.duplicates == 1 ? "row" : "rows");
        out += line;
    }
    if (kept > 0) {
        std::snprintf(line, sizeof line, "left out: %zu %s already stored (the stored row kept)\n", kept,
                      kept == 1 ? "pair" : "pairs");
        out += line;
    }
    return out;
}

// The whole table, read and checked; nullopt (with the reason on stderr) when the file cannot be
// read or a line of it is wrong.
std::optional<TaskTable> read_checked_table(const std::string& file, const std::vector<std::string_view>& type_names) {
    const std::optional<std::string> bytes = read_whole_file(file);
    if (!bytes) {
        std::string why = read_problem(file);
        std::fprintf(stderr, "quenmarkv: cannot read %s%s%s; nothing imported\n", file.c_str(), why.empty() ? "" : ": ",
                     why.c_str());
        return std::nullopt;
    }
    TaskTableRead read = read_task_table(*bytes, type_names);
    if (read.error) {
        const std::string where = read.error->line > 0 ? " line " + std::to_string(read.error->line) : "";
        std::fprintf(stderr, "quenmarkv: %s%s: %s; nothing imported\n", file.c_str(), where.c_str(),
                     read.error->reason.c_str());
        return std::nullopt;
    }
    return std::move(read.table);
}

// The data directory given (made when missing) or the default one, set for the program.
std::optional<std::filesystem::path> use_data_dir(const std::string& given) {
    const std::filesystem::path dir = given.empty() ? default_data_dir() : std::filesystem::path(given);
    if ((!given.empty() && !make_given_data_dir(dir)) || !set_data_dir(dir)) {
        std::fprintf(stderr, "quenmarkv: %s\n", data_dir_refusal_text(dir).c_str());
        return std::nullopt;
    }
    return dir;
}

// Every platform's lock, so no collector of this directory runs while its record changes;
// nullopt (with the refusal on stderr) when one of them is held.
std::optional<std::vector<CollectorLock>> lock_every_collector(const std::filesystem::path& dir) {
    std::vector<CollectorLock> locks;
    for (const PlatformDescriptor* platform : all_platforms()) {
        CollectorLockAttempt attempt = take_collector_lock(dir, platform->platform);
        if (!attempt.lock.held()) {
            std::fprintf(stderr, "quenmarkv: %s; nothing imported\n", attempt.refusal.c_str());
            return std::nullopt;
        }
        locks.push_back(std::move(attempt.lock));
    }
    return locks;
}

void say_import_refused(const std::filesystem::path& store_file, const ImportedTasks& imported, bool merge) {
    if (!merge && imported.rows_before > 0) {
        std::fprintf(stderr,
                     "quenmarkv: %s already holds %zu %s; --merge imports beside them (a stored pair keeps "
                     "its row); nothing imported\n",
                     store_file.c_str(), imported.rows_before, imported.rows_before == 1 ? "task" : "tasks");
    } else {
        std::fprintf(stderr, "quenmarkv: cannot import into %s: %s; nothing imported\n", store_file.c_str(),
                     imported.error.c_str());
    }
}

// A line in the audit log for each task written.
void audit_imported(const std::filesystem::path& dir, const TaskTable& table, const ImportedTasks& imported) {
    if (!start_audit_log(dir)) {
        return;
    }
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        if (imported.written[i]) {
            const TaskRow& row = table.rows[i];
            audit_task_change(row.type_name, row.pid, -1, static_cast<int>(row.state), "imported");
        }
    }
    stop_audit_log();
}

}  // namespace

int run_import_tasks(const std::vector<std::string>& args) {
    ImportOptions options;
    if (!parse_import_options(args, options)) {
        return 2;
    }
    // The whole table is read and checked before anything is touched: a fault writes nothing.
    const std::vector<std::string_view> type_names = store_type_names();
    const std::optional<TaskTable> table = read_checked_table(options.file, type_names);
    if (!table) {
        return 2;
    }
    const std::optional<std::filesystem::path> dir = use_data_dir(options.data_dir);
    if (!dir) {
        return 2;
    }
    const std::optional<std::vector<CollectorLock>> locks = lock_every_collector(*dir);
    if (!locks) {
        return 2;
    }
    const std::filesystem::path store_file = data_file(kStoreFileName);
    StoreResult<std::unique_ptr<TaskStore>> opened = TaskStore::open(store_file);
    if (!opened) {
        std::fprintf(stderr, "quenmarkv: cannot open %s: %s; nothing imported\n", store_file.c_str(),
                     opened.error().message.c_str());
        return 2;
    }
    const std::unique_ptr<TaskStore> store = *std::move(opened);
    const ImportedTasks imported =
        store->import_tasks(table->rows, options.merge ? ImportInto::Merge : ImportInto::EmptyStore);
    if (!imported.ok) {
        say_import_refused(store_file, imported, options.merge);
        return 2;
    }
    audit_imported(*dir, *table, imported);
    const std::string summary = import_summary(options.file, store_file, *table, imported, type_names);
    std::fwrite(summary.data(), 1, summary.size(), stdout);
    return 0;
}

}  // namespace qm
