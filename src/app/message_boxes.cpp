/*
 * Shows a text in a modal box or, while recording is on, appends it to a list under one mutex and
 * returns without a window.
 */
#include "app/message_boxes.h"

#include <QMessageBox>
#include <mutex>

namespace qm {
namespace {
std::mutex g_mutex;
bool g_recorded = false;
std::vector<QString> g_messages;

bool recorded(const QString& text) {
    // The lock ends with this function, so it is not held while box.exec() waits for the operator.
    std::lock_guard lock(g_mutex);
    if (g_recorded) {
        g_messages.push_back(text);
    }
    return g_recorded;
}

void show_box(QWidget* parent, const QString& text, bool selectable) {
    if (recorded(text)) {
        return;
    }
    QMessageBox box(QMessageBox::Information, QStringLiteral("Quenmarkv"), text, QMessageBox::Ok, parent);
    if (selectable) {
        box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    box.exec();
}

}  // namespace

void show_information(QWidget* parent, const QString& text) { show_box(parent, text, false); }

void show_selectable_information(QWidget* parent, const QString& text) { show_box(parent, text, true); }

void set_message_boxes_recorded(bool recorded) {
    std::lock_guard lock(g_mutex);
    g_recorded = recorded;
}

std::vector<QString> take_recorded_messages() {
    std::lock_guard lock(g_mutex);
    std::vector<QString> out;
    // Swapping with an empty vector empties the record in the same locked step; g_recorded keeps
    // its value.
    out.swap(g_messages);
    return out;
}

}  // namespace qm
