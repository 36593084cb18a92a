#include "sources/platform_http.h"

#include "net/encoding.h"
#include "net/text_helpers.h"
#include "publish/site_protocol.h"

namespace qm {
using namespace qm::literals;

std::string PlatformAnswer::failure_reason() const {
    if (!outcome.transport_ok) {
        switch (outcome.failure) {
            case HttpFailure::TimedOut:
                return "平台应答超时（"_gbk + utf8_to_ansi(outcome.error) + "）"_gbk;
            case HttpFailure::TooLarge:
                return "平台应答超过上限（"_gbk + std::to_string(kHttpMaxBodyBytes / (1024 * 1024)) + " MiB）"_gbk;
            case HttpFailure::Cancelled:
                return "请求已中止（程序退出）"_gbk;
            case HttpFailure::None:
            case HttpFailure::NoAnswer:
            case HttpFailure::NotSent:
                break;
        }
        return "平台无应答（"_gbk + utf8_to_ansi(outcome.error) + "）"_gbk;
    }
    return "平台应答状态 "_gbk + std::to_string(outcome.status);
}

std::string PlatformAnswer::failure_reason_without(std::initializer_list<std::string_view> secrets) const {
    std::string reason = failure_reason();
    for (std::string_view secret : secrets) {
        if (!secret.empty()) {
            reason = replace_all(replace_all(reason, secret, "***"), escape_value(secret), "***");
        }
    }
    return reason;
}

std::string unreadable_answer_reason() { return "平台应答无法读取"_gbk; }

std::string missing_mark_reason(std::string_view success_mark) {
    return "平台应答无成功标记（"_gbk + std::string(success_mark) + "）"_gbk;
}

PlatformAnswer fetch_platform(HttpRequest request) {
    PlatformAnswer answer;
    request.outcome = &answer.outcome;
    answer.body = http_fetch(request);
    return answer;
}

}  // namespace qm
