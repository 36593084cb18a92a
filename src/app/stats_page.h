#pragma once
// The 统计 page: for the last 30 days the tasks published, updated or paused per day, stacked by
// platform; today's pass durations per platform; and a table of today's counts. StatsFeed keeps
// it current: after every pass it reads what the audit log gained on a worker and posts the
// result to the page.
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <memory>

#include "app/day_stats.h"
#include "sources/pass_events.h"

class QChart;
class QChartView;
class QComboBox;
class QTableWidget;

namespace qm {

class QtPage;

class StatsPage final : public QWidget {
public:
    explicit StatsPage(QWidget* parent = nullptr);

    // Window thread. Drawn at once when the page has been shown, else when it first is.
    void show_view(StatsView view);
    const StatsView& view() const { return view_; }
    // Null until the page has been shown once (its charts are made then).
    QChart* daily_chart() const;
    QChart* duration_chart() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void draw();
    void draw_daily();
    void draw_durations();
    void fill_table();

    StatsView view_;
    QComboBox* measure_ = nullptr;
    QChartView* daily_ = nullptr;
    QChartView* durations_ = nullptr;
    QTableWidget* table_ = nullptr;
};

class StatsFeed final : public PassObserver {
public:
    StatsFeed(std::filesystem::path logs_folder, QtPage& page, StatsPage* target);

    // Reads what is new on a worker and posts it to the page; a refresh asked while one runs runs
    // once more after it. From any thread.
    void refresh();

    // After every pass (its summary line is written before the wait) and at a collector's end.
    void on_collector_state(std::string_view platform, const CollectorState& state) override;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    QtPage& page_;
    QPointer<StatsPage> target_;
};

}  // namespace qm
