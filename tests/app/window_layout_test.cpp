// The window past its fixed form: it grows (lists, log pane, drop-down lists), keeps every control
// where the form puts it at the default size, remembers where the operator left it, filters its log
// pane, and says when a page or file cannot be opened.
#include "app/window_layout.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <map>

#include "app/build_constants.h"
#include "app/desktop_open.h"
#include "app/log_pane.h"
#include "app/main_window_form.h"
#include "app/platform_forms.h"
#include "base/audit_log.h"
#include "base/log_sink.h"
#include "base/setting_keys.h"
#include "net/encoding.h"
#include "sources/platforms.h"
#include "window_fixture.h"

namespace qm::test {
namespace {

// Two screens, before the application starts: a large primary one and a small one right of it.
const bool kScreens = [] {
    // Static, so the directory outlives this initializer: QApplication is made much later, on the
    // first qt_application() call, and only then reads the file named in the variable below.
    static TempDir dir;
    const auto config = dir.path() / "screens.json";
    // The screens touch without a gap: x 0 to 1919 is the large one, 1920 to 3199 the small one.
    // The placement cases below count on these numbers.
    write_file_bytes(config, R"({"screens": [
        {"name": "large", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96},
        {"name": "small", "x": 1920, "y": 0, "width": 1280, "height": 720, "logicalDpi": 96}]})");
    // Must run before the QApplication exists, which static initialization ensures.
    // qt_application() sets the same variable without overwriting, so this value is the one that
    // stays.
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
    return true;
}();

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// A control's rectangle in its window's coordinates.
QRect in_window(const QWidget* widget) { return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()); }

// Every named control of the form (Qt's own parts left out) with its geometry in its parent.
std::map<QString, QRect> named_geometries(QWidget* window) {
    // Keyed by object name, so two controls of one name would share an entry. Rectangles are
    // relative to the parent: when a container moves, its own entry changes and those of its
    // children do not.
    std::map<QString, QRect> out;
    auto* form = window->findChild<QWidget*>(u("窗体"));
    for (QWidget* widget : form->findChildren<QWidget*>()) {
        // Qt names internal children itself, such as the viewport of a scroll area, with the
        // prefix qt_; they are not part of the form.
        if (!widget->objectName().isEmpty() && !widget->objectName().startsWith(QStringLiteral("qt_"))) {
            out[widget->objectName()] = widget->geometry();
        }
    }
    return out;
}

// In pixels of the box's own font, text only, without frame or arrow; 0 for an empty box.
// Comparisons against it are therefore lower bounds.
int widest_item(const QComboBox* combo) {
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i) {
        widest = std::max(widest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
    }
    return widest;
}

// Builds the form on a bare QWidget, without MainWindow, settings or log, so these tests see the
// layout alone. before_ is the reference that later sizes are measured against.
class FormGrowthTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kScreens);
        qt_application();
        window_ = std::make_unique<QWidget>();
        build_main_form(window_.get());
        // Taken before show() and before any event is processed, so it holds the form as built; a
        // layout that moves something on showing makes the first test fail.
        before_ = named_geometries(window_.get());
        window_->show();
        settle();
    }
    void resize_to(int width, int height) {
        window_->resize(width, height);
        settle();
    }
    void settle() {
        // After a resize the tab widget is already visible, so this wait returns without running
        // the event loop. The two passes below do the work then: handling one layout event may
        // post another.
        wait_until([&] { return find<QTabWidget>("高级选择夹1")->isVisible(); });
        QApplication::processEvents();
        QApplication::processEvents();
    }
    template <class T>
    T* find(const char* name) {
        return window_->findChild<T*>(u(name));
    }
    std::unique_ptr<QWidget> window_;
    std::map<QString, QRect> before_;
};

