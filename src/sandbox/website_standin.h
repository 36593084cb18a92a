#pragma once
// The operator's website on loopback: takes publish (POST /?type=QtaskCOLL), publish by address
// (GET /?type=QtaskCOLL&...), pause (GET /?type=QtaskPause&...) and category list
// (GET /?type=qtasktype) requests, checks every sign
// against md5 of its communication key's GBK bytes + the OnlyId's bytes as received, records what arrived, and answers
// as the test scripts it: "ok", "已更新", an error text, an empty answer, or no answer at all.
//
// It keeps the tasks it holds as a website would (only what it answers 2xx takes effect): a signed publish (or quota
// update) it confirms puts the task live with what was sent, a confirmed pause pauses it. With set_task_page(true) it
// also serves them as a page at its root (GET / without a type), for a person to look at.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/runtime_settings.h"
#include "net/escapes.h"
#include "sandbox/loopback_server.h"
#include "sandbox/url_decoding.h"

namespace qm::sandbox {

// One request as the site understood it. Values are percent-decoded (UTF-8).
struct SiteRequest {
    enum class Kind { Publish, QuotaUpdate, PublishByAddress, Pause, Categories, Other };
    Kind kind = Kind::Other;
    std::string raw;      // the form body (publish) or the query (GET), exactly as sent
    FieldList fields;     // decoded, in order
    std::string only_id;  // OnlyId of a publish, onlyId of a pause
    bool sign_ok = false;
    std::string answer;  // what the site answered, empty when it dropped the request

    // First decoded value of key; "" when absent.
    std::string field(std::string_view key) const;
    std::vector<std::string> keys() const;
};

// One task as the site holds it, as last sent.
struct SiteTask {
    std::string only_id;
    std::string platform;  // the tag sent with it, else the OnlyId up to its '_'
    std::string title;
    std::string money;
    std::string vip_money;
    std::string number;  // quota, "" when never sent
    bool paused = false;
    int publishes = 0;  // confirmed publishes and quota updates
};

// The site's page of its tasks (UTF-8 HTML): a row per task with its platform, title, prices,
// quota and state, every text escaped; the browser reloads it every five seconds.
std::string site_task_page(const std::vector<SiteTask>& tasks, int refused_signs);
using qm::html_escape;

// What the site answers a request: text is sent as UTF-8; drop closes without an answer;
// delay holds the answer back (the site has acted on the request before the wait).
struct SiteReply {
    std::string text;
    bool drop = false;
    std::chrono::milliseconds delay{0};
    int status = 200;        // 503: the site is down behind its proxy
    std::string location{};  // sent as the Location header (a 301 or 302: the site moved)
};

class WebsiteStandin {
public:
    static constexpr std::size_t kPausedTasks = 512;

    // key: the communication key the site shares with the program.
    explicit WebsiteStandin(std::string key, LoopbackServer::Scheme scheme = LoopbackServer::Scheme::http,
                            int threads = LoopbackServer::kDefaultThreads);

    // "127.0.0.1:PORT": what the operator types as the domain.
    std::string domain() const { return server_.host_port(); }
    const std::string& key() const { return key_; }
    // Points settings' SiteLink at this site (domain and key; scheme left as it is), as 登录 would.
    void link(RuntimeSettings& settings) const;
    // This site as a request is made for it: its own scheme, its domain and key.
    SiteBase base() const;

    // Answers from now on. Defaults: publish "ok", pause "ok". A request whose sign is wrong is
    // answered "sign error" whatever the script says.
    void answer_publish(SiteReply reply);
    void answer_pause(SiteReply reply);
    // Per OnlyId, for pauses: overrides answer_pause for that task.
    void answer_pause_for(const std::string& only_id, SiteReply reply);
    // Per OnlyId, for publishes (and quota updates): overrides answer_publish for that task.
    void answer_publish_for(const std::string& only_id, SiteReply reply);
    // The category list (GET /?type=qtasktype) as (id, name); empty at first.
    void set_categories(const std::vector<std::pair<int, std::string>>& categories);
    // The site is down (every request dropped) or back.
    void set_down(bool down);
    // Every answer (categories included) held back this long, on top of a reply's own delay: a
    // site across the internet.
    void set_latency(std::chrono::milliseconds latency);

    // The requests kept, in arrival order: the most recent kRecentRequests unless keep_every_request.
    std::vector<SiteRequest> requests() const;
    std::vector<SiteRequest> requests_of(SiteRequest::Kind kind) const;
    // Every request from now on is kept, the server's own record too (a test that reads them all).
    void keep_every_request();
    // Only the most recent n from now on, in both records.
    void keep_recent_requests(std::size_t n);
    // Forgets the requests and the tasks.
    void clear();

    // The tasks held, in the order they first arrived: every live one, and at most kPausedTasks
    // paused ones (one more pause drops the first-arrived paused task, as a site clears old ones
    // away; published again, it comes back as new).
    std::vector<SiteTask> tasks() const;
    // GET / without a type answers the page of the tasks (otherwise it is refused as unsigned).
    void set_task_page(bool served);
    // That page as it is now.
    std::string task_page() const;

    LoopbackServer& server() { return server_; }

private:
    Reply handle(const RecordedRequest& request);
    // The scripted answer to a request already read: recorded, and kept when it takes effect.
    SiteReply answer_and_keep(SiteRequest site);
    void keep(const SiteRequest& request);  // under mutex_

    // Under mutex_: the request into the recent list, and the refused signs counted.
    void remember(const SiteRequest& request);
    // Under mutex_: one paused task fewer, the first that arrived.
    void drop_oldest_paused();

    std::string key_;
    mutable std::mutex mutex_;
    SiteReply publish_reply_{"ok", false};
    SiteReply pause_reply_{"ok", false};
    std::map<std::string, SiteReply> pause_for_;
    std::map<std::string, SiteReply> publish_for_;
    bool down_ = false;
    std::chrono::milliseconds latency_{0};
    std::string categories_json_ = R"({"list":[]})";  // UTF-8
    RecentRequests<SiteRequest> requests_;
    int refused_signs_ = 0;  // since the last clear
    std::vector<SiteTask> tasks_;
    std::size_t paused_tasks_ = 0;  // of tasks_
    bool task_page_ = false;
    LoopbackServer server_;  // last: its threads stop before the state above goes
};

}  // namespace qm::sandbox
