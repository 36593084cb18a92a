#pragma once
// Alerts where operators read them: a webhook (a WeCom, DingTalk or Feishu group robot, or any
// service that takes plain JSON) hears when a collector ended on a failure, a platform's pass was
// skipped three times in a row and when it reads again, the pause brake held, or the website refused
// or did not confirm more than half of a pass's publishes.
//
// The notifier is one more observer of the passes. It decides on the collector's thread (a lock and
// a queue, never a request) and sends from a worker thread of its own, one alert after the other,
// each request bounded by kWebhookTimeout and never retried. At most one alert per platform and
// kind per kAlertInterval; a failing webhook is logged once per kFailureLogInterval. The address is
// never logged whole (masked_address). Texts on the wire are UTF-8.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "sources/pass_events.h"

namespace qm {

enum class WebhookFormat { wecom, dingtalk, feishu, json };

struct WebhookSettings {
    // http:// or https://, as typed; a user and password before the host go as HTTP Basic
    // authentication, never as part of the host.
    std::string address{};
    WebhookFormat format = WebhookFormat::json;
    std::string secret{};  // the signing secret (dingtalk, feishu); "" unsigned
};

// What section 通知 of 配置.ini asks for: the settings (nullopt: no alerts) and the log lines to say
// at start, each a line of its own ended CR LF: where alerts go, an unknown format, an address
// that is no http or https address, a secret that cannot be decrypted.
struct WebhookSetup {
    std::optional<WebhookSettings> settings;
    std::vector<std::string> log_lines;
};
WebhookSetup read_webhook_setup();

// "wecom", "dingtalk", "feishu", "json" (ASCII case and blanks ignored); nullopt for anything else.
std::optional<WebhookFormat> parse_webhook_format(std::string_view text);
const char* webhook_format_name(WebhookFormat format);

// The address as a log line shows it: scheme and host (with its port), the rest (path, query, any
// user and password) as "/…" (UTF-8): "https://oapi.dingtalk.com/…"; "…" for an address that is
// no http or https address.
std::string masked_address(std::string_view address);

enum class AlertKind {
    collector_ended,    // a collector ended on a failure
    passes_skipped,     // the third skipped pass in a row
    recovered,          // the first pass read after those
    pause_brake,        // the pause brake held
    publishes_refused,  // the website refused or did not confirm more than half of a pass's publishes
};
// The name the json format gives it ("collector_ended"...).
const char* alert_kind_name(AlertKind kind);

struct Alert {
    std::string platform{};  // the runner's name, "tctask"
    AlertKind kind = AlertKind::collector_ended;
    std::string text{};  // UTF-8: "Quenmarkv <display name> <what happened>"
    std::chrono::system_clock::time_point time{};
};

// The request that carries an alert: where it goes (without the address's user and password;
// dingtalk's signature added to the query), its HTTP Basic authentication ("Basic …", "" when the
// address names no user) and its JSON body. now: the signature's time stamp.
struct WebhookMessage {
    std::string url{};
    std::string authorization{};
    std::string body{};
};
WebhookMessage webhook_message(const WebhookSettings& webhook, const Alert& alert,
                               std::chrono::system_clock::time_point now);

// Each request's bound, connecting included.
inline constexpr std::chrono::seconds kWebhookTimeout{5};
// At most one alert per platform and kind in this time.
inline constexpr std::chrono::minutes kAlertInterval{10};
// A failing webhook is said in the log at most once in this time.
inline constexpr std::chrono::hours kFailureLogInterval{1};
// How long the program's end waits for the alerts still queued.
inline constexpr std::chrono::seconds kAlertExitBound{5};
// Passes skipped in a row before it is an alert.
inline constexpr int kSkipsForAlert = 3;

class AlertNotifier final : public PassObserver {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // clock: the wall clock (the real one when empty), for the rate limit, the failure log and the
    // time stamps; tests move it.
    explicit AlertNotifier(WebhookSettings webhook, Clock clock = {});
    // finish(kAlertExitBound)
    ~AlertNotifier() override;
    AlertNotifier(const AlertNotifier&) = delete;
    AlertNotifier& operator=(const AlertNotifier&) = delete;

    void on_pass_ended(std::string_view platform, PassOutcome outcome, const PassSummary& summary) override;
    void on_collector_state(std::string_view platform, const CollectorState& state) override;

    // Sends what is still queued, within bound at most (a request under way when the bound passes
    // ends with its own time-out cut to it), and ends the worker; later alerts are dropped, and those
    // left unsent are said in the log. Idempotent.
    void finish(std::chrono::milliseconds bound = kAlertExitBound);
    // True once every alert queued so far was sent or given up, within bound (tests).
    bool wait_until_idle(std::chrono::milliseconds bound);

private:
    struct Streak {
        int skipped = 0;  // passes skipped in a row
    };

    std::chrono::system_clock::time_point now() const;
    // Queues the alert unless one of its platform and kind went within kAlertInterval. text:
    // after "Quenmarkv <display name> ".
    void raise(std::string_view platform, AlertKind kind, const std::string& what);
    void run();
    void send(const Alert& alert);
    void failed(const std::string& reason_text);

    const WebhookSettings webhook_;
    const Clock clock_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Alert> queue_;
    bool sending_ = false;  // the worker holds an alert taken from the queue
    bool finishing_ = false;
    std::chrono::steady_clock::time_point deadline_{};  // while finishing
    std::map<std::pair<std::string, AlertKind>, std::chrono::system_clock::time_point> last_raised_;
    std::map<std::string, Streak, std::less<>> streaks_;
    // The worker's own: the failure log's rate.
    std::optional<std::chrono::system_clock::time_point> last_failure_logged_;
    int failures_unlogged_ = 0;
    std::thread worker_;  // last: started once everything above is set
};

}  // namespace qm
