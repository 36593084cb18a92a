#pragma once
// The window's fixed form: every control with its name (objectName), geometry, caption, items and
// column headers. Built in code; behaviour is wired by MainWindow.
#include <array>

class QWidget;

namespace qm {

inline constexpr int kWindowWidth = 1366;
inline constexpr int kWindowHeight = 550;
inline constexpr int kWindowLeft = 50;
inline constexpr int kWindowTop = 50;

// One platform page's buttons and list, in the order of the tabs after "设置".
struct PlatformControls {
    const char* tab;        // tab caption (UTF-8)
    const char* platform;   // name start_collector knows
    const char* source_key; // SourceKey for resend and exclude; nullptr: those buttons do nothing
    const char* start;
    const char* resend;
    const char* exclude;
    const char* list;
};
extern const std::array<PlatformControls, 10> kPlatformControls;

// A settings section with its category combo, profit boxes and naming controls follow from the
// section name; the combo is listed here. Order: the order 保存 writes them.
struct CategoryBinding {
    const char* section;  // UTF-8
    const char* combo;
};
extern const std::array<CategoryBinding, 9> kCategoryBindings;

// Builds every control as a child of window (which gets the form's size and position).
void build_main_form(QWidget* window);

}  // namespace qm
