#pragma once
// What the operator hears of the collectors away from the window: a tooltip with each running
// collector's last summary line, and a desktop notification when one ends on a failure, when a
// platform's pass has been skipped three times in a row, and when it reads its list again after
// that. TrayWatch decides what is said, from the pass events; a Notifier says it: the tray icon
// (SystemTray), or a test's recorder.
#include <QObject>
#include <QPointer>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sources/pass_events.h"

class QSystemTrayIcon;
class QWidget;

namespace qm {

// Passes skipped in a row before the operator is told.
inline constexpr int kSkipsBeforeNotice = 3;

class Notifier {
public:
    virtual ~Notifier() = default;
    // A desktop notification (UTF-8). Called from any thread; must not wait for the window.
    virtual void notify(const std::string& title, const std::string& text) = 0;
    // The running collectors' last summary lines, one a line (UTF-8); "" when none runs.
    virtual void show_summaries(const std::string& text) = 0;
};

class TrayWatch final : public PassObserver {
public:
    explicit TrayWatch(Notifier& notifier) : notifier_(notifier) {}

    void on_pass_started(std::string_view platform) override;
    void on_pass_ended(std::string_view platform, PassOutcome outcome, const PassSummary& summary) override;
    void on_collector_state(std::string_view platform, const CollectorState& state) override;

private:
    struct Watched {
        std::string platform;
        bool running = false;
        std::string summary = {};  // UTF-8, the last pass's summary line
        int skips = 0;             // passes skipped in a row
        bool told = false;         // the operator was told of the skips
    };
    Watched& watched_locked(std::string_view platform);
    void show_summaries_locked();

    Notifier& notifier_;
    std::mutex mutex_;  // events come from every collector's thread
    std::vector<Watched> watched_;
};

// The tray icon: its tooltip and notifications, and a menu that shows the window. Only made where
// the desktop has a tray (QSystemTrayIcon::isSystemTrayAvailable()).
class SystemTray final : public QObject, public Notifier {
public:
    explicit SystemTray(QWidget* window);
    ~SystemTray() override;

    void notify(const std::string& title, const std::string& text) override;
    void show_summaries(const std::string& text) override;

private:
    void show_window();

    QPointer<QWidget> window_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace qm
