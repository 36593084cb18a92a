#include "sources/platform_http.h"

#include "net/encoding.h"

namespace qm {
using namespace qm::literals;

std::string PlatformAnswer::failure_reason() const {
    if (!outcome.transport_ok) {
        return "平台无应答（"_gbk + utf8_to_ansi(outcome.error) + "）"_gbk;
    }
    return "平台应答状态 "_gbk + std::to_string(outcome.status);
}

PlatformAnswer fetch_platform(HttpRequest request) {
    PlatformAnswer answer;
    request.outcome = &answer.outcome;
    answer.body = http_fetch(request);
    return answer;
}

}  // namespace qm
