#pragma once
// Temporary data directories for tests and the path of the recorded fixtures.
#include <filesystem>
#include <string>

namespace qm::test {

// A fresh, empty directory under the system's temporary directory, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// tests/data/<relative>
std::filesystem::path fixture_path(const std::string& relative);
std::string read_file_bytes(const std::filesystem::path& file);
void write_file_bytes(const std::filesystem::path& file, const std::string& bytes);

}  // namespace qm::test
