#pragma once
// What a collector reads and what it says, with no window in either. It reads its inputs (the
// values of its page's boxes and drop-down lists, named by their settings key) from a
// snapshot taken once per start and once per pass; it says what happens as typed events on one
// observer interface. The window, the headless output and the tests are observers; several can
// watch one collector through PassObservers, which hands each event to each in turn.
//
// Every text in an event or an input is UTF-8; platforms are named by their runner's name
// ("tctask"). Events that only inform never wait for a person; ask_code and an Ended state with a
// message may (the captcha's code, a message box answered before the collector goes on).
//
// A collector says what it is doing as states, never which control a page shows: which controls a
// page hides, what its time label says and when, is the page's own rule (the window's form table).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log_sink.h"
#include "base/setting_keys.h"
#include "publish/site_protocol.h"

namespace qm {

struct PassSummary;
enum class CollectorEnd;
enum class PassOutcome;

// The settings key an input is kept under (a key of a fixed section); the default names none (a
// box that holds no input).
class InputKey {
public:
    constexpr InputKey() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): inputs are declared by their SettingKey.
    consteval InputKey(SettingKey key) : key_(FixedSettingKey(key)) {}
    // NOLINTNEXTLINE(google-explicit-constructor)
    constexpr InputKey(FixedSettingKey key) : key_(key) {}

    constexpr bool empty() const { return !key_.has_value(); }
    // Only for an input that names a key.
    constexpr FixedSettingKey setting() const { return *key_; }
    friend constexpr bool operator==(const InputKey&, const InputKey&) = default;

private:
    std::optional<FixedSettingKey> key_;
};

enum class InputKind {
    Text,    // an edit box
    Choice,  // a drop-down list: the item value of the selected item
};

// One input a platform's collector reads.
struct InputSpec {
    InputKey key = {};
    std::string_view caption = {};  // UTF-8, "渠道ID:": names the input when it is missing
    InputKind kind = InputKind::Text;
    bool secret = false;   // shown masked
    bool required = true;  // a start with it empty is refused
    int fallback = 0;      // Choice: the value when nothing is chosen
};

// The inputs' values at one moment.
class InputSnapshot {
public:
    void set(InputKey key, std::string value_text);
    // The value, or "" when the snapshot has none.
    const std::string& text(InputKey key) const;
    // A Choice: its item value, or fallback when nothing is chosen.
    int choice(InputKey key, int fallback) const;

private:
    std::vector<std::pair<InputKey, std::string>> values_;
};

// Where snapshots come from: the window's boxes, 配置.ini without a window, a test's page.
class InputSource {
public:
    virtual ~InputSource() = default;
    // The current values of inputs for platform's collector, taken in one go.
    virtual InputSnapshot take_inputs(std::string_view platform, const std::vector<InputSpec>& inputs) = 0;
};

// What a collector is doing, in the order a start and its passes go through them.
enum class CollectorPhase {
    NotStarted,  // never started in this process (no collector says it)
    Starting,    // its inputs were found complete: the platform's start runs
    LoggingIn,   // the platform logs in (at its start, or again in a pass)
    Reading,     // a pass reads the platform's list (said again after a login within the pass)
    Publishing,  // the pass's list was read: what is still in flight is recorded, the missing paused
    Waiting,     // between two passes, until a time
    Stopped,     // the operator stopped it (停止采集): its page may start it again; Ended follows
    Ended,       // it ended, for a reason, with a message or none
};

struct CollectorState {
    CollectorPhase phase = CollectorPhase::NotStarted;
    std::chrono::system_clock::time_point until{};  // Waiting: when the next pass begins
    CollectorEnd end{};                             // Ended: why (CollectorEnd::Stopped or Failed)
    std::string message{};                          // Ended: what the operator must read, "" when nothing

    static CollectorState of(CollectorPhase phase);
    static CollectorState waiting(std::chrono::system_clock::time_point until);
    static CollectorState ended(CollectorEnd end, std::string message);
};

// What a pass did with one survey.
enum class SurveyAction {
    Offered,      // said before anything is sent (a platform whose list has no status column): what
                  // the site does with it is not reported
    Published,    // new on the site, confirmed
    Updated,      // the operator's resend, or a live survey's quota, confirmed
    LeftAlone,    // already published, or excluded by the operator: nothing sent
    Republished,  // a stopped survey offered again, confirmed
    Paused,       // a published survey the platform no longer lists, paused
    Held,         // not sent: hold_reason says why
    Refused,      // the site answered without confirming it: failure says how
    Unconfirmed,  // no answer came back, or nothing was sent: failure says which
    Unrecorded,   // the local record could not be read or written: the pass ends
};

// What a survey's site request asked for.
enum class SurveyRequest {
    None,       // nothing was sent, or meant to be
    Publish,    // published as new (or again after a publish whose answer was lost)
    Republish,  // a stopped survey offered again
    Resend,     // the operator's resend
    Quota,      // a live survey's quota
    Pause,      // a survey the platform no longer lists
};

