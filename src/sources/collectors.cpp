#include "sources/collectors.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <set>

#include "base/runtime_settings.h"
#include "base/worker.h"
#include "publish/publisher.h"
#include "sources/collector_cycle.h"
#include "sources/platform_session.h"
#include "sources/platforms.h"

namespace qm {

namespace {

const PlatformDescriptor* built(std::string_view platform) {
    const PlatformDescriptor* d = find_platform(platform);
    return d != nullptr && d->make_collector != nullptr ? d : nullptr;
}

std::mutex g_running_mutex;
// std::less<> lets find take a string_view without building a string.
std::set<std::string, std::less<>> g_running;

}  // namespace

CollectorEnd run_collector(std::string_view platform, PassObserver& events, InputSource& inputs, TaskStore& store,
                           RuntimeSettings& settings, const CollectorRunOptions& options) {
    const PlatformDescriptor* d = built(platform);
    if (d == nullptr) {
        return CollectorEnd::Unknown;
    }
    std::unique_ptr<PlatformCollector> collector = d->make_collector(platform_session(d->platform));
    std::unique_ptr<Publisher> publisher = make_publisher(*d, store, options.dry_run);
    CollectorContext context{*d, *collector, events, inputs, *publisher, settings};
    return run_cycle(context, options);
}

bool start_collector(std::string_view platform, PassObserver& events, InputSource& inputs, TaskStore& store,
                     RuntimeSettings& settings, CollectorLock lock) {
    if (built(platform) == nullptr) {
        return false;
    }
    {
        std::lock_guard lock(g_running_mutex);
        if (!g_running.emplace(platform).second) {
            return false;  // a second start of a running collector is refused
        }
    }
    std::string name(platform);
    auto held = std::make_shared<CollectorLock>(std::move(lock));
    start_worker(
        [name, &events, &inputs, &store, &settings, held] {
            try {
                run_collector(name, events, inputs, store, settings);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "quenmarkv: collector %s ended: %s\n", name.c_str(), e.what());
            } catch (...) {
                std::fprintf(stderr, "quenmarkv: collector %s ended on an unknown error\n", name.c_str());
            }
            held->release();
            std::lock_guard lock(g_running_mutex);
            g_running.erase(name);
        },
        name);
    return true;
}

bool collector_running(std::string_view platform) {
    std::lock_guard lock(g_running_mutex);
    return g_running.find(platform) != g_running.end();
}

bool stop_collector(std::string_view platform) {
    // The collector's worker carries the platform's name (start_collector).
    return collector_running(platform) && request_stop(platform);
}

std::vector<std::string> known_platforms() {
    std::vector<std::string> names;
    for (const PlatformDescriptor* d : all_platforms()) {
        if (d->make_collector != nullptr) {
            names.emplace_back(d->platform);
        }
    }
    return names;
}

}  // namespace qm
