#pragma once
// Pages, files and folders are opened with the desktop's opener, xdg-open, run as a process the
// window watches without waiting for it. A desktop that reports success without starting anything
// would leave the operator wondering; here an opener that cannot be started, crashes or ends with a
// non-zero exit is a failure, and a message box says so with the address or path, selectable so it
// can be copied and opened by hand.
#include <QString>
#include <filesystem>
#include <functional>

class QWidget;

namespace qm {

// The program run to open a target (looked up on PATH).
inline constexpr const char* kDesktopOpener = "xdg-open";

// Starts the opener for target (a web address or a local path) and returns at once; the failure
// message box, if any, comes later on the window's thread. parent: the message box's parent (may be
// gone by then). done, when given, hears on the window's thread whether the opener succeeded, after
// the message box.
void open_on_desktop(QWidget* parent, const QString& target, const std::function<void(bool opened)>& done = {});
void open_on_desktop(QWidget* parent, const std::filesystem::path& path);

// The message of a failed open (UTF-8 text of the box): what failed and the target on its own line.
QString open_failure_text(const QString& target, const QString& reason);

}  // namespace qm
