#include "publish/manual_actions.h"

#include <gtest/gtest.h>

#include <ostream>

#include "app/platform_forms.h"
#include "base/data_dir.h"
#include "base/runtime_settings.h"
#include "net/encoding.h"
#include "publish/task_store.h"
#include "sandbox/website_standin.h"
#include "sources/platforms.h"
#include "standins/recording_page.h"
#include "standins/test_paths.h"

namespace qm {
namespace {
using sandbox::SiteRequest;
using test::RecordingPage;

struct PageCase {
    std::string key;
    std::string list;
    int resend_column;
    bool resend_clears;
    int exclude_column;
    bool exclude_clears;
};
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.key; }

class ManualActions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(set_data_dir(dir_.path()));
        store_ = TaskStore::open(dir_.path() / "db.sqlite").value_or(nullptr);
        ASSERT_NE(store_, nullptr);
        runtime_settings().reset();
        site_.server().trust_certificate();
        site_.link();
        // Exclusion pauses go out with the configured scheme on every page.
        runtime_settings().set_site_scheme("https://");
    }
    void TearDown() override { runtime_settings().reset(); }

    // Rows 10, 11, 12 (all published in the store but 12); rows 0 and 2 checked.
    void fill(const std::string& key, const std::string& list, int columns) {
        for (const char* pid : {"10", "11", "12"}) {
            std::vector<std::string> cells(static_cast<std::size_t>(columns), "x");
            cells[1] = pid;
            page_.add_row(list, cells);
            if (std::string(pid) != "12") {
                ASSERT_TRUE(store_->insert_task(pid, key, std::string("T") + pid));
            }
        }
        page_.set_checked(list, 0, true);
        page_.set_checked(list, 2, true);
    }
    std::optional<int> state_of(std::string_view key, std::string_view pid) {
        auto found = store_->find_tasks(key, pid);
        return found && found->count > 0 ? std::optional<int>(static_cast<int>(found->state)) : std::nullopt;
    }
    // The status write-backs, in order.
    std::vector<std::string> writes() {
        std::vector<std::string> list;
        for (const std::string& call : page_.calls()) {
            if (call.rfind("write_row_status", 0) == 0) {
                list.push_back(call);
            }
        }
        return list;
    }

    test::TempDir dir_;
    std::unique_ptr<TaskStore> store_;
    sandbox::WebsiteStandin site_{"key", sandbox::LoopbackServer::Scheme::https};
    RecordingPage page_;
};

// The page's action table as its platform's descriptor gives it.
ManualActionTable table(const std::string& source_key) {
    const PlatformDescriptor* platform = find_platform_by_source_key(source_key);
    EXPECT_NE(platform, nullptr) << source_key;
    return platform != nullptr ? action_table(*platform) : ManualActionTable{};
}

class EveryPage : public ManualActions, public ::testing::WithParamInterface<PageCase> {};

TEST_P(EveryPage, ResendMarksTheCheckedRowsFromTheBottomUp) {
    const PageCase& c = GetParam();
    fill(c.key, c.list, c.resend_column + 1);
    resend_checked(table(c.key), page_, *store_);

    EXPECT_EQ(state_of(c.key, "10"), 0);
    EXPECT_EQ(state_of(c.key, "11"), 1);
    EXPECT_EQ(state_of(c.key, "12"), std::nullopt);  // no record: only the row says so
    const std::string col = std::to_string(c.resend_column);
    EXPECT_EQ(writes(), (std::vector<std::string>{"write_row_status " + c.list + " 2 " + col,
                                                  "write_row_status " + c.list + " 0 " + col}));
    const auto rows = page_.rows(c.list);
    EXPECT_EQ(rows[0].cells[static_cast<std::size_t>(c.resend_column)], "重发");
    EXPECT_EQ(rows[1].cells[static_cast<std::size_t>(c.resend_column)], "x");
    EXPECT_EQ(rows[2].cells[static_cast<std::size_t>(c.resend_column)], "重发");
    EXPECT_EQ(rows[0].checked, !c.resend_clears);
    EXPECT_EQ(rows[2].checked, !c.resend_clears);
    EXPECT_TRUE(site_.requests().empty());
}