TEST_F(FormGrowthTest, AtTheDefaultSizeEveryControlStandsWhereTheFormPutsIt) {
    // The widths add up as 1150 for the pages, 10 for the splitter's handle, 197 for the log pane
    // and 9 to the right of it: 1366. The sums in the tests below use the same 9 and 10.
    ASSERT_EQ(window_->size(), QSize(1366, 550));
    EXPECT_EQ(named_geometries(window_.get()), before_);
    EXPECT_EQ(in_window(find<QWidget>("高级选择夹1")), QRect(0, 0, 1150, 520));
    EXPECT_EQ(in_window(find<QWidget>("日志")), QRect(1160, 31, 197, 485));
    EXPECT_EQ(in_window(find<QWidget>("超级链接框2")), QRect(1160, 6, 60, 20));
    EXPECT_EQ(in_window(find<QWidget>("组合框_日志筛选")), QRect(1224, 5, 133, 22));
    EXPECT_EQ(in_window(find<QWidget>("状态栏")), QRect(8, 526, 1140, 20));
    EXPECT_EQ(find<QSplitter>("分隔条")->sizes(), QList<int>({1150, 197}));
    // The smallest window still shows every control of the settings page.
    EXPECT_GE(window_->minimumWidth(), 1150);
    EXPECT_GE(window_->minimumHeight(), 520);
}

TEST_F(FormGrowthTest, ALargerWindowGrowsTheListsAndTheLogPaneAndShrinksBackToTheForm) {
    resize_to(1900, 1000);
    // 534 wider and 450 higher. The pages take all of the extra width, the log pane only the extra
    // height: it moves from x 1160 to 1694 and stays 197 wide.
    const int grow_w = 1900 - 1366, grow_h = 1000 - 550;
    for (const PlatformDescriptor* platform : all_platforms()) {
        SCOPED_TRACE(platform->platform);
        const QString list = QString::fromUtf8(form_of(*platform).list.data());
        const QRect base = before_.at(list);
        EXPECT_EQ(find<QTreeWidget>(list.toUtf8().constData())->geometry(),
                  QRect(base.topLeft(), base.size() + QSize(grow_w, grow_h)));
        // The controls above the list stay where they were.
        const QString start = QString::fromUtf8(form_of(*platform).start_button.data());
        EXPECT_EQ(find<QWidget>(start.toUtf8().constData())->geometry(), before_.at(start));
    }
    EXPECT_EQ(in_window(find<QWidget>("日志")), QRect(1160 + grow_w, 31, 197, 485 + grow_h));
    EXPECT_EQ(in_window(find<QWidget>("状态栏")), QRect(8, 526 + grow_h, 1140 + grow_w, 20));
    // The settings page's right column keeps to the page's right edge; the inner pages widen.
    EXPECT_EQ(find<QWidget>("分组框2")->x(), before_.at(u("分组框2")).x() + grow_w);
    EXPECT_EQ(find<QWidget>("按钮_软件配置")->x(), before_.at(u("按钮_软件配置")).x() + grow_w);
    EXPECT_EQ(find<QWidget>("高级选择夹2")->width(), 960 + grow_w);

    // The splitter gives the log pane 150 more: the lists give them up.
    auto* splitter = find<QSplitter>("分隔条");
    // The two sizes must add up to what the splitter has to share, here 1900 - 9 - 10 = 1881,
    // because QSplitter spreads any difference over its parts. 1534 + 347 is 1881, so both are
    // taken exactly.
    splitter->setSizes({1150 + grow_w - 150, 197 + 150});
    settle();
    EXPECT_EQ(find<QWidget>("日志")->width(), 347);
    EXPECT_EQ(find<QWidget>("超级列表框6")->width(), 1140 + grow_w - 150);
    // The filter keeps to the pane's right edge; the update link, once shown, keeps its room.
    EXPECT_EQ(in_window(find<QWidget>("组合框_日志筛选")).right(), in_window(find<QWidget>("日志")).right());
    // Now the pane is narrower than at the start: 150, with 1731 for the pages.
    splitter->setSizes({1150 + grow_w + 197 - 150, 150});
    settle();
    // With the link hidden the filter keeps its full 133 and starts at 17. With the link shown it
    // starts at 64, as in the form, and shrinks to 86; its right edge is at 150 both times. No
    // settle() comes between, so the filter has to move within show() itself.
    EXPECT_EQ(find<QWidget>("组合框_日志筛选")->geometry(), QRect(150 - 133, 5, 133, 22));
    find<QWidget>("超级链接框2")->show();
    EXPECT_EQ(find<QWidget>("组合框_日志筛选")->geometry(), QRect(64, 5, 150 - 64, 22));
    find<QWidget>("超级链接框2")->hide();

    // The pane gets its 197 back before the window shrinks, since resizing leaves the pane's width
    // alone; otherwise it would end at 150 and differ from before_.
    splitter->setSizes({1150 + grow_w, 197});
    resize_to(1366, 550);
    EXPECT_EQ(named_geometries(window_.get()), before_);
}

