#include "app/qt_page.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QThread>
#include <QTreeWidget>

#include "app/gbk_text.h"
#include "app/message_boxes.h"
#include "base/audit_log.h"

// Qt's event queue is built without the thread sanitizer's instrumentation, so the hand-over of an
// event from a worker to the window's thread is told to it here.
#if defined(__SANITIZE_THREAD__)
#define QM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QM_THREAD_SANITIZER 1
#endif
#endif
#if defined(QM_THREAD_SANITIZER)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define QM_TSAN_ACQUIRE(address) __tsan_acquire(address)
#define QM_TSAN_RELEASE(address) __tsan_release(address)
#else
#define QM_TSAN_ACQUIRE(address) static_cast<void>(address)
#define QM_TSAN_RELEASE(address) static_cast<void>(address)
#endif

namespace qm {

// One call carried to the window's thread. The worker's fn lives on the worker's stack, so the
// window side runs it only while the worker still waits (not abandoned); a posted call owns its
// function and nobody waits for it.
struct QtPage::Call {
    const std::function<void()>* fn = nullptr;
    std::function<void()> posted;
    bool running = false;
    bool done = false;
    bool abandoned = false;
};

// Lives on the window's thread; each event it receives drains the page's queues.
class QtPage::Pump final : public QObject {
public:
    explicit Pump(QtPage& page) : page_(page) {}
    bool event(QEvent* event) override {
        QM_TSAN_ACQUIRE(this);
        if (event->type() == kDrainEvent) {
            page_.drain();
            return true;
        }
        return QObject::event(event);
    }
    static inline const QEvent::Type kDrainEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

private:
    QtPage& page_;
};

QtPage::QtPage(QWidget* window)
    : window_(window),
      context_(window),
      window_thread_(QThread::currentThread()),
      pump_(std::make_unique<Pump>(*this)) {
    rebuild_index();
}

QtPage::~QtPage() { begin_close(); }

void QtPage::wake_locked() {
    if (!wake_posted_) {
        wake_posted_ = true;
        auto* event = new QEvent(Pump::kDrainEvent);
        QM_TSAN_RELEASE(pump_.get());
        QCoreApplication::postEvent(pump_.get(), event);
    }
}

void QtPage::post_log(std::string platform, std::string gbk_text) {
    std::lock_guard lock(mutex_);
    if (closing_) {
        return;
    }
    log_lines_.push_back({.platform = std::move(platform), .gbk_text = std::move(gbk_text)});
    wake_locked();
}

void QtPage::post_to_window(std::function<void()> fn) {
    if (QThread::currentThread() == window_thread_) {
        fn();
        return;
    }
    auto call = std::make_shared<Call>();
    call->posted = std::move(fn);
    std::lock_guard lock(mutex_);
    if (closing_) {
        return;
    }
    calls_.push_back(std::move(call));
    wake_locked();
}

void QtPage::show_pass_progress(std::string_view list, std::string_view text) {
    std::lock_guard lock(mutex_);
    if (closing_) {
        return;
    }
    // Only the latest text of a list is kept: a fast pass never floods the window's queue.
    progress_posted_[std::string(list)] = std::string(text);
    wake_locked();
}

QString QtPage::pass_progress(std::string_view list) const {
    auto it = progress_.find(std::string(list));
    return it == progress_.end() ? QString() : it->second;
}

void QtPage::on_progress_changed(std::function<void()> callback) { progress_changed_ = std::move(callback); }

void QtPage::drain() {
    std::vector<PostedLogLine> lines;
    std::unordered_map<std::string, std::string> progress;
    {
        std::lock_guard lock(mutex_);
        wake_posted_ = false;
        lines.swap(log_lines_);
        progress.swap(progress_posted_);
    }
    for (auto& [list, text] : progress) {
        progress_[list] = gbk_to_qstring(text);
    }
    if (!progress.empty() && progress_changed_) {
        progress_changed_();
    }
    if (auto* pane = control_as<LogView>("日志"); pane != nullptr && !lines.empty()) {
        pane->append_lines(lines);
    }
    while (true) {
        std::shared_ptr<Call> call;
        {
            std::lock_guard lock(mutex_);
            if (calls_.empty()) {
                return;
            }
            call = std::move(calls_.front());
            calls_.pop_front();
            if (call->abandoned) {
                continue;
            }
            call->running = true;
        }
        // A modal box inside fn runs a nested loop that may drain further calls; each is taken
        // off the queue before it runs, so none runs twice.
        if (call->fn != nullptr) {
            (*call->fn)();
        } else {
            call->posted();
        }
        {
            std::lock_guard lock(mutex_);
            call->running = false;
            call->done = true;
        }
        released_.notify_all();
    }
}

void QtPage::rebuild_index() {
    index_.clear();
    if (!window_) {
        return;
    }
    for (QWidget* child : window_->findChildren<QWidget*>()) {
        const QString name = child->objectName();
        if (!name.isEmpty()) {
            index_.emplace(name.toStdString(), child);
        }
    }
}

QWidget* QtPage::control(std::string_view name) {
    const std::string key(name);
    auto found = index_.find(key);
    if (found == index_.end() || !found->second) {
        rebuild_index();
        found = index_.find(key);
        if (found == index_.end()) {
            return nullptr;
        }
    }
    return found->second.data();
}

QTreeWidget* QtPage::list_control(std::string_view name) { return control_as<QTreeWidget>(name); }

bool QtPage::closing() const {
    std::lock_guard lock(mutex_);
    return closing_;
}

void QtPage::begin_close() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    released_.notify_all();
}