// One of the platform's own details of a survey: its name is the platform's list header.
struct SurveyDetail {
    std::string_view name = {};
    std::string value = {};
};

// One survey of a pass, as the pass handled it.
struct SurveyReport {
    std::string pid = {};
    std::string title = {};
    float source_price = 0.0f;
    std::string publish_price = {};
    std::string vip_price = {};
    std::vector<SurveyDetail> details = {};  // in the platform's column order
    SurveyAction action = SurveyAction::Offered;
    std::string hold_reason = {};  // Held
    // The site request's failure (Refused, Unconfirmed; Unrecorded when the record failed after it).
    std::optional<SiteFailure> failure = {};
    SurveyRequest request = SurveyRequest::None;
    // A confirmed publish the record took: new on the site ("ok"), one it already had ("已更新").
    bool site_created = false;
    bool site_updated = false;
    // When its answer was recorded, in the local wall time's milliseconds (net/clock.h): the time
    // its log line says.
    std::int64_t answered_ms = 0;
    // Reported as Offered before its request was sent: this report says what the site did, and is
    // not another survey of the list.
    bool offered_before = false;
    // The publisher's word for where the survey stands ("已发", "更新", "排除", the site's answer,
    // the hold reason, a store failure), what a status column shows.
    std::string status = {};
};

// Whether report is a survey of the pass's list (what the window's list and the headless output show
// as a row): not a pause of one the list no longer holds, nor the answer to one already offered.
bool lists_survey(const SurveyReport& report);

class PassObserver {
public:
    virtual ~PassObserver() = default;

    // The collector is now in state. An Ended state with a message may wait until the operator
    // has read it.
    virtual void on_collector_state(std::string_view platform, const CollectorState& state);
    // A pass begins: its list is emptied.
    virtual void on_pass_started(std::string_view platform);
    // listed offers handled so far of expected (0: the platform does not know how many).
    virtual void on_pass_progress(std::string_view platform, int listed, int expected);
    // A survey of the pass was handled (or, Offered, is about to be sent); also the pause of one
    // the list no longer holds, and the answer to one offered before (lists_survey tells them).
    virtual void on_survey(std::string_view platform, const SurveyReport& report);
    // The pass is over; summary is meaningful for Listed and Skipped.
    virtual void on_pass_ended(std::string_view platform, PassOutcome outcome, const PassSummary& summary);
    // The captcha: the code the operator reads from the picture fetch_picture fetches (the window
    // has its own picture and takes the code its box holds). nullopt: this observer does not answer.
    virtual std::optional<std::string> ask_code(std::string_view platform,
                                                const std::function<std::string()>& fetch_picture);
    // A line of the log (with its line ending); platform "" when it belongs to none.
    virtual void on_log_line(std::string_view platform, const std::string& text, LogKind kind);
};

// Hands every event to each observer added, in the order they were added; ask_code goes to one
// after the other until one answers.
class PassObservers final : public PassObserver {
public:
    PassObservers() = default;
    PassObservers(std::initializer_list<PassObserver*> observers) : observers_(observers) {}
    // Not thread-safe: add observers before any collector runs.
    void add(PassObserver* observer) { observers_.push_back(observer); }

    void on_collector_state(std::string_view platform, const CollectorState& state) override;
    void on_pass_started(std::string_view platform) override;
    void on_pass_progress(std::string_view platform, int listed, int expected) override;
    void on_survey(std::string_view platform, const SurveyReport& report) override;
    void on_pass_ended(std::string_view platform, PassOutcome outcome, const PassSummary& summary) override;
    std::optional<std::string> ask_code(std::string_view platform,
                                        const std::function<std::string()>& fetch_picture) override;
    void on_log_line(std::string_view platform, const std::string& text, LogKind kind) override;

private:
    std::vector<PassObserver*> observers_;
};

// A platform's collector's view of the world during its start and its reading of a pass: the
// inputs of this start or pass, and the events it says itself.
class CollectorIo {
public:
    CollectorIo(std::string_view platform, PassObserver& observer, InputSnapshot inputs)
        : platform_(platform), observer_(observer), inputs_(std::move(inputs)) {}

    const InputSnapshot& inputs() const { return inputs_; }
    const std::string& input(InputKey key) const { return inputs_.text(key); }

    // What the platform is doing within its start or its pass (logging in, reading again after).
    void say(CollectorPhase phase) { observer_.on_collector_state(platform_, CollectorState::of(phase)); }
    std::optional<std::string> ask_code(const std::function<std::string()>& fetch_picture) {
        return observer_.ask_code(platform_, fetch_picture);
    }

private:
    std::string_view platform_;
    PassObserver& observer_;
    InputSnapshot inputs_;
};

}  // namespace qm
