// The task store's cost per survey against the size of the table. A pass asks find_tasks for every
// survey it meets and inserts the new ones, and pauses through find_missing_published once per
// pass; none of these may grow with the rows of other surveys and other platforms.
//
// Plain timed program: each figure is the median of several rounds, and every ratio is taken
// against a baseline measured in the same run.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "publish/task_store.h"
#include "standins/test_paths.h"

namespace {
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kTypeNames = {"chinesean", "jisiba",   "liujinbao", "wenjuanji",  "ttdc",
                                             "paneland",  "tctask",   "marketcube", "meeduo",    "dwj"};
constexpr int kRounds = 5;

std::string pid_of(int i) { return "p" + std::to_string(i); }

// Fills the table in one transaction through a connection of its own (the store commits one row
// at a time, which only the insert figure should pay for).
void fill(const std::filesystem::path& file, int rows, int platforms = static_cast<int>(kTypeNames.size())) {
    {
        auto store = qm::TaskStore::open(file);  // creates the table and its indexes
        if (!store) {
            std::fprintf(stderr, "cannot open %s\n", file.c_str());
            std::exit(1);
        }
    }
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO task (pid, typename, title, state) VALUES (?1, ?2, ?3, 1)", -1, &stmt,
                       nullptr);
    for (int i = 0; i < rows; ++i) {
        // Interleaved, as collectors running side by side write them.
        const std::string pid = pid_of(i / platforms);
        const std::string& type = kTypeNames[static_cast<std::size_t>(i % platforms)];
        const std::string title = "标题 " + pid;
        sqlite3_bind_text(stmt, 1, pid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, type.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

template <typename Body>
double median_ns_per_call(int calls, Body body) {
    std::vector<double> rounds;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i) {
            body(round, i);
        }
        rounds.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

struct Figures {
    double find_ns = 0;
    double insert_ns = 0;
};

Figures measure(int rows) {
    qm::test::TempDir dir;
    const auto file = dir.path() / "db.sqlite";
    fill(file, rows);
    auto store = qm::TaskStore::open(file);
    const int per_type = rows / static_cast<int>(kTypeNames.size());
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> any_pid(0, per_type * 2 - 1);  // half of the lookups miss
    Figures figures;
    figures.find_ns = median_ns_per_call(20000, [&](int, int i) {
        const auto found = store->find_tasks(kTypeNames[static_cast<std::size_t>(i) % kTypeNames.size()],
                                             pid_of(any_pid(random)));
        if (!found) {
            std::exit(2);
        }
    });
    figures.insert_ns = median_ns_per_call(1000, [&](int round, int i) {
        const std::string pid = "new" + std::to_string(round) + "_" + std::to_string(i);
        if (!store->insert_task(pid, kTypeNames[static_cast<std::size_t>(i) % kTypeNames.size()], "新问卷")) {
            std::exit(3);
        }
    });
    return figures;
}

// One platform with 10,000 published rows, a pass that met all but ten of them; the table holds
// only that platform (baseline) or ten platforms of that size.
double measure_missing(int platforms) {
    qm::test::TempDir dir;
    const auto file = dir.path() / "db.sqlite";
    constexpr int kPublished = 10000;
    fill(file, kPublished * platforms, platforms);
    auto store = qm::TaskStore::open(file);
    const std::string& type = kTypeNames[0];
    qm::SeenIds seen;
    for (int i = 10; i < kPublished; ++i) {
        seen.add(pid_of(i));
    }
    std::size_t found = 0;
    const double ns = median_ns_per_call(20, [&](int, int) {
        auto rows = store->find_missing_published(type, seen);
        if (!rows) {
            std::exit(4);
        }
        found = rows->size();
    });
    if (found != 10) {
        std::fprintf(stderr, "find_missing_published found %zu rows, expected 10\n", found);
        std::exit(5);
    }
    return ns;
}

}  // namespace

int main() {
    const Figures small = measure(1000);
    const Figures large = measure(100000);
    std::printf("task store, per call (median of %d rounds)\n", kRounds);
    std::printf("  find_tasks     1,000 rows: %8.2f us   100,000 rows: %8.2f us   ratio 100k/1k: %.2f\n",
                small.find_ns / 1000, large.find_ns / 1000, large.find_ns / small.find_ns);
    std::printf("  insert_task    1,000 rows: %8.2f us   100,000 rows: %8.2f us   ratio 100k/1k: %.2f\n",
                small.insert_ns / 1000, large.insert_ns / 1000, large.insert_ns / small.insert_ns);
    const double alone = measure_missing(1);
    const double among_ten = measure_missing(10);
    std::printf("  find_missing_published, 10,000 published rows, 9,990 seen pids:\n");
    std::printf("    table of that platform only (10,000 rows): %8.2f ms\n", alone / 1e6);
    std::printf("    table of ten platforms (100,000 rows):     %8.2f ms   ratio: %.2f\n", among_ten / 1e6,
                among_ten / alone);
    return 0;
}
