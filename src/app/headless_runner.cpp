#include "app/headless_runner.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX sigset_t and the masks, not C's signal
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/alerts.h"
#include "app/command_line.h"
#include "app/headless_page.h"
#include "app/sandbox_run.h"
#include "app/status_model.h"
#include "app/status_server.h"
#include "app/systemd_link.h"
#include "base/audit_log.h"
#include "base/collector_lock.h"
#include "base/data_dir.h"
#include "base/log_sink.h"
#include "base/runtime_settings.h"
#include "base/secrets.h"
#include "base/settings.h"
#include "base/worker.h"
#include "net/encoding.h"
#include "net/text_helpers.h"
#include "publish/dry_run_publisher.h"
#include "publish/pricing.h"
#include "publish/task_store.h"
#include "sandbox/chinesean_standin.h"
#include "sandbox/sandbox.h"
#include "sources/collectors.h"
#include "sources/platforms.h"

namespace qm {

namespace {

constexpr const char* kUsage =
    "usage: quenmarkv --headless [--once [--dry-run]] [--platforms tctask,jisiba,...] [--data-dir DIR] [--sandbox]\n"
    "       [--status-port PORT] [--json] [--ask-code]\n";

struct Options {
    bool once = false;
    bool dry_run = false;
    bool sandbox = false;
    bool json = false;
    bool ask_code = false;  // with --sandbox: the operator types the captcha's code, as without it
    std::vector<std::string> platforms;
    std::string data_dir;
    std::optional<std::string> status_port;  // the option's value, when given
};

// "chinesean, jisiba, ...": every platform's name, for a message that asks for one.
std::string platform_names_text() {
    std::string names;
    for (const PlatformDescriptor* platform : all_platforms()) {
        names += (names.empty() ? "" : ", ") + std::string(platform->platform);
    }
    return names;
}

// False (with a message on stderr) on a usage error.
bool parse_options(const std::vector<std::string>& args, Options& options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto missing = [](const char* name) {
            std::fprintf(stderr, "%s%s", missing_value_text(name).c_str(), kUsage);
            return false;
        };
        if (arg == "--headless") {
            continue;
        } else if (arg == "--once") {
            options.once = true;
        } else if (arg == "--dry-run") {
            options.dry_run = true;
        } else if (arg == "--sandbox") {
            options.sandbox = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--ask-code") {
            options.ask_code = true;
        } else if (const std::optional<std::string> list = option_value(args, i, "--platforms")) {
            if (list->empty()) {
                return missing("--platforms");
            }
            std::vector<std::string> names = split_names(*list);
            if (names.empty()) {
                std::fprintf(stderr, "quenmarkv: --platforms %s names no platform (%s)\n%s", list->c_str(),
                             platform_names_text().c_str(), kUsage);
                return false;
            }
            for (std::string& name : names) {
                options.platforms.push_back(std::move(name));
            }
        } else if (const std::optional<std::string> port = option_value(args, i, "--status-port")) {
            if (port->empty()) {
                return missing("--status-port");
            }
            options.status_port = *port;
        } else if (const std::optional<std::string> dir = option_value(args, i, "--data-dir")) {
            if (dir->empty()) {
                return missing("--data-dir");
            }
            options.data_dir = *dir;
        } else {
            std::fprintf(stderr, "%s%s", unknown_option_text(arg).c_str(), kUsage);
            return false;
        }
    }
    return true;
}

// The platform's name as its descriptor spells it, told without regard to ASCII case (name as it
// is when no platform has it).
std::string platform_named(const std::string& name) {
    for (const PlatformDescriptor* platform : all_platforms()) {
        if (lower_ascii(platform->platform) == lower_ascii(name)) {
            return std::string(platform->platform);
        }
    }
    return name;
}

bool has_collector(const std::string& name) {
    const auto known = known_platforms();
    return std::find(known.begin(), known.end(), name) != known.end();
}

// Settings that the window would have read at start.
void load_start_settings(RuntimeSettings& settings) {
    settings.set_site_scheme(read_setting(SettingKey::site_https) == "1" ? "https://" : "http://");
    settings.set_site_link({read_setting(SettingKey::site_domain), read_setting(SettingKey::site_key)});
    settings.set_price_mode(read_setting(SettingKey::price_mode));
    load_price_table();
}

CollectorEnd run_guarded(const std::string& platform, PassObserver& events, InputSource& inputs, TaskStore& store,
                         RuntimeSettings& settings, const CollectorRunOptions& opts) {
    try {
        return run_collector(platform, events, inputs, store, settings, opts);
    } catch (const std::exception& e) {
        write_journal_line(stderr, JournalPriority::Error,
                           "quenmarkv: collector " + platform + " ended: " + e.what() + "\n");
    } catch (...) {
        write_journal_line(stderr, JournalPriority::Error,
                           "quenmarkv: collector " + platform + " ended on an unknown error\n");
    }
    return CollectorEnd::Failed;
}

// How the collectors' run ended.
enum class RunEnd {
    AllRan,    // every collector ran its passes (or, without --once, ended)
    Failed,    // a collector ended on its platform's failure rule
    Signalled  // SIGINT or SIGTERM: stopped as asked
};

// How long the collectors get to end after a stop signal; requests in flight are cut off at once
// and the waits end at once, so only a collector blocked outside both (a captcha prompt) can exceed it.
constexpr std::chrono::seconds kStopBound{2};

// Runs every collector on its own thread, as the window does, until each has ended or SIGINT/SIGTERM
// arrives. The main thread blocks in poll() on a signalfd and an eventfd (the last collector's end):
// no periodic wake-up while the collectors wait between passes. SIGUSR1 ends every current wait.
RunEnd run_threads(const std::vector<std::string>& platforms, PassObserver& events, InputSource& inputs,
                   TaskStore& store, RuntimeSettings& settings, const CollectorRunOptions& options,
                   const std::function<void()>& before_abandoning) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    // Blocked before any thread starts, so every thread inherits the mask and only the signalfd
    // takes them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
    const int done_fd = eventfd(0, EFD_CLOEXEC);

