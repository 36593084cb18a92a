#include "app/headless_page.h"

#include <cstdio>
#include <iostream>

#include "base/atomic_file.h"
#include "base/audit_log.h"
#include "base/data_dir.h"
#include "base/settings.h"
#include "net/encoding.h"
#include "net/text_helpers.h"
#include "publish/pricing.h"
#include "sources/platforms.h"

namespace qm {
using namespace qm::literals;

namespace {

// The settings page's own boxes a collector may read (marketcube links the site from them).
struct BoxSource {
    std::string_view control;
    FixedSettingKey key;
};
constexpr BoxSource kSettingsPageBoxes[] = {
    {.control = "编辑框_网站域名", .key = SettingKey::site_domain},
    {.control = "编辑框_通信密匙", .key = SettingKey::site_key},
};

std::string gbk(std::string_view utf8) { return utf8_to_ansi(utf8); }

// What the window would show, printed as one line of UTF-8 on stdout (one call, so lines from
// several collectors never mix).
void print_line(std::string_view control, std::string_view separator, const std::vector<std::string>& gbk_texts) {
    std::string line(control);
    for (const std::string& text : gbk_texts) {
        line += separator;
        line += printable_text(ansi_to_utf8(text));
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

std::string printable_text(std::string_view utf8) { return escape_controls(utf8); }

std::string printable_log_line(std::string_view utf8) {
    // The caller's line ending is the line's own end, not part of its text.
    if (utf8.size() >= 2 && utf8.substr(utf8.size() - 2) == "\r\n") {
        utf8.remove_suffix(2);
    } else if (!utf8.empty() && utf8.back() == '\n') {
        utf8.remove_suffix(1);
    }
    return printable_text(utf8) + "\n";
}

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
    // What the window would have filled the box with at start.
    for (const PlatformDescriptor* platform : all_platforms()) {
        for (const BoxSpec& box : platform->boxes) {
            if (box.box == control && !box.section.empty()) {
                return read_setting(gbk(box.section), gbk(box.key));
            }
        }
    }
    for (const BoxSource& box : kSettingsPageBoxes) {
        if (box.control == control) {
            return read_setting(box.key);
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
    for (const PlatformDescriptor* platform : all_platforms()) {
        for (const ComboSpec& spec : platform->combos) {
            if (spec.combo == combo) {
                const std::string stored = read_setting(gbk(spec.section), gbk(spec.key));
                return stored.empty() ? spec.fallback : static_cast<int>(text_to_number(stored));
            }
        }
    }
    return fallback;
}

void HeadlessPage::show_failure(std::string_view platform, std::string_view text) {
    audit("message", std::string(platform) + ": " + std::string(text));
    const std::string line = "quenmarkv: " + printable_text(ansi_to_utf8(platform)) + ": " +
                             printable_text(ansi_to_utf8(text)) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void HeadlessPage::set_tooltip(std::string_view, std::string_view) {}
void HeadlessPage::show_pass_progress(std::string_view, std::string_view) {}
void HeadlessPage::set_visible(std::string_view, bool) {}
void HeadlessPage::set_enabled(std::string_view, bool) {}

void HeadlessPage::show_message(std::string_view text) {
    audit("message", text);
    const std::string utf8 = printable_text(ansi_to_utf8(text));
    std::fprintf(stderr, "%s\n", utf8.c_str());
    std::fflush(stderr);
}

namespace {

// The file extension the picture's bytes say.
std::string picture_extension(const std::string& bytes) {
    auto starts = [&](std::string_view magic) { return bytes.compare(0, magic.size(), magic) == 0; };
    if (starts("\x89PNG\r\n\x1a\n")) {
        return "png";
    }
    if (starts("\xFF\xD8\xFF")) {
        return "jpg";
    }
    if (starts("GIF87a") || starts("GIF89a")) {
        return "gif";
    }
    if (starts("BM")) {
        return "bmp";
    }
    return "img";
}

// The file a picture control is shown in: named after the platform whose page has it.
std::string picture_file_stem(std::string_view control) {
    for (const PlatformDescriptor* platform : all_platforms()) {
        if (platform->picture_box == control) {
            return std::string(platform->platform) + "-captcha";
        }
    }
    return "picture";
}

}  // namespace

void HeadlessPage::show_picture(std::string_view control, const std::string& bytes) {
    const std::filesystem::path file = data_file(picture_file_stem(control) + "." + picture_extension(bytes));
    std::lock_guard lock(mutex_);
    picture_files_[std::string(control)] = file;
    if (!write_file_atomically(file, bytes, 0600)) {
        std::fprintf(stderr, "quenmarkv: cannot write %s\n", file.c_str());
    }
}

std::optional<std::string> HeadlessPage::ask_code(std::string_view, std::string_view picture_control,
                                                  const std::function<std::string()>& fetch_picture) {
    show_picture(picture_control, fetch_picture ? fetch_picture() : std::string());
    std::filesystem::path file;
    {
        std::lock_guard lock(mutex_);
        file = picture_files_[std::string(picture_control)];
    }
    // One prompt and one line of standard input at a time, whichever collector asks.
    static std::mutex prompt_mutex;
    std::lock_guard prompt(prompt_mutex);
    std::fprintf(stderr, "quenmarkv: the captcha is in %s; type its code and press Enter:\n", file.c_str());
    std::fflush(stderr);
    std::string line;
    if (!std::getline(std::cin, line)) {
        return std::nullopt;
    }
    std::string code = trim_blanks(line);
    if (code.empty()) {
        return std::nullopt;
    }
    // What the operator types is UTF-8; the system's texts are GBK.
    return utf8_to_ansi(code);
}

}  // namespace qm
