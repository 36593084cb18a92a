#pragma once
// The window's controls addressed by their names (UTF-8 identifiers such as "超级列表框6", "标签28",
// "按钮_启动_tctask"), for the manual actions, the settings page and the collectors' events as the
// form table maps them (a collector itself never names a control); every text that goes in or out
// is UTF-8. The Qt page carries each call to the window's thread and waits for it; the test page
// records.
#include <functional>
#include <optional>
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
    // Writes text into column of row (and clears its tick box when asked) only where column 1 of
    // that row still holds pid, as one step: a collector refilling the list meanwhile never gets
    // another survey's row marked. False when the row no longer holds pid.
    virtual bool write_row_status(std::string_view list, int row, std::string_view pid, int column,
                                  std::string_view text, bool clear_check);

    // Edit boxes, labels, buttons (caption).
    virtual std::string text(std::string_view control) = 0;
    virtual void set_text(std::string_view control, std::string_view text) = 0;
    // Combo boxes: the item value of the selected item, or fallback when none is selected.
    virtual int combo_value(std::string_view combo, int fallback = 0) = 0;

    // A control's tooltip (the time label carries the last pass's counts).
    virtual void set_tooltip(std::string_view control, std::string_view text) = 0;
    // The pass in progress on the page that holds list ("tctask 发布中 350/2000"); empty: none. Must not
    // hold the collector up: the window shows it when it can.
    virtual void show_pass_progress(std::string_view list, std::string_view text) = 0;

    virtual void set_visible(std::string_view control, bool visible) = 0;
    virtual void set_enabled(std::string_view control, bool enabled) = 0;

    // A modal information box with an OK button; returns once it was answered.
    virtual void show_message(std::string_view text) = 0;
    // A collector's failure message, naming its platform (display name) where the page
    // cannot show it on that platform's own page (without a window: stderr).
    virtual void show_failure(std::string_view platform, std::string_view text);

    // Shows image bytes (PNG, JPEG, GIF, BMP) in a picture control.
    virtual void show_picture(std::string_view control, const std::string& bytes) = 0;
    // Asks the operator for the code a picture shows (a captcha). The window's operator has already
    // fetched the picture into picture_control and typed the code into code_box, so the window
    // answers with that box's text; a page without a window fetches the picture itself with
    // fetch_picture, shows it its own way and reads the code. nullopt: no code was given.
    virtual std::optional<std::string> ask_code(std::string_view code_box, std::string_view picture_control,
                                                const std::function<std::string()>& fetch_picture) = 0;
};

}  // namespace qm
