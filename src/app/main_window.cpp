#include "app/main_window.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/alerts.h"
#include "app/desktop_open.h"
#include "app/log_pane.h"
#include "app/main_window_form.h"
#include "app/message_boxes.h"
#include "app/platform_forms.h"
#include "app/price_list.h"
#include "app/qt_page.h"
#include "app/qt_text.h"
#include "app/settings_page.h"
#include "app/site_link.h"
#include "app/stats_page.h"
#include "app/status_model.h"
#include "app/status_server.h"
#include "app/tray_notifier.h"
#include "app/update_check.h"
#include "app/window_events.h"
#include "app/window_layout.h"
#include "base/audit_log.h"
#include "base/collector_lock.h"
#include "base/data_dir.h"
#include "base/log_sink.h"
#include "base/runtime_settings.h"
#include "base/settings.h"
#include "base/worker.h"
#include "net/encoding.h"
#include "publish/manual_actions.h"
#include "publish/pricing.h"
#include "publish/publish_pass.h"
#include "publish/task_store.h"
#include "sources/collectors.h"
#include "sources/platform_session.h"
#include "sources/platforms.h"

namespace qm {

namespace {

// How long closing waits for the workers before the process ends without them.
constexpr std::chrono::milliseconds kWorkerJoinBound{2000};

// A captcha is good for one login: once a collector that logged in with one has ended (a failed
// login, a failure later, 停止采集), its page gets the next picture without being asked. A login
// under way has used the picture shown, which login_started is told.
class PictureWatch final : public PassObserver {
public:
    PictureWatch(std::function<void(const PlatformDescriptor&)> refresh,
                 std::function<void(const PlatformDescriptor&)> login_started)
        : refresh_(std::move(refresh)), login_started_(std::move(login_started)) {}

    void on_collector_state(std::string_view platform, const CollectorState& state) override {
        if (state.phase == CollectorPhase::LoggingIn) {
            logging_in(platform);
        } else if (state.phase == CollectorPhase::Ended) {
            ended(platform);
        }
    }

private:
    void logging_in(std::string_view platform) {
        {
            std::lock_guard lock(mutex_);
            logging_in_.emplace(platform);
        }
        if (const PlatformDescriptor* d = find_platform(platform); d != nullptr && d->fetch_picture != nullptr) {
            login_started_(*d);
        }
    }
    void ended(std::string_view platform) {
        const PlatformDescriptor* d = find_platform(platform);
        {
            std::lock_guard lock(mutex_);
            // A start refused before its login (a box left empty) leaves the picture as it is.
            if (logging_in_.erase(std::string(platform)) == 0) {
                return;
            }
        }
        if (d != nullptr && d->fetch_picture != nullptr && !shutdown_requested()) {
            refresh_(*d);
        }
    }

    std::function<void(const PlatformDescriptor&)> refresh_;
    std::function<void(const PlatformDescriptor&)> login_started_;
    std::mutex mutex_;
    std::set<std::string, std::less<>> logging_in_;
};

}  // namespace

QString main_window_title() {
    return QStringLiteral("Quenmarkv") + QString::fromUtf8(kProgramVersion) + QStringLiteral(" - Talvori（") +
           QString::fromUtf8(kMakerAddress) + QStringLiteral("）");
}

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    build_main_form(this);
    stats_page_ = findChild<StatsPage*>(QStringLiteral("统计页"));
    page_ = std::make_unique<QtPage>(this);
    window_events_ = std::make_unique<WindowEvents>(*page_);
    observers_.add(window_events_.get());
    QtPage* page = page_.get();
    picture_watch_ = std::make_unique<PictureWatch>(
        [this, page](const PlatformDescriptor& platform) {
            page->post_to_window([this, &platform] { fetch_picture(platform); });
        },
        [this, page](const PlatformDescriptor& platform) {
            page->post_to_window([this, &platform] { pictures_fetched_.erase(std::string(platform.platform)); });
        });
    observers_.add(picture_watch_.get());
    wire_controls();
}

MainWindow::~MainWindow() { shut_down(); }

