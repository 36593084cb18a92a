// Closing the window in its first moments while the update endpoint is silent, against closing it
// with no update check at all: the close must not wait for the check (its request is cut off).
// Rounds alternate; medians and spread.
//
//   QT_QPA_PLATFORM=offscreen window_close_bench [rounds]
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/main_window.h"
#include "base/data_dir.h"
#include "base/worker.h"
#include "sandbox/loopback_server.h"
#include "standins/test_paths.h"

namespace {
using Clock = std::chrono::steady_clock;

// Takes one sample in a data directory of its own. Building, starting and destroying the window
// stay outside the measured span; close() alone is timed.
double close_ms(const std::string& endpoint, const std::filesystem::path& dir) {
    qm::set_data_dir(dir);
    qm::StartUpOptions options;
    // The endpoint doubles as the switch: an empty one is the baseline sample without a check.
    options.check_for_update = !endpoint.empty();
    options.update_endpoint = endpoint;
    auto window = std::make_unique<qm::MainWindow>();
    window->start_up(options);
    // Events that start_up left queued on this thread run before the clock starts, so they are not
    // charged to close().
    QApplication::processEvents();
    const auto start = Clock::now();
    window->close();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    window.reset();
    qm::reset_shutdown();
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, and max lifts that to 1: the medians below index
    // into the samples and need at least one.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    // The final 0 keeps a platform the caller has already set. It has to be in the environment
    // before QApplication is constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qm::test::TempDir root;
    setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
    int qt_argc = 1;
    char name[] = "window_close_bench";
    char* qt_argv[] = {name, nullptr};
    QApplication app(qt_argc, qt_argv);
    qm::sandbox::LoopbackServer silent;
    // Thirty seconds is far above the 100 ms bound, so a close that waited for this answer would
    // stand out at once.
    silent.on("GET", "/upload.asp", qm::sandbox::Reply{.body = "9.0", .delay = std::chrono::seconds(30)});

    std::vector<double> with_check, without, ratios;
    for (int r = 0; r < rounds; ++r) {
        with_check.push_back(close_ms(silent.base_url(), root.path() / ("a" + std::to_string(r))));
        without.push_back(close_ms("", root.path() / ("b" + std::to_string(r))));
        ratios.push_back(with_check.back() / std::max(without.back(), 0.001));
    }
    // Sorts its own copy. With an even count it takes the upper middle, for 4 samples the third
    // smallest.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto [lo, hi] = std::minmax_element(with_check.begin(), with_check.end());
    std::printf(
        "close with a silent update endpoint: median %.2f ms (%.2f-%.2f); with no update check: median "
        "%.2f ms\n",
        median(with_check), *lo, *hi, median(without));
    std::printf("difference: median %.2f ms (the check's request is cut off; the bound is 100 ms)\n",
                median(with_check) - median(without));
    return 0;
}
