/*
 * Builds a survey's title from its settings, id and name and compares it with the exact text
 * wanted, blanks included. Each row of the table at the end is one run of the single parameterized
 * test, which puts the row's prefix and mode into otherwise default settings.
 */
#include "publish/naming.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// The prefix does not bring its own blank along: modes 0, 1 and 2 put one after it even when it is
// empty (" 123"), modes 5 and -1 join prefix and name directly ("WN").
struct NamingCase {
    const char* what;
    std::string prefix;  // 名称设定1, UTF-8
    std::string mode;    // 名称设定2
    const char* pid;
    std::string name;   // UTF-8
    std::string title;  // UTF-8
};

// gtest finds this by argument-dependent lookup and names a failing row with it.
std::ostream& operator<<(std::ostream& out, const NamingCase& c) { return out << c.what; }

class BuildTaskTitle : public ::testing::TestWithParam<NamingCase> {};

TEST_P(BuildTaskTitle, ByPrefixAndMode) {
    const NamingCase& c = GetParam();
    const SurveySettings settings{.name_prefix = c.prefix, .name_form = c.mode};
    EXPECT_EQ(build_task_title(settings, c.pid, c.name), c.title);
}

// Which section's keys a survey is named by, and that they are read for every survey, is
// read_survey_settings' (pricing_test).
INSTANTIATE_TEST_SUITE_P(Modes, BuildTaskTitle,
                         ::testing::Values(NamingCase{"nothing set: mode 0, empty prefix", "", "", "123", "N", " 123"},
                                           NamingCase{"mode 0", "W", "0", "88", "N", "W 88"},
                                           NamingCase{"mode 1", "W", "1", "88", "消费调查", "W 消费调查"},
                                           NamingCase{"mode 1, empty name", "W", "1", "88", "", "W "},
                                           NamingCase{"mode 2", "W", "2", "88", "N", "W N 88"},
                                           NamingCase{"mode 5", "W", "5", "88", "N", "WN"},
                                           NamingCase{"mode -1", "W", "-1", "88", "N", "WN"},
                                           NamingCase{"mode not a number counts as 0", "W", "x", "88", "N", "W 88"},
                                           NamingCase{"prefix used exactly as stored", " [W] ", "1", "88", "N",
                                                      " [W]  N"}));

}  // namespace
}  // namespace qm
