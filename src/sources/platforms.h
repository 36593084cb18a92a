#pragma once
// The registered platforms, in the order of the window's pages after 设置.
#include <string_view>
#include <vector>

#include "sources/platform.h"

// Every platform by its runner name, in page order: the one list (the descriptors and the sandbox
// stand-ins are registered from it). Adding a platform: its own file with its descriptor, its
// stand-in's entry, and one line here.
#define QM_FOR_EACH_PLATFORM(X) \
    X(tctask)                   \
    X(meeduo)                   \
    X(dianwenjuan)              \
    X(ttdiaocha)                \
    X(chinesean)                \
    X(liujinbao)                \
    X(marketcube)               \
    X(wenjuanji)                \
    X(jisiba)                   \
    X(paneland)

namespace qm {

const std::vector<const PlatformDescriptor*>& all_platforms();
// By the runner's name ("ttdiaocha") or by SourceKey ("ttdc"); nullptr when unknown.
const PlatformDescriptor* find_platform(std::string_view platform);
const PlatformDescriptor* find_platform_by_source_key(std::string_view source_key);
// The platforms with groups on the settings page (pricing, category, naming), in page order.
std::vector<const PlatformDescriptor*> platforms_on_settings_page();

}  // namespace qm
