/*
 * Places the form's controls for its current size and restores or saves the window's placement.
 * Page controls start each pass from the geometry recorded at the default size, so repeated
 * resizes don't add up. FormLayout, a child object of the form, reacts to resizes and item changes
 * by running lay_out: splitter, log column, tab pages, status line, then combo hints. Within a
 * page, place_at_base applies the growth flags and measures what the drop-down lists lack, and
 * widen_drop_downs then spends the extra width on them.
 */
#include "app/window_layout.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window_form.h"
#include "base/setting_keys.h"

namespace qm {

namespace {

// Base and growth are kept as dynamic properties on the widgets themselves, so they can be set
// before a FormLayout exists and go away with the widget.
const char* const kBaseProperty = "qm_base";
const char* const kGrowthProperty = "qm_growth";
const char* const kLayoutName = "qm_form_layout";
// The room a combo's label keeps on each side inside its edit field.
constexpr int kLabelMargin = 2;
// An open list's room beyond its widest item: its frame, a scroll bar and the item's margins.
constexpr int kPopupMargin = 16;
// Beyond this, a remembered size or position is taken for a damaged file.
constexpr int kLargestCoordinate = 30000;

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// Without a recorded base the current geometry stands in, which makes the growth computed from it
// zero.
QRect base_of(const QWidget* widget) {
    const QVariant base = widget->property(kBaseProperty);
    return base.isValid() ? base.toRect() : widget->geometry();
}

// The first record stays: a base given earlier through set_base_geometry isn't overwritten when
// the layout is installed.
void record_base(QWidget* widget) {
    if (!widget->property(kBaseProperty).isValid()) {
        widget->setProperty(kBaseProperty, widget->geometry());
    }
}

std::vector<QWidget*> direct_children(QWidget* parent) {
    std::vector<QWidget*> out;
    for (QObject* object : parent->children()) {
        // Dialogs and popups can be children too, but they are placed in screen coordinates and
        // must not be moved with the page.
        if (auto* child = qobject_cast<QWidget*>(object); child != nullptr && !child->isWindow()) {
            out.push_back(child);
        }
    }
    return out;
}

// Asks the style how much text room the combo would have at the given width, which need not be its
// present one. A field of 100 pixels leaves 96 after the margins.
int edit_field_width(const QComboBox* combo, int width) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.rect = QRect(0, 0, width, combo->height());
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    const QRect field =
        combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    return field.width() - 2 * kLabelMargin;
}

int widest_item_advance(const QComboBox* combo) {
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i) {
        widest = std::max(widest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
    }
    return widest;
}

// A page's control that holds drop-down lists, with the width its widest one lacks at the base size.
struct Widening {
    // The page's direct child: the combo itself, or a container with combos somewhere inside. need
    // is the largest lack among them, not their sum.
    QWidget* unit = nullptr;
    int need = 0;
};

// Measured from the base width, so the result is the same before and after the combo has been
// widened.
int lacking_width(const QComboBox* combo) {
    return std::max(0, widest_item_advance(combo) - edit_field_width(combo, base_of(combo).width()));
}

// QRect's bottom is the last row inside it: a control at top 10 with height 20 ends at 29 and
// doesn't overlap one starting at 30.
bool overlap_vertically(const QRect& a, const QRect& b) { return a.top() <= b.bottom() && b.top() <= a.bottom(); }

// The page's controls back at their base, grown by (grow_w, grow_h); what each holding a drop-down
// list lacks for its widest item.
std::vector<Widening> place_at_base(const std::vector<QWidget*>& children, int grow_w, int grow_h) {
    std::vector<Widening> widenings;
    for (QWidget* child : children) {
        QRect g = base_of(child);
        // The flags combine as bits. A control without the property reads as 0 and stays at its
        // base.
        const int growth = child->property(kGrowthProperty).toInt();
        if ((growth & kGrowWidth) != 0) {
            g.setWidth(g.width() + grow_w);
        }
        if ((growth & kGrowHeight) != 0) {
            g.setHeight(g.height() + grow_h);
        }
        if ((growth & kFollowRightEdge) != 0) {
            g.moveLeft(g.left() + grow_w);
        }
        child->setGeometry(g);
        if (qobject_cast<QTabWidget*>(child) != nullptr) {
            continue;  // its pages are placed by their own tab control
        }
        int need = 0;
        auto* own = qobject_cast<QComboBox*>(child);
        for (QComboBox* combo : own != nullptr ? QList<QComboBox*>{own} : child->findChildren<QComboBox*>()) {
            // Undoes the widening of the previous pass, for combos inside containers as well.
            combo->setGeometry(base_of(combo));
            need = std::max(need, lacking_width(combo));
        }
        // Controls with a growth flag already follow the page's size and take no share in the
        // widening.
        if (need > 0 && growth == 0) {
            widenings.push_back({child, need});
        }
    }
    return widenings;
}

// Each drop-down list widened towards its widest item, the controls to its right in its row moved
// along, as far as grow_w allows (all of them in proportion when it does not allow it all).
void widen_drop_downs(const std::vector<QWidget*>& children, const std::vector<Widening>& widenings, int grow_w) {
    if (widenings.empty() || grow_w <= 0) {
        return;
    }
    // Sums the needs of the widened units that end left of child in the same row. Base positions
    // are compared, so moves already made in this pass don't change the answer. Each share is cut
    // to whole pixels separately, exactly as the unit's own widening is below.
    auto shift_of = [&](const QWidget* child, double scale) {
        const QRect g = base_of(child);
        int shift = 0;
        for (const Widening& w : widenings) {
            const QRect unit = base_of(w.unit);
            if (w.unit != child && unit.right() < g.left() && overlap_vertically(unit, g)) {
                shift += static_cast<int>(w.need * scale);
            }
        }
        return shift;
    };
    // The furthest any right edge would have to move. With A needing 30 and B to its right needing
    // 20, B gives 30 + 20 = 50. If grow_w is 25 the scale is 0.5: A widens by 15, B moves by 15
    // and widens by 10, and its right edge has moved 25.
    int required = 0;
    for (QWidget* child : children) {
        const auto own =
            std::find_if(widenings.begin(), widenings.end(), [&](const Widening& w) { return w.unit == child; });
        required = std::max(required, shift_of(child, 1.0) + (own != widenings.end() ? own->need : 0));
    }
    const double scale = required > grow_w ? static_cast<double>(grow_w) / required : 1.0;
    for (QWidget* child : children) {
        if (child->property(kGrowthProperty).toInt() != 0) {
            continue;
        }
        const int shift = shift_of(child, scale);
        if (shift > 0) {
            // Adds to the current x, which is right only because place_at_base has just put the
            // control back at its base.
            child->move(child->x() + shift, child->y());
        }
    }
    for (const Widening& w : widenings) {
        const int extra = static_cast<int>(w.need * scale);
        w.unit->resize(w.unit->width() + extra, w.unit->height());
        auto* own = qobject_cast<QComboBox*>(w.unit);
        if (own == nullptr) {
            for (QComboBox* combo : w.unit->findChildren<QComboBox*>()) {
                // A combo in a container takes no more than it lacks itself: with extra at 30, one
                // lacking 12 grows by 12.
                combo->resize(combo->width() + std::min(extra, lacking_width(combo)), combo->height());
            }
        }
    }
}

void lay_out_page(QWidget* page, int grow_w, int grow_h) {
    const std::vector<QWidget*> children = direct_children(page);
    // place_at_base runs first, as an argument: the widening relies on the positions it resets and
    // the needs it returns.
    widen_drop_downs(children, place_at_base(children, grow_w, grow_h), grow_w);
}

void lay_out_tabs(QTabWidget* tabs) {
    const QRect base = base_of(tabs);
    // A tab control smaller than its base gives 0, so its controls keep their base size and are
    // cut off rather than squeezed.
    const int grow_w = std::max(0, tabs->width() - base.width());
    const int grow_h = std::max(0, tabs->height() - base.height());
    for (int i = 0; i < tabs->count(); ++i) {
        lay_out_page(tabs->widget(i), grow_w, grow_h);
    }
}

void update_combo_hints(QComboBox* combo) {
    combo->setToolTip(cut_item_tooltip(combo));
    combo->view()->setMinimumWidth(widest_item_advance(combo) + kPopupMargin +
                                   combo->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, combo));
}

