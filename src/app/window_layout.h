#pragma once
// How the window's form grows past its default size, and where the window opens. At the default
// size every control stands where the form puts it; a larger window grows each page's list (width
// and height), the log pane (height; its width is the splitter's), moves the settings page's right
// column with the page's right edge, and widens each drop-down list to its widest item as far as the
// extra width allows. A drop-down list that cuts its current item shows it whole in its tooltip, and
// an open list is always as wide as its widest item.
#include <QRect>
#include <QString>

class QComboBox;
class QWidget;

namespace qm {

// How a control of a page follows the page's growth past its default size.
enum Growth : int {
    kGrowWidth = 1,
    kGrowHeight = 2,
    kFollowRightEdge = 4,  // moves right with the page's right edge
};
void set_growth(QWidget* control, int growth);
// The control's geometry at the default size (its base), taken when the form's layout is installed;
// set here when the form changes a control's room after that (the data directory's label beside
// 沙盒网站).
void set_base_geometry(QWidget* control, const QRect& geometry);

// Made by build_main_form on form (the scroll area's widget); keeps the splitter, the status line,
// the log column and every page's controls placed as form, the pages and the columns resize.
void install_form_layout(QWidget* form);
// Places every control for the sizes now given (done by itself on every resize).
void lay_out_form(QWidget* form);

// The tooltip a combo gets: its current item when the combo's width cuts it, else empty.
QString cut_item_tooltip(const QComboBox* combo);
// The width a combo needs to show its widest item whole.
int width_for_widest_item(const QComboBox* combo);

// The placement kept in 配置.ini (section 窗口) applied to window before it is shown, bounded by the
// screen it falls on: size, position, maximized, the log pane's width. A missing or unusable value
// gives its default (1366 x 550 at 50, 50, or the screen's available room if smaller).
void restore_window_placement(QWidget* window);
// Writes the placement of window (its normal geometry when maximized); false when the settings file
// could not be written.
bool remember_window_placement(const QWidget* window);

}  // namespace qm
