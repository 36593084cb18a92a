/*
 * Expands the one platform list twice, into declarations of the descriptor functions and into a
 * table of their results' addresses, which the lookups walk in page order.
 */
#include "sources/platforms.h"

#include "net/encoding.h"

namespace qm {

// X(tctask) becomes a declaration of tctask_platform(), so a listed name whose file defines no
// such function fails at link time.
#define QM_DECLARE_PLATFORM(name) const PlatformDescriptor& name##_platform();
QM_FOR_EACH_PLATFORM(QM_DECLARE_PLATFORM)
#undef QM_DECLARE_PLATFORM

const std::vector<const PlatformDescriptor*>& all_platforms() {
#define QM_LIST_PLATFORM(name) &name##_platform(),
    // Filled on the first call, so it does not depend on the order in which other files' statics
    // are initialised.
    static const std::vector<const PlatformDescriptor*> platforms{QM_FOR_EACH_PLATFORM(QM_LIST_PLATFORM)};
#undef QM_LIST_PLATFORM
    return platforms;
}

const PlatformDescriptor* find_platform(std::string_view platform) {
    for (const PlatformDescriptor* d : all_platforms()) {
        if (d->platform == platform) {
            return d;
        }
    }
    return nullptr;
}

const PlatformDescriptor* find_platform_by_source_key(std::string_view source_key) {
    for (const PlatformDescriptor* d : all_platforms()) {
        if (d->source_key == source_key) {
            return d;
        }
    }
    return nullptr;
}

std::vector<const PlatformDescriptor*> platforms_on_settings_page() {
    std::vector<const PlatformDescriptor*> list;
    for (const PlatformDescriptor* d : all_platforms()) {
        if (d->settings_groups) {
            list.push_back(d);
        }
    }
    return list;
}

}  // namespace qm