// Watches the form's containers and re-places the controls when one of them is resized or a
// drop-down list's items change.
class FormLayout final : public QObject {
public:
    // The form owns this object as its parent. The widgets are looked up by object name once; a
    // name not found leaves a null pointer, as does a widget destroyed later, hence the null
    // checks before use.
    explicit FormLayout(QWidget* form) : QObject(form), form_(form) {
        setObjectName(QString::fromLatin1(kLayoutName));
        splitter_ = form->findChild<QSplitter*>(u("分隔条"));
        tabs_ = form->findChild<QTabWidget*>(u("高级选择夹1"));
        inner_ = form->findChild<QTabWidget*>(u("高级选择夹2"));
        side_ = form->findChild<QWidget*>(u("日志栏"));
        log_ = form->findChild<QWidget*>(u("日志"));
        filter_ = form->findChild<QWidget*>(u("组合框_日志筛选"));
        link_ = form->findChild<QWidget*>(u("超级链接框2"));
        status_ = form->findChild<QWidget*>(u("状态栏"));
        for (QTabWidget* tabs : {tabs_.data(), inner_.data()}) {
            if (tabs == nullptr) {
                continue;
            }
            // Bases have to be recorded before the first lay_out, which would otherwise take grown
            // geometry for the default.
            record_base(tabs);
            for (int i = 0; i < tabs->count(); ++i) {
                for (QWidget* child : direct_children(tabs->widget(i))) {
                    record_base(child);
                }
                for (QComboBox* combo : tabs->widget(i)->findChildren<QComboBox*>()) {
                    record_base(combo);
                }
            }
            tabs->installEventFilter(this);
        }
        for (QComboBox* combo : form->findChildren<QComboBox*>()) {
            watch(combo);
        }
        form->installEventFilter(this);
        for (QWidget* watched : {side_.data(), link_.data()}) {
            if (watched != nullptr) {
                watched->installEventFilter(this);
            }
        }
    }

