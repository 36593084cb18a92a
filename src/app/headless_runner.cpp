#include "app/headless_runner.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <thread>

#include "app/headless_page.h"
#include "base/data_dir.h"
#include "base/log_sink.h"
#include "base/runtime_settings.h"
#include "base/settings.h"
#include "base/worker.h"
#include "net/encoding.h"
#include "publish/pricing.h"
#include "publish/task_store.h"
#include "sources/collectors.h"
#include "sources/platforms.h"

namespace qm {
using namespace qm::literals;

namespace {

constexpr const char* kUsage =
    "usage: quenmarkv --headless [--once] [--platforms tctask,jisiba,...] [--data-dir DIR]\n";

struct Options {
    bool once = false;
    std::vector<std::string> platforms;
    std::string data_dir;
};

std::vector<std::string> split_names(const std::string& list) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start) {
            names.push_back(list.substr(start, comma - start));
        }
        start = comma + 1;
    }
    return names;
}

// False (with a message on stderr) on a usage error.
bool parse_options(const std::vector<std::string>& args, Options& options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string_view name, std::string& out) {
            const std::string prefix = std::string(name) + "=";
            if (arg == name && i + 1 < args.size()) {
                out = args[++i];
                return true;
            }
            if (arg.rfind(prefix, 0) == 0) {
                out = arg.substr(prefix.size());
                return true;
            }
            return false;
        };
        std::string list;
        if (arg == "--headless") {
            continue;
        } else if (arg == "--once") {
            options.once = true;
        } else if (value("--platforms", list)) {
            for (std::string& name : split_names(list)) {
                options.platforms.push_back(std::move(name));
            }
        } else if (value("--data-dir", options.data_dir)) {
            if (options.data_dir.empty()) {
                std::fprintf(stderr, "quenmarkv: --data-dir needs a directory\n%s", kUsage);
                return false;
            }
        } else {
            std::fprintf(stderr, "quenmarkv: unknown option %s\n%s", arg.c_str(), kUsage);
            return false;
        }
    }
    return true;
}

bool has_collector(const std::string& name) {
    const auto known = known_platforms();
    return std::find(known.begin(), known.end(), name) != known.end();
}

// Settings that the window would have read at start.
void load_start_settings() {
    const std::string comm = "通信"_gbk;
    runtime_settings().set_site_scheme(read_setting(comm, "https") == "1" ? "https://" : "http://");
    runtime_settings().set_site_link({read_setting(comm, "域名"_gbk), read_setting(comm, "密匙"_gbk)});
    runtime_settings().set_price_mode(read_setting("发布价格配置"_gbk, "类型"_gbk));
    load_price_table();
}

void write_stdout_line(const std::string& gbk_line) {
    const std::string line = printable_log_line(ansi_to_utf8(gbk_line));
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

CollectorEnd run_guarded(const std::string& platform, Page& page, TaskStore& store, const CollectorRunOptions& opts) {
    try {
        return run_collector(platform, page, store, opts);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quenmarkv: collector %s ended: %s\n", platform.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "quenmarkv: collector %s ended on an unknown error\n", platform.c_str());
    }
    return CollectorEnd::Failed;
}

// Runs every collector on its own thread, as the window does, until each has ended or SIGINT/SIGTERM
// arrives.
bool run_threads(const std::vector<std::string>& platforms, Page& page, TaskStore& store,
                 const CollectorRunOptions& options) {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Blocked here, so the collector threads inherit the mask and only this thread takes them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::atomic<int> running{static_cast<int>(platforms.size())};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (const std::string& platform : platforms) {
        threads.emplace_back([&, platform] {
            if (run_guarded(platform, page, store, options) == CollectorEnd::Failed) {
                failed = true;
            }
            --running;
        });
    }
    const timespec tick{0, 200'000'000};
    while (running.load() > 0) {
        if (sigtimedwait(&stop_signals, nullptr, &tick) > 0) {
            request_shutdown();  // ends every wait between passes at once
            break;
        }
    }
    for (std::thread& t : threads) {
        t.join();
    }
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
    return !failed;
}

}  // namespace

int run_headless(const std::vector<std::string>& args) {
    Options options;
    if (!parse_options(args, options)) {
        return 2;
    }
    if (options.platforms.empty()) {
        options.platforms = known_platforms();
    }
    for (const std::string& name : options.platforms) {
        if (find_platform(name) == nullptr) {
            std::fprintf(stderr, "quenmarkv: unknown platform %s\n%s", name.c_str(), kUsage);
            return 2;
        }
        if (!has_collector(name)) {
            std::fprintf(stderr, "quenmarkv: the %s collector is not available in this build\n", name.c_str());
            return 2;
        }
    }

    const std::filesystem::path dir =
        options.data_dir.empty() ? default_data_dir() : std::filesystem::path(options.data_dir);
    if (!set_data_dir(dir)) {
        std::fprintf(stderr, "quenmarkv: cannot use the data directory %s\n", dir.c_str());
        return 2;
    }
    ensure_settings_file();
    ensure_price_table_file();
    std::string error;
    std::unique_ptr<TaskStore> store = TaskStore::open(data_file(kStoreFileName), &error);
    if (!store) {
        std::fprintf(stderr, "quenmarkv: cannot open %s: %s\n", data_file(kStoreFileName).c_str(), error.c_str());
        return 2;
    }
    load_start_settings();
    set_log_sink(write_stdout_line);

    HeadlessPage page;
    const CollectorRunOptions run_options =
        options.once ? CollectorRunOptions{.max_passes = 1, .wait = false} : CollectorRunOptions{};
    const bool all_ran = run_threads(options.platforms, page, *store, run_options);
    set_log_sink(nullptr);
    return all_ran ? 0 : 1;
}

}  // namespace qm