bool MainWindow::start_up(const StartUpOptions& options) {
    if (started_) {
        return store_ != nullptr;
    }
    started_ = true;
    setWindowTitle(options.sandbox_page.empty() ? main_window_title()
                                                : main_window_title() + QStringLiteral(" - 沙盒"));

    // Lines from any thread are queued to the pane (the pane is never cleared), and said to every
    // observer with the platform they belong to.
    PassObservers* observers = &observers_;
    set_log_sink(
        [observers](const std::string& text, LogKind kind) { observers->on_log_line(log_platform(), text, kind); });

    if (options.check_for_update) {
        check_for_update(*page_, options.update_endpoint, options.on_update_checked);
    }

    StoreResult<std::unique_ptr<TaskStore>> opened = TaskStore::open(data_file(kStoreFileName));
    if (!opened) {
        if (!opened.error().message.empty()) {
            std::fprintf(stderr, "quenmarkv: %s\n", opened.error().message.c_str());
        }
        page_->show_message("连接数据库失败！");
        return false;
    }
    store_ = *std::move(opened);
    ensure_settings_file();
    restore_window_placement(this);
    ensure_price_table_file();
    start_audit_log(data_dir());
    if (const std::optional<OversizedFile> oversized = oversized_data_file()) {
        // The window opens, but no collector starts on a table or settings it could not read.
        start_refusal_ = (oversized->path.string() + " 有 " + std::to_string(oversized->size) + " 字节，超过上限 " +
                          std::to_string(oversized->cap) + " 字节，不能读取；采集器不启动");
        page_->show_message(start_refusal_);
    }
    if (const std::string problem = settings_file_problem(); !problem.empty()) {
        log_line("【设置】配置文件无法读取：" + problem + "\r\n");
    }
    load_settings(*page_, runtime_settings_);
    start_status_page();
    start_watchers(options);
    start_alerts();
    add_unassigned_categories(*page_);
    runtime_settings_.set_price_mode(read_setting(SettingKey::price_mode));

    QtPage* page = page_.get();
    on_price_table_changed([page] { show_price_table(*page); });
    start_worker([] { load_price_table(); }, "load-price-table");

    if (auto* where = page_->control_as<QLabel>("标签_数据目录")) {
        where->setText(QStringLiteral("数据目录：") + QString::fromStdString(data_dir().string()));
    }
    if (!options.sandbox_page.empty()) {
        show_sandbox_button(QString::fromStdString(options.sandbox_page));
    }
    return true;
}

void MainWindow::wire_controls() {
    QtPage& page = *page_;
    auto on_click = [this, &page](std::string_view name, auto handler) {
        if (auto* button = page.control_as<QAbstractButton>(name)) {
            connect(button, &QAbstractButton::clicked, this, handler);
        }
    };
    on_click("按钮_软件配置", [this] { save_settings(*page_, runtime_settings_); });
    on_click("选择框1", [](bool checked) { store_https_choice(checked); });
    on_click("按钮_通信", [this] { start_link_site(*page_, runtime_settings_); });
    on_click("按钮2", [this] {
        QtPage* page = page_.get();
        start_worker(
            [page] {
                if (!load_price_table()) {
                    page->show_message((data_file(kPriceTableFileName).string() + " 超过上限 " +
                                        std::to_string(kPriceTableFileCap) + " 字节，价格区间未更新"));
                }
            },
            "load-price-table");
    });
    on_click("按钮1", [this] { open_price_table_file(this); });
    on_click("按钮3", [this] { page_->show_message(price_help_text()); });
    for (const PlatformDescriptor* platform : all_platforms()) {
        const PlatformForm& form = form_of(*platform);
        on_click(form.start_button, [this, platform] { start_platform(*platform); });
        on_click(form.resend_button, [this, platform] { resend_or_exclude(*platform, true); });
        on_click(form.exclude_button, [this, platform] { resend_or_exclude(*platform, false); });
        for (std::string_view trigger_name : {form.code_box, form.picture_box}) {
            if (QWidget* trigger = trigger_name.empty() ? nullptr : page.control(trigger_name)) {
                trigger->installEventFilter(this);
            }
        }
        if (QWidget* picture = form.picture_box.empty() ? nullptr : page.control(form.picture_box)) {
            picture->setCursor(Qt::PointingHandCursor);
            picture->setToolTip(QStringLiteral("点击换一张"));
        }
    }
    on_click("选择框_暂停保护", [](bool checked) { store_pause_brake_choice(checked); });
    if (auto* in_flight = page.control_as<QSpinBox>("编辑框_并发")) {
        connect(in_flight, &QSpinBox::valueChanged, this, [](int value) { store_requests_in_flight(value); });
    }
    wire_run_now();
    if (auto* tabs = page.control_as<QTabWidget>("高级选择夹1")) {
        connect(tabs, &QTabWidget::currentChanged, this, [this] {
            show_current_progress();
            show_needed_picture();
        });
    }
    page.on_progress_changed([this] { show_current_progress(); });
    if (auto* link = page.control_as<QLabel>("超级链接框2")) {
        connect(link, &QLabel::linkActivated, this, [this] { open_on_desktop(this, QString::fromUtf8(kProductPage)); });
    }
    if (auto* log = page.control_as<LogView>("日志")) {
        log->on_open_folder([this] { open_on_desktop(this, audit_log_folder(data_dir())); });
    }
}

