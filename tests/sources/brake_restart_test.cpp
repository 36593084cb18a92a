// The pause brake when every pass is a program run of its own (a timer's --headless --once): that
// a pass was held is kept in the store, so the next run pauses what is still missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/settings_by_name.h"
#include "net/encoding.h"
#include "support/headless_tctask.h"

namespace qm {
namespace {
using sandbox::SiteRequest;
using sandbox::TctaskSurvey;

std::vector<TctaskSurvey> surveys(int from, int to) {
    std::vector<TctaskSurvey> list;
    for (int i = from; i < to; ++i) {
        TctaskSurvey s;
        s.id = std::to_string(100 + i);
        s.name = "Survey " + s.id;
        s.live_link = "https://t.example/" + s.id;
        list.push_back(s);
    }
    return list;
}

class BrakeAcrossRuns : public test::HeadlessTctaskTest {
protected:
    // One --once run; how many pauses reached the site, and whether it said the brake held.
    struct Run {
        std::size_t pauses = 0;
        bool held = false;
    };
    Run once() {
        site_.clear();
        auto program = run();
        EXPECT_EQ(program->exit_code(), 0) << program->err();
        return {site_.requests_of(SiteRequest::Kind::Pause).size(),
                program->out().find("【暂停保护】tctask") != std::string::npos};
    }
};

TEST_F(BrakeAcrossRuns, HoldsOneRunAndTheNextPausesWhatIsStillMissing) {
    write_setting("发送设置", "暂停保护", "1");
    platform_.set_surveys(surveys(0, 10));
    ASSERT_EQ(once().pauses, 0u);

    // Six of ten gone: held; the next run, a process of its own, pauses them.
    platform_.set_surveys(surveys(6, 10));
    const Run held = once();
    EXPECT_TRUE(held.held);
    EXPECT_EQ(held.pauses, 0u);
    const Run next = once();
    EXPECT_FALSE(next.held);
    EXPECT_EQ(next.pauses, 6u);

    // After that normal pass, a fresh batch gone is held again, once.
    platform_.set_surveys(surveys(6, 20));
    ASSERT_EQ(once().pauses, 0u);
    platform_.set_surveys(surveys(6, 10));
    const Run again = once();
    EXPECT_TRUE(again.held);
    EXPECT_EQ(again.pauses, 0u);
    EXPECT_EQ(once().pauses, 10u);
}

}  // namespace
}  // namespace qm
