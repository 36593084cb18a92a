/*
 * Turns collector events into alerts and posts them to one configured webhook from a background
 * thread. read_webhook_setup() builds the settings from the stored options, and AlertNotifier
 * takes them over. The on_ handlers decide what deserves an alert and hand it to raise(), which
 * drops repeats and queues the rest; run() takes the queue in order and has send() build and post
 * the message. The queue, the repeat times, the skip streaks and the finishing flag are shared
 * under mutex_, with changed_ announcing their changes. finish() closes the queue to new alerts
 * and waits for the thread, and the destructor calls it too.
 */
#include "app/alerts.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <nlohmann/json.hpp>

#include "base/log_sink.h"
#include "base/settings.h"
#include "net/clock.h"
#include "net/digest.h"
#include "net/encoding.h"
#include "net/http_fetch.h"
#include "net/text_helpers.h"
#include "net/web_address.h"
#include "sources/collector_cycle.h"
#include "sources/platforms.h"

namespace qm {

namespace {

using SystemClock = std::chrono::system_clock;
using nlohmann::ordered_json;

// A platform missing from the table is shown by the key it came with, so an alert still names its
// source.
std::string display_name_of(std::string_view platform) {
    const PlatformDescriptor* d = find_platform(platform);
    return d != nullptr ? d->display_name_text() : std::string(platform);
}

// What a robot says in a 2xx answer when it did not take the message ("" when it took it): WeCom
// and DingTalk answer {"errcode":0,...}, Feishu {"code":0,...}; anything else is taken as taken.
// Its control characters stay as they are: each log sink escapes a line's text once.
std::string robot_refusal(WebhookFormat format, const std::string& body) {
    if (format == WebhookFormat::json) {
        return {};
    }
    // With exceptions off, a body that is not JSON parses to a discarded value, which is no object
    // and so counts as taken.
    const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
    if (!answer.is_object()) {
        return {};
    }
    const char* code_name = format == WebhookFormat::feishu ? "code" : "errcode";
    const char* message_name = format == WebhookFormat::feishu ? "msg" : "errmsg";
    const auto code = answer.find(code_name);
    // A missing code, or one that is not an integer, also counts as taken. {"errcode":0} gives "",
    // while {"errcode":93000,"errmsg":"invalid"} gives "93000 invalid".
    if (code == answer.end() || !code->is_number_integer() || code->get<long long>() == 0) {
        return {};
    }
    std::string text = std::to_string(code->get<long long>());
    if (const auto message = answer.find(message_name); message != answer.end() && message->is_string()) {
        // The limit is 80 bytes, not 80 characters, and keeps a long answer from filling the log
        // line.
        text += " " + message->get<std::string>().substr(0, 80);
    }
    return utf8_within_gbk(text);
}

}  // namespace

// Compares against webhook_format_name(), so the names read and the names written cannot drift
// apart. " Feishu " is accepted as feishu; blank text and unknown names give nullopt, and the
// caller chooses what follows. A new format must be added to this list as well as to the switch
// below.
std::optional<WebhookFormat> parse_webhook_format(std::string_view text) {
    const std::string name = lower_ascii(trim_blanks(text));
    for (const WebhookFormat format :
         {WebhookFormat::wecom, WebhookFormat::dingtalk, WebhookFormat::feishu, WebhookFormat::json}) {
        if (name == webhook_format_name(format)) {
            return format;
        }
    }
    return std::nullopt;
}

const char* webhook_format_name(WebhookFormat format) {
    switch (format) {
        case WebhookFormat::wecom:
            return "wecom";
        case WebhookFormat::dingtalk:
            return "dingtalk";
        case WebhookFormat::feishu:
            return "feishu";
        case WebhookFormat::json:
            break;
    }
    return "json";
}

// Gives the form of the address that may stand in a log. Text that does not parse is hidden whole,
// since nobody can tell which part of it is secret.
std::string masked_address(std::string_view address) {
    const std::optional<WebAddress> parts = parse_web_address(trim_blanks(address));
    if (!parts) {
        return "…";
    }
    std::string shown = parts->origin();
    // Whatever else the address holds (the token in its path or query, a user and password) is the
    // robot's: never shown.
    if (parts->path != "/" || !parts->query.empty() || parts->has_user || parts->has_fragment) {
        shown += "/…";
    }
    return shown;
}

// Returns its log lines instead of writing them. Each early return leaves setup.settings unset,
// which means no alerts; an empty address does so silently, as the feature is simply not in use.
WebhookSetup read_webhook_setup() {
    WebhookSetup setup;
    const std::string undecryptable = "无法解密（密钥文件缺失、损坏或不属于本用户），不发送告警\r\n";
    // Asked before the value is read, so that an address that cannot be decrypted is reported and
    // not mistaken for one never set.
    if (setting_unreadable(SettingKey::notify_address)) {
        setup.log_lines.push_back("【通知】地址" + undecryptable);
        return setup;
    }
    const std::string address = trim_blanks(read_setting(SettingKey::notify_address));
    if (address.empty()) {
        return setup;
    }
    if (!parse_web_address(address)) {
        setup.log_lines.emplace_back("【通知】地址不是 http 或 https 地址，不发送告警\r\n");
        return setup;
    }
    // An unreadable secret stops the alerts altogether, where going on would send unsigned
    // messages to a robot that may demand a signature.
    if (setting_unreadable(SettingKey::notify_secret)) {
        setup.log_lines.push_back("【通知】密钥" + undecryptable);
        return setup;
    }
    WebhookSettings settings{.address = address, .secret = trim_blanks(read_setting(SettingKey::notify_secret))};
    const std::string format_text = read_setting(SettingKey::notify_format);
    if (const std::optional<WebhookFormat> format = parse_webhook_format(format_text)) {
        settings.format = *format;
    } else if (!trim_blanks(format_text).empty()) {
        // A blank format is not worth a line; an unknown one is named in the log, and
        // settings.format keeps its initial value.
        setup.log_lines.push_back("【通知】格式 " + trim_blanks(format_text) + " 不认识，按 json 发送\r\n");
    }
    // Only DingTalk's and Feishu's robots sign; a secret given for another format is left unused.
    std::string signing;
    if (!settings.secret.empty()) {
        const bool signs = settings.format == WebhookFormat::dingtalk || settings.format == WebhookFormat::feishu;
        signing = signs ? "，签名" : "，密钥不用于此格式";
    }
    setup.log_lines.push_back("【通知】告警发往 " + masked_address(address) + "，格式 " +
                              webhook_format_name(settings.format) + signing + "\r\n");
    setup.settings = std::move(settings);
    return setup;
}

const char* alert_kind_name(AlertKind kind) {
    switch (kind) {
        case AlertKind::collector_ended:
            return "collector_ended";
        case AlertKind::passes_skipped:
            return "passes_skipped";
        case AlertKind::recovered:
            return "recovered";
        case AlertKind::pause_brake:
            return "pause_brake";
        case AlertKind::publishes_refused:
            break;
    }
    return "publishes_refused";
}

// Builds the request without sending it and without reading a clock. The signature uses now, the
// moment of sending, so time spent in the queue does not age it; the json format reports
// alert.time, when the event was raised.
WebhookMessage webhook_message(const WebhookSettings& webhook, const Alert& alert, SystemClock::time_point now) {
    WebhookMessage message{.url = webhook.address};
    if (const std::optional<WebAddress> parts = parse_web_address(webhook.address)) {
        message.url = parts->request_address();
        // User and password travel in a Basic authorization header, apart from the request
        // address.
        if (parts->has_user) {
            message.authorization = "Basic " + base64_encode(parts->user + ":" + parts->password);
        }
    }
    const std::string& secret = webhook.secret;
    const auto since_epoch = now.time_since_epoch();
    ordered_json body = ordered_json::object();
    switch (webhook.format) {
        case WebhookFormat::wecom:
        case WebhookFormat::dingtalk: {
            body["msgtype"] = "text";
            body["text"] = ordered_json::object();
            body["text"]["content"] = alert.text;
            if (webhook.format == WebhookFormat::dingtalk && !secret.empty()) {
                // The robot's signature: the time stamp in milliseconds and the secret, keyed by the secret.
                const std::string stamp =
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
                // hmac_sha256 takes the key first. Here the secret is the key and stamp, line
                // break and secret are the message; Feishu below uses that same joined form as the
                // key, so the two calls must not be merged.
                const std::string sign = base64_encode(hmac_sha256(secret, stamp + "\n" + secret));
                // An address that already has a query, such as one ending in ?access_token=x, is
                // continued with "&"; otherwise "?" opens one.
                message.url += message.url.find('?') == std::string::npos ? "?" : "&";
                // Base64 may hold "+", "/" and "=", which would change their meaning in a query,
                // so the signature is percent-encoded.
                message.url += "timestamp=" + stamp + "&sign=" + url_encode(sign, true);
            }
            break;
        }
        case WebhookFormat::feishu: {
            if (!secret.empty()) {
                // The robot's signature: an empty message keyed by the time stamp in seconds and the secret.
                const std::string stamp =
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
                body["timestamp"] = stamp;
                body["sign"] = base64_encode(hmac_sha256(stamp + "\n" + secret, ""));
            }
            body["msg_type"] = "text";
            body["content"] = ordered_json::object();
            body["content"]["text"] = alert.text;
            break;
        }
        case WebhookFormat::json:
            body["platform"] = alert.platform;
            body["event"] = alert_kind_name(alert.kind);
            body["text"] = alert.text;
            body["time"] = iso_local_time(alert.time);
            break;
    }
    // The replace handler turns invalid UTF-8 in the text into U+FFFD; the default handler would
    // throw and the alert would be lost.
    message.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return message;
}

// The thread starts inside the initializer list and may enter run() at once. Members are
// initialized in declaration order, so worker_ has to be declared after everything run() touches.
AlertNotifier::AlertNotifier(WebhookSettings webhook, Clock clock)
    : webhook_(std::move(webhook)), clock_(std::move(clock)), worker_([this] { run(); }) {}

AlertNotifier::~AlertNotifier() { finish(kAlertExitBound); }

// An empty clock_ means the system's wall clock. This time serves for stamps and repeat intervals;
// the shutdown deadline uses the steady clock, which a clock change does not move.
SystemClock::time_point AlertNotifier::now() const { return clock_ ? clock_() : SystemClock::now(); }

// Queues an alert and returns without waiting for the network. It locks mutex_ itself, so callers
// must have released it.
void AlertNotifier::raise(std::string_view platform, AlertKind kind, const std::string& what) {
    const SystemClock::time_point t = now();
    const std::string text = "Quenmarkv " + display_name_of(platform) + " " + what;
    {
        std::lock_guard lock(mutex_);
        if (finishing_) {
            return;
        }
        const auto key = std::make_pair(std::string(platform), kind);
        const auto last = last_raised_.find(key);
        // A clock set back does not silence the platform for the time it went back.
        if (last != last_raised_.end() && t >= last->second && t - last->second < kAlertInterval) {
            return;
        }
        // Written only when an alert is queued, so dropped repeats do not prolong the silence.
        // After a clock set back from 12:00 to 11:00 the alert goes out and 11:00 becomes the new
        // start.
        last_raised_[key] = t;
        queue_.push_back(Alert{.platform = std::string(platform), .kind = kind, .text = text, .time = t});
    }
    changed_.notify_all();
}

// Keeps the count of skipped passes in a row for each platform. A stopped pass neither adds to the
// count nor clears it.
void AlertNotifier::on_pass_ended(std::string_view platform, PassOutcome outcome, const PassSummary& summary) {
    if (outcome == PassOutcome::Stopped) {
        return;
    }
    int skipped_before = 0;
    {
        std::lock_guard lock(mutex_);
        auto streak = streaks_.find(platform);
        if (streak == streaks_.end()) {
            streak = streaks_.emplace(std::string(platform), Streak{}).first;
        }
        skipped_before = streak->second.skipped;
        // The old count is kept in skipped_before because the recovery alert further down needs it
        // after this reset.
        streak->second.skipped = outcome == PassOutcome::Skipped ? skipped_before + 1 : 0;
    }
    if (outcome == PassOutcome::Skipped) {
        // Equality, not "at least", gives one alert for a streak: with a limit of 3 the third skip
        // alerts, and the fourth and later ones stay quiet.
        if (skipped_before + 1 == kSkipsForAlert) {
            raise(platform, AlertKind::passes_skipped,
                  "连续" + std::to_string(kSkipsForAlert) + "轮跳过：" + summary.skip_reason);
        }
        return;
    }
    // Any other outcome has ended the streak above, but is not reported as a recovery.
    if (outcome != PassOutcome::Listed) {
        return;
    }
    if (skipped_before >= kSkipsForAlert) {
        raise(platform, AlertKind::recovered,
              "连续" + std::to_string(skipped_before) + "轮跳过后恢复：本轮列出" + std::to_string(summary.listed) +
                  " 新发" + std::to_string(summary.published) + " 失败" + std::to_string(summary.failed));
    }
    if (summary.brake_would_pause > 0) {
        raise(platform, AlertKind::pause_brake,
              "暂停保护：本轮将暂停" + std::to_string(summary.brake_would_pause) + "个，占已发布" +
                  std::to_string(summary.brake_published) + "个的一半以上，本轮不暂停；下一轮仍缺失的将暂停");
    }
    // Publishes, republishes and quota updates sent this pass, and those the site did not confirm.
    const int refused = summary.failed - summary.pauses_failed;
    const int sent = summary.published + summary.updated + refused;
    // Strictly more than half must be refused. With 3 published or updated, 3 refused make 6 sent
    // and no alert (6 > 6 fails); 4 refused make 7 sent and one alert (8 > 7).
    if (refused > 0 && refused * 2 > sent) {
        raise(platform, AlertKind::publishes_refused,
              "网站拒绝或未确认本轮发布：" + std::to_string(sent) + "个中" + std::to_string(refused) + "个");
    }
}

void AlertNotifier::on_collector_state(std::string_view platform, const CollectorState& state) {
    if (state.phase != CollectorPhase::Ended || state.end != CollectorEnd::Failed) {
        return;
    }
    const std::string& message = state.message;
    {
        std::lock_guard lock(mutex_);
        // Forgetting the streak lets a restarted collector count from zero, with no recovery told
        // for skips before the failure. The lock ends here because raise() takes it again.
        streaks_.erase(std::string(platform));
    }
    raise(platform, AlertKind::collector_ended,
          message.empty() ? "采集器因故障结束" : "采集器结束：" + std::string(message));
}

// The worker thread's loop. Once finishing, it goes on sending what is queued until the queue is
// empty or the deadline has passed. The mutex is not held while sending, so raise() never waits
// for the robot.
void AlertNotifier::run() {
    for (;;) {
        Alert alert;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !queue_.empty() || finishing_; });
            if (queue_.empty()) {
                return;  // finishing, and everything was sent
            }
            if (finishing_ && std::chrono::steady_clock::now() >= deadline_) {
                const std::size_t left = queue_.size();
                queue_.clear();
                // Released before logging, so the mutex is not held through the log sinks; the
                // count was taken before the clear.
                lock.unlock();
                changed_.notify_all();
                log_line("【通知】程序结束，" + std::to_string(left) + "条告警未及发出\r\n");
                return;
            }
            alert = std::move(queue_.front());
            queue_.pop_front();
            // Set under the same lock as the pop. Otherwise wait_until_idle() could see an empty
            // queue while this alert was still on its way.
            sending_ = true;
        }
        // An exception leaving the thread's function would end the program, so whatever send()
        // throws becomes a logged failure and the loop goes on.
        try {
            send(alert);
        } catch (const std::exception& e) {
            failed(e.what());
        } catch (...) {
            failed("未知错误");
        }
        {
            std::lock_guard lock(mutex_);
            sending_ = false;
        }
        changed_.notify_all();
    }
}

