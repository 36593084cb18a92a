#pragma once
// A platform request and what came back, with the reason a pass is skipped when nothing usable
// came back (for the log).
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "net/http_fetch.h"
#include "net/json_doc.h"
#include "sources/platform.h"

namespace qm {

// Why a platform's answer is of no use: no answer and the transport's reason, or the status.
std::string failure_reason(const HttpResponse& answer);
// The same, with every secret of the request's address (as typed and as sent) blanked out.
std::string failure_reason_without(const HttpResponse& answer, std::initializer_list<std::string_view> secrets);

// The skip reasons of an ok() answer that the platform's test refuses.
std::string unreadable_answer_reason();                          // not JSON, or not the expected shape
std::string missing_mark_reason(std::string_view success_mark);  // the success mark is not there

// Held offers (status texts): a list element that is no object or names no survey, and a
// survey number that holds anything but ASCII letters, digits, '-' and '_'.
std::string no_survey_id_reason();       // "无调查ID"
std::string invalid_survey_id_reason();  // "调查ID无效"
bool is_plain_survey_id(std::string_view id);

// One element of a JSON list handed to the sink: held with no_survey_id_reason when the element
// is no object or its id is empty. The sink's answer (false: the pass is ending).
bool hand_over_element(OfferSink& sink, bool element_is_object, SurveyOffer offer);

// Whether a platform's list answer names no survey at all: it holds elements, but not one of them
// is an offer, an object from which read_offer reads a survey id (the list is numbers, texts,
// objects without the platform's id member). Such an answer is as unreadable as one that is no
// JSON (unreadable_answer_reason): the pass hands nothing over and pauses nothing, where reading
// it as a list would pause every survey of the last pass. An empty list is a list. Reads up to the
// first offer only, so a list of surveys costs one element's reading.
bool lists_no_offer(const JsonNode& list, const std::function<SurveyOffer(const JsonNode&)>& read_offer);

// The list member of a JSON answer is an array; an element of it is an object.
bool is_json_array(const JsonDoc& doc, std::string_view path);
bool is_json_object(const JsonDoc& doc, std::string_view path);
// The member is there as a boolean, a number or a text: a word of the platform (a missing member,
// null, an object or an array says nothing).
bool says_something(const JsonDoc& doc, std::string_view path);
bool is_json_object(const JsonNode& node);

// How many list pages one pass may read of any platform, and the skip reason past that.
inline constexpr int kMaxListPages = 500;
std::string page_cap_reason();

// The list pages one pass has read: take() before each; false once the cap is passed.
class ListPages {
public:
    bool take() { return ++taken_ <= kMaxListPages; }

private:
    int taken_ = 0;
};

// A page a platform answered, as the collectors that read pages take it: its text as answer_text
// decodes it (net/answer_text.h), reduced to what GBK holds (utf8_within_gbk).
std::string answer_page_text(const HttpResponse& answer);

// A platform request: http_fetch, the one seam the platforms' requests go through.
HttpResponse fetch_platform(const HttpRequest& request);

}  // namespace qm