    void lay_out() {
        // Cleared at the start, so an item change after this can queue another pass.
        pending_ = false;
        if (laying_out_) {
            return;  // the resizes it makes itself
        }
        laying_out_ = true;
        if (splitter_ != nullptr) {
            // Keeps the default gaps to the form's right and bottom edges: at kWindowWidth the
            // splitter ends at kLogPaneRight, and 200 pixels more move that edge by 200.
            splitter_->setGeometry(0, 0, form_->width() - (kWindowWidth - kLogPaneRight),
                                   form_->height() - (kWindowHeight - kTabsHeight));
        }
        lay_out_side();
        // tabs_ goes before inner_, because placing a page also sizes a tab control standing on
        // it. Both need the splitter's new geometry first.
        for (QTabWidget* tabs : {tabs_.data(), inner_.data()}) {
            if (tabs != nullptr) {
                lay_out_tabs(tabs);
            }
        }
        lay_out_status();
        // Comes last, since a tooltip depends on whether the final width cuts the current item.
        for (QComboBox* combo : form_->findChildren<QComboBox*>()) {
            update_combo_hints(combo);
        }
        laying_out_ = false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            lay_out();
        } else if (watched == link_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
            // Showing or hiding the link changes just the room of the log filter, so the pages are
            // left alone. The event itself goes on to the widget.
            lay_out_side();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void watch(QComboBox* combo) {
        // Another choice can change whether the text is cut, but not the widest item, so no new
        // layout is queued.
        connect(combo, &QComboBox::currentIndexChanged, this, [combo] { combo->setToolTip(cut_item_tooltip(combo)); });
        auto changed = [this, combo] {
            update_combo_hints(combo);
            schedule();
        };
        QAbstractItemModel* model = combo->model();
        connect(model, &QAbstractItemModel::rowsInserted, this, changed);
        connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
        connect(model, &QAbstractItemModel::modelReset, this, changed);
        connect(model, &QAbstractItemModel::dataChanged, this, changed);
        update_combo_hints(combo);
    }

    // Items arrive one by one (the site's categories): the pages are placed once after them.
    void schedule() {
        // Forty rows inserted in one go queue a single pass, which runs once control is back in
        // the event loop.
        if (!pending_) {
            pending_ = true;
            QTimer::singleShot(0, this, [this] { lay_out(); });
        }
    }

    void lay_out_side() {
        if (side_ == nullptr) {
            return;
        }
        const int w = side_->width();
        if (log_ != nullptr) {
            // At a column height of kTabsHeight this gives kLogHeight; any extra height goes to
            // the log.
            log_->setGeometry(0, kLogTop, w, side_->height() - (kTabsHeight - kLogHeight));
        }
        if (filter_ != nullptr) {
            // Right-aligned above the pane (where the form puts it at the default width), beside
            // the update link while that shows; in a narrow column it keeps what room there is.
            int left = w - kLogFilterWidth;
            // isHidden tells the link's own state. isVisible would also be false while the window
            // has not been shown yet.
            if (link_ != nullptr && !link_->isHidden()) {
                left = std::max(left, kLogFilterLeft);
            }
            // Without the link, a column of 100 and a filter width of 150 give left -50, raised to
            // 0, and the width is then cut to 100.
            left = std::max(left, 0);
            filter_->setGeometry(left, kLogFilterTop, std::min(kLogFilterWidth, w - left), kLogFilterHeight);
        }
    }

    void lay_out_status() {
        if (status_ != nullptr && tabs_ != nullptr) {
            // The width follows the tab control, so it must already have its new size.
            status_->setGeometry(kStatusLeft, form_->height() - (kWindowHeight - kStatusTop),
                                 tabs_->width() - (kTabsWidth - kStatusWidth), kStatusHeight);
        }
    }

    QWidget* form_;
    QPointer<QSplitter> splitter_;
    QPointer<QTabWidget> tabs_, inner_;
    QPointer<QWidget> side_, log_, filter_, link_, status_;
    bool pending_ = false;
    bool laying_out_ = false;
};

// The whole text has to be a number within low and high: "800px" stops before the end, " 800" and
// "+800" don't parse, and a value too large for int reports an error. Each gives nullopt.
std::optional<int> whole_number(const std::string& text, int low, int high) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || ptr != end || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// Only records the flags; they take effect at the next layout.
void set_growth(QWidget* control, int growth) { control->setProperty(kGrowthProperty, growth); }

void set_base_geometry(QWidget* control, const QRect& geometry) {
    // Replaces a base recorded earlier. The control is put there at once, then the layout runs
    // again because the form may be larger than its default and the control may have to grow or
    // move.
    control->setProperty(kBaseProperty, geometry);
    control->setGeometry(geometry);
    if (QWidget* window = control->window()) {
        if (auto* form = window->findChild<QWidget*>(u("窗体"))) {
            lay_out_form(form);
        }
    }
}

void install_form_layout(QWidget* form) { new FormLayout(form); }

void lay_out_form(QWidget* form) {
    // Does nothing on a form without an installed layout. dynamic_cast is used because FormLayout
    // declares no Q_OBJECT, which qobject_cast needs.
    QObject* object = form->findChild<QObject*>(QString::fromLatin1(kLayoutName), Qt::FindDirectChildrenOnly);
    if (auto* layout = dynamic_cast<FormLayout*>(object)) {
        layout->lay_out();
    }
}

QString cut_item_tooltip(const QComboBox* combo) {
    QString text = combo->currentText();
    // Uses the present width, unlike lacking_width; a text that fits exactly gets no tooltip.
    if (text.isEmpty() || combo->fontMetrics().horizontalAdvance(text) <= edit_field_width(combo, combo->width())) {
        return {};
    }
    return text;
}

int width_for_widest_item(const QComboBox* combo) {
    // Adds the lack to the present width and so never returns less than it: width 120 with a field
    // of 96 and an item of 130 gives 120 + 34 = 154.
    return combo->width() + std::max(0, widest_item_advance(combo) - edit_field_width(combo, combo->width()));
}

void restore_window_placement(QWidget* window) {
    // Read before the minimum is lowered further down; remembered sizes below it are refused.
    const QSize minimum = window->minimumSize();
    const std::optional<int> width =
        whole_number(read_setting(SettingKey::window_width), minimum.width(), kLargestCoordinate);
    const std::optional<int> height =
        whole_number(read_setting(SettingKey::window_height), minimum.height(), kLargestCoordinate);
    const std::optional<int> left =
        whole_number(read_setting(SettingKey::window_left), -kLargestCoordinate, kLargestCoordinate);
    const std::optional<int> top =
        whole_number(read_setting(SettingKey::window_top), -kLargestCoordinate, kLargestCoordinate);
    // Each value falls back by itself, so a damaged width doesn't discard a good position.
    QRect wanted(left.value_or(kWindowLeft), top.value_or(kWindowTop), width.value_or(kWindowWidth),
                 height.value_or(kWindowHeight));
    // The screen the window's title falls on; a position off every screen opens at the default.
    QScreen* screen = QGuiApplication::screenAt(QPoint(wanted.center().x(), wanted.top() + 10));
    if (screen == nullptr) {
        wanted.moveTopLeft(QPoint(kWindowLeft, kWindowTop));
        screen = QGuiApplication::screenAt(wanted.topLeft());
    }
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen != nullptr) {
        const QRect room = screen->availableGeometry();
        // The size is bounded first, because std::clamp needs its lower limit not to exceed the
        // upper. On a screen from 0 to 1919, a width of 1366 allows left up to 1919 + 1 - 1366 =
        // 554, so a remembered 1500 becomes 554.
        wanted.setSize(wanted.size().boundedTo(room.size()));
        wanted.moveLeft(std::clamp(wanted.left(), room.left(), room.right() + 1 - wanted.width()));
        wanted.moveTop(std::clamp(wanted.top(), room.top(), room.bottom() + 1 - wanted.height()));
        // Must precede setGeometry, which would enlarge the window to its old minimum on a smaller
        // screen.
        window->setMinimumSize(minimum.boundedTo(room.size()));
    }
    window->setGeometry(wanted);
    // The normal geometry is set before this, so leaving the maximized state returns to it.
    if (read_setting(SettingKey::window_maximized) == "1") {
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
    }
    // The form at the window's size now, so the splitter divides the width it will have.
    if (auto* form = window->findChild<QWidget*>(u("窗体"))) {
        form->resize(wanted.size().expandedTo(form->minimumSize()));
        // Called by hand, as Qt holds back the resize event of a widget that is not shown yet.
        lay_out_form(form);
    }
    if (auto* splitter = window->findChild<QSplitter*>(u("分隔条")); splitter != nullptr && splitter->count() == 2) {
        const std::optional<int> log_width = whole_number(read_setting(SettingKey::window_log_width),
                                                          splitter->widget(1)->minimumWidth(), kLargestCoordinate);
        const int total = splitter->width() - splitter->handleWidth();
        // The tab side gets its kTabsWidth first and the log at most the rest: with 300 pixels
        // left over, a remembered 400 becomes 300. With nothing left over the log asks for 0.
        const int log = std::min(log_width.value_or(kLogWidth), std::max(0, total - kTabsWidth));
        splitter->setSizes({total - log, log});
    }
}

bool remember_window_placement(const QWidget* window) {
    const bool maximized = window->isMaximized();
    // A maximized window's own geometry is the screen's, and saving it would lose the size to
    // return to.
    const QRect normal = maximized ? window->normalGeometry() : window->geometry();
    bool written = true;
    auto write = [&](FixedSettingKey key, int value) {
        // write_setting stands left of &&, so the remaining values are still written after one has
        // failed.
        written = write_setting(key, std::to_string(value)) && written;
    };
    write(SettingKey::window_width, normal.width());
    write(SettingKey::window_height, normal.height());
    write(SettingKey::window_left, normal.left());
    write(SettingKey::window_top, normal.top());
    write(SettingKey::window_maximized, maximized ? 1 : 0);
    if (auto* splitter = window->findChild<QSplitter*>(u("分隔条")); splitter != nullptr && splitter->count() == 2) {
        // value(1) gives 0 rather than reading past the list if there is no second size.
        write(SettingKey::window_log_width, splitter->sizes().value(1));
    }
    return written;
}

}  // namespace qm
