/*
 * Tests how the data directory is chosen and changed. default_data_dir follows the environment as
 * it is at each call, while set_data_dir creates a directory and keeps it as shared state from
 * which data_dir and data_file answer.
 */
#include "base/data_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "standins/test_paths.h"

namespace qm {
namespace {

TEST(DataDir, DefaultFollowsXdgDataHomeThenHome) {
    ::setenv("XDG_DATA_HOME", "/srv/xdg-data", 1);
    EXPECT_EQ(default_data_dir(), std::filesystem::path("/srv/xdg-data/quenmarkv"));
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    ::setenv("HOME", "/home/operator", 1);
    // A relative XDG_DATA_HOME is passed over as if it were unset, so HOME decides.
    EXPECT_EQ(default_data_dir(), std::filesystem::path("/home/operator/.local/share/quenmarkv"));
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(default_data_dir(), std::filesystem::path("/home/operator/.local/share/quenmarkv"));
}

TEST(DataDir, SetCreatesTheDirectoryAndFilesLieInIt) {
    test::TempDir temp;
    const auto dir = temp.path() / "first" / "start";
    ASSERT_TRUE(set_data_dir(dir));
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(data_dir(), dir);
    EXPECT_EQ(data_file(kSettingsFileName), dir / "配置.ini");

    // A path that cannot become a directory is refused and the old one stays.
    test::write_file_bytes(temp.path() / "plain-file", "x");
    EXPECT_FALSE(set_data_dir(temp.path() / "plain-file" / "sub"));
    EXPECT_EQ(data_dir(), dir);
}

}  // namespace
}  // namespace qm
