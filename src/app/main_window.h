#pragma once
// The one window: the settings page and a page per platform, the log pane and the update link.
// It runs the start-up sequence, wires every button, and at closing stops the workers before the
// task store is closed.
#include <QWidget>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "app/build_constants.h"
#include "base/runtime_settings.h"
#include "net/http_fetch.h"
#include "sources/pass_events.h"

namespace qm {

class Notifier;
class AlertNotifier;
class QtPage;
class StatsFeed;
class StatsPage;
class StatusModel;
class SystemTray;
class TrayWatch;
class StatusServer;
class TaskStore;
class WindowEvents;
struct PlatformDescriptor;

struct StartUpOptions {
    bool check_for_update = true;
    std::string update_endpoint = kUpdateEndpoint;
    // Told how the update check's request ended (on its worker), for tests.
    std::function<void(const HttpResponse&)> on_update_checked{};
    // A sandbox run: the address of the sandbox website's page, which the settings page's
    // 沙盒网站 button opens; the title says 沙盒. Empty for the operator's own run.
    std::string sandbox_page{};
    // Where the collectors' troubles are told (tests); without one, a tray icon where the desktop
    // has a tray, and nothing where it has none.
    Notifier* notifier = nullptr;
};

class MainWindow final : public QWidget {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The start-up sequence, in the data directory already set. False when the program must end
    // at once: the task store could not be opened ("连接数据库失败！" has been shown).
    bool start_up(const StartUpOptions& options = {});

    QtPage& page() { return *page_; }
    // Every collector's events reach the window's own pages first, then each observer added here,
    // in order (from the collector's thread). Add before any collector starts.
    void add_observer(PassObserver* observer) { observers_.add(observer); }
    TaskStore* store() { return store_.get(); }
    // The site link and 类型 of this window (登录, 保存, a start that links the site): what every
    // collector it starts takes at its next pass, and the site of its manual actions.
    RuntimeSettings& runtime_settings() { return runtime_settings_; }

    // Ends the workers (bounded) and closes the store. Idempotent; run by closing the window.
    void shut_down();
    // After shut_down: true when a worker did not end within the bound (the process should then
    // end without running destructors that worker may still depend on).
    bool workers_left_running() const { return workers_left_running_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // A click on the picture fetches a new picture (chinesean's captcha); the code box receiving
    // the input focus fetches one only when none was fetched since the last login attempt.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void wire_controls();
    void start_platform(const PlatformDescriptor& platform);
    void resend_or_exclude(const PlatformDescriptor& platform, bool resend);
    void fetch_picture(const PlatformDescriptor& platform);
    // The current page's picture, when it needs a code and shows none yet.
    void show_needed_picture();
    // The tray icon (or options' notifier) and the 统计 page's feed, as observers.
    void start_watchers(const StartUpOptions& options);
    void wire_run_now();
    void show_sandbox_button(const QString& address);
    void show_current_progress();
    // The status page on 127.0.0.1 when 发送设置/状态端口 names a port.
    void start_status_page();
    // Alerts to the webhook of section 通知, when it names one.
    void start_alerts();

    RuntimeSettings runtime_settings_;  // outlives the collectors' workers (shut_down)
    std::unique_ptr<QtPage> page_;
    std::unique_ptr<WindowEvents> window_events_;
    PassObservers observers_;
    std::unique_ptr<StatusModel> status_;
    std::unique_ptr<StatusServer> status_server_;
    std::unique_ptr<AlertNotifier> alerts_;
    std::unique_ptr<TaskStore> store_;
    std::unique_ptr<PassObserver> picture_watch_;
    // The platforms whose page fetched a picture since their last login attempt (window thread).
    std::set<std::string, std::less<>> pictures_fetched_;
    StatsPage* stats_page_ = nullptr;  // a child of the form
    std::unique_ptr<StatsFeed> stats_feed_;
    std::unique_ptr<SystemTray> tray_;
    std::unique_ptr<TrayWatch> tray_watch_;
    // Why no collector may start (a local file over its cap); empty when they may.
    std::string start_refusal_;
    bool started_ = false;
    bool shut_down_ = false;
    bool workers_left_running_ = false;
};

// "Quenmarkv" + version + " - Talvori（" + maker address + "）"
QString main_window_title();

}  // namespace qm
