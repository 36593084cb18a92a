// The task store's cost per survey against the size of the table. A pass asks find_tasks for every
// survey it meets and inserts the new ones, and pauses through find_missing_published once per
// pass; none of these may grow with the rows of other surveys and other platforms.
//
// A re-pass is what every collector does each minute: find_tasks for each survey it meets and one
// find_missing_published. It is measured over a small and a very large history, each store held by
// a worker process of its own, so each figure of peak memory is that store's alone and the rounds
// of the two can alternate.
//
// Plain timed program: each figure is the median of several rounds, and every ratio is taken
// against a baseline measured in the same run.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "publish/task_store.h"
#include "standins/test_paths.h"

namespace {
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kTypeNames = {"chinesean", "jisiba", "liujinbao",  "wenjuanji", "ttdc",
                                             "paneland",  "tctask", "marketcube", "meeduo",    "dwj"};
constexpr int kRounds = 5;

std::string pid_of(int i) { return "p" + std::to_string(i); }

// Fills the table in one transaction through a connection of its own (the store commits one row
// at a time, which only the insert figure should pay for).
void fill(const std::filesystem::path& file, int rows, int platforms = static_cast<int>(kTypeNames.size())) {
    {
        auto store = qm::TaskStore::open(file).value_or(nullptr);  // creates the table and its indexes
        if (!store) {
            std::fprintf(stderr, "cannot open %s\n", file.c_str());
            std::exit(1);
        }
    }
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO task (pid, typename, title, state) VALUES (?1, ?2, ?3, 1)", -1, &stmt, nullptr);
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
    auto store = qm::TaskStore::open(file).value_or(nullptr);
    const int per_type = rows / static_cast<int>(kTypeNames.size());
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> any_pid(0, per_type * 2 - 1);  // half of the lookups miss
    Figures figures;
    figures.find_ns = median_ns_per_call(20000, [&](int, int i) {
        const auto found =
            store->find_tasks(kTypeNames[static_cast<std::size_t>(i) % kTypeNames.size()], pid_of(any_pid(random)));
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
    auto store = qm::TaskStore::open(file).value_or(nullptr);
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

// A history: every platform has kLive published surveys (the newest ones); its older rows are
// stopped, one in ten excluded. Filled in a child process, so that the filling's memory is nobody's.
constexpr int kLive = 205;
constexpr int kSeen = 200;  // the pass meets all but five of them
constexpr int kRepassRounds = 21;

std::string history_pid(int i) { return std::to_string(1000000 + i); }

void fill_history(const std::filesystem::path& file, int rows) {
    const pid_t child = ::fork();
    if (child == 0) {
        {
            auto store = qm::TaskStore::open(file).value_or(nullptr);
            if (!store) {
                std::_Exit(1);
            }
        }
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(db, "PRAGMA cache_size=-262144; BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO task (pid, typename, title, state) VALUES (?1, ?2, ?3, ?4)", -1, &stmt,
                           nullptr);
        const int platforms = static_cast<int>(kTypeNames.size());
        const int per_type = rows / platforms;
        for (int i = 0; i < rows; ++i) {
            const int n = i / platforms;
            const std::string pid = history_pid(n);
            const std::string& type = kTypeNames[static_cast<std::size_t>(i % platforms)];
            const std::string title = "问卷标题 " + pid;
            const int state = n >= per_type - kLive ? 1 : (n % 10 == 0 ? 3 : 2);
            sqlite3_bind_text(stmt, 1, pid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, type.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 3, title.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(stmt, 4, state);
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        std::_Exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "cannot fill %s\n", file.c_str());
        std::exit(6);
    }
}

long peak_memory_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// One re-pass of each of the ten platforms; ns per re-pass.
double repass_round(qm::TaskStore& store, int rows) {
    const int per_type = rows / static_cast<int>(kTypeNames.size());
    const auto start = Clock::now();
    for (const std::string& type : kTypeNames) {
        qm::SeenIds seen;
        for (int n = per_type - kSeen; n < per_type; ++n) {
            const std::string pid = history_pid(n);
            const auto found = store.find_tasks(type, pid);
            if (!found || found->count != 1 || found->state != qm::TaskState::Published) {
                std::_Exit(7);
            }
            seen.add(pid);
        }
        const auto missing = store.find_missing_published(type, seen);
        if (!missing || missing->size() != static_cast<std::size_t>(kLive - kSeen)) {
            std::_Exit(8);
        }
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
           static_cast<double>(kTypeNames.size());
}

struct RepassWorker {
    pid_t pid = -1;
    int to_worker = -1;
    int from_worker = -1;
};

struct RepassReply {
    double ns = 0;
    long peak_kib = 0;
};

// A process that holds the store and runs a round whenever it is asked ('r'), answering with the
// time per re-pass and its peak memory so far.
RepassWorker start_worker(const std::filesystem::path& file, int rows) {
    int down[2];
    int up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) {
        std::exit(9);
    }
    RepassWorker worker;
    worker.pid = ::fork();
    if (worker.pid == 0) {
        ::close(down[1]);
        ::close(up[0]);
        auto store = qm::TaskStore::open(file).value_or(nullptr);
        if (!store) {
            std::_Exit(10);
        }
        char command = 0;
        while (::read(down[0], &command, 1) == 1 && command == 'r') {
            RepassReply reply;
            reply.ns = repass_round(*store, rows);
            reply.peak_kib = peak_memory_kib();
            if (::write(up[1], &reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) {
                std::_Exit(11);
            }
        }
        store.reset();
        std::_Exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    worker.to_worker = down[1];
    worker.from_worker = up[0];
    return worker;
}

RepassReply ask(const RepassWorker& worker) {
    RepassReply reply;
    if (::write(worker.to_worker, "r", 1) != 1 ||
        ::read(worker.from_worker, &reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) {
        std::fprintf(stderr, "a re-pass worker failed\n");
        std::exit(12);
    }
    return reply;
}

void stop(RepassWorker& worker) {
    // Said, not left to the end of the pipe: a worker started later holds a copy of its write end.
    [[maybe_unused]] const ssize_t written = ::write(worker.to_worker, "q", 1);
    ::close(worker.to_worker);
    ::close(worker.from_worker);
    int status = 0;
    ::waitpid(worker.pid, &status, 0);
}

struct Spread {
    double median = 0;
    double low = 0;   // first quartile
    double high = 0;  // third quartile
    double min = 0;
    double max = 0;
};

Spread spread_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return Spread{values[n / 2], values[n / 4], values[(3 * n) / 4], values.front(), values.back()};
}

void measure_repass() {
    constexpr int kSmall = 10000;
    constexpr int kLarge = 1000000;
    qm::test::TempDir dir;
    const auto small_file = dir.path() / "small.sqlite";
    const auto large_file = dir.path() / "large.sqlite";
    fill_history(small_file, kSmall);
    fill_history(large_file, kLarge);
    RepassWorker small = start_worker(small_file, kSmall);
    RepassWorker large = start_worker(large_file, kLarge);
    ask(small);  // warm-up: the pages a re-pass reads come into the cache
    ask(large);
    std::vector<double> small_ns;
    std::vector<double> large_ns;
    RepassReply small_last;
    RepassReply large_last;
    for (int round = 0; round < kRepassRounds; ++round) {
        // The order alternates, so a drift of the machine weighs on both alike.
        if (round % 2 == 0) {
            small_last = ask(small);
            large_last = ask(large);
        } else {
            large_last = ask(large);
            small_last = ask(small);
        }
        small_ns.push_back(small_last.ns);
        large_ns.push_back(large_last.ns);
    }
    stop(small);
    stop(large);
    const Spread a = spread_of(small_ns);
    const Spread b = spread_of(large_ns);
    std::printf(
        "re-pass: find_tasks for %d live pids + find_missing_published with them seen; ten platforms,\n"
        "%d live rows each, the rest stopped (1 in 10 excluded); median of %d alternating rounds\n",
        kSeen, kLive, kRepassRounds);
    const auto line = [](const char* name, const Spread& s, long peak) {
        std::printf("  %-16s %8.1f us  (quartiles %.1f..%.1f, range %.1f..%.1f)  peak memory (VmHWM) %ld KiB\n", name,
                    s.median / 1000, s.low / 1000, s.high / 1000, s.min / 1000, s.max / 1000, peak);
    };
    line("10,000 rows", a, small_last.peak_kib);
    line("1,000,000 rows", b, large_last.peak_kib);
    const auto mib = [](const std::filesystem::path& file) {
        return static_cast<double>(std::filesystem::file_size(file)) / (1 << 20);
    };
    std::printf("  file sizes: %.1f MiB and %.1f MiB\n", mib(small_file), mib(large_file));
    std::printf("  ratio 1M/10k: %.2f (target at most 1.20); peak memory 1M/10k: %.2f\n", b.median / a.median,
                static_cast<double>(large_last.peak_kib) / static_cast<double>(small_last.peak_kib));
}

}  // namespace

int main() {
    // First, while this process is small: its workers start as copies of it.
    measure_repass();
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