// Makes one attempt; a failed alert is logged and not queued again. webhook_ is read without the
// lock because nothing here changes it after construction.
void AlertNotifier::send(const Alert& alert) {
    std::chrono::milliseconds timeout = kWebhookTimeout;
    {
        std::lock_guard lock(mutex_);
        if (finishing_) {
            // The program ends: what is left of its bound, and never less than a millisecond (0 is
            // "no time-out of its own").
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
            timeout = std::clamp(left, std::chrono::milliseconds(1), timeout);
        }
    }
    const WebhookMessage message = webhook_message(webhook_, alert, now());
    std::string headers = "Content-Type: application/json; charset=utf-8\r\nUser-Agent: Quenmarkv";
    if (!message.authorization.empty()) {
        headers += "\r\nAuthorization: " + message.authorization;
    }
    // Our own cookie text (none): the platforms' cookies stay with the platforms. The answer is the
    // robot's: a redirect is a failure, never followed.
    const HttpResponse answer = http_fetch({.url = message.url,
                                            .method = HttpMethod::Post,
                                            .post_text = message.body,
                                            .cookies = std::string(),
                                            .headers = headers,
                                            .no_redirect = true,
                                            .merge_cookies = false,
                                            .complete_headers = false,
                                            .timeout = timeout,
                                            .outlives_cancel = true});
    if (!answer.answered()) {
        failed("无应答（" + answer.error + "）");
    } else if (!answer.ok()) {
        failed("应答状态 " + std::to_string(answer.status));
    } else if (const std::string refusal = robot_refusal(webhook_.format, answer.body); !refusal.empty()) {
        failed("拒绝：" + refusal);
    }
}

