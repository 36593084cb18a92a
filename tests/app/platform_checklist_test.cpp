// What platforms.h says a platform needs besides its descriptor and its line there: each found by
// the runner's name it is registered under, and each gap named.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/platform_forms.h"
#include "base/setting_keys.h"
#include "sandbox/standin_registry.h"
#include "sources/platform_addresses.h"
#include "sources/platforms.h"

namespace qm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const sandbox::StandinEntry* find_standin(std::string_view platform) {
    for (const sandbox::StandinEntry* entry : sandbox::sandbox_standins()) {
        if (entry->platform == platform) {
            return entry;
        }
    }
    return nullptr;
}

bool form_holds(const PlatformForm& form, InputKey input) {
    for (const BoxForm& box : form.boxes) {
        if (box.input == input) {
            return true;
        }
    }
    for (const ComboForm& combo : form.combos) {
        if (combo.input == input) {
            return true;
        }
    }
    return !settings_page_box(input).empty();
}

// The names --help gives --platforms: the words of its paragraph.
bool help_names(std::string_view platform) {
    const std::string help(command_line_help());
    const std::size_t from = help.find("\n  --platforms LIST");
    const std::size_t to = help.find("\n  --", from + 1);
    const std::string paragraph = help.substr(from, to - from);
    return std::regex_search(paragraph, std::regex("[ ,]" + std::string(platform) + "[ ,\n]"));
}

std::string source_file(const std::string& path) {
    std::ifstream in(std::filesystem::path(QM_TEST_DATA_DIR).parent_path().parent_path() / path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The manual page names each platform in bold, one a line.
bool manual_names(std::string_view platform) {
    static const std::string manual = source_file("packaging/quenmarkv.1.in");
    return std::regex_search(manual, std::regex("\\n\\.BR? " + std::string(platform) + "( ,| \\.)?\\n"));
}

// The headless service runs every platform by default but one that asks for a captcha code.
bool service_runs(std::string_view platform) {
    static const std::string service = source_file("packaging/quenmarkv-headless.service.in");
    return std::regex_search(
        service, std::regex("\\nEnvironment=QUENMARKV_PLATFORMS=([a-z]+,)*" + std::string(platform) + "(,[a-z]+)*\\n"));
}

// What the platform lacks of the checklist in platforms.h; empty when nothing.
std::vector<std::string> missing_for(const PlatformDescriptor& d) {
    std::vector<std::string> missing;
    const std::string name(d.platform);
    if (d.source_key.empty()) {
        missing.push_back("source_key");
    }
    if (d.display_name.empty()) {
        missing.push_back("display_name");
    }
    if (d.settings_groups && d.settings_section.empty()) {
        missing.push_back("settings_section");
    }
    if (const PlatformForm* form = find_form(d.platform); form == nullptr) {
        missing.push_back("form (src/app/platform_forms.cpp)");
    } else {
        for (const InputSpec& input : d.inputs) {
            if (!form_holds(*form, input.key)) {
                missing.push_back("form: a box for " + setting_section(input.key.setting().key) + "/" +
                                  setting_name(input.key.setting().key));
            }
        }
        if (d.settings_groups && form->settings.pricing_group.empty()) {
            missing.push_back("form: its settings groups");
        }
    }
    if (const sandbox::StandinEntry* standin = find_standin(d.platform); standin == nullptr) {
        missing.push_back("stand-in (src/sandbox/" + name + "_standin.cpp)");
    } else {
        for (const InputSpec& input : d.inputs) {
            if (input.required && standin->find_account(input.key.setting()) == nullptr) {
                missing.push_back("stand-in: an account value for " + setting_section(input.key.setting().key) + "/" +
                                  setting_name(input.key.setting().key));
            }
        }
    }
    if (!platform_address_key(d.platform)) {
        missing.push_back("settings key 平台地址/" + name + " (src/base/setting_keys.h)");
    }
    if (!help_names(d.platform)) {
        missing.push_back("--platforms in --help (src/app/command_line.cpp)");
    }
    if (!manual_names(d.platform)) {
        missing.push_back("packaging/quenmarkv.1.in");
    }
    if (d.fetch_picture == nullptr && !service_runs(d.platform)) {
        missing.push_back("packaging/quenmarkv-headless.service.in");
    }
    return missing;
}

TEST(PlatformChecklist, EveryRegisteredPlatformHasAllItNeeds) {
    for (const PlatformDescriptor* d : all_platforms()) {
        EXPECT_THAT(missing_for(*d), IsEmpty()) << d->platform;
    }
}

TEST(PlatformChecklist, APlatformRegisteredWithNothingElseIsToldEachGap) {
    PlatformDescriptor bare;
    bare.platform = "newplatform";
    EXPECT_THAT(missing_for(bare),
                ElementsAre("source_key", "display_name", "settings_section", "form (src/app/platform_forms.cpp)",
                            "stand-in (src/sandbox/newplatform_standin.cpp)",
                            "settings key 平台地址/newplatform (src/base/setting_keys.h)",
                            "--platforms in --help (src/app/command_line.cpp)", "packaging/quenmarkv.1.in",
                            "packaging/quenmarkv-headless.service.in"));

    // A form and a stand-in that lack an input's box and its account value are told so too.
    PlatformDescriptor jisiba = *find_platform("jisiba");
    jisiba.inputs.push_back({.key = {SettingKey::meeduo_account}});
    EXPECT_THAT(missing_for(jisiba),
                ElementsAre("form: a box for meeduo/账号", "stand-in: an account value for meeduo/账号"));
}

// Forms and stand-ins exist for registered platforms only, in the pages' order.
TEST(PlatformChecklist, FormsAndStandInsFollowTheRegistration) {
    std::vector<std::string_view> registered, forms, standins;
    for (const PlatformDescriptor* d : all_platforms()) {
        registered.push_back(d->platform);
    }
    for (const PlatformForm& form : platform_forms()) {
        forms.push_back(form.platform);
    }
    for (const sandbox::StandinEntry* entry : sandbox::sandbox_standins()) {
        standins.push_back(entry->platform);
    }
    EXPECT_EQ(forms, registered);
    EXPECT_EQ(standins, registered);
}

}  // namespace
}  // namespace qm
