#pragma once
// The page of the headless runner. What the window's boxes would show at start comes from
// 配置.ini (each box from the section and key its platform's descriptor gives; tctask's country
// from tctask/国家, an item value);
// lists, labels and visibility are kept in memory, and each row added and each text set is printed
// on stdout as the window would show it; messages go to stderr. Everything printed is UTF-8.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/page.h"

namespace qm {

// A text as the terminal gets it: control characters written as \r, \n or \xNN and a backslash as
// \\, so nothing a platform sends can start a line of its own or move the cursor.
std::string printable_text(std::string_view utf8);
// A log line without its CR LF ending, escaped, ended by one LF.
std::string printable_log_line(std::string_view utf8);

class HeadlessPage final : public Page {
public:
    HeadlessPage();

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

    // Without a window the summary line in the log says what a tooltip and the status bar would.
    void set_tooltip(std::string_view control, std::string_view text) override;
    void show_pass_progress(std::string_view list, std::string_view text) override;
    void set_visible(std::string_view control, bool visible) override;
    void set_enabled(std::string_view control, bool enabled) override;

    void show_message(std::string_view text) override;
    // "quenmarkv: <platform>: <message>" on stderr.
    void show_failure(std::string_view platform, std::string_view text) override;

    // The picture goes to a file in the data directory (chinesean-captcha.png and the like); the
    // code is one line of standard input, asked for on stderr with that file's path.
    void show_picture(std::string_view control, const std::string& bytes) override;
    std::optional<std::string> ask_code(std::string_view code_box, std::string_view picture_control,
                                        const std::function<std::string()>& fetch_picture) override;

private:
    using Rows = std::vector<std::vector<std::string>>;
    std::mutex mutex_;
    std::map<std::string, Rows, std::less<>> lists_;
    std::map<std::string, std::string, std::less<>> texts_;  // set by a collector at run time
    std::map<std::string, std::filesystem::path, std::less<>> picture_files_;
};

}  // namespace qm
