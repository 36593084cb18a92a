// The registered platforms' descriptors: each platform's publish key order, and names that are
// each platform's own.
#include "sources/platforms.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>

namespace qm {
namespace {

// Every key set to its own name's initial, so the query shows the order alone.
PublishFields all_keys() {
    PublishFields fields;
    for (std::size_t i = 0; i < kPublishKeyCount; ++i) {
        // Relies on the keys being numbered from 0 to kPublishKeyCount - 1 without gaps, so that
        // the loop reaches each one.
        const auto key = static_cast<PublishKey>(i);
        // Two letters are enough because the query prints the key name too: adTask_Url and
        // adtasktype both get "ad" and are still told apart.
        fields.set_wire(key, std::string(publish_key_name(key)).substr(0, 2));
    }
    return fields;
}

struct OrderCase {
    std::string platform;
    // The full query text, so a missing, extra or moved key makes the comparison fail.
    std::string query;
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.platform; }

class KeyOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(KeyOrderTest, QueryHasThePlatformsKeysInOrder) {
    const PlatformDescriptor* platform = find_platform(GetParam().platform);
    // The pointer is dereferenced on the next line, so an unknown name has to end the test here.
    ASSERT_NE(platform, nullptr);
    // All keys have a value, so the platform's key order alone decides which appear and where.
    // OverTime, for example, is set for jisiba too but must not show up in its query.
    EXPECT_EQ(build_publish_query(platform->key_order, all_keys()), GetParam().query);
}

// Similar platforms differ in small ways: tctask and paneland send listcontent after tag,
// chinesean and meeduo before it, and only chinesean ends with icon. When a platform's key order
// changes, its row here has to change with it.
INSTANTIATE_TEST_SUITE_P(
    Platforms, KeyOrderTest,
    ::testing::Values(
        OrderCase{"jisiba",
                  "Title=Ti&Money=Mo&VipMoney=Vi&adTask_Url=ad&OnlyId=On&sign=si&number=nu&tag=ta&adtasktype=ad"},
        OrderCase{"liujinbao", "Title=Ti&Money=Mo&VipMoney=Vi&adTask_Url=ad&OnlyId=On&sign=si&tag=ta&adtasktype=ad"},
        OrderCase{"wenjuanji",
                  "Title=Ti&Money=Mo&VipMoney=Vi&adTask_Url=ad&OnlyId=On&sign=si&vestingurl=ve&tag=ta&adtasktype=ad"},
        OrderCase{"ttdiaocha", "Title=Ti&Money=Mo&VipMoney=Vi&adTask_Url=ad&OnlyId=On&sign=si&tag=ta&adtasktype=ad"},
        OrderCase{"paneland",
                  "Title=Ti&Money=Mo&VipMoney=Vi&adTask_Url=ad&OnlyId=On&sign=si&vestingurl=ve&tag=ta&"
                  "listcontent=li&adtasktype=ad&effectivetime=ef"},
        OrderCase{"tctask",
                  "Title=Ti&Money=Mo&VipMoney=Vi&adTask_Url=ad&OnlyId=On&sign=si&vestingurl=ve&tag=ta&"
                  "listcontent=li&adtasktype=ad"},
        OrderCase{"marketcube",
                  "Title=Ti&Money=Mo&VipMoney=Vi&adTask_Url=ad&OnlyId=On&sign=si&vestingurl=ve&number=nu&tag=ta"},
        OrderCase{"chinesean",
                  "Title=Ti&Money=Mo&VipMoney=Vi&adTask_Url=ad&OnlyId=On&OverTime=Ov&sign=si&"
                  "listcontent=li&tag=ta&adtasktype=ad&icon=ic"},
        OrderCase{"meeduo",
                  "Title=Ti&Money=Mo&VipMoney=Vi&adTask_Url=ad&OnlyId=On&OverTime=Ov&sign=si&"
                  "listcontent=li&tag=ta&adtasktype=ad"},
        OrderCase{"dianwenjuan",
                  "Title=Ti&Money=Mo&VipMoney=Vi&adTask_Url=ad&OnlyId=On&OverTime=Ov&sign=si&listcontent=li&tag=ta"}),
    [](const auto& info) { return info.param.platform; });

TEST(Platforms, TenWithNamesOfTheirOwn) {
    std::vector<std::string_view> order;
    std::set<std::string_view> platforms, source_keys;
    for (const PlatformDescriptor* d : all_platforms()) {
        order.push_back(d->platform);
        // insert reports false in second when the name is already in the set, so a duplicate fails
        // and is printed.
        EXPECT_TRUE(platforms.insert(d->platform).second) << d->platform;
        EXPECT_TRUE(source_keys.insert(d->source_key).second) << d->source_key;
        // Compares addresses: the lookup must return the very descriptor in the list, not an equal
        // copy.
        EXPECT_EQ(find_platform_by_source_key(d->source_key), d);
    }
    // In the order of the window's pages.
    EXPECT_EQ(order, (std::vector<std::string_view>{"tctask", "meeduo", "dianwenjuan", "ttdiaocha", "chinesean",
                                                    "liujinbao", "marketcube", "wenjuanji", "jisiba", "paneland"}));
    EXPECT_EQ(platforms_on_settings_page().size(), 9u);  // marketcube has no settings-page groups
    // The source key can differ from the platform name, as in these two, so one cannot stand in
    // for the other in a lookup.
    EXPECT_EQ(find_platform("ttdiaocha")->source_key, "ttdc");
    EXPECT_EQ(find_platform("dianwenjuan")->source_key, "dwj");
    EXPECT_EQ(find_platform("marketcube")->wait, std::chrono::minutes(15));
    // 点问卷's resend and exclude buttons do nothing; its rows come before anything is sent.
    EXPECT_FALSE(find_platform("dianwenjuan")->has_manual_actions);
    // Rows for this platform are due before the publish request and so cannot depend on the site's
    // answer.
    EXPECT_EQ(find_platform("dianwenjuan")->row_timing, RowTiming::BeforePublish);
}

}  // namespace
}  // namespace qm
