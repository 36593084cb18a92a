/*
 * Receives webhook posts on a loopback server, answers them with a scripted status and body, and
 * judges their signatures afterwards. Server threads run handle, which may wait on a condition
 * variable while the test holds answers back; mutex_ guards the hold flag, the status and the
 * body. Signatures are worked out only when posts() is called, from the requests the server
 * recorded, so they have no bearing on the answer sent.
 */
#include "sandbox/webhook_standin.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "sandbox/url_decoding.h"

namespace qm::sandbox {

namespace {

// Worked out here on its own rather than through the program's helpers, so that a fault there
// shows as a signature that does not match.
std::string base64_hmac_sha256(const std::string& key, const std::string& message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    static const unsigned char kNothing = 0;
    // An empty message, as in feishu_sign, is passed as a valid pointer with length 0, so the byte
    // itself is not read.
    const auto* bytes = message.empty() ? &kNothing : reinterpret_cast<const unsigned char*>(message.data());
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes, message.size(), digest, &length) ==
        nullptr) {
        return {};
    }
    // Four characters for every started group of three bytes, plus the NUL that EVP_EncodeBlock
    // writes: 32 digest bytes need 4 * 11 + 1 = 45. The call returns 44, and the resize drops the
    // NUL.
    std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(length));
    encoded.resize(static_cast<std::size_t>(n));
    return encoded;
}

bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Presence is passed apart from the text, so an empty timestamp or sign still counts as sent. One
// without the other, or a stamp with anything but digits, is Invalid, not None.
WebhookSignature check(bool has_stamp, const std::string& stamp, bool has_sign, const std::string& sign,
                       const std::string& expected) {
    if (!has_stamp && !has_sign) {
        return WebhookSignature::None;
    }
    return has_stamp && has_sign && all_digits(stamp) && sign == expected ? WebhookSignature::Valid
                                                                          : WebhookSignature::Invalid;
}

}  // namespace

std::string dingtalk_sign(const std::string& timestamp, const std::string& secret) {
    return base64_hmac_sha256(secret, timestamp + "\n" + secret);
}

std::string feishu_sign(const std::string& timestamp, const std::string& secret) {
    return base64_hmac_sha256(timestamp + "\n" + secret, "");
}

WebhookStandin::WebhookStandin(std::string secret) : secret_(std::move(secret)) {
    server_.set_fallback([this](const RecordedRequest& request) { return handle(request); });
}

// Wakes held handlers before the members go; otherwise stopping the server could wait out the rest
// of their 60 seconds.
WebhookStandin::~WebhookStandin() { release(); }

void WebhookStandin::answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
}

void WebhookStandin::hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
}

void WebhookStandin::release() {
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
    }
    // Notified after the lock is dropped, so a woken handler can take the mutex at once.
    released_.notify_all();
}

Reply WebhookStandin::handle(const RecordedRequest&) {
    // The wait gives up the mutex while it sleeps, so answer() and release() can get in. Status
    // and body are read after it, so an answer scripted during a hold applies to the held messages
    // too.
    std::unique_lock lock(mutex_);
    // Bounded, so a test that forgets to let go does not hang.
    released_.wait_for(lock, std::chrono::seconds(60), [this] { return !holding_; });
    return Reply{.status = status_, .headers = {{"Content-Type", "application/json"}}, .body = body_};
}

std::vector<WebhookPost> WebhookStandin::posts() const {
    std::vector<WebhookPost> posts;
    for (const RecordedRequest& request : server_.requests()) {
        // With exceptions turned off, a body that is no JSON gives a discarded value; it is not an
        // object, so feishu stays None below.
        WebhookPost post{.request = request, .body = nlohmann::json::parse(request.body, nullptr, false)};
        // Read as a web server reads a query: a "+" left unescaped in the sign is a blank.
        const FieldList query = split_form(request.query);
        const std::string stamp = field_value(query, "timestamp");
        post.dingtalk = check(has_field(query, "timestamp"), stamp, has_field(query, "sign"),
                              field_value(query, "sign"), dingtalk_sign(stamp, secret_));
        if (post.body.is_object()) {
            // A value that is no string reads as "". A timestamp sent as a JSON number is
            // therefore present but has no digits to check, and the post is Invalid.
            const auto text_of = [&](const char* name) {
                const auto it = post.body.find(name);
                return it != post.body.end() && it->is_string() ? it->get<std::string>() : std::string();
            };
            post.feishu = check(post.body.contains("timestamp"), text_of("timestamp"), post.body.contains("sign"),
                                text_of("sign"), feishu_sign(text_of("timestamp"), secret_));
        }
        posts.push_back(std::move(post));
    }
    return posts;
}

}  // namespace qm::sandbox
