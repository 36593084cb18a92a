#include "sources/platform_http.h"

#include "net/encoding.h"
#include "net/text_helpers.h"
#include "publish/site_protocol.h"

namespace qm {
using namespace qm::literals;

std::string PlatformAnswer::failure_reason() const {
    if (!outcome.transport_ok) {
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