    struct Shared {
        std::mutex mutex;
        std::condition_variable ended;
        int running = 0;
        bool failed = false;
    };
    auto shared = std::make_shared<Shared>();
    shared->running = static_cast<int>(platforms.size());
    std::vector<std::thread> threads;
    threads.reserve(platforms.size());
    for (const std::string& platform : platforms) {
        threads.emplace_back([&events, &inputs, &store, &settings, options, platform, shared, done_fd] {
            const bool failed = run_guarded(platform, events, inputs, store, settings, options) == CollectorEnd::Failed;
            std::lock_guard lock(shared->mutex);
            shared->failed = shared->failed || failed;
            if (--shared->running == 0) {
                const std::uint64_t one = 1;
                [[maybe_unused]] const ssize_t n = write(done_fd, &one, sizeof one);
            }
            shared->ended.notify_all();
        });
    }

    bool signalled = false;
    while (!platforms.empty()) {
        pollfd fds[2] = {{signal_fd, POLLIN, 0}, {done_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[1].revents & POLLIN) {
            break;  // every collector has ended
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signal_fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
                continue;
            }
            if (info.ssi_signo == SIGUSR1) {
                end_all_waits();  // run now: every collector's next pass starts
                continue;
            }
            signalled = true;
            request_shutdown();  // cuts off requests in flight and ends every wait between passes
            break;
        }
    }

    bool all_ended = true;
    {
        std::unique_lock lock(shared->mutex);
        all_ended = shared->ended.wait_for(lock, kStopBound, [&] { return shared->running == 0; });
    }
    if (all_ended) {
        for (std::thread& t : threads) {
            t.join();
        }
    } else {
        // A collector is blocked where no stop reaches it (reading a captcha code): let it go. The
        // store is transactional and files are replaced whole, so ending now leaves nothing half
        // written.
        write_journal_line(stderr, JournalPriority::Error, "quenmarkv: a collector did not stop in time\n");
        for (std::thread& t : threads) {
            t.detach();
        }
        before_abandoning();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    close(signal_fd);
    close(done_fd);
    // The signals stay blocked: one arriving while the runner closes the store and ends changes
    // nothing (it has stopped already), rather than killing it half-way.
    if (signalled) {
        return RunEnd::Signalled;
    }
    return shared->failed ? RunEnd::Failed : RunEnd::AllRan;
}

}  // namespace

