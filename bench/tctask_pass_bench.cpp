// One tctask pass over 1,000 new surveys against the loopback stand-ins, against the floor: the
// same 1,001 requests (the survey list and 1,000 publishes, same bodies) sent by a minimal
// keep-alive libcurl loop. Prints the medians and the ratio; the same requests sent through our own
// HTTP client are timed too, to tell the client's share of the difference from the pass's.
//
//   tctask_pass_bench [repetitions]
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/platform_forms.h"
#include "base/data_dir.h"
#include "base/log_sink.h"
#include "base/runtime_settings.h"
#include "base/settings.h"
#include "bench_surveys.h"
#include "net/encoding.h"
#include "net/http_fetch.h"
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

// The pass check in main compares the site's request count with this number. The 1,001 in the
// printed lines is literal text, so it must be changed along with it.
constexpr int kSurveys = 1000;

// libcurl hands over size * count bytes with no terminating zero, so the length is passed on
// explicitly. Returning any other number makes libcurl abort the transfer with a write error.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Takes a copy, so sorting leaves the caller's run order alone. The list must not be empty; for an
// even count this is the upper middle value, e.g. index 2 of 4.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Request {
    std::string url;
    std::string body;  // empty: GET
};

// The floor: one easy handle, connections kept alive, nothing but the requests.
double curl_loop_ms(const std::vector<Request>& requests) {
    // Created before the clock starts, so the handle's set-up is not timed, but the connection is
    // opened by the first request and is.
    CURL* curl = curl_easy_init();
    std::string answer;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    const auto start = Clock::now();
    for (const Request& r : requests) {
        answer.clear();
        curl_easy_setopt(curl, CURLOPT_URL, r.url.c_str());
        if (r.body.empty()) {
            // The handle keeps its options from one request to the next, so each request sets its
            // method again.
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        } else {
            // libcurl keeps only the pointer, so the body must stay alive until the request is
            // done; r refers into the caller's vector, which outlives the loop.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body.c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body.size()));
        }
        if (curl_easy_perform(curl) != CURLE_OK) {
            std::fprintf(stderr, "floor request failed: %s\n", r.url.c_str());
            std::exit(1);
        }
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    curl_easy_cleanup(curl);
    return ms;
}

// The same requests through our HTTP client.
double http_fetch_loop_ms(const std::vector<Request>& requests) {
    const auto start = Clock::now();
    for (const Request& r : requests) {
        qm::HttpRequest request;
        request.url = r.url;
        request.method = r.body.empty() ? qm::HttpMethod::Get : qm::HttpMethod::Post;
        request.post_text = r.body;
        qm::http_fetch(request);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    qm::test::TempDir root;
    ::setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);

    qm::sandbox::WebsiteStandin site("key");
    site.keep_every_request();  // a pass's publishes are counted
    qm::sandbox::TctaskStandin platform("coop1");
    platform.set_surveys(qm::bench::tctask_surveys(kSurveys));
    qm::RuntimeSettings settings;
    site.link(settings);
    settings.set_price_mode("1");
    long log_lines = 0;
    qm::set_log_sink([&log_lines](const std::string&, qm::LogKind) { ++log_lines; });

    std::vector<double> pass_ms;
    std::vector<double> floor_ms;
    std::vector<double> client_ms;
    std::vector<double> ratios;  // each pass against the floor run right after it
    for (int rep = 0; rep < repetitions; ++rep) {
        // A fresh data directory each time, so every survey is new.
        const auto dir = root.path() / ("run" + std::to_string(rep));
        qm::set_data_dir(dir);
        platform.use();
        qm::write_setting(qm::SettingKey::category, "tctask", "7");
        qm::write_setting(qm::SettingKey::name_prefix, "tctask", "[TC]");
        qm::write_setting(qm::SettingKey::name_form, "tctask", "2");
        qm::ensure_price_table_file();
        qm::load_price_table();
        auto store = qm::TaskStore::open(dir / "db.sqlite").value_or(nullptr);
        qm::test::RecordingPage page;
        page.set_text("编辑框_tctaskCoopid", "coop1");
        const qm::PlatformDescriptor& tctask = *qm::find_platform("tctask");
        std::unique_ptr<qm::PlatformCollector> collector = tctask.make_collector(qm::platform_session("tctask"));
        std::unique_ptr<qm::Publisher> publisher = qm::make_publisher(tctask, *store);
        qm::FormPage events(page);
        qm::CollectorContext context{tctask, *collector, events, events, *publisher, settings};
        site.clear();

        const auto start = Clock::now();
        const qm::PassOutcome outcome = qm::run_pass(context);
        pass_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

        const auto sent = site.requests();
        if (outcome != qm::PassOutcome::Listed || sent.size() != kSurveys) {
            std::fprintf(stderr, "the pass did not publish every survey (%zu)\n", sent.size());
            return 1;
        }
        std::vector<Request> requests;
        requests.push_back({platform.base_url() + "/GetSurveys/coop1/26", ""});
        for (const auto& r : sent) {
            requests.push_back({site.server().url("/?type=QtaskCOLL"), r.raw});
        }
        floor_ms.push_back(curl_loop_ms(requests));
        ratios.push_back(pass_ms.back() / floor_ms.back());
        client_ms.push_back(http_fetch_loop_ms(requests));
    }
    qm::set_log_sink(nullptr);

    const double pass = median(pass_ms);
    const double floor = median(floor_ms);
    const double client = median(client_ms);
    std::printf("tctask pass, %d new surveys (1,001 requests): median %.1f ms over %d runs\n", kSurveys, pass,
                repetitions);
    std::printf("floor, same 1,001 requests by a keep-alive libcurl loop: median %.1f ms\n", floor);
    std::printf("same 1,001 requests through http_fetch: median %.1f ms\n", client);
    std::printf("ratio pass/floor: %.3f (target <= 1.25)\n", pass / floor);
    std::printf("median of the per-run ratios: %.3f\n", median(ratios));
    std::printf("  of which http_fetch/floor: %.3f, pass/http_fetch: %.3f\n", client / floor, pass / client);
    curl_global_cleanup();
    return 0;
}
