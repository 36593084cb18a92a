// The operator's 重发 and 排除 on every platform page of the window: the ticked rows' surveys are
// worked on a worker, and each row is marked from its survey's result, in the page's own status
// column, its tick cleared where the page clears it, and only while the row still shows that survey.
#include <sqlite3.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <ostream>
#include <string>
#include <vector>

#include "app/platform_forms.h"
#include "base/data_dir.h"
#include "publish/task_store.h"
#include "sandbox/website_standin.h"
#include "sources/platforms.h"
#include "window_fixture.h"

namespace qm::test {
namespace {
using sandbox::SiteRequest;
using sandbox::WebsiteStandin;

struct PageCase {
    std::string key;
    std::string list;
    int status_column;
    bool resend_clears;
    bool exclude_clears;
};
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.key; }

class ManualActionsInWindow : public WindowTest {
protected:
    // Rows 10, 11, 12 (all published in the store but 12), every cell "x" but the pid; rows 0 and
    // 2 ticked.
    void fill(const std::string& key, const std::string& list, int columns) {
        for (const char* pid : {"10", "11", "12"}) {
            std::vector<std::string> cells(static_cast<std::size_t>(columns), "x");
            cells[1] = pid;
            page().add_row(list, cells);
            if (std::string(pid) != "12") {
                ASSERT_TRUE(window_->store()->insert_task(pid, key, std::string("T") + pid));
            }
        }
        tick(list, {0, 2});
    }
    void tick(const std::string& list, const std::vector<int>& rows) {
        for (int row : rows) {
            page().set_checked(list, row, true);
        }
    }
    void click(const std::string& key, bool resend) {
        const PlatformForm& form = form_of(*find_platform_by_source_key(key));
        find<QPushButton>(std::string(resend ? form.resend_button : form.exclude_button).c_str())->click();
        ASSERT_TRUE(finish_workers());
    }
    std::vector<std::string> column(const std::string& list, int column) {
        std::vector<std::string> cells;
        for (int row = 0; row < page().row_count(list); ++row) {
            cells.push_back(page().cell_text(list, row, column));
        }
        return cells;
    }
    std::vector<bool> ticks(const std::string& list) {
        std::vector<bool> checked;
        for (int row = 0; row < page().row_count(list); ++row) {
            checked.push_back(page().is_checked(list, row));
        }
        return checked;
    }

