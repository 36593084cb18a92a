#pragma once
// The log pane 日志 and its filter 组合框_日志筛选: every line is kept with the platform it belongs to,
// and the pane shows the lines the filter lets through (全部, one platform, 只看失败). Lines keep
// arriving while a filter is on; switching back to 全部 shows every line kept. The context menu
// offers 复制, 清空 and 打开日志目录 (the audit log's folder). Window thread only.
#include <QPlainTextEdit>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/log_sink.h"

class QComboBox;
class QMenu;

namespace qm {

// A line as it was posted to the pane: the runner's name of its platform ("" for none), its
// text (with its own line ending) and what it tells.
struct PostedLogLine {
    std::string platform;
    std::string text;
    LogKind kind = LogKind::Note;
};

class LogView final : public QPlainTextEdit {
    Q_OBJECT

public:
    // Filled with every platform's page; lines beyond kept_lines are dropped oldest first.
    LogView(QWidget* parent, int kept_lines);

    // The filter's entries: 全部, each platform's display name (in the pages' order), 只看失败.
    void attach_filter(QComboBox* filter);
    void append_lines(const std::vector<PostedLogLine>& lines);
    // The lines kept (shown or not), oldest first.
    int kept_line_count() const { return static_cast<int>(lines_.size()); }
    // Run by 打开日志目录.
    void on_open_folder(std::function<void()> open) { open_folder_ = std::move(open); }

    // The context menu with its actions 动作_复制, 动作_清空, 动作_打开日志目录; the caller owns it.
    QMenu* make_context_menu();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Line {
        std::string platform;
        QString text;  // line ending \n
        bool failure = false;
    };
    bool shown(const Line& line) const;
    void show_filtered();
    void insert_at_end(const QString& text);
    void copy_text();
    void clear_lines();

    std::deque<Line> lines_;
    const std::size_t kept_lines_;
    // "" shows every line; kOnlyFailures the failures; otherwise the runner's name of one platform.
    std::string filter_;
    std::function<void()> open_folder_;
};

}  // namespace qm
