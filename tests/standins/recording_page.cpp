/*
 * Keeps the state of a page in maps keyed by list or control name and logs the calls made on it,
 * so a test can drive code against it and then inspect the result. Most page methods first go
 * through record(), which logs the call and fires a waiting hook, and then take the mutex again
 * for their own work. The mutex is not recursive, so record(), run_hook() and the other page
 * methods must be called without holding it. The test-side getters return copies and log nothing.
 */
#include "standins/recording_page.h"

namespace qm::test {

// The entry is added before the hook runs, so calls the hook makes itself appear after the call
// that set it off.
void RecordingPage::record(std::string_view kind, std::string_view control) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::string(kind) + " " + std::string(control));
    }
    run_hook(kind);
}

void RecordingPage::run_hook(std::string_view kind) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        if (hook_ && hook_kind_ == kind) {
            // Taken out and cleared under the lock before it runs. The hook can therefore call the
            // same kind of method without starting itself again, and can arm a new hook with
            // before_next().
            hook = std::move(hook_);
            hook_ = nullptr;
        }
    }
    if (hook) {
        hook();  // outside the lock: the hook may use the page
    }
}

void RecordingPage::clear_rows(std::string_view list) {
    record("clear_rows", list);
    // Locked only after record() has returned, so rows changed by a hook are already in place when
    // this step works on them. The same order holds in the methods below.
    std::lock_guard lock(mutex_);
    lists_[std::string(list)].clear();
}

int RecordingPage::add_row(std::string_view list, const std::vector<std::string>& cells) {
    record("add_row", list);
    std::lock_guard lock(mutex_);
    auto& rows = lists_[std::string(list)];
    rows.push_back({cells, false});
    // This is the number of rows after the append, not the index of the new row: the first row
    // added returns 1 and is read back as row 0.
    return static_cast<int>(rows.size());
}

int RecordingPage::row_count(std::string_view list) {
    record("row_count", list);
    std::lock_guard lock(mutex_);
    // find() leaves the map unchanged for an unknown list, where operator[] would create an empty
    // one.
    auto it = lists_.find(list);
    return it == lists_.end() ? 0 : static_cast<int>(it->second.size());
}

std::string RecordingPage::cell_text(std::string_view list, int row, int column) {
    record("cell_text", list);
    std::lock_guard lock(mutex_);
    auto it = lists_.find(list);
    // Rows and columns count from 0, and anything outside the stored range reads as an empty
    // string instead of failing.
    if (it == lists_.end() || row < 0 || row >= static_cast<int>(it->second.size())) {
        return {};
    }
    const auto& cells = it->second[static_cast<std::size_t>(row)].cells;
    return column >= 0 && column < static_cast<int>(cells.size()) ? cells[static_cast<std::size_t>(column)]
                                                                  : std::string();
}

void RecordingPage::set_cell_text(std::string_view list, int row, int column, std::string_view text) {
    // Logged before the range check, so the entry appears even when the row does not exist and
    // nothing is stored.
    record("set_cell_text", std::string(list) + " " + std::to_string(row) + " " + std::to_string(column));
    std::lock_guard lock(mutex_);
    auto it = lists_.find(list);
    if (it == lists_.end() || row < 0 || row >= static_cast<int>(it->second.size()) || column < 0) {
        return;
    }
    auto& cells = it->second[static_cast<std::size_t>(row)].cells;
    // A short row grows to reach the column: writing column 11 of a row with 2 cells makes it 12
    // cells long, with 2 to 10 empty.
    if (static_cast<std::size_t>(column) >= cells.size()) {
        cells.resize(static_cast<std::size_t>(column) + 1);
    }
    cells[static_cast<std::size_t>(column)] = std::string(text);
}

bool RecordingPage::is_checked(std::string_view list, int row) {
    record("is_checked", list);
    std::lock_guard lock(mutex_);
    auto it = lists_.find(list);
    return it != lists_.end() && row >= 0 && row < static_cast<int>(it->second.size()) &&
           it->second[static_cast<std::size_t>(row)].checked;
}

void RecordingPage::set_checked(std::string_view list, int row, bool checked) {
    record("set_checked", std::string(list) + " " + std::to_string(row));
    std::lock_guard lock(mutex_);
    auto it = lists_.find(list);
    // A tick for an unknown list or row is dropped, though the call has been logged.
    if (it != lists_.end() && row >= 0 && row < static_cast<int>(it->second.size())) {
        it->second[static_cast<std::size_t>(row)].checked = checked;
    }
}

std::string RecordingPage::text(std::string_view control) {
    record("text", control);
    std::lock_guard lock(mutex_);
    auto it = texts_.find(control);
    return it == texts_.end() ? std::string() : it->second;
}

void RecordingPage::set_text(std::string_view control, std::string_view text) {
    record("set_text", control);
    std::lock_guard lock(mutex_);
    texts_[std::string(control)] = std::string(text);
}

int RecordingPage::combo_value(std::string_view combo, int fallback) {
    record("combo_value", combo);
    std::lock_guard lock(mutex_);
    auto it = combos_.find(combo);
    return it == combos_.end() ? fallback : it->second;
}

