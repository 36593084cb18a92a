// The process-wide cookie store's merge of one request's changes, with other requests changing it meanwhile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/cookie_store.h"

namespace qm {
namespace {

using ::testing::UnorderedElementsAre;

std::string line(const std::string& name, const std::string& value, const std::string& expiry = "0") {
    return "127.0.0.1\tFALSE\t/\tFALSE\t" + expiry + "\t" + name + "\t" + value;
}

TEST(HttpCookieStore, AppliesOnlyWhatTheRequestChanged) {
    clear_http_cookie_store();
    unsigned long g0 = 0;
    http_cookie_store_lines(g0);

    // Request A set a and b.
    unsigned long now = 0;
    EXPECT_EQ(http_cookie_store_apply({}, {line("a", "1"), line("b", "1")}, &now), g0);
    EXPECT_NE(now, g0);
    EXPECT_THAT(http_cookie_store_lines(), UnorderedElementsAre(line("a", "1"), line("b", "1")));

    // Requests B and C both started from {a=1, b=1}. B replaces a; C drops a and b and sets c.
    const std::vector<std::string> seen = {line("a", "1"), line("b", "1")};
    EXPECT_EQ(http_cookie_store_apply(seen, {line("a", "2"), line("b", "1")}), now);
    const unsigned long after_b = http_cookie_store_generation();
    // C's removal of a must not undo B's newer a; its removal of b and its new c go through.
    EXPECT_NE(http_cookie_store_apply(seen, {line("c", "1")}), now);
    EXPECT_THAT(http_cookie_store_lines(), UnorderedElementsAre(line("a", "2"), line("c", "1")));
    EXPECT_NE(http_cookie_store_generation(), after_b);

    // A cookie a response deleted comes back from libcurl with a past expiry: it leaves the store.
    http_cookie_store_apply({line("c", "1")}, {line("c", "", "1")});
    EXPECT_THAT(http_cookie_store_lines(), UnorderedElementsAre(line("a", "2")));

    // Nothing changed: the generation stays, so handles holding it need not reload.
    const unsigned long before = http_cookie_store_generation();
    http_cookie_store_apply({line("a", "2")}, {line("a", "2")});
    EXPECT_EQ(http_cookie_store_generation(), before);
    clear_http_cookie_store();
    EXPECT_TRUE(http_cookie_store_lines().empty());
}

}  // namespace
}  // namespace qm
