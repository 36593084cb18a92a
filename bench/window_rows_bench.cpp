// Ten collectors filling their lists in the window at once: ten threads say a pass of 2,000 rows
// each through the window's events (pass started, reading, progress and a row per survey,
// pass ended), as fast as they can, while a 5 ms timer ticks on the window's thread. The gaps
// between two ticks are how long the window's thread stayed busy at a time; the bound is 50 ms.
// Every list is checked afterwards: all its rows, in their order.
//
//   QT_QPA_PLATFORM=offscreen window_rows_bench [rounds]
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/platform_forms.h"
#include "app/qt_page.h"
#include "app/window_events.h"
#include "base/data_dir.h"
#include "base/worker.h"
#include "net/encoding.h"
#include "sources/collector_cycle.h"
#include "sources/platforms.h"
#include "standins/test_paths.h"

namespace {
using Clock = std::chrono::steady_clock;

constexpr int kRows = 2000;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One collector's pass as the window hears it.
void say_pass(qm::WindowEvents& events, const qm::PlatformForm& form) {
    const qm::PlatformDescriptor* platform = qm::find_platform(form.platform);
    const std::size_t columns = platform != nullptr ? qm::list_headers(*platform).size() : 3;
    const std::string title = "消费者调查 第";
    events.on_pass_started(form.platform);
    events.on_collector_state(form.platform, qm::CollectorState::of(qm::CollectorPhase::Reading));
    for (int i = 0; i < kRows; ++i) {
        events.on_pass_progress(form.platform, i + 1, kRows);
        qm::SurveyReport report{.pid = std::to_string(70000 + i), .status = "已发布"};
        report.details.push_back({"", title + std::to_string(i)});
        while (report.details.size() + 3 < columns) {
            report.details.push_back({"", "2.50"});
        }
        events.on_survey(form.platform, report);
    }
    qm::PassSummary summary;
    summary.listed = kRows;
    summary.published = kRows;
    events.on_pass_ended(form.platform, qm::PassOutcome::Listed, summary);
}

// Every list holds its 2,000 rows in the order they were said.
bool lists_complete(qm::QtPage& page) {
    for (const qm::PlatformForm& form : qm::platform_forms()) {
        auto* list = page.control_as<QTreeWidget>(form.list);
        if (list == nullptr || list->topLevelItemCount() != kRows) {
            return false;
        }
    }
    return true;
}

bool lists_in_order(qm::QtPage& page) {
    for (const qm::PlatformForm& form : qm::platform_forms()) {
        auto* list = page.control_as<QTreeWidget>(form.list);
        for (int i = 0; i < kRows; ++i) {
            if (list->topLevelItem(i)->text(1) != QString::number(70000 + i)) {
                return false;
            }
        }
    }
    return true;
}

struct Round {
    double median_gap = 0;
    double longest_gap = 0;
    double fill_ms = 0;
    bool ordered = false;
};

Round one_round(qm::QtPage& page, qm::WindowEvents& events) {
    std::vector<Clock::time_point> ticks;
    ticks.reserve(4096);
    std::atomic<int> finished{0};
    const int collectors = static_cast<int>(qm::platform_forms().size());
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ticks.push_back(Clock::now());
        if (finished.load() == collectors && lists_complete(page)) {
            loop.quit();
        }
    });
    const Clock::time_point start = Clock::now();
    ticks.push_back(start);
    timer.start();
    std::vector<std::thread> threads;
    for (const qm::PlatformForm& form : qm::platform_forms()) {
        threads.emplace_back([&events, &form, &finished] {
            say_pass(events, form);
            ++finished;
        });
    }
    loop.exec();
    timer.stop();
    for (std::thread& t : threads) {
        t.join();
    }
    // Whatever the pass's end posted after the last row runs before the next round starts.
    QApplication::processEvents();
    Round round;
    std::vector<double> gaps;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        gaps.push_back(ms_between(ticks[i - 1], ticks[i]));
    }
    round.median_gap = median(gaps);
    round.longest_gap = *std::max_element(gaps.begin(), gaps.end());
    round.fill_ms = ms_between(start, ticks.back());
    round.ordered = lists_in_order(page);
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qm::test::TempDir root;
    setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
    int qt_argc = 1;
    char name[] = "window_rows_bench";
    char* qt_argv[] = {name, nullptr};
    QApplication app(qt_argc, qt_argv);
    qm::set_data_dir(root.path() / "data");
    qm::StartUpOptions options;
    options.check_for_update = false;
    auto window = std::make_unique<qm::MainWindow>();
    if (!window->start_up(options)) {
        std::fprintf(stderr, "the window did not start\n");
        return 1;
    }
    window->show();
    QApplication::processEvents();
    qm::WindowEvents events(window->page());

    one_round(window->page(), events);  // warm: fonts, item allocations, the lists' first layout
    std::vector<double> medians, longest, fills;
    bool ordered = true;
    for (int r = 0; r < rounds; ++r) {
        const Round round = one_round(window->page(), events);
        std::printf("round %d: median gap %.2f ms, longest %.2f ms, all rows in after %.0f ms%s\n", r + 1,
                    round.median_gap, round.longest_gap, round.fill_ms, round.ordered ? "" : ", ROWS OUT OF ORDER");
        medians.push_back(round.median_gap);
        longest.push_back(round.longest_gap);
        fills.push_back(round.fill_ms);
        ordered = ordered && round.ordered;
    }
    auto [lo, hi] = std::minmax_element(longest.begin(), longest.end());
    std::printf(
        "ten lists of %d rows at once, gaps of a 5 ms timer on the window's thread over %d rounds: median gap "
        "%.2f ms; longest gap median %.2f ms (%.2f-%.2f), bound 50 ms; all rows in after median %.0f ms\n",
        kRows, rounds, median(medians), median(longest), *lo, *hi, median(fills));
    window->shut_down();
    window.reset();
    return ordered ? 0 : 1;
}
