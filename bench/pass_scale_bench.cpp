// A tctask pass at scale, against the loopback stand-ins, 并发 4, rounds alternating:
//  1. a pass of 2,000 new surveys against the floor: the same 2,001 requests (the list, then the
//     publishes with the same bodies) sent one after the other by a keep-alive libcurl loop that
//     makes no commits; the store's commits per survey (counted by a commit hook on every SQLite
//     connection the process opens); and the CPU time of the whole process (the stand-ins'
//     threads included) over the pass against that over the floor, with the cores each kept busy:
//     with four requests in flight the pass can only beat the floor where the machine has the
//     cores for the extra work it does per survey;
//  2. a pass of 100,000 new surveys against the pass of 2,000, per survey; the same for the
//     re-pass of each, where every survey is live;
//  3. the peak memory (VmHWM) of the program itself, run headless as a fresh subprocess for one
//     pass of 100,000 new surveys, against the same program's pass of an empty list (at rest),
//     and the list answer's size.
//
//   pass_scale_bench [rounds] [large]     (defaults: 5 rounds, 100000 surveys)
#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/data_dir.h"
#include "base/log_sink.h"
#include "base/runtime_settings.h"
#include "base/settings.h"
#include "bench_surveys.h"
#include "net/encoding.h"
#include "publish/pricing.h"
#include "publish/publisher.h"
#include "publish/task_store.h"
#include "sandbox/loopback_server.h"
#include "sandbox/tctask_standin.h"
#include "sources/collector_cycle.h"
#include "sources/pass_events.h"
#include "sources/platform_session.h"
#include "sources/platforms.h"
#include "standins/program_run.h"
#include "standins/test_paths.h"

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;

constexpr int kSmall = 2000;
int kInFlight = 4;  // the third argument may change it

std::atomic<long> g_commits{0};

