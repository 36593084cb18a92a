#pragma once
// Publishing one offer and pausing the missing, behind one interface, so the collector cycle does
// not care whether a platform keeps its record in table task (every platform but one) or in a
// record file of its own (dianwenjuan).
//
// Publishing an offer is four steps: prepare decides, from the record, what the offer needs from
// the website (a publish, a republish, its quota, nothing); mark writes what the request is about
// to do, before it leaves; send makes that request (or site_request builds it, for sending with
// others in flight); finish records the answer, says what it came to (the job's outcome, its
// failure and what the site said, from which the survey's report and its log line are made) and
// gives the status text of the offer's row. prepare, mark and finish run in the order of the
// offers; several offers' requests may be out at once. The marks of requests that leave together,
// and the answers recorded together, may go in one write group.
#include <functional>
#include <optional>
#include <string>

#include "publish/site_protocol.h"
#include "publish/task_store.h"

namespace qm {

class SeenIds;
class OrderedRequests;
class WriteGroup;

struct PublishRequest {
    std::string type_name;  // the platform's source_key: typename in the store, OnlyId prefix
    std::string pid;
    std::string title;          // plain text
    std::string query;          // the publish query, complete with sign
    SiteBase site{};            // what the sign was made for, and where the request goes
    bool quota_update = false;  // a live survey's quota is sent again with "&replacernumber=true"
};

// What publishing one offer came to, for the pass's counts.
enum class PublishOutcome {
    Published,    // new on the site, confirmed
    Updated,      // republished, resent or its quota sent
    Live,         // already published: nothing sent
    Excluded,     // the operator excluded it: nothing sent
    Refused,      // sent, and the site did not confirm it (or did not answer)
    StoreFailed,  // the record could not be read or written: the pass ends
};

// What one offer needs from the site. The publisher that prepared it is the only one that reads
// step and state.
struct PublishJob {
    enum class Step {
        None,        // nothing to send: status is final
        PublishNew,  // not in the record yet
        Republish,   // stopped, offered again
        Resend,      // the operator asked for it again
        Quota,       // live, its quota sent again
        ByAddress,   // the record-file publisher's publish by address
    };
    PublishRequest request;
    Step step = Step::None;
    std::string status;  // final when step is None; otherwise filled by finish
    SiteAnswer answer;
    PublishOutcome outcome = PublishOutcome::Live;
    std::string store_error;                // StoreFailed: the store's reason (UTF-8)
    int found_state = -1;                   // the record's state when prepared; -1: no row
    Pending found_pending = Pending::None;  // the row's mark when prepared
    // Set by finish, by the publisher's own rule of what confirms its request: how the request
    // failed (nullopt: confirmed, or nothing sent), and what a confirmed publish was once the record
    // took it: new on the site ("ok"), or one the site already had ("已更新"); an answer may say both.
    std::optional<SiteFailure> failure;
    bool site_created = false;
    bool site_updated = false;
};

// Holds back a pause step that would pause too much of a platform at once: more than half of its
// published tasks, and at least five. It holds one pass, never two in a row.
struct PauseBrake {
    bool on = false;
    bool held_last_pass = false;
};

// What pausing the missing came to.
struct PauseSummary {
    int paused = 0;  // confirmed by the site
    int failed = 0;  // sent and not confirmed
    bool store_failed = false;
    std::string store_error;  // the store's reason (UTF-8)
    bool braked = false;      // the brake held this pass: nothing was paused
    int would_pause = 0;      // braked: how many the pass would have paused
    int published = 0;        // braked: of how many published
};

// How far a pause step has come when its listener hears it: the step starts (after the brake let it
// through), a row is queued to be sent, or one pause's answer is recorded. The first two are heard
// only from a publisher whose pause step is logged as a step.
enum class PauseStage { Starting, Queued, Answered };

// What one pause came to, said as its answer is recorded: the survey (its title, or its number where
// the record keeps no title), how its request failed (nullopt: the site confirmed it), and whether
// the record could not be written. Starting says the task type and how many rows the step pauses;
// Queued says the survey before its request leaves.
struct PauseResult {
    PauseStage stage = PauseStage::Answered;
    std::string pid = {};
    std::string title = {};
    std::optional<SiteFailure> failure = {};
    bool unrecorded = false;
    std::string type_name = {};  // Starting
    std::size_t count = 0;       // Starting
};
using PauseListener = std::function<void(const PauseResult&)>;

// Whether the brake holds a pause step of would_pause tasks out of published.
bool brake_holds(const PauseBrake& brake, std::size_t would_pause, std::size_t published);

class Publisher {
public:
    virtual ~Publisher() = default;

    virtual PublishJob prepare(PublishRequest request) = 0;
    // A mark that could not be written leaves the job with nothing to send and its final status.
    virtual void mark(PublishJob& /*job*/) {}
    // Sends job's site request, when it has one, and keeps the answer in job.answer.
    virtual void send(PublishJob& job);
    // The site request send makes for job, so that it can go out with others in flight instead
    // (its answer then goes to job.answer through site_answer). nullopt: nothing to send, or send
    // does something else.
    virtual std::optional<SiteRequest> site_request(const PublishJob& /*job*/) { return std::nullopt; }
    virtual std::string finish(PublishJob& job) = 0;
    // The three steps one after the other; returns the finished job.
    PublishJob publish(PublishRequest request);

    // After a pass that read its platform's list: pauses on the website what was published and not
    // seen in the pass, with several pauses in flight on requests when given.
    // The pauses go to, and are signed for, site; each one's result goes to heard.
    virtual PauseSummary pause_missing(const SiteBase& site, const SeenIds& seen, const PauseBrake& brake = {},
                                       OrderedRequests* requests = nullptr, const PauseListener& heard = {}) = 0;

    // Whether the brake held the platform's last pass that came to its pause step, as the store
    // keeps it across restarts (false when it cannot tell: the brake may then hold once more), and
    // keeping that of this pass.
    virtual bool brake_held_last_pass() { return false; }
    // What groups the writes of marks and finishes (nullptr: each write is kept on its own).
    virtual WriteGroup* write_group() { return nullptr; }
    virtual void record_brake(bool /*held*/) {}
};

}  // namespace qm