// The site's category names are long, the boxes narrow: cut at the default size, whole in the
// tooltip and in the open list; whole in the box itself once the window is wide enough.
TEST_F(FormGrowthTest, DropDownListsShowTheirItemsWhole) {
    // Two names too long for a box of 68 pixels and one that fits, so both tooltip outcomes are
    // met.
    const QStringList categories = {u("生活消费类调查问卷"), u("汽车出行调查问卷"), u("体育")};
    std::vector<QComboBox*> category_combos;
    for (const PlatformDescriptor* platform : platforms_on_settings_page()) {
        auto* combo = find<QComboBox>(std::string(form_of(*platform).settings.category_combo).c_str());
        ASSERT_NE(combo, nullptr);
        // The checks below take index i of the box to be categories[i], which holds only if the
        // box was empty before.
        combo->addItems(categories);
        combo->setCurrentIndex(0);
        category_combos.push_back(combo);
    }
    settle();
    for (QComboBox* combo : category_combos) {
        SCOPED_TRACE(combo->objectName().toStdString());
        EXPECT_EQ(combo->width(), 68);
        EXPECT_EQ(combo->toolTip(), categories[0]);
        // The tooltip has to follow the selection at once, as no events are processed between the
        // calls. The last choice, index 1, stays selected for the check after the window has
        // shrunk again.
        combo->setCurrentIndex(2);
        EXPECT_EQ(combo->toolTip(), QString());  // 体育 fits
        combo->setCurrentIndex(1);
        EXPECT_EQ(combo->toolTip(), categories[1]);
    }
    EXPECT_EQ(find<QComboBox>("组合框1")->toolTip(), QString());  // 中国 fits its box
    for (QComboBox* combo : window_->findChildren<QComboBox*>()) {
        SCOPED_TRACE(combo->objectName().toStdString());
        // The list is not opened here; the minimum width of its view is what keeps the popup from
        // being as narrow as the box.
        EXPECT_GE(combo->view()->minimumWidth(), widest_item(combo));
    }

    resize_to(1900, 1000);
    for (QComboBox* combo : window_->findChildren<QComboBox*>()) {
        SCOPED_TRACE(combo->objectName().toStdString());
        // Wide enough for the widest item, not just the current one, so no selection needs a
        // tooltip at this size.
        EXPECT_GE(combo->width(), widest_item(combo));
        EXPECT_EQ(combo->toolTip(), QString());
    }
    // Widened, the groups of a row still stand side by side inside their page.
    std::vector<QRect> groups;
    for (QComboBox* combo : category_combos) {
        // geometry() is relative to the group's parent, so the pairwise check below compares like
        // with like only while the groups share one page.
        groups.push_back(combo->parentWidget()->geometry());
        EXPECT_LE(combo->parentWidget()->geometry().right(), find<QWidget>("高级选择夹2")->width());
        EXPECT_LE(combo->geometry().right(), combo->parentWidget()->width());
    }
    for (std::size_t i = 0; i < groups.size(); ++i) {
        for (std::size_t j = i + 1; j < groups.size(); ++j) {
            EXPECT_FALSE(groups[i].intersects(groups[j])) << i << " " << j;
        }
    }

    resize_to(1366, 550);
    for (QComboBox* combo : category_combos) {
        EXPECT_EQ(combo->width(), 68);
        EXPECT_EQ(combo->toolTip(), categories[1]);
    }
}

// Runs the whole MainWindow against the settings in the test's data directory, on the two screens
// set up above.
class WindowPlacementTest : public WindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(kScreens);
        WindowTest::SetUp();
    }
    // Closes the window as the operator does and opens the next one on the same data directory.
    void restart() {
        window_->close();
        // Destroyed before open_window(), which constructs the new window before its assignment
        // would release the old one; two windows would otherwise exist at once.
        window_.reset();
        join_workers(std::chrono::seconds(5));
        reset_shutdown();
        open_window();
        // A failed assertion here leaves restart() only; the calling test carries on.
        ASSERT_TRUE(started_);
    }
    QSplitter* splitter() { return find<QSplitter>("分隔条"); }
};

