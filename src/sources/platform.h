#pragma once
// One survey platform, everything it is, in one place: its names, its page's controls, where its
// boxes are kept in the settings file, its publish key order, its wait, and its behaviour (start,
// the reading of one pass, its list columns). Each platform's file under src/sources/ declares one
// PlatformDescriptor and registers it once (platforms.cpp); the window form, the settings page, the
// headless page, the manual actions and the publish query builder read it.
//
// Control names, captions and headers are UTF-8 (what the window and the page interface take);
// display names, settings sections and keys are UTF-8 here too and converted to GBK at use.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "publish/manual_actions.h"
#include "publish/site_protocol.h"

namespace qm {

class Page;
class PlatformSession;

// One survey as a collector normalises it. The platform fills pid, name, source_price,
// start_link, its extra publish fields and its own texts for the list (details); the cycle fills
// the prices, the title (unless the platform names it) and the status.
struct SurveyOffer {
    std::string pid;
    std::string name;
    float source_price = 0.0f;
    std::string start_link;
    PublishFields fields;              // the platform's extra keys: listcontent, vestingurl, number, ...
    std::vector<std::string> details;  // the platform's texts for its list columns

    std::string title;  // preset by platforms that name surveys themselves
    std::string publish_price;
    std::string vip_price;
    std::string status;
};

// What a platform's start, or its reading of one pass, came to.
struct StepResult {
    enum class Kind {
        Done,     // started; or the list was read (possibly empty): the missing are paused
        Skipped,  // nothing usable this pass: nothing more is published, nothing paused
        Failed,   // the platform refused: the collector ends with its message
    };
    Kind kind = Kind::Done;
    std::string text;  // Skipped: why (GBK, for the log); Failed: the message box text (GBK)

    static StepResult done() { return {}; }
    static StepResult skipped(std::string reason) { return {Kind::Skipped, std::move(reason)}; }
    static StepResult failed(std::string message) { return {Kind::Failed, std::move(message)}; }
};

// Where a platform hands each offer as soon as it has read it.
class OfferSink {
public:
    virtual ~OfferSink() = default;
    // Prices, names, publishes and shows the offer. False: the pass is ending (the program is
    // closing); the platform returns from read at once.
    virtual bool offer(SurveyOffer offer) = 0;
    // Shows the offer with reason in its status column and counts it as seen, without sending it.
    virtual bool hold(SurveyOffer offer, std::string reason) = 0;
    // True once the program is closing: platforms check it between their own requests.
    virtual bool stopping() const = 0;
    // How many offers the platform's list holds, where it knows before handing them over (the
    // progress the window shows then reads "350/2000").
    virtual void expect(int total) { (void)total; }
};

// A platform's behaviour for one start of its collector. Its long-lived login state (cookies,
// tokens) lives in its PlatformSession, which outlives the collector.
class PlatformCollector {
public:
    virtual ~PlatformCollector() = default;
    // Once per start: save the boxes, hide the start controls, log in where the platform does.
    virtual StepResult start(Page& page) = 0;
    // One pass: the platform's requests, its success test, and each offer handed to sink in the
    // order of the answer. Done means the list was read (the missing are then paused).
    virtual StepResult read(Page& page, OfferSink& sink) = 0;
    // The list cells between the pid (column 1) and the status column.
    virtual std::vector<std::string> columns(const SurveyOffer& offer) const = 0;
    // After a failure: gives the operator the start controls back, as the platform does.
    virtual void restore_controls(Page& page);
};

// A credential or setting box of the page, with the caption label beside it.
// A box with a settings key is one its collector needs: a start with it empty is refused.
struct BoxSpec {
    std::string_view caption_label;  // control name of the caption ("标签39"); may be empty
    std::string_view caption;        // "渠道ID:"
    std::string_view box;            // "编辑框_集思吧_id"
    int width = 140;
    bool secret = false;      // shown masked
    std::string_view section;  // where the box is filled from at start and saved to
    std::string_view key;
};

struct ComboItem {
    std::string_view text;
    int value = 0;
};

// A drop-down list of the page (tctask's country). The window does not save it; without a window
// its value comes from section/key, else fallback.
struct ComboSpec {
    std::string_view combo;
    int x = 0, y = 0, width = 100, height = 20;
    std::vector<ComboItem> items;
    int selected = -1;
    std::string_view section;
    std::string_view key;
    int fallback = 0;
};

struct ListSpec {
    std::string_view name;  // "超级列表框6"
    int top = 64;
    std::vector<std::string_view> headers;
    int status_column = -1;  // -1: the list has no status column
};

// The platform's three groups on the settings page; absent for a platform without them.
struct SettingsPageSpec {
    bool present = false;
    std::string_view pricing_group, pricing_caption;
    int pricing_x = 0, pricing_y = 0;
    std::string_view category_group, category_caption, category_combo;
    int category_x = 0;
    std::string_view naming_group, naming_caption;
    int naming_x = 0, naming_y = 0;
};

enum class FailureOrder {
    ControlsFirst,  // the start controls come back, then the message
    MessageFirst,   // the message, then the start controls
};

enum class RowTiming {
    AfterPublish,   // a row appears once its site request returned, with its status
    BeforePublish,  // a row appears before anything is sent (the list has no status column)
};

enum class PublisherKind { TaskTable, RecordFile };

enum class TimeLabelRule {
    AfterPass,   // the cycle sets "更新时间 h:m" after a pass that read its list
    ByPlatform,  // the platform sets it itself (or the page has none)
};

struct PlatformDescriptor {
    // Names.
    std::string_view platform;      // the runner's name: "ttdiaocha"
    std::string_view source_key;    // typename in the store, OnlyId prefix: "ttdc"
    std::string_view display_name;  // settings section for pricing, naming and category; the tag: "天天调查"
    std::string_view tab;           // the page's tab caption

    // The page.
    std::string_view start_button;
    std::string_view resend_button;
    std::string_view exclude_button;
    std::string_view time_label;  // empty: the page has none
    TimeLabelRule time_label_rule = TimeLabelRule::AfterPass;
    std::vector<BoxSpec> boxes;
    std::vector<ComboSpec> combos;
    std::string_view picture_box;      // a picture shown beside picture_trigger (chinesean's captcha)
    std::string_view picture_trigger;  // the box whose input focus fetches the picture
    ListSpec list;
    bool has_manual_actions = true;  // false: the resend and exclude buttons do nothing
    bool resend_clears_check = false;
    bool exclude_clears_check = false;
    bool start_clears_list = false;  // the start button empties the list before the collector starts
    // The collector links the site itself at its start, from the settings page's domain and key
    // boxes (marketcube), instead of needing 登录 first.
    bool links_site_at_start = false;
    SettingsPageSpec settings;

    // Publishing.
    std::vector<PublishKey> key_order;
    bool quota_update = false;
    PublisherKind publisher = PublisherKind::TaskTable;
    RowTiming row_timing = RowTiming::AfterPublish;
    FailureOrder failure_order = FailureOrder::ControlsFirst;
    std::chrono::minutes wait{1};

    // Behaviour; make_collector is null while the platform's collector is not built.
    std::unique_ptr<PlatformCollector> (*make_collector)(PlatformSession& session) = nullptr;
    // The window's picture fetch (runs on a worker when picture_trigger gets the input focus).
    std::string (*fetch_picture)(PlatformSession& session) = nullptr;

    ManualActionTable action_table() const;
    // The display name as the system's texts carry it (GBK).
    std::string display_name_gbk() const;
};

}  // namespace qm