TEST_P(EveryPage, ConfirmedExcludeMarksTheSurveyWithTheConfiguredScheme) {
    const PageCase& c = GetParam();
    fill(c.key, c.list, c.exclude_column + 1);
    exclude_checked(runtime_settings().site_base(), table(c.key), page_, *store_);

    std::vector<std::string> paused;
    for (const SiteRequest& r : site_.requests_of(SiteRequest::Kind::Pause)) {
        EXPECT_TRUE(r.sign_ok);
        paused.push_back(r.only_id);
    }
    EXPECT_EQ(paused, (std::vector<std::string>{c.key + "_12", c.key + "_10"}));
    EXPECT_EQ(state_of(c.key, "10"), 3);
    EXPECT_EQ(state_of(c.key, "11"), 1);
    // Never stored (its publish was not confirmed): recorded as excluded all the same, so the next
    // pass does not send it.
    EXPECT_EQ(state_of(c.key, "12"), 3);
    const auto rows = page_.rows(c.list);
    EXPECT_EQ(rows[0].cells[static_cast<std::size_t>(c.exclude_column)], "排除");
    EXPECT_EQ(rows[2].cells[static_cast<std::size_t>(c.exclude_column)], "排除");
    EXPECT_EQ(rows[0].checked, !c.exclude_clears);
    EXPECT_TRUE(rows[1].cells[static_cast<std::size_t>(c.exclude_column)] == "x" && !rows[1].checked);
}

INSTANTIATE_TEST_SUITE_P(Pages, EveryPage,
                         ::testing::Values(PageCase{"wenjuanji", "超级列表框9", 6, false, 6, true},
                                           PageCase{"paneland", "超级列表框11", 7, true, 7, false},
                                           PageCase{"jisiba", "超级列表框10", 7, false, 7, true},
                                           PageCase{"chinesean", "超级列表框5", 8, true, 8, false},
                                           PageCase{"liujinbao", "超级列表框7", 7, true, 7, true},
                                           PageCase{"meeduo", "超级列表框1", 10, false, 10, true},
                                           PageCase{"ttdc", "超级列表框4", 7, true, 7, true},
                                           PageCase{"marketcube", "超级列表框8", 11, false, 11, true},
                                           PageCase{"tctask", "超级列表框6", 11, false, 11, true}),
                         [](const auto& info) { return info.param.key; });

TEST_F(ManualActions, RefusedExcludeChangesNothing) {
    fill("tctask", "超级列表框6", 12);
    site_.answer_pause({"ok "});
    exclude_checked(runtime_settings().site_base(), table("tctask"), page_, *store_);
    EXPECT_EQ(site_.requests().size(), 2u);
    EXPECT_EQ(state_of("tctask", "10"), 1);
    const auto rows = page_.rows("超级列表框6");
    EXPECT_EQ(rows[0].cells[11], "x");
    EXPECT_TRUE(rows[0].checked);
    EXPECT_TRUE(writes().empty());
}

TEST_F(ManualActions, ExcludeWritesBackOnlyWhereTheRowStillHoldsThePid) {
    fill("tctask", "超级列表框6", 12);
    // After the checked rows were taken, the collector refills the list: row 2 now shows
    // another survey, row 0 still shows 10.
    page_.before_next("write_row_status", [this] {
        page_.clear_rows("超级列表框6");
        for (const char* pid : {"10", "20", "21"}) {
            page_.add_row("超级列表框6", {"1", pid, "", "", "", "", "", "", "", "", "", "已发"});
        }
    });
    exclude_checked(runtime_settings().site_base(), table("tctask"), page_, *store_);
    EXPECT_EQ(state_of("tctask", "10"), 3);
    const auto rows = page_.rows("超级列表框6");
    EXPECT_EQ(rows[0].cells[11], "排除");
    EXPECT_EQ(rows[2].cells[11], "已发");
    EXPECT_EQ(writes(), std::vector<std::string>{"write_row_status 超级列表框6 0 11"});
}

TEST_F(ManualActions, NothingCheckedNothingHappens) {
    page_.add_row("超级列表框6", {"1", "10"});
    resend_checked(table("tctask"), page_, *store_);
    exclude_checked(runtime_settings().site_base(), table("tctask"), page_, *store_);
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(site_.requests().empty());
}

}  // namespace
}  // namespace qm
