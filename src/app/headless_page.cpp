#include "app/headless_page.h"

#include <cstdio>

#include "base/settings.h"
#include "net/encoding.h"
#include "publish/pricing.h"

namespace qm {
using namespace qm::literals;

namespace {

struct BoxSource {
    std::string_view control;
    std::string_view section;  // UTF-8 here, GBK when read
    std::string_view key;
};

// The boxes a collector reads, and where the window would have filled them from.
constexpr BoxSource kBoxes[] = {
    {"编辑框_tctaskCoopid", "tctask", "coopid"},
};

struct ComboSource {
    std::string_view control;
    std::string_view section;
    std::string_view key;
    int fallback;
};

constexpr ComboSource kCombos[] = {
    {"组合框1", "tctask", "国家", 26},
};

std::string gbk(std::string_view utf8) { return utf8_to_ansi(utf8); }

// What the window would show, printed as one line of UTF-8 on stdout (one call, so lines from
// several collectors never mix).
void print_line(std::string_view control, std::string_view separator, const std::vector<std::string>& gbk_texts) {
    std::string line(control);
    for (const std::string& text : gbk_texts) {
        line += separator;
        line += ansi_to_utf8(text);
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

HeadlessPage::HeadlessPage() = default;

void HeadlessPage::clear_rows(std::string_view list) {
    std::lock_guard lock(mutex_);
    lists_[std::string(list)].clear();
}

int HeadlessPage::add_row(std::string_view list, const std::vector<std::string>& cells) {
    std::lock_guard lock(mutex_);
    Rows& rows = lists_[std::string(list)];
    rows.push_back(cells);
    print_line(list, " | ", cells);
    return static_cast<int>(rows.size());
}

int HeadlessPage::row_count(std::string_view list) {
    std::lock_guard lock(mutex_);
    auto it = lists_.find(list);
    return it == lists_.end() ? 0 : static_cast<int>(it->second.size());
}

std::string HeadlessPage::cell_text(std::string_view list, int row, int column) {
    std::lock_guard lock(mutex_);
    auto it = lists_.find(list);
    if (it == lists_.end() || row < 0 || row >= static_cast<int>(it->second.size()) || column < 0) {
        return {};
    }
    const auto& cells = it->second[static_cast<std::size_t>(row)];
    return static_cast<std::size_t>(column) < cells.size() ? cells[static_cast<std::size_t>(column)] : std::string();
}

void HeadlessPage::set_cell_text(std::string_view list, int row, int column, std::string_view text) {
    std::lock_guard lock(mutex_);
    auto it = lists_.find(list);
    if (it == lists_.end() || row < 0 || row >= static_cast<int>(it->second.size()) || column < 0) {
        return;
    }
    auto& cells = it->second[static_cast<std::size_t>(row)];
    if (static_cast<std::size_t>(column) >= cells.size()) {
        cells.resize(static_cast<std::size_t>(column) + 1);
    }
    cells[static_cast<std::size_t>(column)] = std::string(text);
}

// Nobody ticks rows without a window.
bool HeadlessPage::is_checked(std::string_view, int) { return false; }
void HeadlessPage::set_checked(std::string_view, int, bool) {}

std::string HeadlessPage::text(std::string_view control) {
    {
        std::lock_guard lock(mutex_);
        auto it = texts_.find(control);
        if (it != texts_.end()) {
            return it->second;
        }
    }
    for (const BoxSource& box : kBoxes) {
        if (box.control == control) {
            return read_setting(gbk(box.section), gbk(box.key));
        }
    }
    return {};
}

void HeadlessPage::set_text(std::string_view control, std::string_view text) {
    std::lock_guard lock(mutex_);
    texts_[std::string(control)] = std::string(text);
    print_line(control, " = ", {std::string(text)});
}

int HeadlessPage::combo_value(std::string_view combo, int fallback) {
    for (const ComboSource& source : kCombos) {
        if (source.control == combo) {
            const std::string stored = read_setting(gbk(source.section), gbk(source.key));
            return stored.empty() ? source.fallback : static_cast<int>(text_to_number(stored));
        }
    }
    return fallback;
}

void HeadlessPage::set_visible(std::string_view, bool) {}
void HeadlessPage::set_enabled(std::string_view, bool) {}

void HeadlessPage::show_message(std::string_view text) {
    const std::string utf8 = ansi_to_utf8(text);
    std::fprintf(stderr, "%s\n", utf8.c_str());
    std::fflush(stderr);
}

}  // namespace qm
