#include "sandbox/login_standin_support.h"

#include <atomic>
#include <cstdint>
#include <random>

#include "net/encoding.h"
#include "net/text_helpers.h"

namespace qm::sandbox {

namespace {

std::string trimmed(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(begin, text.find_last_not_of(' ') - begin + 1));
}

// Code points of UTF-8 text; a byte that starts no valid sequence stands for itself.
std::vector<std::uint32_t> code_points(std::string_view utf8) {
    std::vector<std::uint32_t> points;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte's high bits give the sequence length, and 0 marks a byte that cannot lead.
        // The two bytes C3 A9 have length 2: C3 & 1F is 3, and (3 << 6) | 29 gives E9.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        std::uint32_t point = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length > 0 && i + length <= utf8.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            valid = (next >> 6) == 2;
            point = (point << 6) | (next & 0x3F);
        }
        // Only one byte is consumed after a broken sequence, so the bytes behind it are each tried
        // as a lead of their own and no following character is lost.
        if (!valid) {
            points.push_back(lead);
            i += 1;
        } else {
            points.push_back(point);
            i += length;
        }
    }
    return points;
}

void append_u_escape(std::string& out, std::uint32_t unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kHex[(unit >> shift) & 0xF];
    }
}

// A control character, or past ASCII where only ASCII goes out: \uXXXX, a pair of them (a
// surrogate pair) past the first 65536 code points.
void append_u_escapes(std::string& out, std::uint32_t point) {
    if (point < 0x10000) {
        append_u_escape(out, point);
        return;
    }
    const std::uint32_t v = point - 0x10000;
    append_u_escape(out, 0xD800 | (v >> 10));
    append_u_escape(out, 0xDC00 | (v & 0x3FF));
}

// The two-character escapes JSON has for some characters ('/' only where only ASCII goes out);
// empty for every other character.
std::string_view short_escape(std::uint32_t point, bool ascii_only) {
    switch (point) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        case '/':
            return ascii_only ? "\\/" : "/";
        default:
            return {};
    }
}

}  // namespace

FieldList split_cookie_header(std::string_view header) {
    FieldList cookies;
    while (!header.empty()) {
        const std::size_t semicolon = header.find(';');
        // Without a further semicolon the count is npos, and substr then takes all that is left.
        // Blank items, as in "a=1;; b=2", are skipped.
        const std::string item = trimmed(header.substr(0, semicolon));
        if (!item.empty()) {
            const std::string_view view(item);
            // Only the first '=' separates, so "t=x=y" gives the value "x=y". An item without one
            // becomes a name with an empty value.
            const std::size_t eq = view.find('=');
            cookies.emplace_back(trimmed(view.substr(0, eq)),
                                 eq == std::string_view::npos ? std::string() : trimmed(view.substr(eq + 1)));
        }
        if (semicolon == std::string_view::npos) {
            break;
        }
        header.remove_prefix(semicolon + 1);
    }
    return cookies;
}

PlatformRequestFacts read_request(const RecordedRequest& request) {
    PlatformRequestFacts facts;
    facts.wire = request;
    facts.query = split_fields(request.query);
    // The form is split for the exact method "POST" whatever the Content-Type says; a caller that
    // cares about the type asks carries_form.
    if (request.method == "POST") {
        facts.form = split_fields(request.body);
    }
    facts.cookie_header = request.header("Cookie");
    facts.cookies = split_cookie_header(facts.cookie_header);
    return facts;
}

