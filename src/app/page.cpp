#include "app/page.h"

namespace qm {

// The check and the write as separate calls: enough for a page whose rows nobody ticks (headless).
// The window's page and the test page override it with one step under their own lock.
bool Page::write_row_status(std::string_view list, int row, std::string_view pid, int column, std::string_view text,
                            bool clear_check) {
    if (row >= row_count(list) || cell_text(list, row, 1) != pid) {
        return false;
    }
    set_cell_text(list, row, column, text);
    if (clear_check) {
        set_checked(list, row, false);
    }
    return true;
}

void Page::show_failure(std::string_view, std::string_view text) { show_message(text); }

}  // namespace qm
