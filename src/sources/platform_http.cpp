#include "sources/platform_http.h"

#include "net/answer_text.h"
#include "net/encoding.h"
#include "net/text_helpers.h"
#include "publish/site_protocol.h"

namespace qm {

std::string failure_reason(const HttpResponse& answer) {
    if (!answer.answered()) {
        switch (answer.failure) {
            case HttpFailure::TimedOut:
                return "平台应答超时（" + answer.error + "）";
            case HttpFailure::TooLarge:
                // Whole MiB: the division drops any remainder, so a cap of 2.5 MiB would read as
                // 2.
                return "平台应答超过上限（" + std::to_string(kHttpMaxBodyBytes / (std::size_t{1024} * 1024)) + " MiB）";
            case HttpFailure::Cancelled:
                return "请求已中止（程序退出）";
            case HttpFailure::None:
            case HttpFailure::NoAnswer:
            case HttpFailure::NotSent:
                break;
        }
        return "平台无应答（" + answer.error + "）";
    }
    return "平台应答状态 " + std::to_string(answer.status);
}

std::string failure_reason_without(const HttpResponse& answer, std::initializer_list<std::string_view> secrets) {
    std::string reason = failure_reason(answer);
    for (std::string_view secret : secrets) {
        if (!secret.empty()) {
            reason = replace_all(replace_all(reason, secret, "***"), escape_value(secret), "***");
        }
    }
    return reason;
}

std::string unreadable_answer_reason() { return "平台应答无法读取"; }

std::string missing_mark_reason(std::string_view success_mark) {
    return "平台应答无成功标记（" + std::string(success_mark) + "）";
}

std::string no_survey_id_reason() { return "无调查ID"; }
std::string invalid_survey_id_reason() { return "调查ID无效"; }

bool is_plain_survey_id(std::string_view id) {
    if (id.empty()) {
        return false;
    }
    for (const char c : id) {
        // Spelled out as ASCII ranges so that no locale matters; any byte of a UTF-8 multibyte
        // character fails them. "12_a-3" passes, "12/3" does not.
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!plain) {
            return false;
        }
    }
    return true;
}

namespace {
// The element is an offer, not an element held for want of an id.
bool is_offer(bool element_is_object, const SurveyOffer& offer) { return element_is_object && !offer.pid.empty(); }
}  // namespace

bool hand_over_element(OfferSink& sink, bool element_is_object, SurveyOffer offer) {
    if (!is_offer(element_is_object, offer)) {
        return sink.hold(std::move(offer), no_survey_id_reason());
    }
    return sink.offer(std::move(offer));
}

bool lists_no_offer(const JsonNode& list, const std::function<SurveyOffer(const JsonNode&)>& read_offer) {
    const std::size_t count = list.size();
    for (std::size_t i = 0; i < count; ++i) {
        const JsonNode element = list.at(i);
        const bool object = is_json_object(element);
        if (object && is_offer(object, read_offer(element))) {
            return false;
        }
    }
    return count > 0;
}

namespace {
// JsonNode::type is compared with the same numbers, so both must number alike.
constexpr int kJsonBoolean = 1;  // JsonDoc::type_of
constexpr int kJsonNumber = 2;
constexpr int kJsonObject = 4;
constexpr int kJsonArray = 5;
constexpr int kJsonText = 6;
}  // namespace

bool is_json_array(const JsonDoc& doc, std::string_view path) { return doc.type_of(path) == kJsonArray; }
bool is_json_object(const JsonDoc& doc, std::string_view path) { return doc.type_of(path) == kJsonObject; }
bool is_json_object(const JsonNode& node) { return node.type() == kJsonObject; }

// Separates a refusal from a garbled answer: in tctask a Result.Success of false ends the
// collector, while null or a missing member only skips the pass.
bool says_something(const JsonDoc& doc, std::string_view path) {
    const int kind = doc.type_of(path);
    return kind == kJsonBoolean || kind == kJsonNumber || kind == kJsonText;
}

std::string page_cap_reason() { return "列表页数超过上限（" + std::to_string(kMaxListPages) + "）"; }

std::string answer_page_text(const HttpResponse& answer) { return utf8_within_gbk(answer_text(answer)); }

HttpResponse fetch_platform(const HttpRequest& request) { return http_fetch(request); }

}  // namespace qm
