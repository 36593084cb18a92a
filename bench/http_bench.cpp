// 1,000 sequential http_fetch GETs to a loopback server against, in the same run, a minimal libcurl
// loop that reuses one handle. Prints both times and the ratio; the target is at most 1.15.
//
// The loop is run twice: bare (libcurl's own two headers) and sending the same request lines as
// http_fetch (Accept, Referer, Accept-Language, the agent), so that the server's work for the longer
// request is not counted against our layer. The ratio against the second is the figure.
//
// The process is pinned to one CPU: client and server then take turns on it and each request costs
// what the two sides spend, instead of cross-CPU wake-ups that vary with whatever else the machine
// runs. Rounds alternate between the loops so that drift affects all alike; the median round
// ratio and the best round of each are printed.
#include <curl/curl.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "net/cookie_store.h"
#include "net/http_fetch.h"
#include "sandbox/loopback_server.h"

namespace {

constexpr int kRequests = 1000;
constexpr int kRounds = 15;
constexpr const char* kAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

using Clock = std::chrono::steady_clock;

std::size_t append(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

double baseline_seconds(CURL* curl, const std::string& url, curl_slist* headers) {
    std::string body;
    curl_easy_reset(curl);
    if (headers != nullptr) {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, kAgent);
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        body.clear();
        if (curl_easy_perform(curl) != CURLE_OK || body.empty()) {
            std::fprintf(stderr, "baseline request failed\n");
            return -1;
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double http_fetch_seconds(const std::string& url) {
    auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        if (qm::http_fetch({.url = url}).body.empty()) {
            std::fprintf(stderr, "http_fetch request failed\n");
            return -1;
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    const int cpu = sched_getcpu();
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);  // threads started from here on inherit it

    qm::sandbox::LoopbackServer server;
    const std::string body = R"({"code":0,"data":[{"ProgramID":"12345","Title":"survey","Price":"3.5"}]})";
    server.on("GET", "/list", qm::sandbox::Reply{.headers = {{"Content-Type", "application/json"}}, .body = body});
    const std::string url = server.url("/list?page=1");

    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    curl_slist* same_lines = nullptr;
    for (const std::string& line :
         {std::string("Accept: */*"), "Referer: " + url, std::string("Accept-Language: zh-cn")}) {
        same_lines = curl_slist_append(same_lines, line.c_str());
    }
    qm::clear_http_cookie_store();

    // Warm-up: connections open, code paths paged in.
    baseline_seconds(curl, url, nullptr);
    baseline_seconds(curl, url, same_lines);
    http_fetch_seconds(url);
    server.clear_requests();

    double best_bare = 1e9;
    double best_same = 1e9;
    double best_fetch = 1e9;
    std::vector<double> ratios_same;
    std::vector<double> ratios_bare;
    for (int round = 0; round < kRounds; ++round) {
        const double bare = baseline_seconds(curl, url, nullptr);
        const double same = baseline_seconds(curl, url, same_lines);
        const double fetch = http_fetch_seconds(url);
        server.clear_requests();
        if (bare < 0 || same < 0 || fetch < 0) {
            return 1;
        }
        best_bare = std::min(best_bare, bare);
        best_same = std::min(best_same, same);
        best_fetch = std::min(best_fetch, fetch);
        ratios_same.push_back(fetch / same);
        ratios_bare.push_back(fetch / bare);
        std::printf("round %2d: bare loop %.1f ms, same-request loop %.1f ms, http_fetch %.1f ms, ratio %.3f\n",
                    round + 1, bare * 1e3, same * 1e3, fetch * 1e3, fetch / same);
    }
    curl_slist_free_all(same_lines);
    curl_easy_cleanup(curl);

    std::printf("%d sequential GETs on CPU %d, %d rounds (best round each):\n", kRequests, cpu, kRounds);
    std::printf("  bare libcurl loop, one handle:         %.1f ms (%.1f us per request)\n", best_bare * 1e3,
                best_bare * 1e6 / kRequests);
    std::printf("  same-request libcurl loop, one handle: %.1f ms (%.1f us per request)\n", best_same * 1e3,
                best_same * 1e6 / kRequests);
    std::printf("  http_fetch:                            %.1f ms (%.1f us per request)\n", best_fetch * 1e3,
                best_fetch * 1e6 / kRequests);
    std::printf("  ratio http_fetch / same-request loop: median %.3f, best rounds %.3f (target <= 1.15)\n",
                median(ratios_same), best_fetch / best_same);
    std::printf("  ratio http_fetch / bare loop:         median %.3f, best rounds %.3f\n", median(ratios_bare),
                best_fetch / best_bare);
    return 0;
}
