/*
 * Turns the body of an HTTP answer into UTF-8 text, going by its charset label first and by the
 * bytes themselves otherwise. answer_text passes body and Content-Type to decode_answer_body,
 * which gets the label from content_type_charset and then converts from code page 936 or reads the
 * bytes as UTF-8. The check and the repair of UTF-8 both step through the text with sequence_at,
 * so they agree on what is valid. Nothing is kept between calls.
 */
#include "net/answer_text.h"

#include <array>

#include "net/encoding.h"
#include "net/http_fetch.h"
#include "net/text_helpers.h"

namespace qm {

namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at bytes[at], or 0 when none starts there; then *bad is
// the length of the maximal part of one (at least 1), which reads as one U+FFFD.
std::size_t sequence_at(std::string_view bytes, std::size_t at, std::size_t* bad) {
    // The index must lie inside bytes, which both callers' loop conditions ensure. *bad is written
    // only when 0 is returned.
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the first continuation byte
    unsigned char high = 0xBF;
    // C0 and C1 could only begin overlong forms, so they end in the last branch with stray
    // continuation bytes and F5 to FF, one bad byte each.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong form
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;   // no overlong form
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        *bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        // A sequence cut short by the end of the text: a final E4 BD stops at k = 2, so both bytes
        // become a single U+FFFD.
        if (at + k >= bytes.size()) {
            *bad = k;
            return 0;
        }
        const auto next = static_cast<unsigned char>(bytes[at + k]);
        const unsigned char from = k == 1 ? low : 0x80;
        const unsigned char to = k == 1 ? high : 0xBF;
        // The byte that does not fit is left out of *bad and is tried again as a lead: E4 41 gives
        // one U+FFFD and then keeps the A.
        if (next < from || next > to) {
            *bad = k;
            return 0;
        }
    }
    return length;
}

// Compares exactly, so the name must already be in lower case, as content_type_charset returns it.
bool names_code_page_936(std::string_view charset) {
    static constexpr std::array<std::string_view, 7> kNames{"gbk",         "gb2312", "gb18030", "cp936",
                                                            "windows-936", "x-gbk",  "euc-cn"};
    for (std::string_view name : kNames) {
        if (charset == name) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool holds_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t bad = 0;
        const std::size_t length = sequence_at(bytes, at, &bad);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string utf8_replacing_invalid(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t bad = 0;
        const std::size_t length = sequence_at(bytes, at, &bad);
        if (length == 0) {
            out += kReplacementUtf8;
            // bad is at least 1 here, so the loop moves on even through garbage.
            at += bad;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::string content_type_charset(std::string_view content_type) {
    // "type/subtype; name=value; ...": the parameters after the first ';'.
    std::size_t semicolon = content_type.find(';');
    while (semicolon != std::string_view::npos) {
        const std::size_t from = semicolon + 1;
        // Moved on before the continue below, which would otherwise look at the same parameter
        // forever.
        semicolon = content_type.find(';', from);
        const std::string_view parameter =
            content_type.substr(from, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - from);
        const std::size_t eq = parameter.find('=');
        if (eq == std::string_view::npos || lower_ascii(trim_blanks(parameter.substr(0, eq))) != "charset") {
            continue;
        }
        std::string value = trim_blanks(parameter.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = trim_blanks(std::string_view(value).substr(1, value.size() - 2));
        }
        // The first charset parameter decides; an empty value gives "", which leaves the choice to
        // the bytes.
        return lower_ascii(value);
    }
    return {};
}

std::string decode_answer_body(std::string_view body, std::string_view content_type) {
    const std::string charset = content_type_charset(content_type);
    if (names_code_page_936(charset)) {
        return ansi_to_utf8(body);
    }
    if (charset == "utf-8" || charset == "utf8") {
        return utf8_replacing_invalid(body);
    }
    return holds_valid_utf8(body) ? std::string(body) : ansi_to_utf8(body);
}

std::string answer_text(const HttpResponse& answer) {
    return decode_answer_body(answer.body, answer.header("Content-Type"));
}

}  // namespace qm
