#pragma once
// The skeleton every platform collector runs on. A platform supplies a CollectorDefinition: its
// names and controls, its start-up, the reading of one pass's survey list (its requests, its
// success test, its field mapping) and its list columns; the skeleton does the rest of a pass:
// clear the list, keep the seen set, price, name, build the publish query in the platform's key
// order, publish or update, add the rows, pause the missing, set the time label and wait.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "publish/site_protocol.h"
#include "sources/collectors.h"

namespace qm {

class Page;
class TaskStore;

// One survey as a collector normalises it. The platform fills pid, name, source_price,
// start_link, its extra publish fields and its own texts for the list (details); the skeleton
// fills the prices, the title (unless the platform names it) and the status.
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

// What reading the platform's list gave.
enum class ListOutcome {
    Listed,   // the list was read (possibly empty): publish, then pause the missing
    Skipped,  // nothing usable this pass: publish nothing, pause nothing, keep the time label
    Failed,   // the platform refused: the collector ends with its message
};

struct SurveyList {
    ListOutcome outcome = ListOutcome::Skipped;
    std::vector<SurveyOffer> offers;
    std::string message;  // Failed: the message box text (GBK)
};

struct CollectorDefinition {
    std::string platform;      // the runner's name: "tctask"
    std::string source_key;    // typename in the store and OnlyId prefix: "tctask"
    std::string display_name;  // GBK: settings section, pricing and naming section, tag
    std::string list;          // report list control: "超级列表框6"
    std::string time_label;    // "标签28"; empty when the page has none
    int quota_update = 0;
    std::int32_t wait_minutes = 1;

    // Once per start: save the boxes, hide the start controls, log in. False ends the collector
    // as failed (after showing whatever the platform shows).
    std::function<bool(Page&)> start;
    // One pass's surveys, in the order of the answer.
    std::function<SurveyList(Page&)> read_surveys;
    // The list cells between the pid (column 1) and the status (last column).
    std::function<std::vector<std::string>(const SurveyOffer&)> columns;
    // Runs when the platform refused, before its message is shown (show the start controls again).
    std::function<void(Page&)> on_failure;
};

// The OnlyId prefix: SourceKey + "_".
std::string only_id_of(const CollectorDefinition& definition, std::string_view pid);

// Prices, names, builds the query, publishes and fills the status of one offer.
void publish_offer(const CollectorDefinition& definition, TaskStore& store, SurveyOffer& offer);

// One pass, steps from clearing the list to setting the time label (no wait).
ListOutcome run_pass(const CollectorDefinition& definition, Page& page, TaskStore& store);

// Start-up, then passes with the wait between them, as options say.
CollectorEnd run_cycle(const CollectorDefinition& definition, Page& page, TaskStore& store,
                       const CollectorRunOptions& options);

// "更新时间 14:3" for the current local time.
std::string update_time_text();

// Definitions of the platforms that have a collector; each call makes fresh state.
CollectorDefinition make_tctask_collector();

}  // namespace qm