void MainWindow::show_sandbox_button(const QString& address) {
    auto* button = page_->control_as<QAbstractButton>("按钮_沙盒网站");
    if (button == nullptr) {
        return;
    }
    // The data directory's label gives the button its room beside 保存.
    if (auto* where = page_->control_as<QLabel>("标签_数据目录")) {
        set_base_geometry(where, QRect(where->pos(), QSize(button->x() - where->x() - 10, where->height())));
    }
    connect(button, &QAbstractButton::clicked, this, [this, address] { open_on_desktop(this, address); });
    button->show();
}

void MainWindow::start_platform(const PlatformDescriptor& platform) {
    if (!store_ || shut_down_) {
        return;
    }
    if (!start_refusal_.empty()) {
        page_->show_message(start_refusal_);
        return;
    }
    CollectorLock lock;
    const bool running = collector_running(platform.platform);
    if (!running) {
        // Another process (the headless service, a second window) may run this platform on the
        // same data directory: then nothing starts and the page stays as it was.
        CollectorLockAttempt attempt = take_collector_lock(data_dir(), platform.platform);
        if (!attempt.lock.held()) {
            page_->show_message(attempt.refusal);
            return;
        }
        lock = std::move(attempt.lock);
    }
    // A start while the collector runs is refused below: the list of the pass in progress stays.
    if (form_of(platform).start_clears_list && !running) {
        page_->clear_rows(form_of(platform).list);
    }
    start_collector(platform.platform, observers_, *window_events_, *store_, runtime_settings_, std::move(lock));
}

namespace {

struct CheckedRow {
    int row = 0;
    std::string pid;
};

// The ticked rows of list as they are now, from the last row to the first; a row's pid is in column 1.
std::vector<CheckedRow> take_checked(Page& page, std::string_view list) {
    std::vector<CheckedRow> rows;
    for (int row = page.row_count(list) - 1; row >= 0; --row) {
        if (page.is_checked(list, row)) {
            rows.push_back({row, page.cell_text(list, row, 1)});
        }
    }
    return rows;
}

// What an action's result shows on its row; a pause the site did not confirm writes nothing, and
// the row stays ticked so the operator can try again.
void mark_row(const ManualActionTable& table, Page& page, const CheckedRow& checked, const ManualResult& result) {
    switch (result.outcome) {
        case ManualOutcome::Resent:
            page.write_row_status(table.list, checked.row, checked.pid, table.status_column, "重发",
                                  table.resend_clears_check);
            break;
        case ManualOutcome::Excluded:
            page.write_row_status(table.list, checked.row, checked.pid, table.status_column, "排除",
                                  table.exclude_clears_check);
            break;
        case ManualOutcome::NotRecorded:
        case ManualOutcome::PausedNotRecorded:
            page.write_row_status(table.list, checked.row, checked.pid, table.status_column,
                                  store_write_failed_status(), false);
            break;
        case ManualOutcome::PauseFailed:
            break;
    }
}

}  // namespace

