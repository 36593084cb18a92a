/*
 * Tests write_file_atomically by what it leaves on disk: content, mode bits and the number of
 * entries in the directory. Each test has its own TempDir holding just the target, so a temporary
 * file left behind would show up in entries_in as a second entry.
 */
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

}  // namespace
}  // namespace qm