bool carries_form(const RecordedRequest& request) {
    // Searching backwards from position 0 can match only at the start, so a parameter such as ";
    // charset=UTF-8" may follow. The value is compared case-sensitively.
    return request.header("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0;
}

Reply apply_script(Reply generated, const ScriptedAnswer& script) {
    if (script.drop) {
        generated.drop = true;
        return generated;
    }
    if (script.status != 0) {
        generated.status = script.status;
        generated.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        generated.body = "<html><body><h1>" + std::to_string(script.status) + "</h1></body></html>";
    }
    if (script.body) {
        generated.body = *script.body;
    }
    if (script.gbk) {
        generated.body = utf8_to_ansi(generated.body);
    }
    if (script.content_type) {
        std::erase_if(generated.headers, [](const auto& h) { return lower_ascii(h.first) == "content-type"; });
        if (!script.content_type->empty()) {
            generated.headers.emplace_back("Content-Type", *script.content_type);
        }
    }
    return generated;
}

std::string fresh_token(std::string_view prefix) {
    static std::atomic<unsigned> counter{0};
    // Drawn once, at the first call; initialising a local static is thread-safe, so concurrent
    // first calls share one salt.
    static const std::uint64_t salt = [] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }();
    static constexpr char kHex[] = "0123456789abcdef";
    // The atomic increment gives concurrent calls different numbers. As the hex part has a fixed
    // 16 digits, two tokens with the same prefix differ once their numbers do.
    const unsigned number = ++counter;
    std::uint64_t mixed = salt ^ (0x9E3779B97F4A7C15ull * number);
    std::string token(prefix);
    token += std::to_string(number);
    for (int i = 0; i < 16; ++i) {
        token += kHex[mixed & 0xF];
        mixed >>= 4;
    }
    return token;
}

std::pair<std::string, std::string> set_cookie_header(std::string_view name, std::string_view value,
                                                      std::string_view more_attributes) {
    // Further attributes are appended as they are, so they must bring their own separator: ";
    // HttpOnly" gives "sid=1; Path=/; HttpOnly".
    return {"Set-Cookie", std::string(name) + "=" + std::string(value) + "; Path=/" + std::string(more_attributes)};
}

bool is_digits(std::string_view text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string json_string(std::string_view utf8, bool ascii_only) {
    std::string out = "\"";
    for (const std::uint32_t point : code_points(utf8)) {
        // The short escapes must be tried first, because quote and backslash also lie in the
        // printable range that the next branch copies unchanged.
        if (const std::string_view escape = short_escape(point, ascii_only); !escape.empty()) {
            out += escape;
        } else if (point >= 0x20 && point < 0x80) {
            out += static_cast<char>(point);
        } else if (point >= 0x80 && !ascii_only) {
            append_utf8(out, point);  // back to UTF-8 (a stray byte was taken as a code point below 0x100)
        } else {
            append_u_escapes(out, point);
        }
    }
    out += '"';
    return out;
}

std::string json_number_or_string(std::string_view text) {
    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    std::size_t i = 0;
    // Moves i past a run of digits and returns its length, so 0 means that a required digit is
    // missing.
    auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        return i - from;
    };
    bool number = true;
    if (i < text.size() && text[i] == '-') {
        ++i;
    }
    // A leading zero must stand alone. For "007" only the first 0 is taken, i stays at 1, and the
    // final length check turns the text into a string, which keeps its zeros.
    if (i < text.size() && text[i] == '0') {
        ++i;
    } else if (digits() == 0) {
        number = false;
    }
    if (number && i < text.size() && text[i] == '.') {
        ++i;
        number = digits() > 0;
    }
    if (number && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        number = digits() > 0;
    }
    // A number counts only if the whole text was consumed: "2.50" stays as written, while "12a",
    // "1." and the empty text become strings.
    return number && i == text.size() ? std::string(text) : json_string(text);
}

Reply utf8_reply(std::string body, std::string_view content_type) {
    // The charset is appended here, so content_type must come without one. The status stays at
    // Reply's default.
    return Reply{.headers = {{"Content-Type", std::string(content_type) + "; charset=utf-8"}}, .body = std::move(body)};
}

Reply refusal_reply(int status, std::string_view why) {
    return Reply{.status = status,
                 .headers = {{"Content-Type", "text/plain; charset=utf-8"}},
                 .body = "refused: " + std::string(why)};
}

}  // namespace qm::sandbox
