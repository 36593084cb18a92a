/*
 * Checks how a task title is put together from a prefix and a mode read from the settings file,
 * plus the task's id and name. Each case points the data directory at a fresh temporary folder,
 * writes the settings there in the ANSI code page and compares the whole title, blanks included. A
 * separate test changes settings between calls, so a cached value would be noticed.
 */
#include "publish/naming.h"

#include <gtest/gtest.h>

#include "base/data_dir.h"
#include "base/settings_by_name.h"
#include "net/encoding.h"
#include "standins/test_paths.h"

namespace qm {
namespace {

struct NamingCase {
    const char* what;
    std::string ini;  // UTF-8
    const char* pid;
    std::string name;   // UTF-8
    std::string title;  // UTF-8
};

// Lets googletest show the case's description in a failure message instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const NamingCase& c) { return out << c.what; }

class BuildTaskTitle : public ::testing::TestWithParam<NamingCase> {
protected:
    test::TempDir dir_;
};

TEST_P(BuildTaskTitle, ByPrefixAndMode) {
    const NamingCase& c = GetParam();
    ASSERT_TRUE(set_data_dir(dir_.path()));
    // An empty ini writes no file at all, so that case covers a missing file.
    if (!c.ini.empty()) {
        test::write_file_bytes(data_file(kSettingsFileName), utf8_to_ansi(c.ini));
    }
    EXPECT_EQ(build_task_title("问卷集", c.pid, c.name), c.title);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BuildTaskTitle,
    ::testing::Values(
        NamingCase{"no settings file: mode 0, empty prefix", "", "123", "N", " 123"},
        NamingCase{"mode 0", "[问卷集]\r\n名称设定1=W\r\n名称设定2=0\r\n", "88", "N", "W 88"},
        NamingCase{"mode 1", "[问卷集]\r\n名称设定1=W\r\n名称设定2=1\r\n", "88", "消费调查", "W 消费调查"},
        NamingCase{"mode 1, empty name", "[问卷集]\r\n名称设定1=W\r\n名称设定2=1\r\n", "88", "", "W "},
        NamingCase{"mode 2", "[问卷集]\r\n名称设定1=W\r\n名称设定2=2\r\n", "88", "N", "W N 88"},
        NamingCase{"mode 5", "[问卷集]\r\n名称设定1=W\r\n名称设定2=5\r\n", "88", "N", "WN"},
        NamingCase{"mode -1", "[问卷集]\r\n名称设定1=W\r\n名称设定2=-1\r\n", "88", "N", "WN"},
        NamingCase{"mode not a number counts as 0", "[问卷集]\r\n名称设定1=W\r\n名称设定2=x\r\n", "88", "N", "W 88"},
        NamingCase{"prefix used exactly as stored", "[问卷集]\r\n名称设定1= [W] \r\n名称设定2=1\r\n", "88", "N",
                   " [W]  N"},
        NamingCase{"other sections do not count", "[集思吧]\r\n名称设定1=JS\r\n名称设定2=1\r\n", "88", "N", " 88"}));

TEST(BuildTaskTitleReads, BothKeysOnEveryCall) {
    test::TempDir dir;
    ASSERT_TRUE(set_data_dir(dir.path()));
    ASSERT_TRUE(write_setting("tctask", "名称设定1", "[TC]"));
    EXPECT_EQ(build_task_title("tctask", "7", "N"), "[TC] 7");
    // The section is written in another letter case and must still be found under tctask.
    ASSERT_TRUE(write_setting("TCtask", "名称设定2", "2"));
    ASSERT_TRUE(write_setting("tctask", "名称设定1", "TC"));
    EXPECT_EQ(build_task_title("tctask", "7", "N"), "TC N 7");
}

}  // namespace
}  // namespace qm