TEST_F(WindowPlacementTest, SizePositionAndLogWidthAreRememberedAcrossARestart) {
    open_window();
    ASSERT_TRUE(started_);
    window_->show();
    // Lies wholly on the large screen, with edges at 1600 and 780, so nothing has to be moved or
    // cut when it is restored.
    window_->setGeometry(100, 80, 1500, 700);
    // The pages get 1181, still above the 1150 they need, so the pane can have its full 300.
    splitter()->setSizes({1500 - 9 - 10 - 300, 300});
    wait_until([&] { return find<QWidget>("日志")->width() == 300; });
    restart();
    EXPECT_EQ(read_setting(SettingKey::window_width), "1500");
    EXPECT_EQ(read_setting(SettingKey::window_height), "700");
    EXPECT_EQ(read_setting(SettingKey::window_left), "100");
    EXPECT_EQ(read_setting(SettingKey::window_top), "80");
    EXPECT_EQ(read_setting(SettingKey::window_maximized), "0");
    EXPECT_EQ(read_setting(SettingKey::window_log_width), "300");
    // Checked before show(): the start-up sequence alone has to place the window. The splitter's
    // sizes are read only once the window is visible.
    EXPECT_EQ(window_->geometry(), QRect(100, 80, 1500, 700));
    window_->show();
    wait_until([&] { return find<QWidget>("日志")->isVisible(); });
    EXPECT_EQ(splitter()->sizes().value(1), 300);
    EXPECT_EQ(find<QWidget>("日志")->width(), 300);

    // Maximized: it opens maximized again, and its size for later is the one it had before.
    window_->showMaximized();
    wait_until([&] { return window_->isMaximized(); });
    restart();
    EXPECT_EQ(read_setting(SettingKey::window_maximized), "1");
    // The width before maximizing, not the 1920 of the screen.
    EXPECT_EQ(read_setting(SettingKey::window_width), "1500");
    EXPECT_TRUE(window_->windowState().testFlag(Qt::WindowMaximized));
}

