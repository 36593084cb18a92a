#pragma once
// Every message box of the window goes through here, so tests can record the texts instead of
// showing a modal box that nobody would answer.
#include <QString>
#include <vector>

class QWidget;

namespace qm {

// A modal information box with an OK button (the system's one kind of message). Window thread only.
void show_information(QWidget* parent, const QString& text);
// The same box with its text selectable, for an address or a path the operator may copy.
void show_selectable_information(QWidget* parent, const QString& text);

// Recording mode: boxes are not shown; each text is kept and the box counts as answered at once.
void set_message_boxes_recorded(bool recorded);
// The texts recorded so far, oldest first; the record is emptied.
std::vector<QString> take_recorded_messages();

}  // namespace qm
