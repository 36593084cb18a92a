// The Qt page from workers: calls carried to the window's thread, log lines into 日志, message
// boxes, and closing while workers still call in.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <atomic>
#include <thread>

#include "app/platform_forms.h"
#include "app/window_events.h"
#include "base/log_sink.h"
#include "net/encoding.h"
#include "sources/platforms.h"
#include "window_fixture.h"

namespace qm::test {
namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

class QtPageTest : public WindowTest {};

TEST_F(QtPageTest, WorkerCallsRunOnTheWindowThreadInOrder) {
    open_window();
    ASSERT_TRUE(started_);
    find<QLineEdit>("编辑框_天天账号")->setText(u("账号甲"));
    std::atomic<bool> finished{false};
    std::string read_back;
    int rows = 0;
    bool checked = false;
    std::string cell;
    start_worker([&] {
        QtPage& p = page();
        read_back = p.text("编辑框_天天账号");
        p.clear_rows("超级列表框4");
        p.add_row("超级列表框4", {"1", "p1", "标题一"});
        rows = p.add_row("超级列表框4", {"2", "p2", "标题二", "x", "y", "z", "w", "未发布", "extra"});
        p.set_checked("超级列表框4", 1, true);
        checked = p.is_checked("超级列表框4", 1);
        p.set_cell_text("超级列表框4", 0, 7, "重发");
        cell = p.cell_text("超级列表框4", 0, 7);
        p.set_text("标签33", "更新时间 9:5");
        p.set_visible("按钮_启动_天天调查", false);
        p.set_enabled("编辑框_天天账号", false);
        p.show_message("启动失败，keys或错误！");
        log_line("【发布】9:5 标题一\r\n");
        // Out of range and unknown names are harmless.
        p.set_cell_text("超级列表框4", 9, 0, "x");
        p.cell_text("没有这个控件", 0, 0);
        finished = true;
    });
    ASSERT_TRUE(wait_until([&] { return finished.load(); }));
    EXPECT_EQ(read_back, "账号甲");
    EXPECT_EQ(rows, 2);
    EXPECT_TRUE(checked);
    EXPECT_EQ(cell, "重发");
    auto* list = find<QTreeWidget>("超级列表框4");
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(2), u("标题一"));
    EXPECT_EQ(list->topLevelItem(0)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(list->topLevelItem(1)->text(7), u("未发布"));
    EXPECT_EQ(find<QLabel>("标签33")->text(), u("更新时间 9:5"));
    EXPECT_TRUE(find<QWidget>("按钮_启动_天天调查")->isHidden());
    EXPECT_FALSE(find<QWidget>("编辑框_天天账号")->isEnabled());
    EXPECT_EQ(take_recorded_messages(), std::vector<QString>{u("启动失败，keys或错误！")});
    ASSERT_TRUE(wait_until([&] { return !find<QPlainTextEdit>("日志")->toPlainText().isEmpty(); }));
    EXPECT_EQ(find<QPlainTextEdit>("日志")->toPlainText(), u("【发布】9:5 标题一\n"));
}

TEST_F(QtPageTest, CallsFromTheWindowThreadRunAtOnce) {
    open_window();
    page().add_row("超级列表框6", {"1", "a"});
    EXPECT_EQ(page().row_count("超级列表框6"), 1);
    EXPECT_EQ(page().cell_text("超级列表框6", 0, 1), "a");
    EXPECT_EQ(page().combo_value("组合框1"), 26);
    EXPECT_EQ(page().combo_value("组合框2", -5), -5);  // no item selected
}

// Two collectors' threads say rows at once through the window's events. The rows reach each list
// in batches, yet in their order among everything else the collector says: a pass started after a
// row empties the list of that row and the ones before it only, a status written back right after
// a row finds that row, and the last rows are in once the collector's next call has come back.
TEST_F(QtPageTest, RowsReachTheirListsInTheirOrderAmongTheOtherEvents) {
    open_window();
    ASSERT_TRUE(started_);
    WindowEvents events(page());
    constexpr int kRows = 700;     // a batch takes several steps
    constexpr int kRestart = 300;  // a new pass starts after this row
    struct Said {
        const PlatformDescriptor* platform;
        std::string_view list;
        std::vector<bool> written;
        int count = 0;
    };
    std::vector<Said> said;
    for (const char* name : {"tctask", "ttdiaocha"}) {
        const PlatformDescriptor* platform = find_platform(name);
        ASSERT_NE(platform, nullptr);
        said.push_back({platform, form_of(*platform).list, {}});
    }
    auto pid = [](int i) { return std::to_string(80000 + i); };
    std::atomic<int> finished{0};
    for (Said& s : said) {
        start_worker([&events, &s, &pid, &finished, this] {
            const std::string_view name = s.platform->platform;
            const int status = status_column(*s.platform);
            events.on_pass_started(name);
            for (int i = 0; i < kRows; ++i) {
                SurveyReport report{.pid = pid(i), .status = "未发布"};
                report.details.resize(static_cast<std::size_t>(status) - 2, {"", "x"});
                events.on_survey(name, report);
                if (i == kRestart) {
                    events.on_pass_started(name);
                    events.on_collector_state(name, CollectorState::of(CollectorPhase::Reading));
                } else if (i % 97 == 0) {
                    const int at = i < kRestart ? i : i - kRestart - 1;
                    s.written.push_back(page().write_row_status(s.list, at, pid(i), status, "重发", false));
                }
            }
            s.count = page().row_count(s.list);
            ++finished;
        });
    }
    ASSERT_TRUE(wait_until([&] { return finished.load() == 2; }));
    for (const Said& s : said) {
        SCOPED_TRACE(std::string(s.platform->platform));
        EXPECT_EQ(s.written, std::vector<bool>(s.written.size(), true));
        EXPECT_EQ(s.count, kRows - kRestart - 1);
        auto* list = window_->findChild<QTreeWidget*>(QString::fromUtf8(s.list.data(), s.list.size()));
        ASSERT_EQ(list->topLevelItemCount(), kRows - kRestart - 1);
        const int status = status_column(*s.platform);
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
            const int i = row + kRestart + 1;
            QTreeWidgetItem* item = list->topLevelItem(row);
            ASSERT_EQ(item->text(0), QString::number(row + 1));  // numbered from the pass's start
            ASSERT_EQ(item->text(1), QString::fromStdString(pid(i)));
            ASSERT_EQ(item->text(status), i % 97 == 0 ? u("重发") : u("未发布")) << "row " << row;
            ASSERT_EQ(item->checkState(0), Qt::Unchecked);
        }
    }
}

// A worker that keeps calling the page while the window closes: closing neither waits for it
// forever nor lets it touch the window afterwards.
TEST_F(QtPageTest, ClosingReleasesWorkersThatWaitForTheWindow) {
    open_window();
    std::atomic<int> calls{0};
    std::atomic<bool> running{true};
    start_worker([&] {
        while (!shutdown_requested()) {
            page().add_row("超级列表框7", {"1", "p"});
            page().text("编辑框_流金宝keys");
            ++calls;
        }
        running = false;
    });
    ASSERT_TRUE(wait_until([&] { return calls.load() > 20; }));
    // The window's thread stops serving calls here (no events processed) and closes.
    window_->close();
    EXPECT_FALSE(running.load());
    EXPECT_TRUE(page().closing());
    window_.reset();
}

}  // namespace
}  // namespace qm::test
