#include "app/stats_page.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QStackedBarSeries>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <mutex>
#include <utility>

#include "app/qt_page.h"
#include "base/worker.h"

namespace qm {

namespace {

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// The measures the daily chart can stack, in the order of its drop-down list.
int measure_of(const DayCounts& counts, int measure) {
    // The numbers are the item positions set in build: 1 is 更新 and 2 is 暂停. Position 0, and -1 for
    // no selection, give the published count.
    switch (measure) {
        case 1:
            return counts.updated;
        case 2:
            return counts.paused;
        default:
            return counts.published;
    }
}

QChartView* chart_view(const char* name, const char* title) {
    // The view takes ownership of the chart, so deleting the view is enough.
    auto* view = new QChartView(new QChart());
    view->setObjectName(u(name));
    view->setRenderHint(QPainter::Antialiasing);
    view->chart()->setTitle(u(title));
    view->chart()->legend()->setAlignment(Qt::AlignRight);
    view->chart()->setMargins(QMargins(4, 4, 4, 4));
    return view;
}

// A chart emptied for drawing again: its series and its axes go.
void clear_chart(QChart* chart) {
    chart->removeAllSeries();
    // axes() returns a list of its own, so removing axes inside the loop does not disturb it.
    // removeAxis hands the axis back to the caller, and without the delete each redraw would leak
    // the old ones.
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
}

}  // namespace

StatsPage::StatsPage(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("统计页")); }

// Null until the page has been shown once; the same holds for duration_chart.
QChart* StatsPage::daily_chart() const { return daily_ != nullptr ? daily_->chart() : nullptr; }
QChart* StatsPage::duration_chart() const { return durations_ != nullptr ? durations_->chart() : nullptr; }

void StatsPage::showEvent(QShowEvent* event) {
    // The charts are made when the operator first looks, so opening the window costs nothing here.
    if (daily_ == nullptr) {
        // build has to come first, since the draw functions use its widgets without checking them.
        build();
        draw();
    }
    QWidget::showEvent(event);
}

void StatsPage::show_view(StatsView view) {
    // Kept even when the page was never shown; the first showEvent draws from it.
    view_ = std::move(view);
    if (daily_ != nullptr) {
        draw();
    }
}

