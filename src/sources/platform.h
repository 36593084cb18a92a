#pragma once
// One survey platform, everything it is, in one place: its names, its inputs (by settings key),
// the names of its surveys' own details, its publish key order, its wait and its behaviour (start,
// the reading of one pass, each survey's details). Each platform's file under
// src/sources/ declares one PlatformDescriptor and registers it once (platforms.cpp). What its page
// looks like and does (control names, captions, geometry, which controls a state hides, what the
// time label says) is the window's business: the form table in src/app, keyed by the platform's name.
//
// Every text is UTF-8: detail names, display names, settings sections and keys.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "publish/site_protocol.h"
#include "sources/pass_events.h"

namespace qm {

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
    std::string text;  // Skipped: why (for the log); Failed: the message box text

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
    // Once per start: save the inputs, log in where the platform does (saying LoggingIn).
    virtual StepResult start(CollectorIo& io) = 0;
    // One pass: the platform's requests, its success test, and each offer handed to sink in the
    // order of the answer. Done means the list was read (the missing are then paused).
    virtual StepResult read(CollectorIo& io, OfferSink& sink) = 0;
    // The platform's own named details of an offer (its title and the prices it shows among them):
    // their values, in the order of ListSpec::details, which names them.
    virtual std::vector<std::string> details(const SurveyOffer& offer) const = 0;
};

// The site's domain and communication key, as inputs of a collector that links the site itself.
inline constexpr InputKey kSiteDomainInput{SettingKey::site_domain};
inline constexpr InputKey kSiteKeyInput{SettingKey::site_key};

// The names of the platform's own details, in the order its collector gives their values.
struct ListSpec {
    std::vector<std::string_view> details;
};

enum class RowTiming {
    AfterPublish,   // a row appears once its site request returned, with its status
    BeforePublish,  // a row appears before anything is sent (the list has no status column)
};

enum class PublisherKind { TaskTable, RecordFile };

struct PlatformDescriptor {
    // Names. The runner's name is the platform's identity everywhere inside: what --platforms
    // takes, and what its form, its stand-in and its 平台地址 key are registered under
    // (platforms.h). Each other name is one thing only, declared here and nowhere else.
    std::string_view platform;      // the runner's name: "ttdiaocha"
    std::string_view source_key;    // typename in the store, OnlyId prefix: "ttdc"
    std::string_view display_name;  // what the system's texts call it (log, tray, alerts): "天天调查"
    // The 配置.ini section of its pricing, category and naming, which its tag on the website
    // shows, and which names its boxes on the settings page: "天天调查".
    std::string_view settings_section;

    // What the collector reads, in the order its page shows it.
    std::vector<InputSpec> inputs;
    ListSpec list;
    bool has_manual_actions = true;  // false: the resend and exclude buttons do nothing
    // The collector links the site itself at its start, from the settings page's domain and key
    // boxes (marketcube), instead of needing 登录 first.
    bool links_site_at_start = false;
    // The platform's pricing, category and naming are set on the settings page.
    bool settings_groups = true;
    // The tag the operator's task titles carry for this platform ("[TC]"), shown beside the
    // platform's naming settings.
    std::string_view title_tag;

    // Publishing.
    std::vector<PublishKey> key_order;
    bool quota_update = false;
    PublisherKind publisher = PublisherKind::TaskTable;
    RowTiming row_timing = RowTiming::AfterPublish;
    std::chrono::minutes wait{1};

    // Behaviour; make_collector is null while the platform's collector is not built.
    std::unique_ptr<PlatformCollector> (*make_collector)(PlatformSession& session) = nullptr;
    // The window's picture fetch (runs on a worker when the operator goes to type the code).
    std::string (*fetch_picture)(PlatformSession& session) = nullptr;

    // The display name as a text of its own.
    std::string display_name_text() const { return std::string(display_name); }
};

}  // namespace qm
