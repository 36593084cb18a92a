#pragma once
// A Page for tests: keeps lists, texts, visibility, enabled state and combo values in memory and
// records every call and every message. Safe to use from a collector thread while the test reads.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/page.h"
#include "sources/pass_events.h"
#include "standins/recording_observer.h"

namespace qm::test {

class RecordingPage final : public Page {
public:
    struct Row {
        std::vector<std::string> cells;
        bool checked = false;
    };

    void clear_rows(std::string_view list) override;
    int add_row(std::string_view list, const std::vector<std::string>& cells) override;
    int row_count(std::string_view list) override;
    std::string cell_text(std::string_view list, int row, int column) override;
    void set_cell_text(std::string_view list, int row, int column, std::string_view text) override;
    bool is_checked(std::string_view list, int row) override;
    void set_checked(std::string_view list, int row, bool checked) override;

    std::string text(std::string_view control) override;
    void set_text(std::string_view control, std::string_view text) override;
    int combo_value(std::string_view combo, int fallback = 0) override;

    void set_tooltip(std::string_view control, std::string_view text) override;
    void show_pass_progress(std::string_view list, std::string_view text) override;
    void set_visible(std::string_view control, bool visible) override;
    void set_enabled(std::string_view control, bool enabled) override;

    void show_message(std::string_view text) override;
    bool write_row_status(std::string_view list, int row, std::string_view pid, int column, std::string_view text,
                          bool clear_check) override;
    void show_picture(std::string_view control, const std::string& bytes) override;
    // Fetches the picture (as a page without a window does), records it, and answers the code the
    // test set (nullopt: no code given).
    std::optional<std::string> ask_code(std::string_view code_box, std::string_view picture_control,
                                        const std::function<std::string()>& fetch_picture) override;

    // Test side.
    void set_combo_value(std::string_view combo, int value);
    void set_code_answer(std::optional<std::string> code);
    std::string tooltip(std::string_view control) const;
    // Every progress text shown for list, in order ("" when it was cleared).
    std::vector<std::string> progress(std::string_view list) const;
    // The bytes last shown in a picture control; "" when none.
    std::string picture(std::string_view control) const;
    std::vector<Row> rows(std::string_view list) const;
    // Visibility as last set; controls never touched count as visible.
    bool visible(std::string_view control) const;
    bool enabled(std::string_view control) const;
    std::vector<std::string> messages() const;
    // "clear_rows 超级列表框6", "add_row 超级列表框6", "set_text 标签28", "set_cell_text 超级列表框6 2 11"
    // (row and column), "write_row_status 超级列表框6 2 11" (only when written), "set_checked 超级列表框6 2",
    // "show_message", "show_picture 图片框_中岸验证码", "ask_code 编辑框_中岸验证码", ... in call order.
    std::vector<std::string> calls() const;
    // Runs once, inside the next call of the named kind ("add_row", "cell_text", ...), before it
    // does its work: lets a test change the page between two steps of an action.
    void before_next(std::string kind, std::function<void()> hook);

private:
    void record(std::string_view kind, std::string_view control);
    void run_hook(std::string_view kind);

    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Row>, std::less<>> lists_;
    std::map<std::string, std::string, std::less<>> texts_;
    std::map<std::string, int, std::less<>> combos_;
    std::map<std::string, bool, std::less<>> visible_;
    std::map<std::string, bool, std::less<>> enabled_;
    std::vector<std::string> messages_;
    std::map<std::string, std::string, std::less<>> pictures_;
    std::map<std::string, std::string, std::less<>> tooltips_;
    std::map<std::string, std::vector<std::string>, std::less<>> progress_;
    std::optional<std::string> code_answer_;
    std::vector<std::string> calls_;
    std::string hook_kind_;
    std::function<void()> hook_;
};

}  // namespace qm::test