    WebsiteStandin site_{"key"};
};

class EveryPage : public ManualActionsInWindow, public ::testing::WithParamInterface<PageCase> {};

TEST_P(EveryPage, ResendThenExcludeMarkTheTickedRows) {
    const PageCase& c = GetParam();
    open_window();
    site_.link(window_->runtime_settings());
    ASSERT_TRUE(started_);
    fill(c.key, c.list, c.status_column + 1);

    click(c.key, true);
    EXPECT_EQ(column(c.list, c.status_column), (std::vector<std::string>{"重发", "x", "重发"}));
    EXPECT_EQ(ticks(c.list), (std::vector<bool>{!c.resend_clears, false, !c.resend_clears}));
    EXPECT_TRUE(site_.requests().empty());

    tick(c.list, {0, 2});
    click(c.key, false);
    std::vector<std::string> paused;
    for (const SiteRequest& r : site_.requests_of(SiteRequest::Kind::Pause)) {
        paused.push_back(r.only_id);
    }
    EXPECT_EQ(paused, (std::vector<std::string>{c.key + "_12", c.key + "_10"}));
    EXPECT_EQ(column(c.list, c.status_column), (std::vector<std::string>{"排除", "x", "排除"}));
    EXPECT_EQ(ticks(c.list), (std::vector<bool>{!c.exclude_clears, false, !c.exclude_clears}));
}

INSTANTIATE_TEST_SUITE_P(Pages, EveryPage,
                         ::testing::Values(PageCase{"wenjuanji", "超级列表框9", 6, false, true},
                                           PageCase{"paneland", "超级列表框11", 7, true, false},
                                           PageCase{"jisiba", "超级列表框10", 7, false, true},
                                           PageCase{"chinesean", "超级列表框5", 8, true, false},
                                           PageCase{"liujinbao", "超级列表框7", 7, true, true},
                                           PageCase{"meeduo", "超级列表框1", 10, false, true},
                                           PageCase{"ttdc", "超级列表框4", 7, true, true},
                                           PageCase{"marketcube", "超级列表框8", 11, false, true},
                                           PageCase{"tctask", "超级列表框6", 11, false, true}),
                         [](const auto& info) { return info.param.key; });

TEST_F(ManualActionsInWindow, RefusedExcludeLeavesTheRowsTickedAndLogsWhy) {
    site_.answer_pause({"no"});
    open_window();
    site_.link(window_->runtime_settings());
    ASSERT_TRUE(started_);
    fill("tctask", "超级列表框6", 12);
    click("tctask", false);
    EXPECT_EQ(site_.requests().size(), 2u);
    EXPECT_EQ(column("超级列表框6", 11), (std::vector<std::string>{"x", "x", "x"}));
    EXPECT_EQ(ticks("超级列表框6"), (std::vector<bool>{true, false, true}));
    auto* log = find<QPlainTextEdit>("日志");
    EXPECT_TRUE(wait_until([&] { return log->toPlainText().contains(QString::fromUtf8("【排除失败】")); }))
        << log->toPlainText().toStdString();
}

TEST_F(ManualActionsInWindow, AStoreThatRefusesWritesSaysSoOnTheRowsAndKeepsThemTicked) {
    open_window();
    site_.link(window_->runtime_settings());
    ASSERT_TRUE(started_);
    // paneland clears a resent row's tick: not where the resend was not recorded.
    fill("paneland", "超级列表框11", 8);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(data_file(kStoreFileName).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER no_update BEFORE UPDATE ON task BEGIN SELECT RAISE(FAIL, 'refused'); END;"
                           "CREATE TRIGGER no_insert BEFORE INSERT ON task BEGIN SELECT RAISE(FAIL, 'refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    click("paneland", true);  // 12 has no row to change: resent all the same
    EXPECT_EQ(column("超级列表框11", 7), (std::vector<std::string>{"本地记录写入失败", "x", "重发"}));
    EXPECT_EQ(ticks("超级列表框11"), (std::vector<bool>{true, false, false}));
    page().set_checked("超级列表框11", 2, true);
    page().set_cell_text("超级列表框11", 2, 7, "x");
    click("paneland", false);  // 12 is paused but cannot be recorded; 10's mark cannot be written
    EXPECT_EQ(column("超级列表框11", 7), (std::vector<std::string>{"本地记录写入失败", "x", "本地记录写入失败"}));
    EXPECT_EQ(ticks("超级列表框11"), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(site_.requests().size(), 1u);
}

TEST_F(ManualActionsInWindow, ExcludeMarksOnlyTheRowsThatStillShowTheirSurvey) {
    // The pause of 12 (row 2) is answered late: meanwhile the collector refills the list, row 2
    // now shows another survey and row 0 still shows 10.
    site_.answer_pause_for("tctask_12", {.text = "ok", .delay = std::chrono::milliseconds(1500)});
    open_window();
    site_.link(window_->runtime_settings());
    ASSERT_TRUE(started_);
    fill("tctask", "超级列表框6", 12);
    find<QPushButton>("按钮_排除_tctask")->click();
    ASSERT_TRUE(wait_until([&] { return site_.requests().size() == 1; }));
    page().clear_rows("超级列表框6");
    for (const char* pid : {"10", "20", "21"}) {
        page().add_row("超级列表框6", {"1", pid, "", "", "", "", "", "", "", "", "", "已发"});
    }
    ASSERT_TRUE(finish_workers());

    EXPECT_EQ(site_.requests().size(), 2u);
    EXPECT_EQ(column("超级列表框6", 11), (std::vector<std::string>{"排除", "已发", "已发"}));
    auto found = window_->store()->find_tasks("tctask", "12");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->state, TaskState::Excluded);
}

}  // namespace
}  // namespace qm::test
