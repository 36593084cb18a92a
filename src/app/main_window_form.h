#pragma once
// The window's form: every control with its name (objectName), geometry at the default size,
// caption, items and column headers. Built in code from the platforms' descriptors; behaviour is
// wired by MainWindow. The window holds a scroll area (滚动区) whose widget 窗体 holds the splitter
// 分隔条 between the pages (高级选择夹1) and the log column 日志栏 (超级链接框2, the log filter, 日志),
// and the status line; how they grow past the default size is in window_layout.h.

class QWidget;

namespace qm {

inline constexpr int kWindowWidth = 1366;
inline constexpr int kWindowHeight = 550;
inline constexpr int kWindowLeft = 50;
inline constexpr int kWindowTop = 50;
// Where the form puts its containers at the default size (window coordinates).
inline constexpr int kTabsWidth = 1150;
inline constexpr int kTabsHeight = 520;
inline constexpr int kSplitterHandle = 10;
inline constexpr int kLogLeft = kTabsWidth + kSplitterHandle;
inline constexpr int kLogTop = 31;
inline constexpr int kLogWidth = 197;
inline constexpr int kLogHeight = 485;
inline constexpr int kLogPaneRight = kLogLeft + kLogWidth;
inline constexpr int kLogFilterLeft = 64;
inline constexpr int kLogFilterTop = 5;
inline constexpr int kLogFilterWidth = 133;
inline constexpr int kLogFilterHeight = 22;
inline constexpr int kStatusLeft = 8;
inline constexpr int kStatusTop = 526;
inline constexpr int kStatusWidth = 1140;
inline constexpr int kStatusHeight = 20;
// The narrowest the splitter lets the log pane be.
inline constexpr int kLogMinimumWidth = 100;
// The smallest form that shows every control of the settings page whole, with the log pane at its
// narrowest; a smaller window (a small screen) scrolls it.
inline constexpr int kFormMinimumWidth = kLogLeft + kLogMinimumWidth + (kWindowWidth - kLogPaneRight);
inline constexpr int kFormMinimumHeight = kWindowHeight;
// The log pane keeps this many last lines.
inline constexpr int kLogPaneLines = 5000;
// The settings page's inner tabs (高级选择夹2): pricing, categories, naming.
inline constexpr int kSettingsInnerPages = 3;

// Builds every control as a descendant of window (which gets the form's default size and position).
void build_main_form(QWidget* window);

}  // namespace qm