bool QtPage::run_on_window(const std::function<void()>& fn) {
    QObject* context = context_;
    if (QThread::currentThread() == window_thread_) {
        fn();
        return true;
    }
    auto call = std::make_shared<Call>();
    call->fn = &fn;
    std::unique_lock lock(mutex_);
    if (closing_ || context == nullptr) {
        return false;
    }
    calls_.push_back(call);
    wake_locked();
    released_.wait(lock, [&] { return call->done || (closing_ && !call->running); });
    if (!call->done) {
        call->abandoned = true;
        return false;
    }
    return true;
}

void QtPage::clear_rows(std::string_view list) {
    run_on_window([&] {
        if (auto* view = list_control(list)) {
            view->clear();
        }
    });
}

int QtPage::add_row(std::string_view list, const std::vector<std::string>& cells) {
    int count = 0;
    run_on_window([&] {
        auto* view = list_control(list);
        if (view == nullptr) {
            return;
        }
        auto* item = new QTreeWidgetItem();
        const int columns = view->columnCount();
        for (int i = 0; i < static_cast<int>(cells.size()) && i < columns; ++i) {
            item->setText(i, gbk_to_qstring(cells[static_cast<std::size_t>(i)]));
        }
        if (view->property("checkable").toBool()) {
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(0, Qt::Unchecked);
        }
        view->addTopLevelItem(item);
        count = view->topLevelItemCount();
    });
    return count;
}

int QtPage::row_count(std::string_view list) {
    int count = 0;
    run_on_window([&] {
        if (auto* view = list_control(list)) {
            count = view->topLevelItemCount();
        }
    });
    return count;
}

std::string QtPage::cell_text(std::string_view list, int row, int column) {
    std::string out;
    run_on_window([&] {
        auto* view = list_control(list);
        if (view == nullptr || column < 0 || column >= view->columnCount()) {
            return;
        }
        if (QTreeWidgetItem* item = view->topLevelItem(row)) {
            out = qstring_to_gbk(item->text(column));
        }
    });
    return out;
}

void QtPage::set_cell_text(std::string_view list, int row, int column, std::string_view text) {
    run_on_window([&] {
        auto* view = list_control(list);
        if (view == nullptr || column < 0 || column >= view->columnCount()) {
            return;
        }
        if (QTreeWidgetItem* item = view->topLevelItem(row)) {
            item->setText(column, gbk_to_qstring(text));
        }
    });
}