int count_commit(void*) {
    g_commits.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// Every connection the process opens counts its commits.
int hook_connection(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_commit_hook(db, count_commit, nullptr);
    return SQLITE_OK;
}

struct Spread {
    double median, low, high;
};
Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

double thread_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// CPU time of the whole process, every thread (the stand-ins' included), in milliseconds.
double process_cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

struct Timed {
    double ms = 0;      // wall time
    double cpu_ms = 0;  // the process's CPU time over it
};

// The floor: one easy handle kept alive, the program's header lines, nothing but the requests.
Timed curl_loop(const std::string& list_url, const std::string& site_url, const std::vector<std::string>& bodies) {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const char* h : {"Accept: */*", "Content-Type: application/x-www-form-urlencoded", "Expect:"}) {
        headers = curl_slist_append(headers, h);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const auto start = Clock::now();
    const double cpu_before = process_cpu_ms();
    curl_easy_setopt(curl, CURLOPT_URL, list_url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_URL, site_url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    for (const std::string& body : bodies) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        if (curl_easy_perform(curl) != CURLE_OK) {
            std::fprintf(stderr, "floor request failed\n");
            std::exit(1);
        }
    }
    const Timed timed{std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                      process_cpu_ms() - cpu_before};
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return timed;
}

// The collector's inputs: only its coopid.
class Inputs final : public qm::InputSource {
public:
    qm::InputSnapshot take_inputs(std::string_view, const std::vector<qm::InputSpec>& inputs) override {
        qm::InputSnapshot snapshot;
        for (const qm::InputSpec& input : inputs) {
            if (input.kind == qm::InputKind::Text) {
                snapshot.set(input.key, "coop1");
            }
        }
        return snapshot;
    }
};

// The website at its leanest: every request answered "ok" at once, nothing kept but the request
// (the sandbox's website looks up every task it holds per request, which a 100,000-survey pass
// would measure instead of the pass).
class LeanSite {
public:
    LeanSite() {
        server_.keep_every_request();  // a pass's publishes are counted
        server_.set_fallback([](const qm::sandbox::RecordedRequest&) { return qm::sandbox::Reply{.body = "ok"}; });
    }
    std::string domain() const { return server_.host_port(); }
    std::string key() const { return "key"; }
    void link(qm::RuntimeSettings& settings) const { settings.set_site_link({domain(), key()}); }
    void clear() { server_.clear_requests(); }
    std::vector<qm::sandbox::RecordedRequest> requests() const { return server_.requests(); }
    std::string url(std::string_view target) const { return server_.url(target); }

private:
    qm::sandbox::LoopbackServer server_;
};

// Nobody watches: the pass's own cost only.
class Quiet final : public qm::PassObserver {};

struct Pass {
    double first_ms = 0;              // every survey new
    double second_ms = 0;             // every survey live
    double first_cpu_ms = 0;          // the pass's own thread busy during the first pass
    double first_process_cpu_ms = 0;  // every thread of the process during the first pass
    long commits = 0;                 // of the first pass
    std::vector<std::string> bodies;
};

struct Bench {
    qm::test::TempDir root;
    LeanSite site;
    qm::sandbox::TctaskStandin small{"coop1"};
    qm::sandbox::TctaskStandin large{"coop1"};
    qm::RuntimeSettings settings;
    std::size_t large_answer_bytes = 0;
    int round = 0;

    explicit Bench(int large_count) {
        ::setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
        small.set_surveys(qm::bench::tctask_surveys(kSmall));
        const std::vector<qm::sandbox::TctaskSurvey> surveys = qm::bench::tctask_surveys(large_count);
        large_answer_bytes = qm::sandbox::tctask_answer(surveys).size();
        large.set_surveys(surveys);
        site.link(settings);
        settings.set_price_mode("1");
        qm::set_log_sink([](const std::string&, qm::LogKind) {});
    }

    // The settings the operator would have saved, in a fresh data directory (every survey new).
    std::filesystem::path fresh_dir(const qm::sandbox::TctaskStandin& platform) {
        const auto dir = root.path() / ("run" + std::to_string(++round));
        qm::set_data_dir(dir);
        platform.use();
        qm::write_setting(qm::SettingKey::site_domain, site.domain());
        qm::write_setting(qm::SettingKey::site_key, site.key());
        qm::write_setting(qm::SettingKey::price_mode, "1");
        qm::write_setting(qm::SettingKey::tctask_coopid, "coop1");
        qm::write_setting(qm::SettingKey::category, "tctask", "7");
        qm::write_setting(qm::SettingKey::name_prefix, "tctask", "[TC]");
        qm::write_setting(qm::SettingKey::name_form, "tctask", "2");
        qm::write_setting(qm::SettingKey::requests_in_flight, std::to_string(kInFlight));
        qm::ensure_price_table_file();
        qm::load_price_table();
        return dir;
    }

    // Two passes over one store: the first publishes every survey, the second finds them all live.
    Pass passes(const qm::sandbox::TctaskStandin& platform, std::size_t expected, bool keep_bodies) {
        const auto dir = fresh_dir(platform);
        auto store = qm::TaskStore::open(dir / "db.sqlite").value_or(nullptr);
        const qm::PlatformDescriptor& tctask = *qm::find_platform("tctask");
        auto collector = tctask.make_collector(qm::platform_session("tctask"));
        auto publisher = qm::make_publisher(tctask, *store);
        Quiet events;
        Inputs inputs;
        qm::CollectorContext context{tctask, *collector, events, inputs, *publisher, settings};
        site.clear();
        Pass pass;
        const long commits_before = g_commits.load();
        auto start = Clock::now();
        const double cpu_before = thread_cpu_ms();
        const double process_before = process_cpu_ms();
        qm::PassOutcome outcome = qm::run_pass(context);
        pass.first_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        pass.first_cpu_ms = thread_cpu_ms() - cpu_before;
        pass.first_process_cpu_ms = process_cpu_ms() - process_before;
        pass.commits = g_commits.load() - commits_before;
        const auto sent = site.requests();
        if (outcome != qm::PassOutcome::Listed || sent.size() != expected ||
            context.summary.published != static_cast<int>(expected)) {
            std::fprintf(stderr, "the pass did not publish every survey (%zu)\n", sent.size());
            std::exit(1);
        }
        if (keep_bodies) {
            for (const auto& r : sent) {
                pass.bodies.push_back(r.body);
            }
        }
        site.clear();
        start = Clock::now();
        outcome = qm::run_pass(context);
        pass.second_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (outcome != qm::PassOutcome::Listed || context.summary.live != static_cast<int>(expected) ||
            !site.requests().empty()) {
            std::fprintf(stderr, "the re-pass did not find every survey live\n");
            std::exit(1);
        }
        return pass;
    }

    // The program's peak resident memory (KiB) over one headless pass on a fresh data directory.
    // This process starts a small copy of itself that starts the program and reports what wait4
    // says of it: a child started straight from here would inherit this process's high-water mark.
    long program_peak_kib(const qm::sandbox::TctaskStandin& platform, const char* self) {
        const auto dir = fresh_dir(platform);
        const std::string report = (root.path() / "peak.txt").string();
        std::vector<std::string> args = {self,         "--peak-of",  qm::test::quenmarkv_path().string(),
                                         "--headless", "--once",     "--platforms",
                                         "tctask",     "--data-dir", dir.string()};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        if (posix_spawn(&pid, self, &files, nullptr, argv.data(), environ) != 0) {
            std::fprintf(stderr, "cannot start %s\n", self);
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&files);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const long kib = std::atol(qm::test::read_file_bytes(report).c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || kib <= 0) {
            std::fprintf(stderr, "the program's pass failed (%d)\n", status);
            std::exit(1);
        }
        return kib;
    }
};

// --peak-of PROGRAM ARGS...: runs the program (its output discarded) and prints its ru_maxrss (KiB).
int peak_of(char** argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return 1;
    }
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--peak-of") {
        return peak_of(argv + 2);
    }
    // 0 rounds: only the program's memory, once.
    const int rounds = argc > 1 ? std::max(0, std::atoi(argv[1])) : 5;
    const int large_count = argc > 2 ? std::max(kSmall, std::atoi(argv[2])) : 100000;
    kInFlight = argc > 3 ? std::max(1, std::atoi(argv[3])) : kInFlight;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(hook_connection));
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Bench bench(large_count);
    const std::string list_url = bench.small.base_url() + "/GetSurveys/coop1/26";
    const std::string site_url = bench.site.url("/?type=QtaskCOLL");
    std::printf("tctask pass, 并发 %d, %d rounds alternating (figures: median, low-high)\n", kInFlight, rounds);

    std::vector<double> small_ms, floor_ms, vs_floor, commits_per_survey, busy_per_survey;
    std::vector<double> cpu_vs_floor, pass_cores, floor_cores;
    std::vector<double> large_ms, large_repass_ms, small_repass_ms, scale, repass_scale;
    for (int r = 0; r < rounds; ++r) {
        const Pass s = bench.passes(bench.small, kSmall, true);
        small_ms.push_back(s.first_ms);
        small_repass_ms.push_back(s.second_ms);
        commits_per_survey.push_back(static_cast<double>(s.commits) / kSmall);
        busy_per_survey.push_back(s.first_cpu_ms * 1000.0 / kSmall);
        const Timed floor = curl_loop(list_url, site_url, s.bodies);
        floor_ms.push_back(floor.ms);
        vs_floor.push_back(s.first_ms / floor_ms.back());
        cpu_vs_floor.push_back(s.first_process_cpu_ms / floor.cpu_ms);
        pass_cores.push_back(s.first_process_cpu_ms / s.first_ms);
        floor_cores.push_back(floor.cpu_ms / floor.ms);
        const Pass l = bench.passes(bench.large, static_cast<std::size_t>(large_count), false);
        large_ms.push_back(l.first_ms);
        large_repass_ms.push_back(l.second_ms);
        scale.push_back((l.first_ms / large_count) / (s.first_ms / kSmall));
        repass_scale.push_back((l.second_ms / large_count) / (s.second_ms / kSmall));
        std::fprintf(stderr, "round %d done\n", r + 1);
    }
    const auto show = [](const char* what, const std::vector<double>& values, const char* unit) {
        if (values.empty()) {
            return;
        }
        const Spread s = spread(values);
        std::printf("  %-58s %10.3f %s (%.3f-%.3f)\n", what, s.median, unit, s.low, s.high);
    };
    std::printf("1. pass of %d new surveys against a sequential keep-alive libcurl loop (no commits)\n", kSmall);
    show("pass", small_ms, "ms");
    show("floor: the same requests one after the other", floor_ms, "ms");
    show("pass / floor (per round; target <= 1.0, aim 0.8)", vs_floor, "");
    show("store commits per survey", commits_per_survey, "");
    show("the pass's thread busy per survey", busy_per_survey, "us");
    show("process CPU (every thread, stand-ins too), pass / floor", cpu_vs_floor, "");
    show("cores busy on average during the pass (CPU / wall)", pass_cores, "");
    show("cores busy on average during the floor", floor_cores, "");
    std::printf("2. pass of %d surveys against the pass of %d, per survey\n", large_count, kSmall);
    show("pass of the large list, new", large_ms, "ms");
    show("per survey, large / small, new (target <= 1.2)", scale, "");
    show("re-pass of the small list, every survey live", small_repass_ms, "ms");
    show("re-pass of the large list, every survey live", large_repass_ms, "ms");
    show("per survey, large / small, re-pass (target <= 1.2)", repass_scale, "");

    std::vector<double> rest_mib, peak_mib, growth;
    qm::sandbox::TctaskStandin empty{"coop1"};
    for (int r = 0; r < std::clamp(rounds, 1, 3); ++r) {
        rest_mib.push_back(static_cast<double>(bench.program_peak_kib(empty, argv[0])) / 1024.0);
        peak_mib.push_back(static_cast<double>(bench.program_peak_kib(bench.large, argv[0])) / 1024.0);
        growth.push_back((peak_mib.back() - rest_mib.back()) * 1024.0 * 1024.0 /
                         static_cast<double>(bench.large_answer_bytes));
    }
    std::printf("3. the program headless, peak memory (VmHWM) of one pass; the list answer is %.1f MiB\n",
                static_cast<double>(bench.large_answer_bytes) / (1024.0 * 1024.0));
    show("at rest: a pass of an empty list", rest_mib, "MiB");
    show("a pass of the large list, every survey new", peak_mib, "MiB");
    show("(peak - rest) / answer size (target <= 4)", growth, "");
    qm::set_log_sink(nullptr);
    curl_global_cleanup();
    return 0;
}
