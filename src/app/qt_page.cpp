#include "app/qt_page.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QThread>
#include <QTreeWidget>

#include "app/gbk_text.h"
#include "app/message_boxes.h"

namespace qm {

// One call carried to the window's thread. The worker's fn lives on the worker's stack, so the
// window side runs it only while the worker still waits (not abandoned).
struct QtPage::Call {
    const std::function<void()>* fn = nullptr;
    bool running = false;
    bool done = false;
    bool abandoned = false;
};

QtPage::QtPage(QWidget* window) : window_(window), context_(window), window_thread_(QThread::currentThread()) {
    rebuild_index();
}

QtPage::~QtPage() { begin_close(); }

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
    {
        std::lock_guard lock(mutex_);
        if (closing_ || context == nullptr) {
            return false;
        }
    }
    const bool posted = QMetaObject::invokeMethod(
        context,
        [this, call] {
            {
                std::lock_guard lock(mutex_);
                if (call->abandoned) {
                    return;
                }
                call->running = true;
            }
            (*call->fn)();
            {
                std::lock_guard lock(mutex_);
                call->running = false;
                call->done = true;
            }
            released_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    if (!posted) {
        return false;
    }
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

void QtPage::show_message(std::string_view text) {
    const QString message = gbk_to_qstring(text);
    run_on_window([&] { show_information(window_.data(), message); });
}

}  // namespace qm
