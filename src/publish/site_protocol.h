#pragma once
// The operator's website interface: the sign, publish, quota update, pause and publish by address,
// and the one mechanism that writes a publish query in a platform's key order.
//
// Every request is built from the site base (scheme, domain, key) its caller took, its address and
// its sign from the same one, so a request never mixes an old and a new SiteLink. Answers come back
// in UTF-8 and are reduced to what GBK holds (utf8_within_gbk) before anyone looks at them. Texts in
// and out are UTF-8; the sign is made over the key's GBK bytes and the bytes of the OnlyId that is
// sent (site_sign).
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime_settings.h"
#include "net/http_fetch.h"

namespace qm {

// What the site said, and whether it said anything at all: the HTTP answer with its body reduced
// to what GBK holds (answered() false means the site could not be reached).
//
// A site request never follows a redirect: whatever answers at another address is not the site,
// so a 3xx answer is the site's answer, and it confirms nothing. Its target is redirect_location();
// whether that target is the site's own host over https depends on the site base the request was
// made with, so it is kept here, from the request.
struct SiteAnswer : HttpResponse {
    bool to_https = false;  // a 3xx Location that is the site's own host over https, asked over http
    // Provably nothing reached the site: the request is as if it had never been tried.
    bool not_sent() const { return failure == HttpFailure::NotSent; }
};

// How a site request that confirmed nothing failed, as data.
struct SiteFailure {
    enum class Kind {
        NotSent,   // provably nothing reached the site
        NoAnswer,  // sent, and no answer came back: the site may have acted
        Status,    // an answer with a status other than 2xx or 3xx
        Redirect,  // a 3xx answer
        Refused,   // a 2xx answer that does not confirm the request
    };
    Kind kind = Kind::NoAnswer;
    long status = 0;        // Status, Redirect: the answer's status
    std::string text = {};  // NotSent, NoAnswer: the transport's text; Redirect: the target; Refused: the answer
    bool to_https = false;  // Redirect: the target is the site's own host over https, asked over http
};
// The failure an answer that confirmed nothing stands for.
SiteFailure site_failure(const SiteAnswer& answer);

// Why an answer confirmed nothing, for the log: "网站无应答（<reason>）", "网站应答状态 500",
// "网站应答状态 301，转到 <target>" (with "（请检查启用https）" when the target is the site's own
// host over https), or "网站拒绝：<the answer's first 80 characters, control characters escaped>".
std::string site_failure_reason(const SiteFailure& failure);
std::string site_failure_reason(const SiteAnswer& answer);

// The key's bytes that begin every sign: the communication key as 配置.ini holds it (GBK).
std::string site_key_bytes(const SiteBase& base);
// md5_hex of the key's bytes immediately followed by wire_bytes, the signed value's bytes as the
// site reads them off the wire once it has percent-decoded them. escape_value sends a text's UTF-8
// bytes, so an OnlyId is signed over its UTF-8 bytes: the site's md5 over the OnlyId it received
// is the sign. An ASCII OnlyId has the same bytes in GBK, so its sign is what it always was.
std::string site_sign(const SiteBase& base, std::string_view wire_bytes);

// One site request as built, for sending later or with others in flight: the HTTP request and the
// site base it was made with, which reading its answer needs.
struct SiteRequest {
    SiteBase base;
    HttpRequest http;
    bool convert = true;  // the answer's text reduced to what GBK holds
};
// What the site said to request, from the HTTP answer that came back.
SiteAnswer site_answer(const SiteRequest& request, HttpResponse response);
// Sends request now, on this thread, and reads its answer.
SiteAnswer site_fetch(const SiteRequest& request);
// What takes the HTTP answer of request when it is sent with others in flight: the site's answer,
// read as site_answer reads it, goes to *into. Only the base and convert are kept: the request's
// http may have been moved out to be sent.
std::function<void(HttpResponse)> site_answer_to(SiteRequest request, std::shared_ptr<SiteAnswer> into);

// POST site base + "/?type=QtaskCOLL" with the query (plus "&replacernumber=true" for a quota update).
SiteAnswer site_publish(const SiteBase& base, std::string_view query, bool quota_update = false);
SiteRequest site_publish_request(const SiteBase& base, std::string_view query, bool quota_update = false);
// GET site base + "/?type=QtaskPause&onlyId=" + OnlyId + "&status=1&sign=" + sign.
SiteAnswer site_pause(const SiteBase& base, std::string_view only_id);
SiteRequest site_pause_request(const SiteBase& base, std::string_view only_id);
// GET site base + "/?type=QtaskCOLL&" + query.
SiteAnswer site_publish_by_address(const SiteBase& base, std::string_view query);
SiteRequest site_publish_by_address_request(const SiteBase& base, std::string_view query);
// GET site base + "/?type=qtasktype": the category list (its text left in UTF-8 for the JSON reader).
SiteAnswer site_categories(const SiteBase& base);

// "ok" standing as a word: neither letter of it touches another ASCII letter ("ok", "ok!",
// {"status":"ok"}; not "token", "book" or "okay"). Case-sensitive.
bool contains_ok_word(std::string_view text);

// The publish answer says the site created the task ("ok" as a word) or already had it and updated
// it ("已更新" anywhere).
bool answer_says_created(std::string_view answer);
bool answer_says_updated(std::string_view answer);
bool publish_confirmed(std::string_view answer);
// The pause answer is exactly "ok".
bool pause_confirmed(std::string_view answer);
// The same tests on a whole answer: only an HTTP 2xx answer can confirm anything, whatever its text.
bool publish_confirmed(const SiteAnswer& answer);
bool pause_confirmed(const SiteAnswer& answer);

// A value that goes into a query, form or address as it is: the unreserved bytes (letters, digits,
// "-", ".", "_", "~") stay as they are, every other byte of its UTF-8 form becomes a capital-hex
// triple, so outside input can never add or change a key.
std::string escape_value(std::string_view text);
// The full form used for titles, links and descriptions: every byte of the UTF-8 form as a triple.
std::string encode_full(std::string_view text);

// The keys of a publish query. The names are the site's own.
enum class PublishKey : std::size_t {
    Title,
    Money,
    VipMoney,
    adTask_Url,
    OnlyId,
    OverTime,
    sign,
    listcontent,
    vestingurl,
    number,
    tag,
    adtasktype,
    icon,
    effectivetime,
};
inline constexpr std::size_t kPublishKeyCount = 14;
std::string_view publish_key_name(PublishKey key);

// How a value is written: the full form for Title, adTask_Url, listcontent, vestingurl and tag,
// the escaped plain form for the rest (prices, OnlyId, sign, category, quota, logo link, length).
enum class ValueForm { Default, Full, Plain };

// The values of one survey's publish query, already in the form they travel in.
class PublishFields {
public:
    // Sets key from a text, written in the key's default form unless form says otherwise.
    void set(PublishKey key, std::string_view text, ValueForm form = ValueForm::Default);
    // Sets key to a value that is already in its wire form.
    void set_wire(PublishKey key, std::string value);
    bool has(PublishKey key) const { return present_[static_cast<std::size_t>(key)]; }
    const std::string& wire(PublishKey key) const { return values_[static_cast<std::size_t>(key)]; }

private:
    std::array<std::string, kPublishKeyCount> values_{};
    std::array<bool, kPublishKeyCount> present_{};
};

// OnlyId and sign of a publish query, both from the one value that is sent.
void set_signed_only_id(PublishFields& fields, const SiteBase& base, std::string_view only_id);

// "Title=..&Money=..": every key of the platform's order present (empty when not set), no leading
// "&". The order is the platform's own (its descriptor gives it).
std::string build_publish_query(const std::vector<PublishKey>& order, const PublishFields& fields);

}  // namespace qm
