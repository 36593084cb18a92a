#include "app/headless_page.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "app/platform_forms.h"
#include "app/systemd_link.h"
#include "base/atomic_file.h"
#include "base/audit_log.h"
#include "base/data_dir.h"
#include "base/settings.h"
#include "net/encoding.h"
#include "net/text_helpers.h"
#include "sources/platforms.h"

namespace qm {
using namespace qm::literals;

namespace {

// What the window would show, printed as one line of UTF-8 on stdout (one call, so lines from
// several collectors never mix).
void print_line(std::string_view control, std::string_view separator, const std::vector<std::string>& gbk_texts) {
    std::string line(control);
    for (const std::string& text : gbk_texts) {
        line += separator;
        line += printable_text(ansi_to_utf8(text));
    }
    line += '\n';
    write_journal_line(stdout, JournalPriority::Info, line);
}

// A skipped pass's summary and a failed request's line are what the journal's warnings find.
JournalPriority log_priority(const std::string& gbk_text) {
    static const std::string failed = "失败】"_gbk;
    static const std::string summary = "【本轮】"_gbk;
    static const std::string skipped = " 跳过："_gbk;
    if (gbk_text.find(failed) != std::string::npos ||
        (gbk_text.rfind(summary, 0) == 0 && gbk_text.find(skipped) != std::string::npos)) {
        return JournalPriority::Warning;
    }
    return JournalPriority::Info;
}

std::string_view time_label_of(std::string_view platform) {
    const PlatformForm* form = find_form(platform);
    return form != nullptr ? form->time_label : std::string_view();
}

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

InputSnapshot HeadlessOutput::take_inputs(std::string_view, const std::vector<InputSpec>& inputs) {
    // What the window would have filled its boxes with at start.
    InputSnapshot snapshot;
    for (const InputSpec& input : inputs) {
        snapshot.set(input.key, read_setting(input.key.setting()));
    }
    return snapshot;
}

void HeadlessOutput::on_status_label(std::string_view platform, std::string_view text) {
    const std::string_view label = time_label_of(platform);
    if (label.empty()) {
        return;
    }
    std::lock_guard lock(mutex_);
    Label& l = labels_[std::string(platform)];
    l.before = std::exchange(l.now, std::string(text));
    print_line(label, " = ", {l.now});
}

void HeadlessOutput::on_status_label_restored(std::string_view platform) {
    const std::string_view label = time_label_of(platform);
    if (label.empty()) {
        return;
    }
    std::lock_guard lock(mutex_);
    Label& l = labels_[std::string(platform)];
    l.now = l.before;
    print_line(label, " = ", {l.now});
}

void HeadlessOutput::on_row(std::string_view platform, const PassRow& row) {
    const PlatformForm* form = find_form(platform);
    std::lock_guard lock(mutex_);
    print_line(form != nullptr ? form->list : platform, " | ", row.cells);
}

void HeadlessOutput::on_collector_ended(std::string_view platform, CollectorEnd, std::string_view message) {
    if (message.empty()) {
        return;
    }
    const PlatformDescriptor* d = find_platform(platform);
    const std::string name = d != nullptr ? d->display_name_gbk() : std::string(platform);
    audit("message", name + ": " + std::string(message));
    const std::string line =
        "quenmarkv: " + printable_text(ansi_to_utf8(name)) + ": " + printable_text(ansi_to_utf8(message)) + "\n";
    write_journal_line(stderr, JournalPriority::Error, line);
}

std::optional<std::string> HeadlessOutput::ask_code(std::string_view platform,
                                                    const std::function<std::string()>& fetch_picture) {
    const std::string bytes = fetch_picture ? fetch_picture() : std::string();
    const std::filesystem::path file = data_file(std::string(platform) + "-captcha." + picture_extension(bytes));
    if (!write_file_atomically(file, bytes, 0600)) {
        write_journal_line(stderr, JournalPriority::Warning, "quenmarkv: cannot write " + file.string() + "\n");
    }
    // One prompt and one line of standard input at a time, whichever collector asks.
    static std::mutex prompt_mutex;
    std::lock_guard prompt(prompt_mutex);
    write_journal_line(stderr, JournalPriority::Info,
                       "quenmarkv: the captcha is in " + file.string() + "; type its code and press Enter:\n");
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

void HeadlessOutput::on_log_line(std::string_view, const std::string& text) {
    write_journal_line(stdout, log_priority(text), printable_log_line(ansi_to_utf8(text)));
}

}  // namespace qm
