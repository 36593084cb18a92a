#pragma once
// One collector per platform and data directory, across processes: an exclusive advisory lock
// (flock) on quenmarkv-<platform>.lock in the data directory, held for as long as the collector
// runs. The kernel drops it when the process ends, however it ends, so a killed collector leaves
// nothing stale behind. The holder's pid is written into the file, so a refused start can say who
// holds it.
#include <filesystem>
#include <string>
#include <string_view>

namespace qm {

class CollectorLock {
public:
    CollectorLock() = default;  // holds nothing
    ~CollectorLock();
    CollectorLock(CollectorLock&& other) noexcept;
    CollectorLock& operator=(CollectorLock&& other) noexcept;
    CollectorLock(const CollectorLock&) = delete;
    CollectorLock& operator=(const CollectorLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Lets the lock go at once (the destructor does the same).
    void release();

private:
    friend struct CollectorLockAttempt take_collector_lock(const std::filesystem::path& dir, std::string_view platform);
    explicit CollectorLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The lock, or why it was not taken: "tctask is already running on DIR (pid N)" when another
// open file (another process, or another start in this one) holds it, else the reason the lock file
// could not be used: "cannot use FILE as a lock file: …" for anything but a regular file with one
// name, owned by the user (a symbolic or hard link, a directory, another user's file), which is
// left as it is. UTF-8; empty when the lock is held.
struct CollectorLockAttempt {
    CollectorLock lock;
    std::string refusal;
};
CollectorLockAttempt take_collector_lock(const std::filesystem::path& dir, std::string_view platform);

// DIR/quenmarkv-<platform>.lock
std::filesystem::path collector_lock_file(const std::filesystem::path& dir, std::string_view platform);

}  // namespace qm
