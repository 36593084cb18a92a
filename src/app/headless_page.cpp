#include "app/headless_page.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/platform_forms.h"
#include "app/systemd_link.h"
#include "base/atomic_file.h"
#include "base/audit_log.h"
#include "base/data_dir.h"
#include "base/settings.h"
#include "base/worker.h"
#include "net/clock.h"
#include "net/encoding.h"
#include "net/text_helpers.h"
#include "publish/dry_run_publisher.h"
#include "sources/collector_cycle.h"
#include "sources/platforms.h"

namespace qm {

namespace {

using nlohmann::ordered_json;

// What the window would show, printed as one line of UTF-8 on stdout (one call, so lines from
// several collectors never mix).
void print_line(std::string_view platform, std::string_view separator, const std::vector<std::string>& texts) {
    std::string line(platform);
    for (const std::string& text : texts) {
        line += separator;
        line += printable_text(text);
    }
    line += '\n';
    write_journal_line(stdout, JournalPriority::Info, line);
}

// One event as one line of JSON on stdout: its time, platform (null for none) and kind first, then
// members. Bytes that are not UTF-8 (a path's) become U+FFFD rather than an unreadable line; a
// script reads the line whole, so it carries no journal prefix.
void print_event(std::string_view platform, const char* event, const ordered_json& members) {
    ordered_json line;
    line["time"] = iso_local_time(std::chrono::system_clock::now());
    line["platform"] = platform.empty() ? ordered_json(nullptr) : ordered_json(std::string(platform));
    line["event"] = event;
    for (const auto& [key, value] : members.items()) {
        line[key] = value;
    }
    const std::string text = line.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// A row's cells by the list's headers (a cell past the last header by its column number), and its
// status, null for a list without a status column.
ordered_json row_members(const PlatformDescriptor& d, const std::vector<std::string>& row) {
    ordered_json cells = ordered_json::object();
    const std::vector<std::string_view> headers = list_headers(d);
    for (std::size_t i = 0; i < row.size(); ++i) {
        const std::string header = i < headers.size() ? std::string(headers[i]) : std::to_string(i);
        cells[header] = row[i];
    }
    ordered_json members;
    members["cells"] = std::move(cells);
    const int status = status_column(d);
    members["status"] = status >= 0 && static_cast<std::size_t>(status) < row.size()
                            ? ordered_json(row[static_cast<std::size_t>(status)])
                            : ordered_json(nullptr);
    return members;
}

// A failed request's line and a skipped pass's summary are what the journal's warnings find.
JournalPriority log_priority(LogKind kind) {
    return kind == LogKind::Failure || kind == LogKind::SkippedPass ? JournalPriority::Warning : JournalPriority::Info;
}

// Only a platform whose page shows a status label has one to print.
bool has_time_label(std::string_view platform) {
    const PlatformForm* form = find_form(platform);
    return form != nullptr && !form->time_label.empty();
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

// How long output must have settled before a prompt it came after is said again: a pass's burst
// of lines gets one repeat, not one per line.
constexpr int kPromptQuietMs = 300;

// Standard input, read a line at a time by whichever collector asks (under the prompt's mutex).
struct InputLines {
    std::string pending;  // bytes read past the last line taken
    bool ended = false;
};
InputLines& input_lines() {
    static InputLines lines;
    return lines;
}

enum class LineRead { Line, Ended, Stopped };

// One line of standard input without its LF. The wait ends at once on a shutdown request (a stop
// signal) and is not held up by a pipe whose writer keeps it open; each time output came to
// printed_fd and then settled, again() says the prompt once more.
LineRead read_input_line(int printed_fd, const std::function<void()>& again, std::string& line) {
    InputLines& in = input_lines();
    bool printed_since = false;
    for (;;) {
        if (const std::size_t lf = in.pending.find('\n'); lf != std::string::npos) {
            line = in.pending.substr(0, lf);
            in.pending.erase(0, lf + 1);
            return LineRead::Line;
        }
        if (in.ended) {
            if (in.pending.empty()) {
                return LineRead::Ended;
            }
            line = std::exchange(in.pending, std::string());
            return LineRead::Line;
        }
        pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {shutdown_fd(), POLLIN, 0}, {printed_fd, POLLIN, 0}};
        const int ready = ::poll(fds, 3, printed_since ? kPromptQuietMs : -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            in.ended = true;
            continue;
        }
        if (ready == 0) {
            printed_since = false;
            again();
            continue;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return LineRead::Stopped;
        }
        if ((fds[2].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(printed_fd, &count, sizeof count);
            printed_since = true;
        }
        if ((fds[0].revents & POLLNVAL) != 0) {
            in.ended = true;  // no standard input at all
        } else if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0) {
                in.pending.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                in.ended = true;
            }
        }
    }
}

}  // namespace

HeadlessOutput::HeadlessOutput(HeadlessFormat format)
    : format_(format), printed_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

HeadlessOutput::~HeadlessOutput() {
    if (printed_fd_ >= 0) {
        ::close(printed_fd_);
    }
}

void HeadlessOutput::printed() {
    if (prompting_.load(std::memory_order_acquire) && printed_fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(printed_fd_, &one, sizeof one);
    }
}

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

void HeadlessOutput::on_collector_state(std::string_view platform, const CollectorState& state) {
    if (const PlatformForm* form = find_form(platform)) {
        follow_label(platform, label_rules_.on_state(*form, state));
    }
    if (state.phase == CollectorPhase::Ended && !state.message.empty()) {
        print_end_message(platform, state.message);
    }
}

void HeadlessOutput::follow_label(std::string_view platform, const LabelChange& change) {
    if (change.kind == LabelChange::Kind::None || !has_time_label(platform)) {
        return;
    }
    std::lock_guard lock(mutex_);
    Label& l = labels_[std::string(platform)];
    if (change.kind == LabelChange::Kind::Show) {
        l.before = std::exchange(l.now, change.text);
    } else {
        l.now = l.before;
    }
    print_label(platform, l.now);
}

void HeadlessOutput::print_label(std::string_view platform, const std::string& text) {
    if (format_ == HeadlessFormat::Json) {
        print_event(platform, "label", {{"text", text}});
    } else {
        print_line(platform, " = ", {text});
    }
    printed();
}

void HeadlessOutput::on_pass_started(std::string_view platform) { serials_.restart(platform); }

void HeadlessOutput::on_survey(std::string_view platform, const SurveyReport& report) {
    const PlatformDescriptor* d = find_platform(platform);
    if (d == nullptr || !lists_survey(report)) {
        return;
    }
    // The row as the window's list shows it.
    const std::vector<std::string> row = survey_row_cells(*d, serials_.next(platform), report);
    if (format_ == HeadlessFormat::Json) {
        print_event(platform, "row", row_members(*d, row));
    } else {
        print_line(platform, " | ", row);
    }
    printed();
}

void HeadlessOutput::on_pass_ended(std::string_view platform, PassOutcome outcome, const PassSummary& summary) {
    if (const PlatformForm* form = find_form(platform)) {
        follow_label(platform, label_rules_.on_pass_ended(*form, outcome));
    }
    if (format_ != HeadlessFormat::Json || (outcome != PassOutcome::Listed && outcome != PassOutcome::Skipped)) {
        return;
    }
    print_event(
        platform, "summary",
        {{"listed", summary.listed},
         {"new", summary.published},
         {"updated", summary.updated},
         {"skipped", summary.live},
         {"paused", summary.paused},
         {"failed", summary.failed},
         {"seconds", std::round(summary.seconds * 1000) / 1000},  // to the millisecond
         {"skip_reason", summary.skip_reason.empty() ? ordered_json(nullptr) : ordered_json(summary.skip_reason)}});
    printed();
}

void HeadlessOutput::print_end_message(std::string_view platform, std::string_view message) {
    const PlatformDescriptor* d = find_platform(platform);
    const std::string name = d != nullptr ? d->display_name_text() : std::string(platform);
    audit("message", name + ": " + std::string(message));
    const std::string line = "quenmarkv: " + printable_text(name) + ": " + printable_text(message) + "\n";
    write_journal_line(stderr, JournalPriority::Error, line);
    if (format_ == HeadlessFormat::Json) {
        print_event(platform, "ended", {{"message", message}});
    }
    printed();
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
    if (format_ == HeadlessFormat::Json) {
        print_event(platform, "captcha", {{"file", file.string()}});
    }
    if (code_answer_) {
        return code_answer_();
    }
    return read_code("quenmarkv: the captcha is in " + file.string() + "; type its code and press Enter:\n");
}

std::optional<std::string> HeadlessOutput::read_code(const std::string& prompt) {
    prompting_.store(true, std::memory_order_release);
    write_journal_line(stderr, JournalPriority::Info, prompt);
    std::string line;
    const LineRead read = read_input_line(
        printed_fd_, [&prompt] { write_journal_line(stderr, JournalPriority::Info, prompt); }, line);
    prompting_.store(false, std::memory_order_release);
    if (read == LineRead::Ended) {
        write_journal_line(stderr, JournalPriority::Warning,
                           "quenmarkv: standard input ended without a captcha code: the code is refused\n");
    }
    if (read != LineRead::Line) {
        return std::nullopt;
    }
    std::string code = trim_blanks(line);
    if (code.empty()) {
        return std::nullopt;
    }
    // What the operator types holds only what GBK can, as every text the program keeps.
    return utf8_within_gbk(code);
}

void HeadlessOutput::on_log_line(std::string_view platform, const std::string& text, LogKind kind) {
    std::string line = printable_log_line(text);
    if (format_ == HeadlessFormat::Json) {
        line.pop_back();  // the line's LF: the event is the line
        print_event(platform, "log", {{"text", line}});
    } else {
        write_journal_line(stdout, log_priority(kind), line);
    }
    printed();
}

void HeadlessOutput::on_dry_run(const DryRunStep& step) {
    if (format_ != HeadlessFormat::Json) {
        return;
    }
    ordered_json fields = ordered_json::object();
    for (const auto& [key, value] : step.fields) {
        fields[key] = value;
    }
    print_event(step.platform, "dry_run", {{"action", step.action}, {"pid", step.pid}, {"fields", std::move(fields)}});
    printed();
}

}  // namespace qm