// What the file holds for 窗口 and where the window then opens, bounded by the screen it falls on.
TEST_F(WindowPlacementTest, AMissingOrUnusableValueGivesTheDefault) {
    // values lists only the settings a case is about; geometry and log_width are what the opened
    // window must then have.
    struct Case {
        const char* what;
        std::map<SettingKey, const char*> values;
        QRect geometry;
        int log_width;
    };
    const QRect standard(50, 50, 1366, 550);
    // Each value is judged by itself: with 12x the left edge falls back to 50 while the top of 7
    // is kept. A size below the smallest gives the default, not the minimum. On the small screen
    // 1500 is cut to 1280, which forces x to 1920; the height of 700 fits, but 40 + 700 passes
    // 720, so y becomes 20. The pane gets what the pages' 1150 leave: 231 of the 800 asked for,
    // and 111 of 500.
    const Case cases[] = {
        {"nothing kept", {}, standard, 197},
        {"a width that is no number",
         {{SettingKey::window_width, "abc"}, {SettingKey::window_height, "600"}},
         QRect(50, 50, 1366, 600),
         197},
        {"a size below the smallest",
         {{SettingKey::window_width, "300"}, {SettingKey::window_height, "200"}},
         standard,
         197},
        {"a number with a tail",
         {{SettingKey::window_left, "12x"}, {SettingKey::window_top, "7"}},
         QRect(50, 7, 1366, 550),
         197},
        {"off every screen", {{SettingKey::window_left, "9000"}, {SettingKey::window_top, "9000"}}, standard, 197},
        {"a log pane too narrow", {{SettingKey::window_log_width, "5"}}, standard, 197},
        {"a log pane wider than the window leaves",
         {{SettingKey::window_width, "1400"}, {SettingKey::window_log_width, "800"}},
         QRect(50, 50, 1400, 550),
         1400 - 9 - 10 - 1150},
        {"on the small screen, larger than it",
         {{SettingKey::window_left, "2000"},
          {SettingKey::window_top, "40"},
          {SettingKey::window_width, "1500"},
          {SettingKey::window_height, "700"},
          {SettingKey::window_log_width, "500"}},
         QRect(1920, 20, 1280, 700),
         1280 - 9 - 10 - 1150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Writes every row of the section, also those the case does not name, because all cases
        // share one data directory and would otherwise inherit the values of the one before.
        for (const SettingRow& row : kSettingRows) {
            if (row.section == "窗口") {
                const auto it = c.values.find(row.key);
                ASSERT_TRUE(write_setting(*FixedSettingKey::of(row.key), it == c.values.end() ? "" : it->second));
            }
        }
        open_window();
        ASSERT_TRUE(started_);
        EXPECT_EQ(window_->geometry(), c.geometry);
        EXPECT_EQ(splitter()->sizes().value(1), c.log_width);
        EXPECT_FALSE(window_->windowState().testFlag(Qt::WindowMaximized));
        window_->shut_down();
        window_.reset();
        reset_shutdown();
    }
}

// Logs lines as a platform would and reads the pane back as text. Lines reach the pane while the
// event loop runs, so new ones are awaited with shows(); a change of filter is checked directly.
class LogPaneTest : public WindowTest {
protected:
    void log(const char* platform, const char* utf8_line, LogKind kind = LogKind::Note) {
        // The scope has to live across the log_line() call, as it ties the line to its platform.
        // An empty name gives a line that no platform's filter shows.
        LogPlatformScope scope(platform);
        log_line(std::string(utf8_line) + "\r\n", kind);
    }
    QString shown() { return find<QPlainTextEdit>("日志")->toPlainText(); }
    void filter_by(const char* caption) {
        auto* filter = find<QComboBox>("组合框_日志筛选");
        const int index = filter->findText(u(caption));
        // findText() gives -1 for an unknown caption. The failure ends only this helper, so the
        // test goes on with the old filter.
        ASSERT_GE(index, 0) << caption;
        filter->setCurrentIndex(index);
    }
    bool shows(const QString& text) {
        // Compares the whole text and stops at the first match; false after about ten seconds
        // without one.
        return wait_until([&] { return shown() == text; });
    }
};

TEST_F(LogPaneTest, TheFilterHidesTheOtherLinesWithoutLosingThem) {
    open_window();
    ASSERT_TRUE(started_);
    auto* filter = find<QComboBox>("组合框_日志筛选");
    // One entry for all lines, one for each platform, and one for failures at the end.
    ASSERT_EQ(filter->count(), 2 + static_cast<int>(all_platforms().size()));
    EXPECT_EQ(filter->itemText(0), u("全部"));
    EXPECT_EQ(filter->itemText(1), u("tctask"));
    EXPECT_EQ(filter->itemText(filter->count() - 1), u("只看失败"));

    log("tctask", "【发布】9:5 甲");
    log("jisiba", "【发布失败】乙 答复为空", LogKind::Failure);
    log("", "【设置】丙");
    ASSERT_TRUE(shows(u("【发布】9:5 甲\n【发布失败】乙 答复为空\n【设置】丙\n")));

    filter_by("tctask");
    EXPECT_EQ(shown(), u("【发布】9:5 甲\n"));
    // Lines keep arriving while filtered; only this platform's show.
    log("jisiba", "【更新】丁");
    // Logged after the hidden line, so once this one shows, the jisiba line has been handled as
    // well and its absence means something.
    log("tctask", "【暂停失败】戊 答复为空", LogKind::Failure);
    ASSERT_TRUE(shows(u("【发布】9:5 甲\n【暂停失败】戊 答复为空\n")));

    // The caption differs from the name logged with: jisiba's lines are found under 集思吧, while
    // tctask appears under its own name.
    filter_by("集思吧");
    EXPECT_EQ(shown(), u("【发布失败】乙 答复为空\n【更新】丁\n"));
    filter_by("只看失败");
    EXPECT_EQ(shown(), u("【发布失败】乙 答复为空\n【暂停失败】戊 答复为空\n"));
    filter_by("全部");
    // All five lines in order of arrival, including those that came while a filter hid them.
    EXPECT_EQ(shown(), u("【发布】9:5 甲\n【发布失败】乙 答复为空\n【设置】丙\n【更新】丁\n【暂停失败】戊 答复为空\n"));
}

TEST_F(LogPaneTest, TheContextMenuCopiesAndClears) {
    open_window();
    ASSERT_TRUE(started_);
    log("tctask", "【发布】9:5 甲");
    log("meeduo", "【发布】9:6 乙");
    ASSERT_TRUE(shows(u("【发布】9:5 甲\n【发布】9:6 乙\n")));
    filter_by("meeduo");
    auto* pane = find<LogView>("日志");
    // The caller owns the menu. It is never popped up; its actions are found by object name and
    // triggered directly.
    std::unique_ptr<QMenu> menu(pane->make_context_menu());
    auto action = [&](const char* name) { return menu->findChild<QAction*>(u(name)); };
    ASSERT_NE(action("动作_复制"), nullptr);
    ASSERT_NE(action("动作_打开日志目录"), nullptr);
    // Nothing selected: the lines shown are copied.
    action("动作_复制")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), u("【发布】9:6 乙\n"));

    action("动作_清空")->trigger();
    EXPECT_EQ(shown(), QString());
    // Clearing under a filter drops the hidden lines too: the tctask line must not come back when
    // everything is shown.
    filter_by("全部");
    EXPECT_EQ(shown(), QString());
    EXPECT_EQ(pane->kept_line_count(), 0);
    log("tctask", "【发布】9:7 丙");
    EXPECT_TRUE(shows(u("【发布】9:7 丙\n")));
}

