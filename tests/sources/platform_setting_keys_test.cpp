// Every input a platform's page keeps in 配置.ini names its settings key, and a masked one a secret.
#include <gtest/gtest.h>

#include "base/setting_keys.h"
#include "sources/platforms.h"

namespace qm {
namespace {

TEST(PlatformSettingKeys, EveryKeptInputHasItsRow) {
    for (const PlatformDescriptor* platform : all_platforms()) {
        for (const InputSpec& input : platform->inputs) {
            ASSERT_FALSE(input.key.empty()) << platform->platform << " " << input.caption;
            const SettingRow& row = setting_row(input.key.setting().key);
            // What the page masks is never written in clear.
            if (input.secret) {
                EXPECT_NE(row.secret, Secret::no) << platform->platform << " " << row.name;
            }
        }
    }
}

}  // namespace
}  // namespace qm
