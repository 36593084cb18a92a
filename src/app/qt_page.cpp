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
#include <algorithm>
#include <chrono>
#include <iterator>

#include "app/message_boxes.h"
#include "app/qt_text.h"
#include "base/audit_log.h"
#include "net/encoding.h"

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

namespace {

// The longest a drain keeps the window's thread before it lets the timers and paints due run (it
// ends after the step under way: a call, or a step of a batch of rows).
constexpr auto kDrainSlice = std::chrono::milliseconds(5);
// The rows one step of a batch puts in: one insertion into the list.
constexpr std::size_t kRowsPerStep = 128;

// A value holding stray bytes of an operator's file shows them as U+FFFD; the control keeps the
// value itself beside what it shows, so that a value read back unedited is the one set, bytes and
// all, and a setting saved from it stays as the file held it.
constexpr char kValueProperty[] = "qm_value";
constexpr char kShownProperty[] = "qm_shown";

void remember_value_behind(QWidget& widget, std::string_view value, const QString& shown) {
    if (has_stray_bytes(value)) {
        widget.setProperty(kValueProperty, QByteArray(value.data(), static_cast<qsizetype>(value.size())));
        widget.setProperty(kShownProperty, shown);
    } else if (widget.property(kValueProperty).isValid()) {
        widget.setProperty(kValueProperty, QVariant());
        widget.setProperty(kShownProperty, QVariant());
    }
}

std::string value_behind(const QWidget& widget, const QString& shown) {
    const QVariant value = widget.property(kValueProperty);
    if (value.isValid() && widget.property(kShownProperty).toString() == shown) {
        const QByteArray bytes = value.toByteArray();
        return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
    }
    return from_qstring(shown);
}

QStringList row_texts(const std::vector<std::string>& cells) {
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(cells.size()));
    for (const std::string& cell : cells) {
        texts.append(to_qstring(cell));
    }
    return texts;
}

// A list's row with its cells (as many as the list has columns) and, in a list with tick boxes,
// its tick box unticked.
QTreeWidgetItem* new_row_item(const QStringList& cells, int columns, bool checkable) {
    auto* item = new QTreeWidgetItem();
    for (int i = 0; i < cells.size() && i < columns; ++i) {
        item->setText(i, cells[i]);
    }
    if (checkable) {
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
    }
    return item;
}

}  // namespace

