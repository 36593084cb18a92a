#pragma once
// The form of each platform's page in the window, keyed by the platform's name: every control
// name (the widget's objectName), caption and position the page has, what the page makes of its
// collector's states (which controls it puts away and gives back, what its time label says), and
// how a collector's events and inputs reach those controls. Plain data without Qt: the window
// builds its pages from it, and the headless output and the tests name the same controls through it.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sources/pass_events.h"
#include "sources/platform.h"

namespace qm {

class Page;

// An edit box of the page, with the caption label beside it.
struct BoxForm {
    InputKey input = {};                  // the input the box holds; none for the captcha's code box
    std::string_view caption_label = {};  // "标签39"; may be empty
    std::string_view box = {};            // "编辑框_集思吧_id"
    int width = 140;
    std::string_view caption = {};  // a box without an input; the others show their input's caption
};

struct ComboItemForm {
    std::string_view text = {};
    int value = 0;
};

// A drop-down list of the page (tctask's country), holding a Choice input.
struct ComboForm {
    InputKey input = {};
    std::string_view combo = {};
    int x = 0, y = 0, width = 100, height = 20;
    std::vector<ComboItemForm> items = {};
    int selected = -1;
};

// The platform's three groups on the settings page.
struct SettingsGroupsForm {
    std::string_view caption = {};  // "TCtask"; the naming group's caption adds the platform's title tag
    std::string_view pricing_group = {};
    int pricing_x = 0, pricing_y = 0;
    std::string_view category_group = {}, category_combo = {};
    int category_x = 0;
    std::string_view naming_group = {};
    int naming_x = 0, naming_y = 0;
};

// When a page puts its start controls away.
enum class ControlsAway {
    AtStart,     // as the start begins
    AfterLogin,  // once the start has logged in (its first pass begins); the start button is
                 // disabled from the start on
};

// In which order a failure gives the start controls back and shows its message.
enum class FailureOrder {
    ControlsFirst,
    MessageFirst,
};

// When the time label says "更新时间 h:m".
enum class TimeLabelRule {
    AfterPass,   // after a pass that read its list
    AfterLogin,  // once a pass's login succeeded, before its list is read
    Never,
};

struct PlatformForm {
    std::string_view platform = {};  // the runner's name the form belongs to
    std::string_view tab = {};       // the page's tab caption
    std::string_view start_button = {}, resend_button = {}, exclude_button = {};
    std::string_view time_label = {};  // the status label; empty: the page has none
    std::vector<BoxForm> boxes = {};
    std::vector<ComboForm> combos = {};
    // The captcha: its picture is shown beside code_box, and fetched when code_box gets the focus
    // (unless one was fetched since the last login attempt) or the picture is clicked.
    std::string_view code_box = {};
    std::string_view picture_box = {};
    std::string_view list = {};  // the report list, "超级列表框6"
    // The list's headers around the platform's own details: its serial, its pid, and its status,
    // the last column; empty status_header: the list has no status column.
    std::string_view serial_header = {}, pid_header = {}, status_header = {};
    int list_top = 64;
    // Hidden while the collector runs (from when controls_away says), shown again when it is
    // stopped, and after a failure where controls_back_on_failure says so.
    std::vector<std::string_view> start_controls = {};
    ControlsAway controls_away = ControlsAway::AtStart;
    // The start button is disabled while the start is under way or the collector runs, enabled
    // when the controls come back.
    bool start_button_disables = false;
    // After a failure the start controls come back, in the order failure_order says, so the
    // operator can correct the settings and start again.
    bool controls_back_on_failure = false;
    FailureOrder failure_order = FailureOrder::ControlsFirst;
    bool start_clears_list = false;  // the start button empties the list before the collector starts
    // 重发 and 排除 untick the rows they marked.
    bool resend_clears_check = false;
    bool exclude_clears_check = false;
    // The time label: when it says the time, what it says as the collector starts, and what it
    // says while a pass reads its list (a pass that reads no list shows again what it showed before).
    TimeLabelRule time_rule = TimeLabelRule::AfterPass;
    std::string_view starting_text = {};
    std::string_view reading_text = {};
    SettingsGroupsForm settings = {};  // for the platforms with settings groups
};

// Every platform's form, in the order of the window's pages.
const std::vector<PlatformForm>& platform_forms();
// nullptr for a platform without a form.
const PlatformForm* find_form(std::string_view platform);
// The form of a registered platform.
const PlatformForm& form_of(const PlatformDescriptor& platform);
// The box of the settings page an input of a collector may name (通信/域名: 编辑框_网站域名); empty
// when none.
std::string_view settings_page_box(InputKey input);
// The report list's headers: the serial, the pid, the platform's own details, the status.
std::vector<std::string_view> list_headers(const PlatformDescriptor& platform);
// The report list's status column; -1: the list has none.
int status_column(const PlatformDescriptor& platform);
// The naming group's caption: "TCtask [TC]".
std::string naming_caption(const PlatformDescriptor& platform);

// The platform page's report list, where the operator's resend and exclude write back.
struct ManualActionTable {
    std::string_view source_key;  // typename in the store, OnlyId prefix
    std::string_view list;        // report list control
    int status_column = 0;
    bool resend_clears_check = false;
    bool exclude_clears_check = false;
};
ManualActionTable action_table(const PlatformDescriptor& platform);

// "更新时间 14:3" for the current local time.
std::string update_time_text();

// What a platform's time label does next.
struct LabelChange {
    enum class Kind {
        None,
        Show,     // text
        Restore,  // what it showed before its last text
    };
    Kind kind = Kind::None;
    std::string text = {};
};

// A platform's time label as its collector's states and passes go by, by its form's rules: for the
// window's page, and for the headless output, which prints the label as the page shows it.
// Thread-safe (a test's collectors share one page).
class TimeLabelFollower {
public:
    LabelChange on_state(const PlatformForm& form, const CollectorState& state);
    LabelChange on_pass_ended(const PlatformForm& form, PassOutcome outcome);

private:
    struct Track {
        std::string platform;
        bool logging_in = false;  // the start or the pass in progress is logging in
        bool list_read = false;   // the pass in progress has read its list
    };
    Track& track(std::string_view platform);  // under mutex_