void RecordingPage::set_tooltip(std::string_view control, std::string_view text) {
    record("set_tooltip", control);
    std::lock_guard lock(mutex_);
    tooltips_[std::string(control)] = std::string(text);
}

// Does not go through record(): progress texts stay out of calls(), and a hook armed for this name
// would not fire. Texts are appended, so the whole sequence can be checked.
void RecordingPage::show_pass_progress(std::string_view list, std::string_view text) {
    std::lock_guard lock(mutex_);
    progress_[std::string(list)].emplace_back(text);
}

std::string RecordingPage::tooltip(std::string_view control) const {
    std::lock_guard lock(mutex_);
    auto it = tooltips_.find(control);
    return it == tooltips_.end() ? std::string() : it->second;
}

std::vector<std::string> RecordingPage::progress(std::string_view list) const {
    std::lock_guard lock(mutex_);
    auto it = progress_.find(list);
    return it == progress_.end() ? std::vector<std::string>{} : it->second;
}

void RecordingPage::set_visible(std::string_view control, bool visible) {
    record("set_visible", control);
    std::lock_guard lock(mutex_);
    visible_[std::string(control)] = visible;
}

void RecordingPage::set_enabled(std::string_view control, bool enabled) {
    record("set_enabled", control);
    std::lock_guard lock(mutex_);
    enabled_[std::string(control)] = enabled;
}

void RecordingPage::show_message(std::string_view text) {
    // The separator is added even for an empty control name, so the logged entry is "show_message
    // " with a trailing space.
    record("show_message", "");
    std::lock_guard lock(mutex_);
    messages_.emplace_back(text);
}

bool RecordingPage::write_row_status(std::string_view list, int row, std::string_view pid, int column,
                                     std::string_view text, bool clear_check) {
    // Only the hook runs here; the log entry waits until the write has succeeded. Since the hook
    // comes before the lookup, a test can remove or replace the row and see the write refused.
    run_hook("write_row_status");
    std::lock_guard lock(mutex_);
    auto it = lists_.find(list);
    if (it == lists_.end() || row < 0 || row >= static_cast<int>(it->second.size()) || column < 0) {
        return false;
    }
    Row& target = it->second[static_cast<std::size_t>(row)];
    // The second cell must still hold the caller's pid, so a status meant for one survey cannot
    // land on another that has taken its row. With cells {"1", "777"}, pid "777" is written and
    // "778" returns false.
    if (target.cells.size() < 2 || target.cells[1] != pid) {
        return false;
    }
    if (static_cast<std::size_t>(column) >= target.cells.size()) {
        target.cells.resize(static_cast<std::size_t>(column) + 1);
    }
    target.cells[static_cast<std::size_t>(column)] = std::string(text);
    if (clear_check) {
        target.checked = false;
    }
    // Appended directly because the mutex is already held; record() would lock it a second time.
    calls_.push_back("write_row_status " + std::string(list) + " " + std::to_string(row) + " " +
                     std::to_string(column));
    return true;
}

void RecordingPage::show_picture(std::string_view control, const std::string& bytes) {
    record("show_picture", control);
    std::lock_guard lock(mutex_);
    pictures_[std::string(control)] = bytes;
}

std::optional<std::string> RecordingPage::ask_code(std::string_view code_box, std::string_view picture_control,
                                                   const std::function<std::string()>& fetch_picture) {
    record("ask_code", code_box);
    // Fetched with no lock held, so the callback may use the page. The log shows ask_code first,
    // then show_picture, and a missing callback records empty bytes.
    show_picture(picture_control, fetch_picture ? fetch_picture() : std::string());
    std::lock_guard lock(mutex_);
    // The answer is copied, not used up: later calls get the same one until set_code_answer()
    // changes it.
    return code_answer_;
}

void RecordingPage::set_code_answer(std::optional<std::string> code) {
    std::lock_guard lock(mutex_);
    code_answer_ = std::move(code);
}

std::string RecordingPage::picture(std::string_view control) const {
    std::lock_guard lock(mutex_);
    auto it = pictures_.find(control);
    return it == pictures_.end() ? std::string() : it->second;
}

void RecordingPage::set_combo_value(std::string_view combo, int value) {
    std::lock_guard lock(mutex_);
    combos_[std::string(combo)] = value;
}

// A copy made under the lock, so the test can go through the rows while another thread keeps
// changing the page.
std::vector<RecordingPage::Row> RecordingPage::rows(std::string_view list) const {
    std::lock_guard lock(mutex_);
    auto it = lists_.find(list);
    return it == lists_.end() ? std::vector<Row>{} : it->second;
}

bool RecordingPage::visible(std::string_view control) const {
    std::lock_guard lock(mutex_);
    auto it = visible_.find(control);
    return it == visible_.end() || it->second;
}

bool RecordingPage::enabled(std::string_view control) const {
    std::lock_guard lock(mutex_);
    auto it = enabled_.find(control);
    return it == enabled_.end() || it->second;
}

std::vector<std::string> RecordingPage::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<std::string> RecordingPage::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// There is one slot: arming a second hook before the first has fired replaces it.
void RecordingPage::before_next(std::string kind, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_kind_ = std::move(kind);
    hook_ = std::move(hook);
}

}  // namespace qm::test