// One call carried to the window's thread. The worker's fn lives on the worker's stack, so the
// window side runs it only while the worker still waits (not abandoned); a posted call owns its
// function and nobody waits for it; a batch holds rows for one list: workers add to it while it is
// queued, the window side puts them in a step at a time once it has taken the batch.
struct QtPage::Call {
    const std::function<void()>* fn = nullptr;
    std::function<void()> posted;
    bool batch = false;
    std::string list;
    std::vector<QStringList> rows;
    std::size_t next_row = 0;  // the first row not yet in the list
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

QtPage::~QtPage() {
    begin_close();
    qDeleteAll(discarded_);
}

void QtPage::wake_locked() {
    if (!wake_posted_) {
        wake_posted_ = true;
        auto* event = new QEvent(Pump::kDrainEvent);
        QM_TSAN_RELEASE(pump_.get());
        QCoreApplication::postEvent(pump_.get(), event);
    }
}

void QtPage::post_log(std::string platform, std::string text, LogKind kind) {
    std::lock_guard lock(mutex_);
    if (closing_) {
        return;
    }
    log_lines_.push_back({.platform = std::move(platform), .text = std::move(text), .kind = kind});
    wake_locked();
}

void QtPage::queue_call_locked(std::shared_ptr<Call> call) {
    // A row queued after this call must not join a batch before it.
    open_batches_.clear();
    calls_.push_back(std::move(call));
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
    queue_call_locked(std::move(call));
}

void QtPage::post_row(std::string_view list, const std::vector<std::string>& cells) {
    // The texts are converted here, on the worker's side.
    QStringList texts = row_texts(cells);
    if (QThread::currentThread() == window_thread_) {
        insert_rows(list, &texts, &texts + 1);
        return;
    }
    std::string key(list);
    std::lock_guard lock(mutex_);
    if (closing_) {
        return;
    }
    auto open = open_batches_.find(key);
    if (open == open_batches_.end()) {
        auto call = std::make_shared<Call>();
        call->batch = true;
        call->list = key;
        open = open_batches_.emplace(std::move(key), call.get()).first;
        calls_.push_back(std::move(call));
    }
    open->second->rows.push_back(std::move(texts));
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
    const auto until = std::chrono::steady_clock::now() + kDrainSlice;
    std::vector<PostedLogLine> lines;
    std::unordered_map<std::string, std::string> progress;
    {
        std::lock_guard lock(mutex_);
        wake_posted_ = false;
        lines.swap(log_lines_);
        progress.swap(progress_posted_);
        // Everything queued so far is the window's now; a row queued from here on starts a batch
        // behind it.
        std::move(calls_.begin(), calls_.end(), std::back_inserter(taken_));
        calls_.clear();
        open_batches_.clear();
    }
    show_posted(lines, progress);
    // Each drain deletes a step of the rows taken out of their lists, however busy; more once
    // nothing else waits.
    delete_discarded_step();
    while (!taken_.empty() || !discarded_.empty()) {
        if (std::chrono::steady_clock::now() >= until) {
            // The rest after what else waits for the window's thread.
            std::lock_guard lock(mutex_);
            wake_locked();
            return;
        }
        if (taken_.empty()) {
            delete_discarded_step();
            continue;
        }
        std::shared_ptr<Call> call = taken_.front();
        if (call->batch) {
            // A batch stays first until its last step is in.
            const std::size_t from = call->next_row;
            const std::size_t to = std::min(call->rows.size(), from + kRowsPerStep);
            call->next_row = to;
            if (to == call->rows.size()) {
                taken_.pop_front();
            }
            insert_rows(call->list, call->rows.data() + from, call->rows.data() + to);
            continue;
        }
        taken_.pop_front();
        run_call(*call);
    }
}

void QtPage::show_posted(const std::vector<PostedLogLine>& lines,
                         const std::unordered_map<std::string, std::string>& progress) {
    for (const auto& [list, text] : progress) {
        progress_[list] = to_qstring(text);
    }
    if (!progress.empty() && progress_changed_) {
        progress_changed_();
    }
    if (auto* pane = control_as<LogView>("日志"); pane != nullptr && !lines.empty()) {
        pane->append_lines(lines);
    }
}

void QtPage::run_call(Call& call) {
    {
        std::lock_guard lock(mutex_);
        if (call.abandoned) {
            return;
        }
        call.running = true;
    }
    // A modal box inside fn runs a nested loop that may drain further calls; each is taken off the
    // queue before it runs, so none runs twice.
    if (call.fn != nullptr) {
        (*call.fn)();
    } else {
        call.posted();
    }
    {
        std::lock_guard lock(mutex_);
        call.running = false;
        call.done = true;
    }
    released_.notify_all();
}

void QtPage::delete_discarded_step() {
    const std::size_t count = std::min(discarded_.size(), kRowsPerStep);
    const auto first = discarded_.end() - static_cast<std::ptrdiff_t>(count);
    std::for_each(first, discarded_.end(), [](QTreeWidgetItem* item) { delete item; });
    discarded_.erase(first, discarded_.end());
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
    queue_call_locked(call);
    released_.wait(lock, [&] { return call->done || (closing_ && !call->running); });
    if (!call->done) {
        call->abandoned = true;
        return false;
    }
    return true;
}

void QtPage::clear_rows(std::string_view list) {
    run_on_window([&] {
        auto* view = list_control(list);
        if (view == nullptr || view->topLevelItemCount() == 0) {
            return;
        }
        // The list is empty at once; its rows are deleted a step at a time by the drains that
        // follow (deleting thousands of rows at once would hold the window's thread).
        const QList<QTreeWidgetItem*> rows = view->invisibleRootItem()->takeChildren();
        discarded_.insert(discarded_.end(), rows.begin(), rows.end());
        std::lock_guard lock(mutex_);
        wake_locked();
    });
}

int QtPage::add_row(std::string_view list, const std::vector<std::string>& cells) {
    int count = 0;
    run_on_window([&] {
        auto* view = list_control(list);
        if (view == nullptr) {
            return;
        }
        view->addTopLevelItem(
            new_row_item(row_texts(cells), view->columnCount(), view->property("checkable").toBool()));
        count = view->topLevelItemCount();
    });
    return count;
}

void QtPage::insert_rows(std::string_view list, const QStringList* first, const QStringList* last) {
    auto* view = list_control(list);
    if (view == nullptr || first == last) {
        return;
    }
    const int columns = view->columnCount();
    const bool checkable = view->property("checkable").toBool();
    QList<QTreeWidgetItem*> items;
    items.reserve(last - first);
    for (const QStringList* cells = first; cells != last; ++cells) {
        items.append(new_row_item(*cells, columns, checkable));
    }
    // One insertion: the model tells the view once for the whole step.
    view->addTopLevelItems(items);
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
            out = from_qstring(item->text(column));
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
            item->setText(column, to_qstring(text));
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
        out = widget != nullptr ? value_behind(*widget, value) : from_qstring(value);
    });
    return out;
}

void QtPage::set_text(std::string_view name, std::string_view text) {
    run_on_window([&] {
        QWidget* widget = control(name);
        const QString value = to_qstring(text);
        if (widget != nullptr) {
            remember_value_behind(*widget, text, value);
        }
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
            widget->setToolTip(to_qstring(text));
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
        if (item == nullptr || from_qstring(item->text(1)) != pid) {
            return;
        }
        item->setText(column, to_qstring(text));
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
    const QString message = to_qstring(text);
    run_on_window([&] { show_information(window_.data(), message); });
}

}  // namespace qm
