#pragma once
// The registered platforms, in the order of the window's pages after 设置.
#include <string_view>
#include <vector>

#include "sources/platform.h"

// Every platform by its runner name, in page order: the one list. The runner name is the
// platform's identity everywhere inside, and everything else of the platform is found by it.
// Adding a platform named p takes:
//   1. src/sources/p.cpp: its descriptor, returned by p_platform(), with its names (source_key,
//      display_name, settings_section), its inputs and its behaviour;
//   2. one line here;
//   3. src/sandbox/p_standin.cpp: its stand-in, ending with p_standin_entry() (account values for
//      its required inputs);
//   4. its form in src/app/platform_forms.cpp (a box for each input, its settings groups);
//   5. its settings keys in src/base/setting_keys.h: 平台地址/p, and the keys of its inputs;
//   6. its name in the --platforms list of src/app/command_line.cpp (the README quotes it), in
//      packaging/quenmarkv.1.in, and, unless it asks for a captcha, in the headless service's
//      default list (packaging/quenmarkv-headless.service.in).
// The linker asks for 1 and 3; tests/app/platform_checklist_test.cpp names what is missing of the
// others.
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
// By the runner's name ("ttdiaocha"); nullptr when unknown.
const PlatformDescriptor* find_platform(std::string_view platform);
// By its typename in the store ("ttdc"), for what the store and the audit log hold; nullptr when
// unknown.
const PlatformDescriptor* find_platform_by_source_key(std::string_view source_key);
// The platforms with groups on the settings page (pricing, category, naming), in page order.
std::vector<const PlatformDescriptor*> platforms_on_settings_page();

}  // namespace qm
