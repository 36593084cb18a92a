// The 统计 page's numbers from the audit log: what each kind of line counts for, the 30 days'
// window, today's file read on as it grows (the past days' once), the turn of the day, and the
// page's charts drawn from a log in the window's data directory.
#include "app/day_stats.h"

#include <QBarSet>
#include <QChart>
#include <QStackedBarSeries>
#include <QTabWidget>
#include <QTableWidget>
#include <chrono>
#include <fstream>

#include "app/stats_page.h"
#include "window_fixture.h"

namespace qm::test {
namespace {
using namespace std::chrono;

// A fixed day, the same as the date in the lines built by task() and log(), so the tally tests do
// not depend on the clock.
constexpr year_month_day kToday{year(2024), May, day(10)};

std::string file_name(year_month_day d) {
    char name[32];
    std::snprintf(name, sizeof name, "%04d-%02u-%02u.log", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return name;
}

// Goes through sys_days so that months are crossed properly: 29 days before 2024-05-10 is
// 2024-04-11.
year_month_day days_before(year_month_day d, int n) { return year_month_day(sys_days(d) - days(n)); }

// The stream is a temporary, closed at the end of the statement, so the text is on disk before the
// next update() reads it.
void append(const std::filesystem::path& folder, year_month_day d, const std::string& text) {
    std::ofstream(folder / file_name(d), std::ios::binary | std::ios::app) << text;
}

// The date is fixed, even for lines put into the file of another day. The tests rely on the file's
// name, not the line's date, deciding which day a line counts for.
std::string task(const char* time, const char* type, const char* pid, const char* change, const char* action) {
    return std::string("2024-05-10T") + time + "+08:00 task " + type + " " + pid + " " + change + " " + action + "\n";
}

std::string log(const char* time, const char* text) {
    return std::string("2024-05-10T") + time + "+08:00 log " + text + "\n";
}

// An unknown platform gives the size of the list. The callers pass the result to at(), which then
// throws instead of reading past the end.
std::size_t index_of(const StatsView& v, const std::string& platform) {
    return static_cast<std::size_t>(std::find(v.platforms.begin(), v.platforms.end(), platform) - v.platforms.begin());
}

class DayStatsTest : public ::testing::Test {
protected:
    // Needed because an ofstream creates files but not the directory they belong in.
    void SetUp() override { std::filesystem::create_directories(folder_); }
    // The last entry is today, so with 30 days, 0 days back is index 29 and 29 days back is index
    // 0.
    DayCounts counts(const StatsView& v, int days_back, const std::string& platform) {
        return v.counts.at(v.counts.size() - 1 - static_cast<std::size_t>(days_back)).at(index_of(v, platform));
    }

    TempDir dir_;
    // Initialised from dir_, which must therefore stay declared above it.
    std::filesystem::path folder_ = dir_.path() / "logs";
};

TEST_F(DayStatsTest, EachLineCountsByItsActionWordAndItsPlatform) {
    DayTally tally;
    for (const std::string& line : std::vector<std::string>{
             task("08:00:01", "tctask", "1001", "新→已发", "published"),
             task("08:00:02", "tctask", "1002", "停止→已发", "updated"),
             task("08:00:03", "ttdc", "7", "已发→停止", "paused"),    // ttdiaocha keeps its records as ttdc
             task("08:00:04", "ttdc", "8 b", "已发→重发", "resent"),  // a pid with a blank in it
             task("08:00:05", "ttdc", "9", "已发→排除", "excluded"),
             task("08:00:06", "tctask", "1003", "新→排除", "store-failure"),  // not an action of the page
             task("08:00:07", "nosuch", "1", "新→已发", "published"),         // no such platform
             log("08:30:00", "【本轮】tctask 列出2 新发1 更新1 跳过0 暂停0 失败0 用时1.5秒"),
             log("09:15:30", "【本轮】天天调查 列出3 新发0 更新0 跳过3 暂停1 失败0 用时12.25秒"),
             log("09:16:00", "【本轮】天天调查 跳过：平台应答不可用"),
             log("09:17:00", "【发布】tctask 用时9秒"),  // not a summary line
             std::string("2024-05-10T09:18:00+08:00 message 【本轮】tctask 列出1 用时3.0秒"),
             std::string("garbage"),
         }) {
        // Hands over the line without its line break, as a reader of the file would. "garbage" has
        // none, so find() gives npos and substr() keeps it whole.
        tally_audit_line(line.substr(0, line.find('\n')), tally);
    }
    EXPECT_EQ(tally.counts["tctask"], (DayCounts{.published = 1, .updated = 1}));
    // Lines under ttdc and summaries under 天天调查 both end up at ttdiaocha. The pid "8 b" holds a
    // blank, and its action is still recognised.
    EXPECT_EQ(tally.counts["ttdiaocha"], (DayCounts{.paused = 1, .resent = 1, .excluded = 1}));
    // Two entries, so the line for "nosuch" left none behind.
    EXPECT_EQ(tally.counts.size(), 2u);
    EXPECT_EQ(tally.passes["tctask"], (std::vector<PassTime>{{.second_of_day = 8 * 3600 + 30 * 60, .seconds = 1.5}}));
    // 09:15:30 is 9 * 3600 + 15 * 60 + 30 = 33330 seconds into the day.
    EXPECT_EQ(tally.passes["ttdiaocha"],
              (std::vector<PassTime>{{.second_of_day = 9 * 3600 + 15 * 60 + 30, .seconds = 12.25}}));
    // This one comes from the line that reads 跳过 with a reason. The 跳过3 inside the ordinary
    // summary is not counted here, and the skipped pass adds no duration above.
    EXPECT_EQ(tally.skipped["ttdiaocha"], 1);
    EXPECT_EQ(tally.skipped.count("tctask"), 0u);
}

TEST_F(DayStatsTest, ThirtyDaysTodayReadOnAndThePastReadOnce) {
    append(folder_, days_before(kToday, 30), task("08:00:00", "tctask", "1", "新→已发", "published"));  // too old
    append(folder_, days_before(kToday, 29), task("08:00:00", "tctask", "2", "新→已发", "published"));
    append(folder_, days_before(kToday, 1),
           task("08:00:00", "tctask", "3", "新→已发", "published") +
               task("08:00:01", "tctask", "4", "新→已发", "published") +
               task("08:00:02", "jisiba", "5", "已发→停止", "paused"));
    append(folder_, kToday, task("08:00:00", "tctask", "6", "新→已发", "published"));
    AuditStats stats(folder_);
    stats.update(kToday);
    StatsView v = stats.view();
    ASSERT_EQ(v.days.size(), 30u);
    EXPECT_EQ(v.days.front(), days_before(kToday, 29));
    EXPECT_EQ(v.days.back(), kToday);
    EXPECT_EQ(v.platforms.size(), v.labels.size());
    EXPECT_EQ(v.labels.at(index_of(v, "ttdiaocha")), "天天调查");
    EXPECT_EQ(counts(v, 29, "tctask").published, 1);
    EXPECT_EQ(counts(v, 1, "tctask").published, 2);
    EXPECT_EQ(counts(v, 1, "jisiba").paused, 1);
    EXPECT_EQ(counts(v, 0, "tctask").published, 1);
    int total = 0;
    for (const auto& row : v.counts) {
        for (const DayCounts& c : row) {
            total += c.published + c.paused;
        }
    }
    // One from 29 days back, three from yesterday and one from today. The line from 30 days back
    // would make it six.
    EXPECT_EQ(total, 5);

    // Today's file grows: a line counts once it is whole. A past day's file is not read again.
    std::string half = task("09:00:00", "tctask", "7", "新→已发", "pub");
    half.pop_back();  // the line being written has no end yet
    append(folder_, kToday, half);
    // Added after yesterday's file was read, so this line must stay uncounted in the checks below.
    append(folder_, days_before(kToday, 1), task("23:59:59", "tctask", "8", "新→已发", "published"));
    stats.update(kToday);
    EXPECT_EQ(counts(stats.view(), 0, "tctask").published, 1);
    // Completes "pub" to "published". The unfinished piece must not have been consumed by the
    // previous update, or the line would be lost.
    append(folder_, kToday,
           "lished\n" + log("09:00:01", "【本轮】tctask 列出2 新发2 更新0 跳过0 暂停0 失败0 用时0.5秒"));
    stats.update(kToday);
    v = stats.view();
    EXPECT_EQ(counts(v, 0, "tctask").published, 2);
    EXPECT_EQ(counts(v, 1, "tctask").published, 2);
    EXPECT_EQ(v.passes.at(index_of(v, "tctask")).size(), 1u);

    // The day turns: the rest of yesterday's file is counted, the oldest day falls out.
    append(folder_, kToday, task("23:59:59", "tctask", "9", "新→已发", "published"));
    const year_month_day tomorrow(sys_days(kToday) + days(1));
    stats.update(tomorrow);
    v = stats.view();
    EXPECT_EQ(v.days.front(), days_before(kToday, 28));
    // Tasks 6, 7 and 9. The last was written after the previous update, so the old day's file has
    // to be read to its end before the day changes.
    EXPECT_EQ(counts(v, 1, "tctask").published, 3);
    EXPECT_EQ(counts(v, 0, "tctask").published, 0);
    EXPECT_TRUE(v.passes.at(index_of(v, "tctask")).empty());  // the durations are today's
}

class StatsPageTest : public WindowTest {};

TEST_F(StatsPageTest, ThePageAfterThePlatformsDrawsTheLogOfItsDataDirectory) {
    const std::filesystem::path folder = dir_.path() / "logs";
    std::filesystem::create_directories(folder);
    // The window's page goes by the real date, so the files are named after it, although the lines
    // in them still say 2024-05-10.
    const year_month_day today = local_today();
    append(folder, days_before(today, 2),
           task("08:00:00", "tctask", "1", "新→已发", "published") +
               task("08:00:01", "jisiba", "2", "新→已发", "published"));
    append(folder, today,
           task("08:00:00", "tctask", "3", "新→已发", "published") +
               task("08:00:01", "tctask", "4", "已发→停止", "paused") +
               log("08:00:02", "【本轮】tctask 列出1 新发1 更新0 跳过0 暂停1 失败0 用时2.0秒"));
    open_window();
    ASSERT_TRUE(started_);
    window_->show();
    auto* tabs = find<QTabWidget>("高级选择夹1");
    tabs->setCurrentIndex(11);
    ASSERT_EQ(tabs->tabText(11), QString::fromUtf8("统计"));
    auto* stats = find<StatsPage>("统计页");
    ASSERT_NE(stats, nullptr);
    // The chart exists only after the page has read the log, so it is polled for before anything
    // dereferences it.
    ASSERT_TRUE(wait_until([&] { return !stats->view().days.empty() && stats->daily_chart() != nullptr; }));

    // Published, stacked by platform: one set per platform with a count, a bar per day.
    ASSERT_EQ(stats->daily_chart()->series().size(), 1);
    auto* bars = qobject_cast<QStackedBarSeries*>(stats->daily_chart()->series().front());
    ASSERT_NE(bars, nullptr);
    // Of all platforms only tctask and jisiba have a published line, so only these two get a set.
    ASSERT_EQ(bars->count(), 2);
    EXPECT_EQ(bars->barSets()[0]->label(), QStringLiteral("tctask"));
    EXPECT_EQ(bars->barSets()[1]->label(), QString::fromUtf8("集思吧"));
    ASSERT_EQ(bars->barSets()[0]->count(), 30);
    // Bars run from the oldest day to today: 29 is today and 27 is two days ago. A platform
    // without a count on a day still has a bar there, of value 0.
    EXPECT_EQ(bars->barSets()[0]->at(29), 1);
    EXPECT_EQ(bars->barSets()[0]->at(27), 1);
    EXPECT_EQ(bars->barSets()[1]->at(27), 1);
    EXPECT_EQ(bars->barSets()[1]->at(29), 0);
    ASSERT_EQ(stats->duration_chart()->series().size(), 1);
    EXPECT_EQ(stats->duration_chart()->series().front()->name(), QStringLiteral("tctask"));

    // Today's table: a row per platform in page order, tctask's first.
    auto* table = find<QTableWidget>("表格_今日");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("tctask"));
    // Only today counts: the task published two days ago would make this 2.
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("1"));  // 新发
    EXPECT_EQ(table->item(0, 3)->text(), QStringLiteral("1"));  // 暂停
    EXPECT_EQ(table->item(0, 6)->text(), QStringLiteral("1"));  // 轮次
    // Today's only pass took 2.0 seconds, shown with one decimal.
    EXPECT_EQ(table->item(0, 8)->text(), QStringLiteral("2.0"));
}

}  // namespace
}  // namespace qm::test