    std::mutex mutex_;
    std::vector<Track> tracks_;
};

// A survey's row in its platform's report list: serial (1 for a pass's first survey), the pid, the
// platform's own details and, where the list has a status column, the status.
std::vector<std::string> survey_row_cells(const PlatformDescriptor& platform, int serial, const SurveyReport& report);

// The serial numbers of each platform's rows: 1 for the first survey after a pass started. Safe
// from any thread.
class RowNumbers {
public:
    void restart(std::string_view platform);
    int next(std::string_view platform);

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, int>> numbers_;  // by platform: the last serial given
};

// A collector's events on a Page, by the form table, on the calling thread; and its inputs from
// the page's boxes and drop-down lists. The window runs it on its own thread over its QtPage; a
// test runs it over its recording page.
class FormPage final : public PassObserver, public InputSource {
public:
    explicit FormPage(Page& page) : page_(page) {}
    // A platform outside the registry and the table (a test's); both must outlive this object.
    void add_form(const PlatformForm& form, const PlatformDescriptor& platform) {
        extra_.push_back(&form);
        extra_platforms_.push_back(&platform);
    }
    // The form alone: its controls and labels follow the collector's states; its surveys get no rows.
    void add_form(const PlatformForm& form) { extra_.push_back(&form); }
    // The report list of a platform's page; empty for a platform without a form. From any thread
    // once the forms are added.
    std::string_view list_of(std::string_view platform) const;

    InputSnapshot take_inputs(std::string_view platform, const std::vector<InputSpec>& inputs) override;

    void on_collector_state(std::string_view platform, const CollectorState& state) override;
    void on_pass_started(std::string_view platform) override;
    void on_pass_progress(std::string_view platform, int listed, int expected) override;
    void on_survey(std::string_view platform, const SurveyReport& report) override;
    void on_pass_ended(std::string_view platform, PassOutcome outcome, const PassSummary& summary) override;
    std::optional<std::string> ask_code(std::string_view platform,
                                        const std::function<std::string()>& fetch_picture) override;

private:
    const PlatformForm* form(std::string_view platform) const;
    const PlatformDescriptor* descriptor(std::string_view platform) const;
    // The display name the system's texts give a platform, found once.
    std::string display_of(std::string_view platform);
    void apply(const PlatformForm& form, const LabelChange& change);
    // Whether the start controls are put away (or the start button disabled), and whether they
    // are still to be hidden when the first pass begins (ControlsAway::AfterLogin).
    struct ControlsTrack {
        std::string platform;
        bool away = false;
        bool hide_at_pass = false;
    };
    ControlsTrack& controls_track(std::string_view platform);  // under mutex_

    Page& page_;
    std::vector<const PlatformForm*> extra_;
    std::vector<const PlatformDescriptor*> extra_platforms_;
    RowNumbers rows_;
    // What each status label showed before its last text, for a LabelChange::Kind::Restore; guarded
    // by mutex_ (a test's collectors share one page).
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> label_before_;
    std::vector<std::pair<std::string, std::string>> display_names_;  // guarded by mutex_
    std::vector<ControlsTrack> controls_;                             // guarded by mutex_
    TimeLabelFollower labels_;
};

}  // namespace qm
