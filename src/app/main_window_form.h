#pragma once
// The window's fixed form: every control with its name (objectName), geometry, caption, items and
// column headers. Built in code from the platforms' descriptors; behaviour is wired by MainWindow.

class QWidget;

namespace qm {

inline constexpr int kWindowWidth = 1366;
inline constexpr int kWindowHeight = 550;
inline constexpr int kWindowLeft = 50;
inline constexpr int kWindowTop = 50;
// The log pane keeps this many last lines.
inline constexpr int kLogPaneLines = 5000;
// The settings page's inner tabs (高级选择夹2): pricing, categories, naming.
inline constexpr int kSettingsInnerPages = 3;

// Builds every control as a child of window (which gets the form's size and position).
void build_main_form(QWidget* window);

}  // namespace qm
