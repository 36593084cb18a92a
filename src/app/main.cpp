// quenmarkv [--data-dir DIR] [--tab N[.M]] [--sandbox]  the window (--tab: the page shown first, 0 = 设置;
//                                                      M: its inner page)
// quenmarkv --version | --help                 (--help: every option, from command_line_help())
// quenmarkv --headless [--once] [--platforms ...] [--data-dir DIR] [--sandbox]
// quenmarkv --import-tasks FILE [--merge] [--data-dir DIR]
//
// With --sandbox the window runs against the sandbox inside this process. For the screenshot
// script only, QUENMARKV_SANDBOX_START=<platform>[,<platform>...] then clicks 登录 and those
// platforms' 启动 once the window is up (not an operator's option: --help does not list it).
#include <pthread.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): the POSIX header, for sigset_t and masks
#include <sys/signalfd.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/headless_runner.h"
#include "app/import_tasks.h"
#include "app/main_window.h"
#include "app/main_window_form.h"
#include "app/message_boxes.h"
#include "app/platform_forms.h"
#include "app/qt_page.h"
#include "app/sandbox_run.h"
#include "base/data_dir.h"
#include "sources/platforms.h"

namespace {

// Clicks 登录, and each platform's 启动 once the site is linked (the link runs on a worker).
void click_through_sandbox_start(qm::MainWindow& window, const std::string& platform_names) {
    std::vector<const qm::PlatformDescriptor*> platforms;
    for (const std::string& name : qm::split_names(platform_names)) {
        if (const qm::PlatformDescriptor* platform = qm::find_platform(name)) {
            platforms.push_back(platform);
        } else {
            std::fprintf(stderr, "quenmarkv: QUENMARKV_SANDBOX_START: no platform %s\n", name.c_str());
        }
    }
    auto* link = window.page().control_as<QAbstractButton>("按钮_通信");
    if (link == nullptr) {
        return;
    }
    link->click();
    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, &window, [&window, platforms, link, poll] {
        if (!link->isHidden()) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        for (const qm::PlatformDescriptor* platform : platforms) {
            if (auto* start = window.page().control_as<QAbstractButton>(qm::form_of(*platform).start_button)) {
                start->click();
            }
        }
    });
    poll->start(100);
}

// Blocks the signals in the calling thread, and so in every thread started after it: only a
// signalfd then takes them, and none ends the process half-way through its clean-up.
sigset_t block_signals(std::initializer_list<int> signal_numbers) {
    sigset_t set;
    sigemptyset(&set);
    for (const int signo : signal_numbers) {
        sigaddset(&set, signo);
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

constexpr const char* kWindowUsage =
    "usage: quenmarkv [--data-dir DIR] [--tab N[.M]] [--sandbox] | --version | --headless ...\n"
    "(quenmarkv --help lists every option)\n";

// --help, --version, --import-tasks and --headless: what runs without a window, with its exit
// code; nullopt for the window.
std::optional<int> run_without_window(const std::vector<std::string>& args) {
    if (std::any_of(args.begin(), args.end(), [](const std::string& arg) { return arg == "--help" || arg == "-h"; })) {
        std::fwrite(qm::command_line_help().data(), 1, qm::command_line_help().size(), stdout);
        return 0;
    }
    if (std::any_of(args.begin(), args.end(),
                    [](const std::string& arg) { return arg.rfind("--import-tasks", 0) == 0; })) {
        return qm::run_import_tasks(args);
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--version") {
            std::printf("quenmarkv %s\n", QM_VERSION);
            return 0;
        }
        if (args[i] == "--headless") {
            std::vector<std::string> rest;
            for (std::size_t j = 0; j < args.size(); ++j) {
                if (j != i) {
                    rest.push_back(args[j]);
                }
            }
            // Before any thread starts, the sandbox's servers included: the runner's signalfd
            // takes them (SIGINT, SIGTERM: stop; SIGUSR1: run now).
            block_signals({SIGINT, SIGTERM, SIGUSR1});
            return qm::run_headless(rest);
        }
    }
    return std::nullopt;
}

struct WindowArgs {
    std::filesystem::path dir;
    bool sandbox = false;
    qm::FirstPage first_page;
};

// The window's options; nullopt once a usage error has been said.
std::optional<WindowArgs> parse_window_args(const std::vector<std::string>& args) {
    WindowArgs parsed;
    const int tabs = 2 + static_cast<int>(qm::all_platforms().size());  // 设置, the platforms, 统计
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (const std::optional<std::string> given = qm::option_value(args, i, "--data-dir")) {
            if (given->empty()) {
                std::fprintf(stderr, "%s%s", qm::missing_value_text("--data-dir").c_str(), kWindowUsage);
                return std::nullopt;
            }
            parsed.dir = *given;
        } else if (args[i] == "--sandbox") {
            parsed.sandbox = true;
        } else if (const std::optional<std::string> tab = qm::option_value(args, i, "--tab")) {
            if (tab->empty()) {
                std::fprintf(stderr, "%s%s", qm::missing_value_text("--tab").c_str(), kWindowUsage);
                return std::nullopt;
            }
            const std::optional<qm::FirstPage> page = qm::parse_first_page(*tab, tabs, qm::kSettingsInnerPages);
            if (!page) {
                std::fprintf(stderr, "quenmarkv: --tab %s: no such page (N 0 to %d, M 0 to %d)\n%s", tab->c_str(),
                             tabs - 1, qm::kSettingsInnerPages - 1, kWindowUsage);
                return std::nullopt;
            }
            parsed.first_page = *page;
        } else {
            std::fprintf(stderr, "%s%s", qm::unknown_option_text(args[i]).c_str(), kWindowUsage);
            return std::nullopt;
        }
    }
    return parsed;
}

