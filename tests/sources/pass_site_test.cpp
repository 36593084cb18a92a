// A pass takes its site once, at its start: a 登录 to another site during the pass sends nothing of
// the pass there, and every request of the pass is signed with the key of the site it goes to.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/runtime_settings.h"
#include "sandbox/tctask_standin.h"
#include "standins/collector_fixture.h"

namespace qm {
namespace {
using sandbox::SiteRequest;
using sandbox::TctaskSurvey;
using sandbox::WebsiteStandin;
using K = SiteRequest::Kind;

std::vector<TctaskSurvey> surveys(std::initializer_list<int> ids) {
    std::vector<TctaskSurvey> list;
    for (int id : ids) {
        TctaskSurvey s;
        s.id = std::to_string(id);
        s.name = "Survey " + s.id;
        s.live_link = "https://t.example/" + s.id;
        list.push_back(s);
    }
    return list;
}

// The kind and OnlyId of every request a site got, each checked against the site's own key.
std::vector<std::string> requests_to(const WebsiteStandin& site) {
    std::vector<std::string> seen;
    for (const SiteRequest& r : site.requests()) {
        EXPECT_TRUE(r.sign_ok) << r.raw;
        seen.push_back((r.kind == K::Pause ? "pause " : "publish ") + r.only_id);
    }
    return seen;
}

class PassSite : public test::CollectorFixture {
protected:
    void SetUp() override {
        CollectorFixture::SetUp();
        platform_.use();
        inputs_.set(SettingKey::tctask_coopid, "coop1");
    }

    sandbox::TctaskStandin platform_{"coop1"};
    WebsiteStandin second_{"another key"};
};

// Pass 1 publishes 101 and 102 on the first site. During pass 2 (103 and 104 new, 101 and 102 gone)
// the operator links the second site as the first request arrives: the pass's publishes and pauses
// all go to the first site, signed with its key. Pass 3 (105 new, 103 and 104 gone) goes to the
// second site.
TEST_F(PassSite, ALinkDuringAPassAppliesFromTheNextPass) {
    auto run = collector("tctask");
    platform_.set_surveys(surveys({101, 102}));
    ASSERT_EQ(run->pass(), PassOutcome::Listed);
    site_.clear();

    std::atomic<int> relinked{0};
    site_.server().set_observer([&](const sandbox::RecordedRequest&) {
        if (relinked++ == 0) {
            settings_.set_site_link({second_.domain(), second_.key()});
        }
    });
    platform_.set_surveys(surveys({103, 104}));
    ASSERT_EQ(run->pass(), PassOutcome::Listed);
    site_.server().set_observer(nullptr);
    EXPECT_GT(relinked.load(), 0);
    EXPECT_EQ(requests_to(site_), (std::vector<std::string>{"publish tctask_103", "publish tctask_104",
                                                            "pause tctask_101", "pause tctask_102"}));
    EXPECT_TRUE(second_.requests().empty());
    EXPECT_EQ(state_of("tctask", "101"), 2);
    EXPECT_EQ(state_of("tctask", "104"), 1);

    site_.clear();
    platform_.set_surveys(surveys({105}));
    ASSERT_EQ(run->pass(), PassOutcome::Listed);
    EXPECT_TRUE(site_.requests().empty());
    EXPECT_EQ(requests_to(second_),
              (std::vector<std::string>{"publish tctask_105", "pause tctask_103", "pause tctask_104"}));
}

}  // namespace
}  // namespace qm
