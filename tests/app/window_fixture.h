#pragma once
// What the window tests share: one QApplication for the process (offscreen), message boxes that
// record instead of showing, a fresh data directory per test, and a wait that keeps the window's
// event loop running until a condition holds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QString>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/message_boxes.h"
#include "app/qt_page.h"
#include "base/data_dir.h"
#include "base/runtime_settings.h"
#include "base/worker.h"
#include "publish/pricing.h"
#include "standins/test_paths.h"

namespace qm::test {

inline QApplication& qt_application() {
    static int argc = 1;
    static char name[] = "app_test";
    static char* argv[] = {name, nullptr};
    static TempDir* config = [] {
        auto* dir = new TempDir();
        // The secret store's key file goes here, never into the user's own configuration.
        setenv("XDG_CONFIG_HOME", dir->path().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return dir;
    }();
    (void)config;
    static QApplication* app = new QApplication(argc, argv);
    set_message_boxes_recorded(true);
    return *app;
}

// Runs the event loop until done() holds or about ten seconds passed; the result of done().
inline bool wait_until(const std::function<bool()>& done, int limit_ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit_ms) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Waits, with the window's event loop running, until every worker started so far has ended.
inline bool finish_workers() {
    std::atomic<bool> done{false};
    bool joined = false;
    std::thread joiner([&] {
        joined = join_workers(std::chrono::seconds(10));
        done = true;
    });
    wait_until([&] { return done.load(); }, 15000);
    joiner.join();
    return joined;
}

// An xdg-open stand-in first on PATH while it lives: it writes each target it is given as a line of
// opened.txt beside itself and ends with exit_code. With installed false, PATH holds no opener at all.
class OpenerStandIn {
public:
    // exit_code below 0: the opener is killed by that signal.
    explicit OpenerStandIn(int exit_code, bool installed = true) : old_path_(std::getenv("PATH")) {
        if (installed) {
            // Shell built-ins only: PATH may hold nothing else.
            const std::string end =
                exit_code < 0 ? "kill -" + std::to_string(-exit_code) + " $$" : "exit " + std::to_string(exit_code);
            write_file_bytes(dir_.path() / "xdg-open",
                             "#!/bin/sh\nprintf '%s\\n' \"$1\" >>\"${0%/*}/opened.txt\"\n" + end + "\n");
            std::filesystem::permissions(dir_.path() / "xdg-open", std::filesystem::perms::owner_all);
        }
        setenv("PATH", installed ? (dir_.path().string() + ":" + old_path_).c_str() : dir_.path().c_str(), 1);
    }
    ~OpenerStandIn() { setenv("PATH", old_path_.c_str(), 1); }
    OpenerStandIn(const OpenerStandIn&) = delete;
    OpenerStandIn& operator=(const OpenerStandIn&) = delete;

    // The targets opened so far (UTF-8), one a line.
    std::string opened() const {
        const auto file = dir_.path() / "opened.txt";
        return std::filesystem::exists(file) ? read_file_bytes(file) : std::string();
    }

private:
    TempDir dir_;
    std::string old_path_;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        qt_application();
        reset_shutdown();
        set_price_table({});
        ASSERT_TRUE(set_data_dir(dir_.path()));
        take_recorded_messages();
    }

    void TearDown() override {
        if (window_) {
            window_->shut_down();
            window_.reset();
        }
        join_workers(std::chrono::seconds(5));
        reset_shutdown();
    }

    // A window after its start-up sequence; the update check only when an endpoint is given.
    MainWindow& open_window(const std::string& update_endpoint = {},
                            std::function<void(const HttpResponse&)> on_update_checked = {}) {
        StartUpOptions options;
        options.check_for_update = !update_endpoint.empty();
        options.update_endpoint = update_endpoint;
        options.on_update_checked = std::move(on_update_checked);
        window_ = std::make_unique<MainWindow>();
        started_ = window_->start_up(options);
        return *window_;
    }

    QtPage& page() { return window_->page(); }
    template <class T>
    T* find(const char* utf8_name) {
        return window_->findChild<T*>(QString::fromUtf8(utf8_name));
    }
    std::filesystem::path file(const char* utf8_name) { return dir_.path() / utf8_name; }

    TempDir dir_;
    std::unique_ptr<MainWindow> window_;
    bool started_ = false;
};

}  // namespace qm::test
