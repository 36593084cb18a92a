#pragma once
// The collectors' subscriber and input source without a window. Inputs come from 配置.ini (each
// from the section and key its platform declares; tctask's country from tctask/国家, an item
// value). For people, each row and each time label text is printed on stdout as the window
// would show it (by the form table's rules), after the platform's runner name ("tctask | 1 |
// 53017 | … | 已发", "tctask = 更新时间 14:42"), and the log lines too; for scripts (--json),
// stdout carries one JSON object per event instead. Messages go to stderr in both. Everything
// printed is UTF-8.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "app/platform_forms.h"
#include "sources/pass_events.h"

namespace qm {

// A text as the terminal gets it: control characters written as \r, \n or \xNN and a backslash as
// \\, so nothing a platform sends can start a line of its own or move the cursor.
std::string printable_text(std::string_view utf8);
// A log line without its CR LF ending, escaped, ended by one LF.
std::string printable_log_line(std::string_view utf8);

struct DryRunStep;

enum class HeadlessFormat {
    Human,  // the lines above
    Json,   // {"time":…,"platform":…,"event":…, …} per line, without a journal prefix
};

class HeadlessOutput final : public PassObserver, public InputSource {
public:
    explicit HeadlessOutput(HeadlessFormat format = HeadlessFormat::Human);
    ~HeadlessOutput() override;
    HeadlessOutput(const HeadlessOutput&) = delete;
    HeadlessOutput& operator=(const HeadlessOutput&) = delete;

    // The code of a captcha taken from answer (the sandbox, which drew the picture) rather than
    // from standard input. Before any collector runs.
    void set_code_answer(std::function<std::string()> answer) { code_answer_ = std::move(answer); }

    InputSnapshot take_inputs(std::string_view platform, const std::vector<InputSpec>& inputs) override;

    // The time label as the window would show it; an Ended state with a message: "quenmarkv:
    // <platform>: <message>" on stderr.
    void on_collector_state(std::string_view platform, const CollectorState& state) override;
    void on_pass_started(std::string_view platform) override;
    // The survey's row, as the window's list shows it.
    void on_survey(std::string_view platform, const SurveyReport& report) override;
    // --json: a "summary" event for a pass that was read or skipped (its log line says it for people).
    void on_pass_ended(std::string_view platform, PassOutcome outcome, const PassSummary& summary) override;
    // The picture goes to a file in the data directory (chinesean-captcha.png and the like); the
    // code is one line of standard input, asked for on stderr with that file's path (the prompt
    // said again once other output has come after it and settled). A stop (SIGTERM, SIGINT) ends
    // the wait at once; the end of standard input refuses the code, and says so.
    std::optional<std::string> ask_code(std::string_view platform,
                                        const std::function<std::string()>& fetch_picture) override;
    void on_log_line(std::string_view platform, const std::string& text, LogKind kind) override;
    // --json: a "dry_run" event (its log line says it for people).
    void on_dry_run(const DryRunStep& step);

private:
    void print_label(std::string_view platform, const std::string& text);
    void follow_label(std::string_view platform, const LabelChange& change);
    void print_end_message(std::string_view platform, std::string_view message);
    // After each line printed: a prompt waiting for its code learns that it is no longer the last.
    void printed();
    std::optional<std::string> read_code(const std::string& prompt);

    const HeadlessFormat format_;
    std::function<std::string()> code_answer_;
    std::atomic<bool> prompting_{false};
    int printed_fd_ = -1;  // an eventfd, readable once a line was printed while a prompt waits
    struct Label {
        std::string now;
        std::string before;  // what it showed before its last text
    };
    RowNumbers serials_;
    std::mutex mutex_;
    std::map<std::string, Label, std::less<>> labels_;  // by platform: what each label shows, no rows
    TimeLabelFollower label_rules_;
};

}  // namespace qm
