// The window's start: building every page, the start-up sequence in a fresh data directory (no
// update check), showing it and drawing it once, against a bare top-level window shown and drawn
// the same way in the same run. Rounds alternate; medians and spread.
//
//   QT_QPA_PLATFORM=offscreen window_start_bench [rounds]
#include <QApplication>
#include <QLabel>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/main_window.h"
#include "base/data_dir.h"
#include "base/worker.h"
#include "standins/test_paths.h"

namespace {
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double window_start_ms(const std::filesystem::path& dir) {
    qm::set_data_dir(dir);
    qm::StartUpOptions options;
    options.check_for_update = false;
    const auto start = Clock::now();
    auto window = std::make_unique<qm::MainWindow>();
    window->start_up(options);
    window->show();
    (void)window->grab();
    QApplication::processEvents();
    const double ms = ms_since(start);
    window.reset();
    qm::reset_shutdown();
    return ms;
}

double bare_window_ms() {
    const auto start = Clock::now();
    auto window = std::make_unique<QLabel>(QStringLiteral("Quenmarkv"));
    window->resize(1366, 550);
    window->show();
    (void)window->grab();
    QApplication::processEvents();
    return ms_since(start);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qm::test::TempDir root;
    setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
    int qt_argc = 1;
    char name[] = "window_start_bench";
    char* qt_argv[] = {name, nullptr};
    QApplication app(qt_argc, qt_argv);
    window_start_ms(root.path() / "warm-up");  // fonts and styles loaded once, as at any start

    std::vector<double> window, bare, ratios;
    for (int r = 0; r < rounds; ++r) {
        window.push_back(window_start_ms(root.path() / ("w" + std::to_string(r))));
        bare.push_back(bare_window_ms());
        ratios.push_back(window.back() / std::max(bare.back(), 0.001));
    }
    auto [lo, hi] = std::minmax_element(window.begin(), window.end());
    auto [rlo, rhi] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("window start: median %.1f ms (%.1f-%.1f); bare window: median %.1f ms\n", median(window), *lo, *hi,
                median(bare));
    std::printf("ratio window/bare: median %.2f (%.2f-%.2f) over %d rounds\n", median(ratios), *rlo, *rhi, rounds);
    return 0;
}
