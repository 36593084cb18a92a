#include "publish/site_protocol.h"

#include "net/digest.h"
#include "net/encoding.h"
#include "net/text_helpers.h"

namespace qm {

namespace {

// Indexed by the numeric value of PublishKey, so the names must stand in the enum's order. A
// missing name would still compile and leave an empty one at the end.
constexpr std::array<std::string_view, kPublishKeyCount> kKeyNames{
    "Title",       "Money",      "VipMoney", "adTask_Url", "OnlyId",     "OverTime", "sign",
    "listcontent", "vestingurl", "number",   "tag",        "adtasktype", "icon",     "effectivetime",
};

bool full_by_default(PublishKey key) {
    switch (key) {
        case PublishKey::Title:
        case PublishKey::adTask_Url:
        case PublishKey::listcontent:
        case PublishKey::vestingurl:
        case PublishKey::tag:
            return true;
        default:
            return false;
    }
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Takes an unsigned byte so that the shift gives an index from 0 to 15: 0xE9 is written as "%E9".
void append_triple(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
}

bool ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The host of an absolute http(s) address, lower case, without port, user or path.
std::string address_host(std::string_view address) {
    // The query and fragment are cut off first, so an "@" inside them is not taken for the end of
    // a user part.
    std::string host = url_host(address.substr(0, address.find_first_of("?#")));
    const std::size_t at = host.rfind('@');
    return at == std::string::npos ? host : host.substr(at + 1);
}

bool starts_https(std::string_view address) {
    return address.size() >= 8 && contains_text(address.substr(0, 8), "https://", true);
}

// A site request never follows a redirect (see SiteAnswer).
SiteRequest site_request(SiteBase base, std::string url, HttpMethod method = HttpMethod::Get,
                         std::string post_text = {}, bool convert = true) {
    return SiteRequest{
        .base = std::move(base),
        .http = {.url = std::move(url), .method = method, .post_text = std::move(post_text), .no_redirect = true},
        .convert = convert};
}

}  // namespace

std::string site_key_bytes(const SiteBase& base) { return utf8_to_ansi(base.link.key); }

std::string site_sign(const SiteBase& base, std::string_view wire_bytes) {
    std::string bytes = site_key_bytes(base);
    bytes.append(wire_bytes);
    return md5_hex(bytes);
}

SiteAnswer site_answer(const SiteRequest& request, HttpResponse response) {
    SiteAnswer answer;
    // Fills only the inherited HTTP part; to_https keeps its default until it is worked out below.
    static_cast<HttpResponse&>(answer) = std::move(response);
    if (request.convert) {
        answer.body = utf8_within_gbk(answer.body);
    }
    const std::string location = answer.redirect_location();
    // The site moved to https while we still speak plain http to it.
    answer.to_https = !starts_https(request.base.scheme) && starts_https(location) &&
                      address_host(location) == address_host(request.base.link.domain);
    return answer;
}

SiteAnswer site_fetch(const SiteRequest& request) { return site_answer(request, http_fetch(request.http)); }

std::function<void(HttpResponse)> site_answer_to(SiteRequest request, std::shared_ptr<SiteAnswer> into) {
    // The closure owns the request and shares the answer, so both outlive the caller's locals.
    // *into holds the site's answer only after this has run, which is why pause_missing reads it
    // in a later callback.
    return [request = std::move(request), into = std::move(into)](HttpResponse response) {
        *into = site_answer(request, std::move(response));
    };
}

SiteRequest site_publish_request(const SiteBase& base, std::string_view query, bool quota_update) {
    std::string body(query);
    if (quota_update) {
        body += "&replacernumber=true";
    }
    std::string url = base.base() + "/?type=QtaskCOLL";
    return site_request(base, std::move(url), HttpMethod::Post, std::move(body));
}

SiteAnswer site_publish(const SiteBase& base, std::string_view query, bool quota_update) {
    return site_fetch(site_publish_request(base, query, quota_update));
}

SiteRequest site_pause_request(const SiteBase& base, std::string_view only_id) {
    std::string url = base.base() + "/?type=QtaskPause&onlyId=" + escape_value(only_id) +
                      "&status=1&sign=" + site_sign(base, utf8_wire_bytes(only_id));
    return site_request(base, std::move(url));
}

SiteAnswer site_pause(const SiteBase& base, std::string_view only_id) {
    return site_fetch(site_pause_request(base, only_id));
}

SiteRequest site_publish_by_address_request(const SiteBase& base, std::string_view query) {
    std::string url = base.base() + "/?type=QtaskCOLL&" + std::string(query);
    return site_request(base, std::move(url));
}

SiteAnswer site_publish_by_address(const SiteBase& base, std::string_view query) {
    return site_fetch(site_publish_by_address_request(base, query));
}

SiteAnswer site_categories(const SiteBase& base) {
    std::string url = base.base() + "/?type=qtasktype";
    return site_fetch(site_request(base, std::move(url), HttpMethod::Get, {}, false));
}

SiteFailure site_failure(const SiteAnswer& answer) {
    if (!answer.answered()) {
        return {.kind = answer.not_sent() ? SiteFailure::Kind::NotSent : SiteFailure::Kind::NoAnswer,
                .text = answer.error};
    }
    const long status = answer.status;
    if (status >= 300 && status < 400) {
        return {.kind = SiteFailure::Kind::Redirect,
                .status = status,
                .text = answer.redirect_location(),
                .to_https = answer.to_https};
    }
    if (status < 200 || status >= 300) {
        return {.kind = SiteFailure::Kind::Status, .status = status};
    }
    return {.kind = SiteFailure::Kind::Refused, .text = answer.body};
}

std::string site_failure_reason(const SiteFailure& failure) {
    switch (failure.kind) {
        case SiteFailure::Kind::NotSent:
        case SiteFailure::Kind::NoAnswer:
            return "网站无应答（" + escape_controls(failure.text) + "）";
        case SiteFailure::Kind::Redirect: {
            std::string reason = "网站应答状态 " + std::to_string(failure.status) + "，转到 " +
                                 escape_controls(utf8_within_gbk(failure.text));
            if (failure.to_https) {
                reason += "（请检查启用https）";
            }
            return reason;
        }
        case SiteFailure::Kind::Status:
            return "网站应答状态 " + std::to_string(failure.status);
        case SiteFailure::Kind::Refused:
            break;
    }
    return "网站拒绝：" + escape_controls(text_prefix(failure.text, 80));
}

std::string site_failure_reason(const SiteAnswer& answer) { return site_failure_reason(site_failure(answer)); }

// "ok" as a word of its own: no ASCII letter just before or after it (the bytes of other
// characters are never ASCII).
bool contains_ok_word(std::string_view text) {
    bool after_letter = false;  // whether the byte before position i is an ASCII letter
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // In "book ok" the pair at 2 is passed over because a letter precedes it, and the pair at
        // 5 matches at the end of the text. Near the end compare takes only the bytes left, so it
        // never reads past them.
        if (!after_letter && text.compare(i, 2, "ok") == 0 &&
            (i + 2 == text.size() || !ascii_letter(static_cast<unsigned char>(text[i + 2])))) {
            return true;
        }
        after_letter = ascii_letter(c);
    }
    return false;
}

bool answer_says_created(std::string_view answer) { return contains_ok_word(answer); }

bool answer_says_updated(std::string_view answer) {
    static const std::string kUpdated = "已更新";
    return answer.find(kUpdated) != std::string_view::npos;
}

bool publish_confirmed(std::string_view answer) { return answer_says_created(answer) || answer_says_updated(answer); }

// Stricter than the publish test: "OK" or "ok" followed by a line end does not confirm a pause.
bool pause_confirmed(std::string_view answer) { return answer == "ok"; }

// RecordFilePublisher::finish does not use this test; it accepts "重复" beside the word "ok", not
// "已更新".
bool publish_confirmed(const SiteAnswer& answer) { return answer.ok() && publish_confirmed(answer.body); }

bool pause_confirmed(const SiteAnswer& answer) { return answer.ok() && pause_confirmed(answer.body); }

std::string escape_value(std::string_view text) {
    std::string out;
    for (unsigned char c : utf8_wire_bytes(text)) {
        if (unreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            append_triple(out, c);
        }
    }
    return out;
}

std::string encode_full(std::string_view text) { return url_encode(text, false, true); }

std::string_view publish_key_name(PublishKey key) { return kKeyNames[static_cast<std::size_t>(key)]; }

void PublishFields::set(PublishKey key, std::string_view text, ValueForm form) {
    // An explicit form wins over the key's default: Title given as Plain is only escaped.
    const bool full = form == ValueForm::Full || (form == ValueForm::Default && full_by_default(key));
    set_wire(key, full ? encode_full(text) : escape_value(text));
}

void PublishFields::set_wire(PublishKey key, std::string value) {
    values_[static_cast<std::size_t>(key)] = std::move(value);
    // Set even for an empty value, so has() tells a key set to "" from one never set, which wire()
    // cannot.
    present_[static_cast<std::size_t>(key)] = true;
}

void set_signed_only_id(PublishFields& fields, const SiteBase& base, std::string_view only_id) {
    // escape_value sends exactly utf8_wire_bytes, so the site percent-decodes what is signed here.
    fields.set(PublishKey::OnlyId, only_id, ValueForm::Plain);
    fields.set(PublishKey::sign, site_sign(base, utf8_wire_bytes(only_id)), ValueForm::Plain);
}

// With the order Title, Money and only Money set to "5", the result is "Title=&Money=5". A key
// that was set but is not in the order is left out.
std::string build_publish_query(const std::vector<PublishKey>& order, const PublishFields& fields) {
    std::string query;
    for (PublishKey key : order) {
        if (!query.empty()) {
            query.push_back('&');
        }
        query += publish_key_name(key);
        query.push_back('=');
        query += fields.wire(key);
    }
    return query;
}

}  // namespace qm
