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

    // Made for the operator alone, every directory the start made; one that was there keeps its mode.
    for (const auto& made : {dir, dir.parent_path()}) {
        EXPECT_EQ(std::filesystem::status(made).permissions(), std::filesystem::perms::owner_all) << made;
    }
    const auto open_dir = temp.path() / "open";
    std::filesystem::create_directory(open_dir);
    std::filesystem::permissions(open_dir, std::filesystem::perms(0755));
    ASSERT_TRUE(set_data_dir(open_dir));
    EXPECT_EQ(std::filesystem::status(open_dir).permissions(), std::filesystem::perms(0755));
    ASSERT_TRUE(set_data_dir(dir));

    // A path that cannot become a directory is refused and the old one stays.
    test::write_file_bytes(temp.path() / "plain-file", "x");
    EXPECT_FALSE(set_data_dir(temp.path() / "plain-file" / "sub"));
    EXPECT_EQ(data_dir(), dir);
}

}  // namespace
}  // namespace qm