// Ctrl+C and SIGTERM (blocked, in stop_signals) close the window as its close button does.
void close_on_stop_signals(qm::MainWindow* window, const sigset_t& stop_signals) {
    const int signal_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signal_fd < 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(signal_fd, QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window, signal_fd] {
        signalfd_siginfo info{};
        while (read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
        window->close();
    });
}

// The window shown on its first page, the sandbox's start clicked through when asked.
void show_window(qm::MainWindow* window, const WindowArgs& parsed, bool sandbox, const sigset_t& stop_signals) {
    if (auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("高级选择夹1"))) {
        tabs->setCurrentIndex(parsed.first_page.tab);
    }
    if (auto* inner = window->findChild<QTabWidget*>(QStringLiteral("高级选择夹2"))) {
        inner->setCurrentIndex(parsed.first_page.inner);
    }
    window->show();
    if (!sandbox) {
        return;
    }
    close_on_stop_signals(window, stop_signals);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the program never changes its environment.
    if (const char* start = std::getenv("QUENMARKV_SANDBOX_START"); start != nullptr && *start != '\0') {
        QTimer::singleShot(0, window,
                           [window, name = std::string(start)] { click_through_sandbox_start(*window, name); });
    }
}

// NOLINTBEGIN(concurrency-mt-unsafe): the program never changes its environment.
bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Whether Qt's platform of that name finds what it draws on: X and Wayland need their display;
// the others (offscreen and the like) need none.
bool platform_can_start(const std::string& name) {
    if (name.rfind("xcb", 0) == 0) {
        return env_set("DISPLAY");
    }
    if (name.rfind("wayland", 0) == 0) {
        return env_set("WAYLAND_DISPLAY");
    }
    return !name.empty();
}