void MainWindow::resend_or_exclude(const PlatformDescriptor& platform, bool resend) {
    if (!store_ || shut_down_ || !platform.has_manual_actions) {
        return;
    }
    // The ticked rows as they are at the click; the store and the site are worked on a worker, so
    // a slow or dead website never holds the window, and each status is written back as soon as its
    // survey is done, only where its row still holds that survey.
    const ManualActionTable table = action_table(platform);
    std::vector<CheckedRow> rows = take_checked(*page_, table.list);
    if (rows.empty()) {
        return;
    }
    TaskStore* store = store_.get();
    QtPage* page = page_.get();
    start_worker(
        [table, rows = std::move(rows), resend, store, page, site = runtime_settings_.site_base()] {
            std::vector<std::string> pids;
            pids.reserve(rows.size());
            for (const CheckedRow& checked : rows) {
                pids.push_back(checked.pid);
            }
            std::size_t next = 0;
            const ManualResultSink mark = [&](const ManualResult& result) {
                mark_row(table, *page, rows[next++], result);
            };
            if (resend) {
                (void)resend_pids(table.source_key, pids, *store, mark);
            } else {
                (void)exclude_pids(site, table.source_key, pids, *store, mark);
            }
        },
        resend ? "resend" : "exclude");
}

void MainWindow::wire_run_now() {
    auto* tabs = page_->control_as<QTabWidget>("高级选择夹1");
    for (const PlatformDescriptor* platform : all_platforms()) {
        auto* list = page_->control_as<QTreeWidget>(form_of(*platform).list);
        if (list == nullptr || tabs == nullptr) {
            continue;
        }
        // F5 anywhere on the platform's page, or 立即采集 in its list's context menu: the collector's
        // current wait ends and its next pass starts (nothing happens while a pass runs).
        const std::string name(platform->platform);
        auto* shortcut = new QShortcut(QKeySequence(Qt::Key_F5), list->parentWidget());
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [name] { end_wait(name); });
        // 停止采集 while the collector runs: it ends after its requests in flight and its page can
        // start it again. The menu is shown without a nested event loop; each action does its work.
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(list, &QWidget::customContextMenuRequested, this, [this, list, name](const QPoint& at) {
            auto* menu = new QMenu(list);
            menu->setObjectName(QStringLiteral("菜单_列表"));
            menu->setAttribute(Qt::WA_DeleteOnClose);
            QAction* run_now = menu->addAction(QStringLiteral("立即采集"));
            run_now->setObjectName(QStringLiteral("动作_立即采集"));
            connect(run_now, &QAction::triggered, this, [name] { end_wait(name); });
            if (collector_running(name)) {
                QAction* stop = menu->addAction(QStringLiteral("停止采集"));
                stop->setObjectName(QStringLiteral("动作_停止采集"));
                connect(stop, &QAction::triggered, this, [name] { stop_collector(name); });
            }
            menu->popup(list->viewport()->mapToGlobal(at));
        });
    }
}

void MainWindow::show_current_progress() {
    auto* tabs = page_->control_as<QTabWidget>("高级选择夹1");
    auto* status = page_->control_as<QLabel>("状态栏");
    if (tabs == nullptr || status == nullptr) {
        return;
    }
    const int index = tabs->currentIndex() - 1;  // the pages after 设置, in registry order
    const auto& platforms = all_platforms();
    status->setText(index >= 0 && index < static_cast<int>(platforms.size())
                        ? page_->pass_progress(form_of(*platforms[static_cast<std::size_t>(index)]).list)
                        : QString());
}

void MainWindow::fetch_picture(const PlatformDescriptor& platform) {
    if (platform.fetch_picture == nullptr || shut_down_) {
        return;
    }
    pictures_fetched_.emplace(platform.platform);
    QtPage* page = page_.get();
    const PlatformDescriptor* d = &platform;
    const std::string_view picture_box = form_of(platform).picture_box;
    start_worker(
        [d, page, picture_box] {
            const std::string bytes = d->fetch_picture(platform_session(d->platform));
            page->show_picture(picture_box, bytes);
        },
        std::string(platform.platform) + "-picture");
}

