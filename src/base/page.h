#pragma once
// A collector's (and a manual action's) view of its page. Controls are addressed by their names
// as the window gives them (UTF-8 identifiers such as "超级列表框6", "标签28", "按钮_启动_tctask");
// every text that goes in or out is GBK. The Qt page carries each call to the window's thread and
// waits for it; the test page records; the headless page prints.
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class Page {
public:
    virtual ~Page() = default;

    // Report lists.
    virtual void clear_rows(std::string_view list) = 0;
    // Appends a row (cells from column 0) and returns the row count after the append.
    virtual int add_row(std::string_view list, const std::vector<std::string>& cells) = 0;
    virtual int row_count(std::string_view list) = 0;
    virtual std::string cell_text(std::string_view list, int row, int column) = 0;
    virtual void set_cell_text(std::string_view list, int row, int column, std::string_view text) = 0;
    virtual bool is_checked(std::string_view list, int row) = 0;
    virtual void set_checked(std::string_view list, int row, bool checked) = 0;

    // Edit boxes, labels, buttons (caption).
    virtual std::string text(std::string_view control) = 0;
    virtual void set_text(std::string_view control, std::string_view text) = 0;
    // Combo boxes: the item value of the selected item, or fallback when none is selected.
    virtual int combo_value(std::string_view combo, int fallback = 0) = 0;

    virtual void set_visible(std::string_view control, bool visible) = 0;
    virtual void set_enabled(std::string_view control, bool enabled) = 0;

    // A modal information box with an OK button; returns once it was answered.
    virtual void show_message(std::string_view text) = 0;
};

}  // namespace qm