// Whether Qt has a display to open the window on, by the platforms named or its default ones.
// Without one, Qt ends the process in QApplication.
bool display_named() {
    const char* named = std::getenv("QT_QPA_PLATFORM");
    const std::string platforms = named != nullptr ? named : "";
    if (platforms.empty()) {
        return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY");
    }
    // "wayland;xcb": the first that can start is used; "offscreen:size=..." carries options.
    std::size_t start = 0;
    while (start <= platforms.size()) {
        const std::size_t end = std::min(platforms.find(';', start), platforms.size());
        const std::string name = platforms.substr(start, std::min(platforms.find(':', start), end) - start);
        if (platform_can_start(name)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// On the offscreen and minimal platforms nobody sees a message box, nor answers it.
bool boxes_answerable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string name = platform != nullptr ? platform : "";
    return name.rfind("offscreen", 0) != 0 && name.rfind("minimal", 0) != 0;
}
// NOLINTEND(concurrency-mt-unsafe)

// Why the window will not run on dir ("" when it may): the directory cannot be made, or is not one
// the program can write into. Made when missing.
std::string window_dir_refusal(const std::filesystem::path& dir, bool sandbox) {
    if (!dir.empty() && (!sandbox || qm::sandbox_dir_refusal(dir).empty())) {
        errno = 0;
        if (!qm::make_given_data_dir(dir)) {
            return qm::data_dir_refusal_text(dir, /*writable=*/true, errno);
        }
    }
    // The sandbox says why it refuses a directory itself; a default directory is made later.
    if (sandbox) {
        return {};
    }
    const std::filesystem::path used = dir.empty() ? qm::default_data_dir() : dir;
    return qm::data_dir_problem(used, /*writable=*/true).empty() ? std::string()
                                                                 : qm::data_dir_refusal_text(used, /*writable=*/true);
}

// The refusal on stderr and, where someone can answer it, in a message box: the window does not
// open.
int refuse_window(int argc, char** argv, const std::string& refusal) {
    std::fprintf(stderr, "quenmarkv: %s\n", refusal.c_str());
    std::fflush(stderr);
    if (boxes_answerable()) {
        QApplication app(argc, argv);
        qm::show_information(nullptr, QString::fromStdString(refusal));
    }
    return 2;
}

// The sandbox a window runs against; nullptr, with the reason in *error, when it cannot start.
std::unique_ptr<qm::SandboxRun> start_window_sandbox(const std::filesystem::path& dir, qm::StartUpOptions& options,
                                                     sigset_t& stop_signals, std::string* error) {
    // Ctrl+C and SIGTERM close the window as its close button does, so the temporary data
    // directory goes too: only the window's signalfd takes them.
    stop_signals = block_signals({SIGINT, SIGTERM});
    std::unique_ptr<qm::SandboxRun> sandbox = qm::SandboxRun::start(dir, error);
    if (!sandbox) {
        return nullptr;
    }
    sandbox->announce();
    options.check_for_update = false;  // this process trusts the sandbox's certificate only
    options.sandbox_page = sandbox->website_url();
    return sandbox;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const std::optional<int> code = run_without_window(args)) {
        return *code;
    }
    const std::optional<WindowArgs> parsed = parse_window_args(args);
    if (!parsed) {
        return 2;
    }
    const std::filesystem::path& dir = parsed->dir;
    // Before anything is made (a data directory, the sandbox's temporary ones) and before Qt,
    // which would end the process without a display.
    if (!display_named()) {
        std::fprintf(stderr, "quenmarkv: no display (set DISPLAY, or use --headless)\n");
        return 2;
    }
    if (const std::string refusal = window_dir_refusal(dir, parsed->sandbox); !refusal.empty()) {
        return refuse_window(argc, argv, refusal);
    }

    // Before the window: its servers outlive it.
    std::unique_ptr<qm::SandboxRun> sandbox;
    qm::StartUpOptions options;
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    if (parsed->sandbox) {
        std::string error;
        sandbox = start_window_sandbox(dir, options, stop_signals, &error);
        if (!sandbox) {
            return refuse_window(argc, argv, error);
        }
    }

    QApplication app(argc, argv);
    if (!sandbox) {
        // Checked above: should it fail now, opening the store fails and the window says so.
        qm::set_data_dir(dir.empty() ? qm::default_data_dir() : dir);
    }

    auto* window = new qm::MainWindow();
    if (!window->start_up(options)) {
        window->shut_down();
        delete window;
        return 0;
    }
    show_window(window, *parsed, sandbox != nullptr, stop_signals);
    app.exec();
    window->shut_down();
    if (window->workers_left_running()) {
        // A worker still holds the window's page and the store: end without tearing them down.
        if (sandbox) {
            sandbox->abandon();
        }
        std::fflush(nullptr);
        std::_Exit(0);
    }
    delete window;
    sandbox.reset();
    return 0;
}