void MainWindow::show_needed_picture() {
    auto* tabs = page_->control_as<QTabWidget>("高级选择夹1");
    if (tabs == nullptr || !isVisible() || shut_down_) {
        return;
    }
    const int index = tabs->currentIndex() - 1;  // the pages after 设置, in registry order
    const auto& platforms = all_platforms();
    if (index < 0 || index >= static_cast<int>(platforms.size())) {
        return;
    }
    const PlatformDescriptor& platform = *platforms[static_cast<std::size_t>(index)];
    const PlatformForm& form = form_of(platform);
    auto* picture = page_->control_as<QLabel>(form.picture_box);
    QWidget* code_box = page_->control(form.code_box);
    // The page needs a code while its code box is out (the collector is not running).
    if (platform.fetch_picture == nullptr || picture == nullptr || code_box == nullptr || code_box->isHidden() ||
        !picture->pixmap().isNull() || collector_running(platform.platform)) {
        return;
    }
    fetch_picture(platform);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    const bool focused = event->type() == QEvent::FocusIn;
    const bool clicked = event->type() == QEvent::MouseButtonPress;
    if (focused || clicked) {
        for (const PlatformDescriptor* platform : all_platforms()) {
            const PlatformForm& form = form_of(*platform);
            const std::string_view trigger = focused ? form.code_box : form.picture_box;
            // The focus fetches none over a picture the operator may be reading: each fetch opens a
            // new session, and the code of the one shown would then be refused.
            if (!trigger.empty() && watched == page_->control(trigger) &&
                (clicked || !pictures_fetched_.contains(platform->platform))) {
                fetch_picture(*platform);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::start_watchers(const StartUpOptions& options) {
    // Added before any collector can start: observers are not added while one runs.
    if (stats_page_ != nullptr) {
        stats_feed_ = std::make_unique<StatsFeed>(data_dir() / "logs", *page_, stats_page_);
        observers_.add(stats_feed_.get());
        stats_feed_->refresh();
    }
    Notifier* notifier = options.notifier;
    if (notifier == nullptr && QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = std::make_unique<SystemTray>(this);
        notifier = tray_.get();
    }
    if (notifier != nullptr) {
        tray_watch_ = std::make_unique<TrayWatch>(*notifier);
        observers_.add(tray_watch_.get());
    }
}

void MainWindow::start_status_page() {
    const std::string text = read_setting(SettingKey::status_port);
    const int port = parse_status_port(text);
    if (port == 0) {
        return;
    }
    std::string error = "the status port " + text + " is not a port (0 to 65535)";
    if (port > 0) {
        // Added before any collector can start: observers are not added while one runs.
        status_ = std::make_unique<StatusModel>(known_platforms());
        status_server_ = StatusServer::start(port, *status_, &error);
        if (status_server_) {
            observers_.add(status_.get());
            return;
        }
    }
    // The window runs on without its page.
    log_line("【状态页】" + error + "，不提供状态页\r\n");
}

void MainWindow::start_alerts() {
    WebhookSetup webhook = read_webhook_setup();
    if (webhook.settings) {
        // Added before any collector can start: observers are not added while one runs.
        alerts_ = std::make_unique<AlertNotifier>(std::move(*webhook.settings));
        observers_.add(alerts_.get());
    }
    for (const std::string& line : webhook.log_lines) {
        log_line(line);
    }
}

void MainWindow::shut_down() {
    if (shut_down_) {
        return;
    }
    shut_down_ = true;
    if (store_ && isVisible()) {
        // Where the operator left the window; a window never shown (a test, a failed start) keeps
        // what the file holds.
        remember_window_placement(this);
    }
    status_server_.reset();
    // Workers waiting for the window are released first, so none of them holds up the join.
    page_->begin_close();
    set_log_sink(nullptr);
    on_price_table_changed({});
    request_shutdown();
    const bool joined = join_workers(kWorkerJoinBound);
    if (alerts_) {
        // The alerts still queued go out, within their own bound; the collectors are no longer
        // sending any (or were let go).
        alerts_->finish();
    }
    stop_audit_log();
    if (joined) {
        store_.reset();
    } else {
        // A worker still inside a request may yet use the store: it stays open and the process
        // ends without waiting for that worker (the store is transactional, the settings file
        // is replaced whole, so nothing is left half-written).
        std::fprintf(stderr, "quenmarkv: a worker did not end in time\n");
        (void)store_.release();
        workers_left_running_ = true;
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    shut_down();
    event->accept();
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    show_needed_picture();
}

}  // namespace qm
