// A tctask pass over 300 new surveys against a website that holds every answer 20 ms (a site across
// the internet), with N site requests in flight, against the best a plain client can do with the
// same N in flight: the same 300 publish requests (same bodies, same header lines) replayed through
// libcurl's multi interface on kept-alive connections, with the same durable writes per survey as
// the pass makes (a WAL commit before each request and one after its answer). Rounds alternate
// between the pass and its baseline; each figure is the median over the rounds, with the spread.
//
//   in_flight_bench [rounds]
#include <curl/curl.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/platform_forms.h"
#include "base/data_dir.h"
#include "base/log_sink.h"
#include "base/runtime_settings.h"
#include "base/settings.h"
#include "net/encoding.h"
#include "publish/pricing.h"
#include "publish/publisher.h"
#include "publish/task_store.h"
#include "sandbox/tctask_standin.h"
#include "sandbox/website_standin.h"
#include "sources/collector_cycle.h"
#include "sources/platform_session.h"
#include "sources/platforms.h"
#include "standins/recording_page.h"
#include "standins/test_paths.h"

namespace {
using Clock = std::chrono::steady_clock;

constexpr int kSurveys = 300;
constexpr auto kSiteLatency = std::chrono::milliseconds(20);

std::vector<qm::sandbox::TctaskSurvey> make_surveys() {
    std::vector<qm::sandbox::TctaskSurvey> surveys;
    for (int i = 0; i < kSurveys; ++i) {
        qm::sandbox::TctaskSurvey s;
        s.id = std::to_string(800000 + i);
        s.name = "消费者调查 " + std::to_string(i);
        s.money = "2.25";
        s.live_link = "https://s.tctask.example/entry?sid=" + s.id + "&uid=[uid]";
        surveys.push_back(std::move(s));
    }
    return surveys;
}

struct Spread {
    double median, low, high;
};
Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The durable writes the protocol needs per survey, in a store of the baseline's own.
struct Commits {
    sqlite3* db = nullptr;
    sqlite3_stmt* write = nullptr;
    explicit Commits(const std::filesystem::path& file) {
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; CREATE TABLE t (k TEXT PRIMARY KEY, v INT)",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO t VALUES (?1, ?2)", -1, &write, nullptr);
    }
    ~Commits() {
        sqlite3_finalize(write);
        sqlite3_close(db);
    }
    void commit(const std::string& key, int value) {
        sqlite3_bind_text(write, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(write, 2, value);
        sqlite3_step(write);
        sqlite3_reset(write);
    }
};

// The baseline: the survey list, then the publish bodies with n in flight, each on a thread of its
// own with one kept-alive easy handle (the plainest way to have n requests out), each with its two
// commits.
double replay_ms(const std::string& list_url, const std::string& site_url, const std::vector<std::string>& bodies,
                 int n, const std::filesystem::path& commit_file) {
    Commits commits(commit_file);
    std::mutex commit_mutex;  // one connection, one writer at a time, as the program's store
    const std::string referer = "Referer: " + site_url;
    curl_slist* headers = nullptr;
    // The header lines the program sends; no "Expect: 100-continue" wait, as the program sends none.
    for (const char* h :
         {"Accept: */*", "Accept-Language: zh-cn", "Content-Type: application/x-www-form-urlencoded", "Expect:"}) {
        headers = curl_slist_append(headers, h);
    }
    headers = curl_slist_append(headers, referer.c_str());
    std::vector<CURL*> handles;
    for (int i = 0; i < n; ++i) {
        CURL* h = curl_easy_init();
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h, CURLOPT_USERAGENT, "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        handles.push_back(h);
    }
    const auto start = Clock::now();
    // The list first, as the pass reads it.
    curl_easy_setopt(handles[0], CURLOPT_URL, list_url.c_str());
    curl_easy_setopt(handles[0], CURLOPT_HTTPGET, 1L);
    curl_easy_perform(handles[0]);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (CURL* h : handles) {
        threads.emplace_back([&, h] {
            curl_easy_setopt(h, CURLOPT_URL, site_url.c_str());
            for (std::size_t i = next++; i < bodies.size(); i = next++) {
                {
                    std::lock_guard lock(commit_mutex);
                    commits.commit(std::to_string(i), 1);  // the mark before the request
                }
                curl_easy_setopt(h, CURLOPT_POSTFIELDS, bodies[i].c_str());
                curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(bodies[i].size()));
                curl_easy_perform(h);
                std::lock_guard lock(commit_mutex);
                commits.commit(std::to_string(i), 0);  // the answer recorded
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    for (CURL* h : handles) {
        curl_easy_cleanup(h);
    }
    curl_slist_free_all(headers);
    return ms;
}

struct Bench {
    qm::test::TempDir root;
    qm::sandbox::WebsiteStandin site{"key"};
    qm::sandbox::TctaskStandin platform{"coop1"};
    qm::RuntimeSettings settings;
    int round = 0;

    Bench() {
        site.keep_every_request();  // a pass's publishes are counted
        ::setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
        platform.set_surveys(make_surveys());
        site.set_latency(kSiteLatency);
        site.link(settings);
        settings.set_price_mode("1");
        qm::set_log_sink([](const std::string&, qm::LogKind) {});
    }

    // One pass with n requests in flight over fresh data (every survey new); the bodies it sent.
    double pass_ms(int n, std::vector<std::string>* bodies) {
        const auto dir = root.path() / ("run" + std::to_string(++round));
        qm::set_data_dir(dir);
        platform.use();
        qm::write_setting(qm::SettingKey::category, "tctask", "7");
        qm::write_setting(qm::SettingKey::requests_in_flight, std::to_string(n));
        qm::ensure_price_table_file();
        qm::load_price_table();
        auto store = qm::TaskStore::open(dir / "db.sqlite").value_or(nullptr);
        qm::test::RecordingPage page;
        page.set_text("编辑框_tctaskCoopid", "coop1");
        const qm::PlatformDescriptor& tctask = *qm::find_platform("tctask");
        auto collector = tctask.make_collector(qm::platform_session("tctask"));
        auto publisher = qm::make_publisher(tctask, *store);
        qm::FormPage events(page);
        qm::CollectorContext context{tctask, *collector, events, events, *publisher, settings};
        site.clear();
        const auto start = Clock::now();
        const qm::PassOutcome outcome = qm::run_pass(context);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const auto sent = site.requests();
        if (outcome != qm::PassOutcome::Listed || sent.size() != kSurveys) {
            std::fprintf(stderr, "the pass did not publish every survey (%zu)\n", sent.size());
            std::exit(1);
        }
        if (bodies != nullptr) {
            bodies->clear();
            for (const auto& r : sent) {
                bodies->push_back(r.raw);
            }
        }
        return ms;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Bench bench;
    const std::string list_url = bench.platform.base_url() + "/GetSurveys/coop1/26";
    const std::string site_url = bench.site.server().url("/?type=QtaskCOLL");
    std::printf(
        "%d new surveys, the website holding every answer %lld ms; %d rounds, pass and baseline "
        "alternating\n",
        kSurveys, static_cast<long long>(kSiteLatency.count()), rounds);
    std::vector<double> one_ms;
    for (int r = 0; r < rounds; ++r) {
        one_ms.push_back(bench.pass_ms(1, nullptr));
    }
    const Spread one = spread(one_ms);
    std::printf("N=1 pass: median %.0f ms (%.0f-%.0f)\n", one.median, one.low, one.high);
    for (const int n : {4, 8}) {
        std::vector<double> pass_ms, replay, ratios;
        for (int r = 0; r < rounds; ++r) {
            std::vector<std::string> bodies;
            pass_ms.push_back(bench.pass_ms(n, &bodies));
            replay.push_back(replay_ms(list_url, site_url, bodies, n,
                                       bench.root.path() / ("commits" + std::to_string(n) + "-" + std::to_string(r))));
            ratios.push_back(pass_ms.back() / replay.back());
        }
        const Spread p = spread(pass_ms), b = spread(replay), q = spread(ratios);
        std::printf("N=%d pass: median %.0f ms (%.0f-%.0f); replay with %d in flight: median %.0f ms (%.0f-%.0f)\n", n,
                    p.median, p.low, p.high, n, b.median, b.low, b.high);
        std::printf(
            "  pass/replay: median %.3f (%.3f-%.3f), target <= 1.25; pass N=%d / pass N=1: %.3f, target "
            "<= 0.3\n",
            q.median, q.low, q.high, n, p.median / one.median);
    }
    qm::set_log_sink(nullptr);
    curl_global_cleanup();
    return 0;
}