namespace {

// The options checked and completed: the platforms named (all by default), each once, each known
// and built. False: said on stderr.
bool settle_options(Options& options) {
    if (options.dry_run && !options.once) {
        std::fprintf(stderr, "quenmarkv: --dry-run goes with --once\n%s", kUsage);
        return false;
    }
    if (options.dry_run && options.sandbox) {
        std::fprintf(stderr, "quenmarkv: --dry-run does not go with --sandbox\n%s", kUsage);
        return false;
    }
    if (options.platforms.empty()) {
        options.platforms = known_platforms();
    }
    // A platform named twice runs once.
    std::vector<std::string> named;
    for (const std::string& given : options.platforms) {
        if (std::string name = platform_named(given); std::find(named.begin(), named.end(), name) == named.end()) {
            named.push_back(std::move(name));
        }
    }
    options.platforms = std::move(named);
    for (const std::string& name : options.platforms) {
        if (find_platform(name) == nullptr) {
            std::fprintf(stderr, "quenmarkv: unknown platform %s (the platforms: %s)\n%s", name.c_str(),
                         platform_names_text().c_str(), kUsage);
            return false;
        }
        if (!has_collector(name)) {
            std::fprintf(stderr, "quenmarkv: the %s collector is not available in this build\n", name.c_str());
            return false;
        }
    }
    return true;
}

// The sandbox's stand-ins started and its data directory taken as the run's. False: said on stderr.
bool start_sandbox(Options& options, std::unique_ptr<SandboxRun>& sandbox) {
    std::string error;
    sandbox = SandboxRun::start(options.data_dir, &error);
    if (!sandbox) {
        std::fprintf(stderr, "quenmarkv: %s\n", error.c_str());
        return false;
    }
    options.data_dir = sandbox->dir().string();
    sandbox->announce();
    if (options.ask_code) {
        // Nobody sees the picture in a terminal: its code is said before the prompt for it.
        sandbox->sandbox().set_captcha_listener([](const std::string& code) {
            std::fprintf(stderr, "sandbox: the code is %s\n", code.c_str());
            std::fflush(stderr);
        });
    }
    return true;
}

// The data directory in use, its files within their caps and the files a run needs in place (a dry
// run writes none). False: said on stderr.
bool use_data_dir(const Options& options, const std::filesystem::path& dir) {
    std::error_code exists_error;
    if (options.dry_run && !std::filesystem::is_directory(dir, exists_error)) {
        // A dry run creates nothing, not even the data directory.
        std::fprintf(stderr, "quenmarkv: no data directory %s\n", dir.c_str());
        return false;
    }
    if (!set_data_dir(dir)) {
        std::fprintf(stderr, "quenmarkv: %s\n", data_dir_refusal_text(dir).c_str());
        return false;
    }
    if (const std::optional<OversizedFile> oversized = oversized_data_file()) {
        std::fprintf(stderr, "quenmarkv: %s; no collector starts\n", oversized_file_text(*oversized).c_str());
        return false;
    }
    if (options.dry_run) {
        suppress_setting_writes(true);
    } else {
        ensure_settings_file();
        ensure_price_table_file();
    }
    return true;
}

// The task store, read-only for a dry run, once the site's key is known to be readable: every
// request would be signed with an empty key and refused. Null: said on stderr.
std::unique_ptr<TaskStore> open_store(const Options& options) {
    StoreResult<std::unique_ptr<TaskStore>> opened =
        TaskStore::open(data_file(kStoreFileName), options.dry_run ? OpenMode::ReadOnly : OpenMode::ReadWrite);
    if (!opened) {
        std::fprintf(stderr, "quenmarkv: cannot open %s: %s\n", data_file(kStoreFileName).c_str(),
                     opened.error().message.c_str());
        return nullptr;
    }
    if (setting_unreadable(SettingKey::site_key)) {
        std::fprintf(
            stderr,
            "quenmarkv: the website's communication key (通信/密匙 in %s) cannot be decrypted: the key file %s "
            "is missing, damaged or not this user's; no collector starts\n",
            data_file(kSettingsFileName).c_str(), secret_key_file().c_str());
        return nullptr;
    }
    return *std::move(opened);
}

// Every named platform's lock before any collector starts: one held elsewhere starts none. A dry
// run sends and records nothing, so it runs beside a collector of its platform. False: said on
// stderr.
bool take_locks(const Options& options, std::vector<CollectorLock>& locks) {
    if (options.dry_run) {
        return true;
    }
    for (const std::string& name : options.platforms) {
        CollectorLockAttempt attempt = take_collector_lock(data_dir(), name);
        if (!attempt.lock.held()) {
            std::fprintf(stderr, "quenmarkv: %s\n", attempt.refusal.c_str());
            return false;
        }
        locks.push_back(std::move(attempt.lock));
    }
    return true;
}

// The status page's port: the option wins over 发送设置/状态端口; 0 or empty: none. -1 (said on
// stderr): not a port.
int status_port_of(const Options& options) {
    const std::string port_text = options.status_port ? *options.status_port : read_setting(SettingKey::status_port);
    const int port = parse_status_port(port_text);
    if (port < 0) {
        std::fprintf(stderr, "quenmarkv: the status port %s is not a port (0 to 65535)\n%s", port_text.c_str(), kUsage);
    }
    return port;
}

// A first start without settings: before each collector says what it misses, one line says what
// is missing first and how to try the program without any account.
void say_when_no_site(const std::filesystem::path& dir, const RuntimeSettings& settings) {
    if (!settings.site_link().domain.empty()) {
        return;
    }
    std::fprintf(stderr,
                 "quenmarkv: the website's domain (通信/域名 in %s) is empty: nothing can be published until the "
                 "settings are filled in; --sandbox tries the program without any account\n",
                 (dir / kSettingsFileName).c_str());
    std::fflush(stderr);
}

// What the log says before the collectors start: a settings file that cannot be read (every key
// then reads as empty, and the collectors say what they miss) and where alerts go.
void log_start_notes(const WebhookSetup& webhook) {
    if (const std::string problem = settings_file_problem(); !problem.empty()) {
        log_line("【设置】配置文件无法读取：" + problem + "\r\n");
        std::fprintf(stderr, "quenmarkv: %s\n", problem.c_str());
    }
    for (const std::string& line : webhook.log_lines) {
        log_line(line);
    }
}

// The collectors run with their watchers (the output, the status page's model, systemd and the
// alerts), until they end or a signal stops them.
int run_collectors(const Options& options, TaskStore& store, RuntimeSettings& settings,
                   std::unique_ptr<SandboxRun>& sandbox, int status_port) {
    HeadlessOutput output(options.json ? HeadlessFormat::Json : HeadlessFormat::Human);
    if (sandbox && !options.ask_code) {
        // The sandbox drew the picture: it answers with the code of the session just opened, and
        // a try-out's first run waits for nobody.
        sandbox::ChineseanStandin& chinesean = sandbox->sandbox().standin<sandbox::ChineseanStandin>();
        output.set_code_answer([&chinesean] {
            std::string code = chinesean.captcha_code();
            std::fprintf(stderr, "sandbox: answered the captcha (%s)\n", code.c_str());
            std::fflush(stderr);
            return code;
        });
    }
    StatusModel status(options.platforms);
    SystemdNotifier notifier(options.platforms);
    PassObservers observers{&output, &status, &notifier};
    // Section 通知: alerts to a webhook. A dry run sends nothing, alerts included.
    const WebhookSetup webhook = options.dry_run ? WebhookSetup{} : read_webhook_setup();
    std::unique_ptr<AlertNotifier> alerts;
    if (webhook.settings) {
        alerts = std::make_unique<AlertNotifier>(*webhook.settings);
        observers.add(alerts.get());
    }
    std::unique_ptr<StatusServer> status_server;
    if (status_port > 0) {
        std::string error;
        status_server = StatusServer::start(status_port, status, &error);
        if (!status_server) {
            std::fprintf(stderr, "quenmarkv: %s\n", error.c_str());
            return 2;
        }
    }
    set_log_sink([&observers](const std::string& line_text, LogKind kind) {
        observers.on_log_line(log_platform(), line_text, kind);
    });
    if (options.dry_run) {
        set_dry_run_listener([&output](const DryRunStep& step) { output.on_dry_run(step); });
    }
    log_start_notes(webhook);

    const CollectorRunOptions run_options =
        options.once ? CollectorRunOptions{.max_passes = 1, .wait = false, .dry_run = options.dry_run}
                     : CollectorRunOptions{};
    const RunEnd end =
        run_threads(options.platforms, observers, output, store, settings, run_options, [&sandbox, &alerts] {
            if (alerts) {
                alerts->finish();
            }
            if (sandbox) {
                sandbox->abandon();
            }
        });
    // The alerts still queued go out (bounded) while their failures can still be said.
    if (alerts) {
        alerts->finish();
    }
    set_log_sink(nullptr);
    set_dry_run_listener(nullptr);
    // Stopped by a signal is stopped as asked: 0.
    return end == RunEnd::Failed ? 1 : 0;
}

}  // namespace

