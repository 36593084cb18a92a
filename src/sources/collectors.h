#pragma once
// Starting and driving the platform collectors by the runner's platform names (the registered
// ones: sources/platforms.h).
#include <string>
#include <string_view>
#include <vector>

#include "base/collector_lock.h"

namespace qm {

class InputSource;
class PassObserver;
class RuntimeSettings;
class TaskStore;

struct CollectorRunOptions {
    int max_passes = -1;   // -1: until the collector ends or the program exits
    bool wait = true;      // false: passes follow each other without the wait (tests, --once)
    bool dry_run = false;  // nothing is sent to the website and nothing recorded (--dry-run)
};

enum class CollectorEnd {
    Stopped,  // max_passes reached, the program's exit or stop_collector
    Failed,   // the collector ended on its platform's failure rule (its message was shown)
    Unknown,  // no such platform (or its collector is not built)
};

// Runs the collector's start-up and passes on the calling thread, with the platform's own
// session (its login state lives as long as the program) and publisher; its inputs come from
// inputs, and everything it does is said to events. Each pass takes its site and 类型 from
// settings, its caller's own (which a platform that links the site at its start writes).
CollectorEnd run_collector(std::string_view platform, PassObserver& events, InputSource& inputs, TaskStore& store,
                           RuntimeSettings& settings, const CollectorRunOptions& options = {});

// Starts the collector on its own worker (the start button). False when the platform is unknown
// or its collector is already running. lock (the platform's lock on the data directory) is held
// until the collector ends, and let go before collector_running says it no longer runs. events,
// inputs, store and settings outlive the worker.
bool start_collector(std::string_view platform, PassObserver& events, InputSource& inputs, TaskStore& store,
                     RuntimeSettings& settings, CollectorLock lock = {});
bool collector_running(std::string_view platform);
// Asks the running collector to end (停止采集): it stops between two surveys, after the site requests
// it has in flight are answered and recorded, pauses nothing more, says 【停止采集】 in the log and
// says it was stopped (its page gives the start controls back); its lock is let go when it has
// ended. False when it does not run.
bool stop_collector(std::string_view platform);

// The platforms whose collector is built, in page order.
std::vector<std::string> known_platforms();

}  // namespace qm
