#include "sources/collectors.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <set>

#include "base/worker.h"
#include "sources/collector_cycle.h"

namespace qm {

namespace {

struct Registration {
    std::string_view platform;
    CollectorDefinition (*make)();
};

// The platforms built so far, in the order the runner lists them.
constexpr Registration kRegistry[] = {
    {"tctask", &make_tctask_collector},
};

const Registration* find_registration(std::string_view platform) {
    for (const Registration& r : kRegistry) {
        if (r.platform == platform) {
            return &r;
        }
    }
    return nullptr;
}

std::mutex g_running_mutex;
std::set<std::string, std::less<>> g_running;

}  // namespace

CollectorEnd run_collector(std::string_view platform, Page& page, TaskStore& store,
                           const CollectorRunOptions& options) {
    const Registration* registration = find_registration(platform);
    if (registration == nullptr) {
        return CollectorEnd::Unknown;
    }
    const CollectorDefinition definition = registration->make();
    return run_cycle(definition, page, store, options);
}

bool start_collector(std::string_view platform, Page& page, TaskStore& store) {
    if (find_registration(platform) == nullptr) {
        return false;
    }
    {
        std::lock_guard lock(g_running_mutex);
        if (!g_running.emplace(platform).second) {
            return false;
        }
    }
    std::string name(platform);
    start_worker(
        [name, &page, &store] {
            try {
                run_collector(name, page, store);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "collector %s ended: %s\n", name.c_str(), e.what());
            } catch (...) {
                std::fprintf(stderr, "collector %s ended on an unknown error\n", name.c_str());
            }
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

std::vector<std::string> known_platforms() {
    std::vector<std::string> names;
    for (const Registration& r : kRegistry) {
        names.emplace_back(r.platform);
    }
    return names;
}

}  // namespace qm
