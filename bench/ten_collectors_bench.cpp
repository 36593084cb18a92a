// Ten collectors re-checking 200 known surveys each, all at once, against one collector doing the
// same alone: the CPU time each collector's pass costs (its thread's own clock), per collector.
// Every survey is live in the store, so a pass sends nothing to the website and costs the cycle's
// own work: pricing, naming, the publish query, the store's look-up, the row and the pause step.
// Rounds alternate between the two; medians and spread over the rounds.
//
//   ten_collectors_bench [rounds]
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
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
#include "sandbox/website_standin.h"
#include "sources/collector_cycle.h"
#include "standins/recording_page.h"
#include "standins/test_paths.h"

namespace {

constexpr int kSurveys = 200;
constexpr int kCollectors = 10;

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A platform whose list is the same 200 surveys at every pass.
class KnownSurveys final : public qm::PlatformCollector {
public:
    qm::StepResult start(qm::CollectorIo&) override { return qm::StepResult::done(); }
    qm::StepResult read(qm::CollectorIo&, qm::OfferSink& sink) override {
        sink.expect(kSurveys);
        for (int i = 0; i < kSurveys; ++i) {
            qm::SurveyOffer offer;
            offer.pid = std::to_string(5000 + i);
            offer.name = "消费者调查 " + offer.pid;
            offer.source_price = 2.5f;
            offer.start_link = "https://p.example/" + offer.pid + "?u={userid}";
            if (!sink.offer(std::move(offer))) {
                break;
            }
        }
        return qm::StepResult::done();
    }
    std::vector<std::string> details(const qm::SurveyOffer& offer) const override {
        return {offer.title, offer.publish_price, offer.vip_price};
    }
};

std::vector<std::string> g_keys;  // each platform's every name, alive as long as the descriptors

qm::PlatformDescriptor platform(int index) {
    using K = qm::PublishKey;
    qm::PlatformDescriptor d;
    d.platform = g_keys[static_cast<std::size_t>(index)];
    d.source_key = d.platform;
    d.display_name = d.platform;
    d.settings_section = d.platform;
    d.list = {.details = {"名称", "发布价格", "VIP价格"}};
    d.key_order = {K::Title, K::Money, K::VipMoney, K::adTask_Url, K::OnlyId, K::sign, K::tag, K::adtasktype};
    return d;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Ten collectors on threads of their own for the whole run, as in the program; each round, the
// first count of them run one pass at the same moment.
class Collectors {
public:
    Collectors(qm::TaskStore& store, qm::RuntimeSettings& settings) {
        for (int i = 0; i < kCollectors; ++i) {
            threads_.emplace_back([this, &store, &settings, i] { run(store, settings, i); });
        }
    }
    ~Collectors() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
    }
    // One pass of each of the first count collectors, started together; the CPU each took, in ms.
    std::vector<double> passes(int count) {
        std::unique_lock lock(mutex_);
        cpu_.assign(static_cast<std::size_t>(count), 0.0);
        count_ = count;
        done_ = 0;
        ++round_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return done_ == count_; });
        return cpu_;
    }

private:
    void run(qm::TaskStore& store, qm::RuntimeSettings& settings, int index) {
        const qm::PlatformDescriptor d = platform(index);
        KnownSurveys behaviour;
        qm::test::RecordingPage page;
        const qm::PlatformForm form{.platform = d.platform, .time_label = "标签", .list = d.platform};
        qm::FormPage events(page);
        events.add_form(form, d);
        auto publisher = qm::make_publisher(d, store);
        qm::CollectorContext context{d, behaviour, events, events, *publisher, settings};
        int seen_round = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return quit_ || (round_ != seen_round && index < count_); });
                if (quit_) {
                    return;
                }
                seen_round = round_;
            }
            const double start = thread_cpu_ms();
            qm::run_pass(context);
            const double cpu = thread_cpu_ms() - start;
            std::lock_guard lock(mutex_);
            cpu_[static_cast<std::size_t>(index)] = cpu;
            ++done_;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;
    std::vector<double> cpu_;
    int count_ = 0;
    int done_ = 0;
    int round_ = 0;
    bool quit_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    for (int i = 0; i < kCollectors; ++i) {
        g_keys.push_back("platform" + std::to_string(i));
    }
    qm::test::TempDir root;
    ::setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
    qm::set_data_dir(root.path() / "data");
    qm::sandbox::WebsiteStandin site("key");
    qm::RuntimeSettings settings;
    site.link(settings);
    settings.set_price_mode("1");
    qm::ensure_price_table_file();
    qm::load_price_table();
    qm::set_log_sink([](const std::string&, qm::LogKind) {});
    auto store = qm::TaskStore::open(root.path() / "data" / "db.sqlite").value_or(nullptr);
    for (int p = 0; p < kCollectors; ++p) {
        for (int i = 0; i < kSurveys; ++i) {
            (void)store->insert_task(std::to_string(5000 + i), g_keys[static_cast<std::size_t>(p)], "标题");
        }
    }
    Collectors collectors(*store, settings);
    collectors.passes(kCollectors);  // warm: statements, caches, arenas
    std::vector<double> alone, together, ratios;
    for (int r = 0; r < rounds; ++r) {
        alone.push_back(collectors.passes(1)[0]);
        const std::vector<double> ten = collectors.passes(kCollectors);
        together.push_back(median(ten));
        ratios.push_back(together.back() / alone.back());
    }
    auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("re-pass over %d live surveys, CPU per collector: alone median %.2f ms; %d at once median %.2f ms\n",
                kSurveys, median(alone), kCollectors, median(together));
    std::printf("ratio ten at once / alone: median %.3f (%.3f-%.3f) over %d rounds, target <= 1.2\n", median(ratios),
                *lo, *hi, rounds);
    if (!site.requests().empty()) {
        std::fprintf(stderr, "a re-pass sent %zu site requests\n", site.requests().size());
        return 1;
    }
    qm::set_log_sink(nullptr);
    return 0;
}
