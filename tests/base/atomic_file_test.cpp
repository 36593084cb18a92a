#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "standins/test_paths.h"

namespace qm {
namespace {

std::size_t entries_in(const std::filesystem::path& dir) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) {
        ++count;
    }
    return count;
}

TEST(WriteFileAtomically, ReplacesTheWholeFileWithItsMode) {
    test::TempDir dir;
    const auto file = dir.path() / "dianwenjuan.txt";
    test::write_file_bytes(file, "old content that is longer than the new one\r\n");
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(write_file_atomically(file, "new\r\n", 0600));
    EXPECT_EQ(test::read_file_bytes(file), "new\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The file was 0644 before the write, so 0600 can only come from the mode argument.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(WriteFileAtomically, AFailureLeavesWhatWasThereAndNoTemporaryFile) {
    test::TempDir dir;
    // A directory in the file's place cannot be replaced by a file.
    const auto blocked = dir.path() / "配置.ini";
    std::filesystem::create_directories(blocked / "inside");
    std::string error;
    EXPECT_FALSE(write_file_atomically(blocked, "x", 0600, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
    EXPECT_EQ(entries_in(dir.path()), 1u);

    // Here the parent directory does not exist, and the failure must be reported without an error
    // string to fill.
    EXPECT_FALSE(write_file_atomically(dir.path() / "missing" / "file", "x"));
}

// 配置.ini, 价格区间配置.txt or dianwenjuan.txt kept elsewhere and linked into the data directory:
// the link stays, and the file at its end gets the new bytes, replaced whole beside itself.
TEST(WriteFileAtomically, ALinkIsWrittenThroughAndStays) {
    struct Case {
        const char* name;
        const char* link;     // the link's target as written in the link
        const char* through;  // a second link the first one points at, "" for none
        bool target_exists;   // the file at the end is there before the write
    };
    for (const Case& c : {
             Case{"absolute", "ABS", "", true},
             Case{"relative", "../kept/target.txt", "", true},
             Case{"chain", "second-link", "../kept/target.txt", true},
             Case{"to_no_file_yet", "../kept/target.txt", "", false},
         }) {
        test::TempDir dir;
        const auto data = dir.path() / "data";
        const auto kept = dir.path() / "kept";
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(kept);
        const auto target = kept / "target.txt";
        if (c.target_exists) {
            test::write_file_bytes(target, "old secret in clear\r\n");
            ::chmod(target.c_str(), 0644);
        }
        const std::string link_text = std::string(c.link) == "ABS" ? target.string() : c.link;
        const auto link = data / "配置.ini";
        std::filesystem::create_symlink(link_text, link);
        if (*c.through != '\0') {
            std::filesystem::create_symlink(c.through, data / "second-link");
        }

        std::string error;
        ASSERT_TRUE(write_file_atomically(link, "new\r\n", 0600, &error)) << c.name << ": " << error;
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.name;
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), link_text) << c.name;
        EXPECT_EQ(test::read_file_bytes(target), "new\r\n") << c.name;
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0) << c.name;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << c.name;
        // No temporary file left on either side of the link.
        EXPECT_EQ(entries_in(kept), 1u) << c.name;
        EXPECT_EQ(entries_in(data), *c.through != '\0' ? 2u : 1u) << c.name;
    }
}

TEST(WriteFileAtomically, LinksThatLoopAreRefusedAndLeftAsTheyAre) {
    test::TempDir dir;
    const auto a = dir.path() / "a";
    std::filesystem::create_symlink("b", a);
    std::filesystem::create_symlink("a", dir.path() / "b");
    std::string error;
    EXPECT_FALSE(write_file_atomically(a, "x", 0600, &error));
    EXPECT_NE(error.find(a.string()), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(a));
    EXPECT_EQ(entries_in(dir.path()), 2u);
}

}  // namespace
}  // namespace qm
