#pragma once
// The cycle every platform's collector runs on: start once, then pass after pass. A pass clears
// the list and lets the platform read its list; each offer the platform hands over is priced,
// named, given its publish query in the platform's key order, published (or held), and shown at
// once. After a list that was read, the missing are paused; then the collector waits. Each step is
// said as the collector's state (starting, reading, publishing, waiting, ended). What differs
// between platforms is data of their descriptor (row timing, publisher) or their own behaviour
// (PlatformCollector).
#include <memory>
#include <optional>
#include <string>

#include "base/ordered_requests.h"
#include "base/runtime_settings.h"
#include "net/http_batch.h"
#include "sources/collectors.h"
#include "sources/pass_events.h"
#include "sources/platform.h"

namespace qm {

class Publisher;
class TaskStore;

// What one pass did, for its summary line and the watchers' counts.
struct PassSummary {
    int listed = 0;     // offers the platform handed over (held ones included)
    int published = 0;  // new on the site
    int updated = 0;    // republished, resent or quota sent
    int live = 0;       // left alone
    int paused = 0;
    int failed = 0;         // site requests the site did not confirm
    int held = 0;           // offers handed over on hold: shown, not sent
    int pauses_failed = 0;  // of failed: the pauses among them
    // The pause brake held this pass's pauses: how many it would have paused, of how many published
    // (both 0 when it did not hold).
    int brake_would_pause = 0;
    int brake_published = 0;
    double seconds = 0;
    std::string skip_reason{};  // set when the pass was skipped
};

// Everything one running collector works with.
struct CollectorContext {
    const PlatformDescriptor& platform;
    PlatformCollector& collector;
    PassObserver& events;  // where everything the collector does is said
    InputSource& inputs;   // where its inputs are taken from, once per start and once per pass
    Publisher& publisher;
    // The site link and 类型 as the operator last set them (登录, 保存, the start), owned by whoever
    // started the collector: each pass takes its site at its start (take_pass_context), each survey
    // 类型 with its other settings; a platform that links the site at its start writes it here.
    RuntimeSettings& settings;
    PassSummary summary{};                  // of the last pass
    bool brake_held = false;                // the pause brake held the last pass's pauses
    std::unique_ptr<HttpBatch> requests{};  // the site requests kept in flight (并发 > 1), and their connections
};

enum class PassOutcome {
    Listed,   // the list was read; the missing were paused
    Skipped,  // nothing usable (or a store failure): nothing more published, nothing paused
    Failed,   // the platform refused: the collector ends (its message was shown)
    Stopped,  // the program is closing or the collector was stopped: the pass stopped between two
              // offers, nothing paused
};

// What one pass takes once, at its start, and is passed: a 登录 during the pass applies from the
// next one. Each survey's settings (read_survey_settings, with 类型 as kept) are taken once, when it
// is priced.
struct PassContext {
    SiteBase site;  // where every request of the pass goes, and what each is signed for
};
PassContext take_pass_context(const CollectorContext& context);

// The platform's start alone, with a snapshot of its inputs (run_cycle checks them first).
StepResult run_start(CollectorContext& context);
PassOutcome run_pass(CollectorContext& context, const PassContext& pass);
// A pass with the context taken now.
PassOutcome run_pass(CollectorContext& context);
// Start-up, then passes with the wait between them, as options say.
CollectorEnd run_cycle(CollectorContext& context, const CollectorRunOptions& options);

// The platform's publisher: table task, or its record file in the data directory; for a dry run
// the publisher that only says what it would do.
std::unique_ptr<Publisher> make_publisher(const PlatformDescriptor& platform, TaskStore& store, bool dry_run = false);

// "【本轮】tctask 列出12 新发3 更新1 跳过7 暂停2 失败0 用时1.8秒" or "【本轮】tctask 跳过：<reason>" (
// without line ending).
std::string summary_text(const PlatformDescriptor& platform, const PassSummary& summary);
// The same for the platform's display name.
std::string summary_text(std::string_view display_name, const PassSummary& summary);
// A summary line read back (the audit log keeps them): the display name, whether the pass was
// skipped, and a read pass's time. nullopt: not a summary line, or a read pass's without its time.
struct SummaryLine {
    std::string_view display_name;
    bool skipped = false;
    double seconds = 0;
};
std::optional<SummaryLine> read_summary_text(std::string_view text);
// The pass in progress: "tctask 发布中 350/2000", or "tctask 发布中 350" while expected is unknown.
std::string pass_progress_text(std::string_view display_name, int listed, int expected);

}  // namespace qm