// Called from run() and send(), both on the worker thread, which is why its two fields need no
// lock. After a logged failure, those within kFailureLogInterval are just counted, and the next
// line logged carries their number.
void AlertNotifier::failed(const std::string& reason_text) {
    const SystemClock::time_point t = now();
    if (last_failure_logged_ && t >= *last_failure_logged_ && t - *last_failure_logged_ < kFailureLogInterval) {
        ++failures_unlogged_;
        return;
    }
    std::string line = "【通知失败】告警未送达（" + masked_address(webhook_.address) + "）：" + reason_text;
    if (failures_unlogged_ > 0) {
        // The text says one hour, so it must change together with kFailureLogInterval.
        line += "；此前一小时内另有" + std::to_string(failures_unlogged_) + "次失败";
    }
    failures_unlogged_ = 0;
    last_failure_logged_ = t;
    log_line(line + "\r\n", LogKind::Failure);
}

void AlertNotifier::finish(std::chrono::milliseconds bound) {
    {
        std::lock_guard lock(mutex_);
        // The first call fixes the deadline; a later one, such as the destructor's, cannot extend
        // it.
        if (!finishing_) {
            finishing_ = true;
            deadline_ = std::chrono::steady_clock::now() + bound;
        }
    }
    changed_.notify_all();
    // Joined with the mutex released, since run() needs it to finish. After an earlier join the
    // thread is no longer joinable and this step is skipped.
    if (worker_.joinable()) {
        worker_.join();
    }
}

// Returns false if the bound runs out first. Idle means nothing queued and nothing being sent, not
// that the alerts arrived: failed and dropped ones count as done.
bool AlertNotifier::wait_until_idle(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return queue_.empty() && !sending_; });
}

}  // namespace qm
