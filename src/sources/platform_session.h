#pragma once
// The long-lived login state of one platform: its cookie text and its token, for the life of the
// program, shared by everyone who talks to that platform (chinesean's captcha handler in the
// window and its collector share one jar). Each value is read and replaced as a whole under the
// session's own lock; a request works on its own copy.
#include <mutex>
#include <string>
#include <string_view>

namespace qm {

struct PlatformDescriptor;

class PlatformSession {
public:
    std::string cookies() const;
    void set_cookies(std::string cookies);
    std::string token() const;
    void set_token(std::string token);
    // Back to a fresh program's state (tests).
    void reset();

private:
    mutable std::mutex mutex_;
    std::string cookies_;
    std::string token_;
};

// The one session of a platform (by its runner name), created on first use.
PlatformSession& platform_session(std::string_view platform);

}  // namespace qm
