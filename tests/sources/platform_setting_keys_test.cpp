// Every input a platform's page keeps in 配置.ini has its row in the settings table.
#include <gtest/gtest.h>

#include "base/setting_keys.h"
#include "sources/platforms.h"

namespace qm {
namespace {

TEST(PlatformSettingKeys, EveryKeptInputHasItsRow) {
    for (const PlatformDescriptor* platform : all_platforms()) {
        for (const InputSpec& input : platform->inputs) {
            if (input.key.section.empty()) {
                continue;
            }
            const SettingRow* row = find_setting_row(input.key.section, input.key.key);
            ASSERT_NE(row, nullptr) << platform->platform << ": [" << input.key.section << "] " << input.key.key;
            EXPECT_EQ(row->section, input.key.section) << platform->platform << " " << input.key.key;
            // What the page masks is never written in clear.
            if (input.secret) {
                EXPECT_NE(row->secret, Secret::no) << platform->platform << " " << input.key.key;
            }
        }
    }
}

}  // namespace
}  // namespace qm
