#pragma once
// A group robot's webhook on loopback (WeCom, DingTalk, Feishu, or a plain JSON receiver): records
// every message posted to it with its JSON body parsed, checks DingTalk's signature (timestamp and
// sign in the query) and Feishu's (timestamp and sign in the body) against its secret on its own,
// and answers as the test scripts it: 200 with the robot's "taken" answer, another status, or the
// answer held back until the test lets it go.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sandbox/loopback_server.h"

namespace qm::sandbox {

enum class WebhookSignature {
    None,     // the message carries no timestamp and sign
    Valid,    // they match the secret
    Invalid,  // they do not (or only one of them came)
};

struct WebhookPost {
    RecordedRequest request;
    nlohmann::json body;                                 // discarded (is_discarded()) when the body is no JSON
    WebhookSignature dingtalk = WebhookSignature::None;  // by the query
    WebhookSignature feishu = WebhookSignature::None;    // by the body
};

// DingTalk's sign for a time stamp (milliseconds, as sent): base64 of HMAC-SHA256 of
// "timestamp\nsecret" keyed by the secret (before URL-encoding).
std::string dingtalk_sign(const std::string& timestamp, const std::string& secret);
// Feishu's sign for a time stamp (seconds, as sent): base64 of HMAC-SHA256 of an empty message
// keyed by "timestamp\nsecret".
std::string feishu_sign(const std::string& timestamp, const std::string& secret);

class WebhookStandin {
public:
    // secret: the robot's signing secret (UTF-8), "" for none.
    explicit WebhookStandin(std::string secret = {});
    ~WebhookStandin();
    WebhookStandin(const WebhookStandin&) = delete;
    WebhookStandin& operator=(const WebhookStandin&) = delete;

    // The robot's address at path (with its query): what the operator puts in 通知/地址.
    std::string url(const std::string& target = "/robot/send?access_token=t0ken-SECRET") const {
        return server_.url(target);
    }

    // Every later message answered with this status and body (default 200 {"errcode":0,"errmsg":"ok"}).
    void answer(int status, std::string body);
    // Messages from now on are recorded but not answered until release() (or the stand-in's end).
    void hold();
    void release();

    std::vector<WebhookPost> posts() const;
    // True once at least n messages arrived within timeout.
    bool wait_for_posts(std::size_t n, std::chrono::milliseconds timeout) const {
        return server_.wait_for_requests(n, timeout);
    }
    LoopbackServer& server() { return server_; }

private:
    Reply handle(const RecordedRequest& request);

    std::string secret_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool holding_ = false;
    int status_ = 200;
    std::string body_ = R"({"errcode":0,"errmsg":"ok"})";
    LoopbackServer server_;  // last: its threads stop before the state above goes
};

}  // namespace qm::sandbox