void StatsPage::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* choice = new QHBoxLayout();
    choice->addWidget(new QLabel(u("近30天每日：")));
    measure_ = new QComboBox();
    measure_->setObjectName(u("组合框_统计项"));
    measure_->addItems({u("新发"), u("更新"), u("暂停")});
    choice->addWidget(measure_);
    choice->addStretch();
    layout->addLayout(choice);
    daily_ = chart_view("图表_每日", "近30天每日任务数（按平台叠加）");
    layout->addWidget(daily_, 3);
    auto* below = new QHBoxLayout();
    durations_ = chart_view("图表_用时", "今日每轮用时（秒）");
    below->addWidget(durations_, 1);
    // The nine columns must agree, in number and order, with the header labels below and the cells
    // in fill_table.
    table_ = new QTableWidget(0, 9);
    table_->setObjectName(u("表格_今日"));
    table_->setHorizontalHeaderLabels(
        {u("平台"), u("新发"), u("更新"), u("暂停"), u("重发"), u("排除"), u("轮次"), u("跳过"), u("平均用时")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    table_->verticalHeader()->setDefaultSectionSize(20);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    below->addWidget(table_, 1);
    layout->addLayout(below, 2);
    // Connected last: adding the first items already changes the index, and draw_daily would then
    // run while daily_ is still null.
    connect(measure_, &QComboBox::currentIndexChanged, this, [this] { draw_daily(); });
}

void StatsPage::draw() {
    draw_daily();
    draw_durations();
    fill_table();
}

void StatsPage::draw_daily() {
    QChart* chart = daily_->chart();
    clear_chart(chart);
    const int measure = measure_->currentIndex();
    auto* series = new QStackedBarSeries();
    int highest = 0;
    // The running height of each day's stack. If two platforms have 3 and 4 on one day, its total
    // reaches 7, and highest follows that sum and not the largest single value. Indexed by counts
    // row, so days must have at least as many entries as counts.
    std::vector<int> totals(view_.days.size(), 0);
    for (std::size_t p = 0; p < view_.platforms.size(); ++p) {
        // Only platforms with something in the window: ten empty entries would hide the legend's use.
        bool any = false;
        for (const auto& row : view_.counts) {
            const DayCounts& c = row[p];
            // All three measures are tested, not just the chosen one, so the legend keeps the same
            // platforms when the operator switches measure.
            any = any || c.published != 0 || c.updated != 0 || c.paused != 0;
        }
        if (!any) {
            continue;
        }
        auto* set = new QBarSet(QString::fromStdString(view_.labels[p]));
        // Zeros are added too: a bar's position in the set is its day, and leaving one out would
        // shift the later days.
        for (std::size_t d = 0; d < view_.counts.size(); ++d) {
            const int value = measure_of(view_.counts[d][p], measure);
            *set << value;
            totals[d] += value;
            highest = std::max(highest, totals[d]);
        }
        series->append(set);
    }
    chart->addSeries(series);
    QStringList days;
    for (const auto& day : view_.days) {
        days << QStringLiteral("%1/%2").arg(static_cast<unsigned>(day.month())).arg(static_cast<unsigned>(day.day()));
    }
    auto* x = new QBarCategoryAxis();
    x->append(days);
    // Thirty days side by side leave a bar too narrow for "12/20" written across.
    x->setLabelsAngle(-90);
    // The axis and the series must both belong to the chart before attachAxis can join them.
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    auto* y = new QValueAxis();
    y->setLabelFormat(QStringLiteral("%d"));
    // The lower limit of 1 keeps the axis from shrinking to nothing when every value is 0.
    // applyNiceNumbers then adjusts the range and ticks to round numbers.
    y->setRange(0, std::max(highest, 1));
    y->applyNiceNumbers();
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    chart->legend()->setVisible(!series->barSets().isEmpty());
}

void StatsPage::draw_durations() {
    QChart* chart = durations_->chart();
    clear_chart(chart);
    auto* x = new QValueAxis();
    x->setRange(0, 24);
    // Seven ticks make six steps of four hours: 0, 4, 8 and so on to 24.
    x->setTickCount(7);
    // The label format is printf's, which passes only ASCII through: the unit is the axis' title.
    x->setLabelFormat(QStringLiteral("%d"));
    x->setTitleText(u("时"));
    chart->addAxis(x, Qt::AlignBottom);
    auto* y = new QValueAxis();
    y->setLabelFormat(QStringLiteral("%.2f"));
    double longest = 0;
    for (std::size_t p = 0; p < view_.platforms.size(); ++p) {
        if (view_.passes[p].empty()) {
            continue;
        }
        auto* line = new QLineSeries();
        line->setName(QString::fromStdString(view_.labels[p]));
        line->setPointsVisible(true);
        for (const PassTime& pass : view_.passes[p]) {
            // Seconds since midnight become hours with a fraction: a pass at second 45000 is drawn
            // at 12.5.
            line->append(pass.second_of_day / 3600.0, pass.seconds);
            longest = std::max(longest, pass.seconds);
        }
        chart->addSeries(line);
        line->attachAxis(x);
    }
    // A tenth is left free above the longest pass, so 20 seconds gives an axis up to 22. Without
    // any passes the range is 0 to 1.
    y->setRange(0, longest > 0 ? longest * 1.1 : 1);
    chart->addAxis(y, Qt::AlignLeft);
    // The y axis joins the chart only after its range is known, so the series are attached to it
    // in a second loop, whereas x was attached as each line was made.
    for (QAbstractSeries* series : chart->series()) {
        series->attachAxis(y);
    }
    chart->legend()->setVisible(!chart->series().isEmpty());
}

void StatsPage::fill_table() {
    table_->setRowCount(static_cast<int>(view_.platforms.size()));
    // Stands in for today when the view has no days yet, with one default entry per platform so
    // that the indexing below holds. It is a named local because today refers to it without
    // copying.
    const std::vector<DayCounts> none(view_.platforms.size());
    const std::vector<DayCounts>& today = view_.counts.empty() ? none : view_.counts.back();
    for (std::size_t p = 0; p < view_.platforms.size(); ++p) {
        const DayCounts& c = today[p];
        const std::vector<PassTime>& passes = view_.passes[p];
        double total = 0;
        for (const PassTime& pass : passes) {
            total += pass.seconds;
        }
        // The order follows the header labels in build. The last cell is the mean pass time:
        // passes of 12 and 15 seconds show 13.5, and a platform without passes gets an empty cell,
        // which also avoids dividing by zero.
        const QStringList cells{
            QString::fromStdString(view_.labels[p]),
            QString::number(c.published),
            QString::number(c.updated),
            QString::number(c.paused),
            QString::number(c.resent),
            QString::number(c.excluded),
            QString::number(passes.size()),
            QString::number(view_.skipped[p]),
            passes.empty() ? QString() : QString::number(total / static_cast<double>(passes.size()), 'f', 1)};
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = table_->item(static_cast<int>(p), column);
            // A cell has no item until it is first filled. Later refreshes reuse the item, which
            // the table owns after setItem.
            if (item == nullptr) {
                item = new QTableWidgetItem();
                table_->setItem(static_cast<int>(p), column, item);
            }
            item->setText(cells[column]);
        }
    }
}

// Owned jointly by the feed and its worker, so a running worker keeps it alive after the feed is
// gone. The mutex guards running and again; stats needs no lock because running admits one worker
// at a time.
struct StatsFeed::Shared {
    explicit Shared(std::filesystem::path folder) : stats(std::move(folder)) {}
    std::mutex mutex;
    AuditStats stats;  // read on the feed's worker only
    bool running = false;
    bool again = false;
};

StatsFeed::StatsFeed(std::filesystem::path logs_folder, QtPage& page, StatsPage* target)
    : shared_(std::make_shared<Shared>(std::move(logs_folder))), page_(page), target_(target) {}

void StatsFeed::refresh() {
    {
        // Requests are merged: while a worker runs, further calls only set again. Three calls
        // during one update therefore lead to one more update, not three.
        std::lock_guard lock(shared_->mutex);
        if (shared_->running) {
            shared_->again = true;
            return;
        }
        shared_->running = true;
    }
    // page and target are held as plain pointers, so both must outlive the worker and the calls it
    // posts.
    start_worker(
        [shared = shared_, page = &page_, target = target_] {
            for (;;) {
                shared->stats.update(local_today());
                // The view is taken here on the worker and moved into the posted call, so the
                // window thread never touches stats.
                page->post_to_window([target, view = shared->stats.view()]() mutable {
                    if (target != nullptr) {
                        target->show_view(std::move(view));
                    }
                });
                // Taken only after the update, so refresh does not wait for it. Testing again and
                // clearing running under one lock leaves no gap in which a request could be lost;
                // when a stop is requested, a pending one is dropped.
                std::lock_guard lock(shared->mutex);
                if (!shared->again || stop_requested()) {
                    shared->running = false;
                    return;
                }
                shared->again = false;
            }
        },
        "stats");
}

void StatsFeed::on_collector_state(std::string_view, const CollectorState& state) {
    if (state.phase == CollectorPhase::Waiting || state.phase == CollectorPhase::Ended) {
        refresh();
    }
}

}  // namespace qm
