#include "net/escapes.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "net/clock.h"
#include "net/encoding.h"
#include "net/text_helpers.h"

namespace qm {
namespace {

int hex_value(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

// Reads n hexadecimal digits at pos; -1 when any is missing.
int read_hex(std::u16string_view s, std::size_t pos, int n) {
    if (pos + static_cast<std::size_t>(n) > s.size()) {
        return -1;
    }
    int value = 0;
    for (int k = 0; k < n; ++k) {
        const int h = hex_value(s[pos + static_cast<std::size_t>(k)]);
        if (h < 0) {
            return -1;
        }
        value = value * 16 + h;
    }
    return value;
}

bool is_line_terminator(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029; }

bool is_octal(char16_t c) { return c >= u'0' && c <= u'7'; }

// The character a one-letter escape stands for (\b \f \n \r \t \v); nullopt for any other.
std::optional<char16_t> control_escape(char16_t e) {
    constexpr std::pair<char16_t, char16_t> kControls[] = {{u'b', u'\b'}, {u'f', u'\f'}, {u'n', u'\n'},
                                                           {u'r', u'\r'}, {u't', u'\t'}, {u'v', u'\v'}};
    for (const auto& [letter, control] : kControls) {
        if (letter == e) {
            return control;
        }
    }
    return std::nullopt;
}

// \xHH and \uHHHH (the letter at s[i]): the character with that code, its digits taken; the letter
// alone when the digits are not all there.
void read_hex_escape(std::u16string_view s, std::size_t& i, int digits, std::u16string& out) {
    const int v = read_hex(s, i + 1, digits);
    if (v < 0) {
        out += s[i];
        return;
    }
    out += static_cast<char16_t>(v);
    i += static_cast<std::size_t>(digits);
}

// Legacy octal escape (its first digit at s[i]): up to three digits for values up to 0377.
void read_octal_escape(std::u16string_view s, std::size_t& i, std::u16string& out) {
    const char16_t first = s[i];
    int value = first - u'0';
    const int max_digits = first <= u'3' ? 3 : 2;
    for (int d = 1; d < max_digits && i + 1 < s.size() && is_octal(s[i + 1]); ++d) {
        value = value * 8 + (s[++i] - u'0');
    }
    out += static_cast<char16_t>(value);
}

// The escape whose character (after the backslash) is at s[i]; i is left on its last character.
void read_escape(std::u16string_view s, std::size_t& i, std::u16string& out) {
    const char16_t e = s[i];
    if (const std::optional<char16_t> control = control_escape(e)) {
        out += *control;
    } else if (e == u'x') {
        read_hex_escape(s, i, 2, out);
    } else if (e == u'u') {
        read_hex_escape(s, i, 4, out);
    } else if (is_line_terminator(e)) {
        // A backslash before a line break continues the literal on the next line; CR LF is one break.
        if (e == u'\r' && i + 1 < s.size() && s[i + 1] == u'\n') {
            ++i;
        }
    } else if (is_octal(e)) {
        read_octal_escape(s, i, out);
    } else {
        out += e;  // any other escaped character stands for itself
    }
}

// The body of a script string literal in apostrophes: backslash escapes are decoded, and a line
// break (or a backslash with nothing after it, which would swallow the closing apostrophe) makes
// the literal unreadable.
std::optional<std::u16string> read_string_literal(std::u16string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (is_line_terminator(c)) {
            return std::nullopt;
        }
        if (c != u'\\') {
            out += c;
            continue;
        }
        if (i + 1 >= s.size()) {
            return std::nullopt;
        }
        read_escape(s, ++i, out);
    }
    return out;
}

// The script's unescape: %uXXXX and %XX become the characters with those codes.
std::u16string script_unescape(std::u16string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == u'%') {
            if (i + 1 < s.size() && s[i + 1] == u'u') {
                const int v = read_hex(s, i + 2, 4);
                if (v >= 0) {
                    out += static_cast<char16_t>(v);
                    i += 5;
                    continue;
                }
            }
            const int v = read_hex(s, i + 1, 2);
            if (v >= 0) {
                out += static_cast<char16_t>(v);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::string restore_placeholders(std::string_view text) {
    static const std::string right_quote = "’";
    return replace_all(replace_all(text, right_quote, "'"), "{$}", "\r\n");
}

// Replaces from a 0-based position on, at most count times (count < 0: every occurrence).
std::string replace_from(std::string_view text, std::string_view find, std::string_view replacement, std::size_t start,
                         int count, bool ignore_case) {
    if (find.empty() || count == 0 || start > text.size()) {
        return std::string(text);
    }
    std::string out(text.substr(0, start));
    std::size_t begin = start;
    int done = 0;
    while (count < 0 || done < count) {
        const std::size_t pos = find_text(text, find, begin, ignore_case);
        if (pos == std::string_view::npos) {
            break;
        }
        out.append(text.substr(begin, pos - begin));
        out += replacement;
        begin = pos + find.size();
        ++done;
    }
    out.append(text.substr(begin));
    return out;
}

}  // namespace

int split_pieces(std::string_view text, std::string_view left, std::string_view right, std::vector<std::string>& pieces,
                 const SplitOptions& options) {
    pieces.clear();
    // An empty left marker would be found again at the same place for ever.
    if (left.empty()) {
        return 0;
    }
    const bool ignore_case = !options.respect_case;
    std::size_t pos = options.start;
    while (pos <= text.size()) {
        const std::size_t left_pos = find_text(text, left, pos, ignore_case);
        if (left_pos == std::string_view::npos) {
            break;
        }
        const std::size_t inner = left_pos + left.size();
        const std::size_t right_pos = find_text(text, right, inner, ignore_case);
        if (right_pos == std::string_view::npos) {
            break;
        }
        std::string piece = options.prefix + trim_blanks(text.substr(inner, right_pos - inner)) + options.suffix;
        if (piece.empty()) {
            pos = inner;
            continue;
        }
        if (options.keep_left) {
            piece.insert(0, text.substr(left_pos, left.size()));
        }
        if (options.keep_right) {
            piece.append(text.substr(right_pos, right.size()));
        }
        if (options.max_length == 0 || piece.size() < options.max_length) {
            pieces.push_back(std::move(piece));
        }
        pos = right_pos;
    }
    return static_cast<int>(pieces.size());
}

std::string unicode_unescape(std::string_view text) {
    // Prepare the text to stand between apostrophes: line breaks and apostrophes get
    // placeholders, and \u becomes the %u that unescape reads.
    std::string prepared = replace_all(text, "\r\n", "{$}");
    if (!prepared.empty() && prepared.front() == '\r') {
        prepared.erase(0, 1);
    }
    prepared = replace_all(prepared, "\\u", "%u");
    prepared = replace_all(prepared, "'", "’");

    const std::optional<std::u16string> literal = read_string_literal(multibyte_to_wide(prepared));
    if (!literal) {
        return restore_placeholders(prepared);
    }
    // What the escapes spell is kept as GBK could hold it: a character GBK lacks reads as "?".
    return restore_placeholders(utf8_within_gbk(wide_to_multibyte(script_unescape(*literal), kCodePageUtf8)));
}

std::string utf16_bytes_to_text(std::string_view utf16le_bytes) {
    std::string_view bytes = utf16le_bytes;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        bytes.remove_prefix(2);
    }
    std::u16string wide;
    wide.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return utf8_within_gbk(wide_to_multibyte(wide, kCodePageUtf8));
}

std::string remove_control_chars(std::string_view text) {
    const std::string trimmed = trim_blanks(text);
    std::string out;
    out.reserve(trimmed.size());
    for (char c : trimmed) {
        if (c != '\t' && c != '\n' && c != '\r') {
            out += c;
        }
    }
    return out;
}

std::string replace_multiple(std::string_view text, const std::vector<std::pair<std::string, std::string>>& pairs,
                             const ReplaceOptions& options) {
    std::string current(text);
    const std::size_t start = options.start > 1 ? static_cast<std::size_t>(options.start - 1) : 0;
    for (const auto& [find, replacement] : pairs) {
        current = replace_from(current, find, replacement, start, options.count, !options.respect_case);
    }
    return current;
}

std::string millisecond_stamp(bool seconds_only) {
    // Seconds from the local date-time 1970-01-01 08:00:00, which on a machine set to China
    // Standard Time is the Unix time.
    constexpr std::int64_t kLocalEpochOffset = std::int64_t{8} * 3600;
    const std::int64_t ms = local_wall_ms();
    std::int64_t seconds = ms / 1000;
    std::int64_t millis = ms % 1000;
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    seconds -= kLocalEpochOffset;
    std::string stamp = std::to_string(seconds);
    const char digits[3] = {static_cast<char>('0' + millis / 100), static_cast<char>('0' + millis / 10 % 10),
                            static_cast<char>('0' + millis % 10)};
    stamp.append(digits, 3);
    const std::size_t width = seconds_only ? 10 : 13;
    if (seconds_only && stamp.size() > width) {
        stamp.resize(width);
    }
    if (stamp.size() < width) {
        stamp.append(width - stamp.size(), '0');
    }
    return stamp;
}

std::string html_escape(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace qm
