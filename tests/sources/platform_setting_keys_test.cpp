// Every box and drop-down list a platform's page keeps in 配置.ini has its row in the settings table.
#include <gtest/gtest.h>

#include "base/setting_keys.h"
#include "sources/platforms.h"

namespace qm {
namespace {

TEST(PlatformSettingKeys, EveryKeptBoxHasItsRow) {
    for (const PlatformDescriptor* platform : all_platforms()) {
        for (const BoxSpec& box : platform->boxes) {
            if (box.section.empty()) {
                continue;
            }
            const SettingRow* row = find_setting_row(box.section, box.key);
            ASSERT_NE(row, nullptr) << platform->platform << ": [" << box.section << "] " << box.key;
            EXPECT_EQ(row->section, box.section) << platform->platform << " " << box.key;
            // What the page masks is never written in clear.
            if (box.secret) {
                EXPECT_NE(row->secret, Secret::no) << platform->platform << " " << box.key;
            }
        }
        for (const ComboSpec& combo : platform->combos) {
            if (!combo.section.empty()) {
                const SettingRow* row = find_setting_row(combo.section, combo.key);
                ASSERT_NE(row, nullptr) << platform->platform << ": [" << combo.section << "] " << combo.key;
                EXPECT_EQ(row->section, combo.section);
            }
        }
    }
}

}  // namespace
}  // namespace qm