class OpenOnDesktopTest : public WindowTest {
protected:
    // The messages shown until count of them came (or the wait ran out).
    std::vector<QString> messages(std::size_t count) {
        std::vector<QString> out;
        wait_until([&] {
            // Taking the messages empties the record, so they are gathered over the rounds. If the
            // wait runs out, the shorter list is returned and the caller's comparison fails.
            for (QString& m : take_recorded_messages()) {
                out.push_back(std::move(m));
            }
            return out.size() >= count;
        });
        return out;
    }
};

TEST_F(OpenOnDesktopTest, AFailedStartOrANonZeroExitIsSaidWithTheTarget) {
    struct Case {
        const char* what;
        int exit_code;
        bool installed;
        bool opened;
        const char* reason;
    };
    const Case cases[] = {
        {"the opener succeeds", 0, true, true, ""},
        {"the opener ends with 3", 3, true, false, "xdg-open 退出码 3"},
        {"the opener is killed", -9, true, false, "xdg-open 异常结束"},
        {"no opener on PATH", 0, false, false, "xdg-open 无法启动"},
    };
    qt_application();
    // The space and the Chinese characters show that the target reaches the opener whole, as a
    // single argument in UTF-8.
    const QString target = QStringLiteral("http://127.0.0.1:9/任务 列表");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenerStandIn opener(c.exit_code, c.installed);
        // Empty until the callback runs, which keeps "not called yet" apart from "called with
        // false".
        std::optional<bool> opened;
        open_on_desktop(nullptr, target, [&](bool ok) { opened = ok; });
        ASSERT_TRUE(wait_until([&] { return opened.has_value(); }));
        EXPECT_EQ(*opened, c.opened);
        // Taken without a further wait, so a failure's message has to be recorded by the time the
        // callback runs.
        const std::vector<QString> shown = take_recorded_messages();
        if (c.opened) {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0], open_failure_text(target, u(c.reason)));
            EXPECT_TRUE(shown[0].contains(target));
        }
        // Without an opener no opened.txt is written, and opened() gives an empty string.
        EXPECT_EQ(opener.opened(), c.installed ? target.toStdString() + "\n" : "");
    }
}

// 修改, the update link and 打开日志目录 each say so when their target cannot be opened.
TEST_F(OpenOnDesktopTest, TheWindowsOpenersSayWhenOpeningFails) {
    open_window();
    ASSERT_TRUE(started_);
    // Records each target before it ends with 4, so the list at the end is complete although every
    // opening fails.
    OpenerStandIn opener(4);
    const QString price_file = QString::fromStdString((dir_.path() / u("价格区间配置.txt").toStdString()).string());
    const QString logs = QString::fromStdString(audit_log_folder(dir_.path()).string());
    const QString reason = u("xdg-open 退出码 4");
    // One at a time, so each message is known to be its opener's.
    find<QPushButton>("按钮1")->click();
    EXPECT_EQ(messages(1), std::vector<QString>{open_failure_text(price_file, reason)});
    // The signal is emitted directly, so the link does not have to be visible.
    emit find<QLabel>("超级链接框2")->linkActivated(QStringLiteral("update"));
    EXPECT_EQ(messages(1), std::vector<QString>{open_failure_text(QString::fromUtf8(kProductPage), reason)});
    std::unique_ptr<QMenu> menu(find<LogView>("日志")->make_context_menu());
    menu->findChild<QAction*>(u("动作_打开日志目录"))->trigger();
    EXPECT_EQ(messages(1), std::vector<QString>{open_failure_text(logs, reason)});
    // Three lines in the order of the steps above: each control passed on its own target, exactly
    // once.
    EXPECT_EQ(opener.opened(),
              (price_file + "\n" + QString::fromUtf8(kProductPage) + "\n" + logs + "\n").toStdString());
}

}  // namespace
}  // namespace qm::test
