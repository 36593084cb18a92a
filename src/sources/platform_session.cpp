/*
 * Keeps one session per platform name in a process-wide map, with two levels of locking: the map's
 * lock covers finding or creating a session, the session's own lock covers its texts.
 */
#include "sources/platform_session.h"

#include <map>
#include <memory>

namespace qm {

std::string PlatformSession::cookies() const {
    std::lock_guard lock(mutex_);
    return cookies_;
}

void PlatformSession::set_cookies(std::string cookies) {
    std::lock_guard lock(mutex_);
    cookies_ = std::move(cookies);
}

std::string PlatformSession::token() const {
    std::lock_guard lock(mutex_);
    return token_;
}

void PlatformSession::set_token(std::string token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
}

// One lock clears both, but a reader calling cookies() and then token() locks twice and may get
// values from either side of a reset.
void PlatformSession::reset() {
    std::lock_guard lock(mutex_);
    cookies_.clear();
    token_.clear();
}

PlatformSession& platform_session(std::string_view platform) {
    // Never destroyed: a collector let go at exit may still use its session.
    static auto* mutex = new std::mutex;
    static auto* sessions = new std::map<std::string, std::unique_ptr<PlatformSession>, std::less<>>;
    std::lock_guard lock(*mutex);
    auto it = sessions->find(platform);
    if (it == sessions->end()) {
        it = sessions->emplace(std::string(platform), std::make_unique<PlatformSession>()).first;
    }
    // Stays valid after the lock is released, since no entry is ever erased.
    return *it->second;
}

}  // namespace qm
