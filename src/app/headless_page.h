#pragma once
// The collectors' subscriber and input source without a window. Inputs come from 配置.ini (each
// from the section and key its platform declares; tctask's country from tctask/国家, an item
// value). For people, each row and each status label text is printed on stdout as the window
// would show it, after the platform's runner name ("tctask | 1 | 53017 | … | 已发", "tctask =
// 更新时间 14:42"), and the log lines too; for scripts (--json), stdout carries one JSON object
// per event instead. Messages go to stderr in both. Everything printed is UTF-8.
#include <map>
#include <mutex>
#include <string>
#include <string_view>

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
    explicit HeadlessOutput(HeadlessFormat format = HeadlessFormat::Human) : format_(format) {}

    InputSnapshot take_inputs(std::string_view platform, const std::vector<InputSpec>& inputs) override;

    void on_status_label(std::string_view platform, std::string_view text) override;
    void on_status_label_restored(std::string_view platform) override;
    void on_row(std::string_view platform, const PassRow& row) override;
    // --json: a "summary" event for a pass that was read or skipped (its log line says it for people).
    void on_pass_ended(std::string_view platform, PassOutcome outcome, const PassSummary& summary) override;
    // "quenmarkv: <platform>: <message>" on stderr.
    void on_collector_ended(std::string_view platform, CollectorEnd end, std::string_view message) override;
    // The picture goes to a file in the data directory (chinesean-captcha.png and the like); the
    // code is one line of standard input, asked for on stderr with that file's path.
    std::optional<std::string> ask_code(std::string_view platform,
                                        const std::function<std::string()>& fetch_picture) override;
    void on_log_line(std::string_view platform, const std::string& text) override;
    // --json: a "dry_run" event (its log line says it for people).
    void on_dry_run(const DryRunStep& step);

private:
    void print_label(std::string_view platform, const std::string& text);

    const HeadlessFormat format_;
    struct Label {
        std::string now;
        std::string before;  // what it showed before its last text
    };
    std::mutex mutex_;
    std::map<std::string, Label, std::less<>> labels_;  // by platform: what each label shows, no rows
};

}  // namespace qm