int run_headless(const std::vector<std::string>& args) {
    Options options;
    if (!parse_options(args, options) || !settle_options(options)) {
        return 2;
    }
    // A dry run creates nothing (a missing directory is refused below), and the sandbox makes
    // none in an operator's directory it refuses.
    if (!options.data_dir.empty() && !options.dry_run &&
        (!options.sandbox || sandbox_dir_refusal(options.data_dir).empty()) && !make_given_data_dir(options.data_dir)) {
        std::fprintf(stderr, "quenmarkv: %s\n", data_dir_refusal_text(options.data_dir).c_str());
        return 2;
    }
    // Declared first: the sandbox's servers outlive the store, the page and the collectors.
    std::unique_ptr<SandboxRun> sandbox;
    if (options.sandbox && !start_sandbox(options, sandbox)) {
        return 2;
    }
    const std::filesystem::path dir =
        options.data_dir.empty() ? default_data_dir() : std::filesystem::path(options.data_dir);
    if (!use_data_dir(options, dir)) {
        return 2;
    }
    const std::unique_ptr<TaskStore> store = open_store(options);
    std::vector<CollectorLock> locks;
    if (!store || !take_locks(options, locks)) {
        return 2;
    }
    // The runner's own site link and 类型, handed to every collector it runs.
    RuntimeSettings settings;
    load_start_settings(settings);
    if (!options.dry_run) {
        say_when_no_site(dir, settings);
        start_audit_log(dir);
    }
    const int status_port = status_port_of(options);
    const int code = status_port < 0 ? 2 : run_collectors(options, *store, settings, sandbox, status_port);
    stop_audit_log();
    return code;
}

}  // namespace qm
