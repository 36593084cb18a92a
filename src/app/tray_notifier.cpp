/*
 * Decides from the pass events what the tray says, and says it through Qt. TrayWatch keeps one
 * record per platform under a mutex, updates it on each event, and hands notices and a rebuilt
 * tooltip text to its Notifier while still holding the lock. SystemTray, as that Notifier, only
 * queues the work for the thread it lives on, so a collector's thread does not wait for the
 * window.
 */
#include "app/tray_notifier.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidget>
#include <algorithm>

#include "net/encoding.h"
#include "sources/collector_cycle.h"
#include "sources/platforms.h"

namespace qm {

namespace {

// The name the window's pages give a platform (UTF-8).
std::string display_name(std::string_view platform) {
    const PlatformDescriptor* d = find_platform(platform);
    return d != nullptr ? std::string(d->display_name) : std::string(platform);
}

}  // namespace

// Finds the platform's record or appends a fresh one; the caller holds mutex_. The reference
// points into a vector, so it is good only until a later call appends another record.
TrayWatch::Watched& TrayWatch::watched_locked(std::string_view platform) {
    auto it = std::find_if(watched_.begin(), watched_.end(), [&](const Watched& w) { return w.platform == platform; });
    if (it == watched_.end()) {
        watched_.push_back(Watched{.platform = std::string(platform)});
        return watched_.back();
    }
    return *it;
}

// Rebuilds the whole text from the records, in the order the platforms were first seen; the caller
// holds mutex_. Two running collectors give two lines with one "\n" between them, and none running
// gives "".
void TrayWatch::show_summaries_locked() {
    std::string text;
    for (const Watched& w : watched_) {
        if (!w.running) {
            continue;
        }
        if (!text.empty()) {
            text += "\n";
        }
        text += w.summary.empty() ? display_name(w.platform) + " 第一轮进行中" : w.summary;
    }
    notifier_.show_summaries(text);
}

void TrayWatch::on_pass_started(std::string_view platform) {
    std::lock_guard lock(mutex_);
    Watched& w = watched_locked(platform);
    // Only the first pass after a start changes the text; during later passes the previous summary
    // stays up.
    if (!w.running) {
        w.running = true;
        show_summaries_locked();
    }
}

void TrayWatch::on_pass_ended(std::string_view platform, PassOutcome outcome, const PassSummary& summary) {
    if (outcome != PassOutcome::Listed && outcome != PassOutcome::Skipped) {
        return;  // a failure is told when the collector ends; a stopped pass says nothing
    }
    std::lock_guard lock(mutex_);
    Watched& w = watched_locked(platform);
    w.running = true;
    w.summary = summary_text(display_name(platform), summary);
    if (outcome == PassOutcome::Skipped) {
        // Testing for equality sends the notice once per run of skips: the first and second are
        // silent, the third tells, and the fourth onwards are silent until a listed pass resets
        // the count.
        if (++w.skips == kSkipsBeforeNotice) {
            w.told = true;
            notifier_.notify(display_name(platform) + " 连续" + std::to_string(kSkipsBeforeNotice) + "轮跳过",
                             summary.skip_reason);
        }
    } else {
        // Recovery is told only when the skips were: two skips and then a listed pass send no
        // notice.
        if (w.told) {
            notifier_.notify(display_name(platform) + " 已恢复", w.summary);
        }
        w.skips = 0;
        w.told = false;
    }
    show_summaries_locked();
}

void TrayWatch::on_collector_state(std::string_view platform, const CollectorState& state) {
    if (state.phase != CollectorPhase::Ended) {
        return;
    }
    std::lock_guard lock(mutex_);
    Watched& w = watched_locked(platform);
    // Any other end sends no notice, but still resets the record below.
    if (state.end == CollectorEnd::Failed) {
        notifier_.notify(display_name(platform) + " 采集已结束",
                         state.message.empty() ? std::string("采集失败") : state.message);
    }
    // A new start begins with a clean slate.
    w = Watched{.platform = std::string(platform)};
    // The fresh record is not running, so the platform's line drops out of the text.
    show_summaries_locked();
}

SystemTray::SystemTray(QWidget* window) : window_(window), icon_(std::make_unique<QSystemTrayIcon>()) {
    QIcon icon = QIcon::fromTheme(QStringLiteral("quenmarkv"));
    if (icon.isNull()) {
        icon = window != nullptr && !window->windowIcon().isNull()
                   ? window->windowIcon()
                   : QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
    }
    icon_->setIcon(icon);
    icon_->setToolTip(QStringLiteral("Quenmarkv"));
    // The tray icon does not take ownership of its context menu, so the window is made its parent
    // and deletes it.
    auto* menu = new QMenu(window);
    QAction* show = menu->addAction(QStringLiteral("显示窗口"));
    show->setObjectName(QStringLiteral("动作_显示窗口"));
    connect(show, &QAction::triggered, this, [this] { show_window(); });
    icon_->setContextMenu(menu);
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A right click arrives as another reason, so opening the menu does not raise the window
        // as well.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            show_window();
        }
    });
    icon_->show();
}

// Defined here because deleting the icon needs the complete QSystemTrayIcon, which the header only
// forward-declares.
SystemTray::~SystemTray() = default;

void SystemTray::show_window() {
    // The QPointer becomes null if the window is destroyed before the tray.
    if (window_ == nullptr) {
        return;
    }
    if (window_->isMinimized()) {
        // A plain show() would leave a minimized window minimized.
        window_->showNormal();
    } else {
        window_->show();
    }
    window_->raise();
    window_->activateWindow();
}

// The texts are converted and held by the queued call, so the arguments need not outlive this
// function. With this object as context, a call still queued when the tray is destroyed is
// dropped.
void SystemTray::notify(const std::string& title, const std::string& text) {
    // Events come from the collectors' threads; the icon lives on the window's.
    QMetaObject::invokeMethod(
        this,
        [this, title = QString::fromStdString(title), text = QString::fromStdString(text)] {
            icon_->showMessage(title, text, QSystemTrayIcon::Warning);
        },
        Qt::QueuedConnection);
}

void SystemTray::show_summaries(const std::string& text) {
    QMetaObject::invokeMethod(
        this,
        [this, text = QString::fromStdString(text)] {
            icon_->setToolTip(text.isEmpty() ? QStringLiteral("Quenmarkv") : QStringLiteral("Quenmarkv\n") + text);
        },
        Qt::QueuedConnection);
}

}  // namespace qm