bool QtPage::is_checked(std::string_view list, int row) {
    bool checked = false;
    run_on_window([&] {
        auto* view = list_control(list);
        if (view == nullptr) {
            return;
        }
        if (QTreeWidgetItem* item = view->topLevelItem(row)) {
            checked = item->checkState(0) == Qt::Checked;
        }
    });
    return checked;
}

void QtPage::set_checked(std::string_view list, int row, bool checked) {
    run_on_window([&] {
        auto* view = list_control(list);
        if (view == nullptr) {
            return;
        }
        if (QTreeWidgetItem* item = view->topLevelItem(row)) {
            item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        }
    });
}

std::string QtPage::text(std::string_view name) {
    std::string out;
    run_on_window([&] {
        QWidget* widget = control(name);
        QString value;
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            value = edit->text();
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            value = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            value = button->text();
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            value = combo->currentText();
        } else if (auto* pane = qobject_cast<QPlainTextEdit*>(widget)) {
            value = pane->toPlainText();
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            value = group->title();
        }
        out = qstring_to_gbk(value);
    });
    return out;
}

void QtPage::set_text(std::string_view name, std::string_view text) {
    run_on_window([&] {
        QWidget* widget = control(name);
        const QString value = gbk_to_qstring(text);
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            edit->setText(value);
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            label->setText(value);
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            button->setText(value);
        } else if (auto* pane = qobject_cast<QPlainTextEdit*>(widget)) {
            pane->setPlainText(value);
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            group->setTitle(value);
        }
    });
}

int QtPage::combo_value(std::string_view name, int fallback) {
    int value = fallback;
    run_on_window([&] {
        auto* combo = control_as<QComboBox>(name);
        if (combo != nullptr && combo->currentIndex() >= 0) {
            value = combo->currentData().toInt();
        }
    });
    return value;
}

void QtPage::set_tooltip(std::string_view name, std::string_view text) {
    run_on_window([&] {
        if (QWidget* widget = control(name)) {
            widget->setToolTip(gbk_to_qstring(text));
        }
    });
}

void QtPage::set_visible(std::string_view name, bool visible) {
    run_on_window([&] {
        if (QWidget* widget = control(name)) {
            widget->setVisible(visible);
        }
    });
}

void QtPage::set_enabled(std::string_view name, bool enabled) {
    run_on_window([&] {
        if (QWidget* widget = control(name)) {
            widget->setEnabled(enabled);
        }
    });
}

bool QtPage::write_row_status(std::string_view list, int row, std::string_view pid, int column, std::string_view text,
                              bool clear_check) {
    bool written = false;
    run_on_window([&] {
        auto* view = list_control(list);
        if (view == nullptr || column < 0 || column >= view->columnCount()) {
            return;
        }
        QTreeWidgetItem* item = view->topLevelItem(row);
        if (item == nullptr || qstring_to_gbk(item->text(1)) != pid) {
            return;
        }
        item->setText(column, gbk_to_qstring(text));
        if (clear_check) {
            item->setCheckState(0, Qt::Unchecked);
        }
        written = true;
    });
    return written;
}

void QtPage::show_picture(std::string_view name, const std::string& bytes) {
    run_on_window([&] {
        if (auto* picture = control_as<QLabel>(name)) {
            QPixmap pixmap;
            pixmap.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<uint>(bytes.size()));
            picture->setPixmap(pixmap);
        }
    });
}

std::optional<std::string> QtPage::ask_code(std::string_view code_box, std::string_view,
                                            const std::function<std::string()>&) {
    return text(code_box);
}

void QtPage::show_message(std::string_view text) {
    audit("message", text);
    const QString message = gbk_to_qstring(text);
    run_on_window([&] { show_information(window_.data(), message); });
}

}  // namespace qm
