/*
 * Cuts and rebuilds short protocol texts (marked fragments, header blocks, addresses, cookie
 * lists) by scanning bytes and returning new strings. The functions share no changing state, so
 * calls need no order. Lists are split into views of the caller's text, filtered or rewritten,
 * then joined again. Address parsing rests on the marker search: the port and path functions first
 * ask for the host, then look around it. A failed search mostly comes back as an empty string, so
 * a caller can't tell a missing marker from an empty value.
 */
#include "net/text_helpers.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace qm {
namespace {

char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A UTF-8 continuation byte never starts a character, so no match starts on one.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Compares needle with hay at pos, folding ASCII letters only. Bytes of multi-byte characters
// are never ASCII, so they compare exactly.
bool matches_folded(std::string_view hay, std::size_t pos, std::string_view needle) {
    for (std::size_t j = 0; j < needle.size(); ++j) {
        if (fold_ascii(hay[pos + j]) != fold_ascii(needle[j])) {
            return false;
        }
    }
    return true;
}

// The items are views into text, so text must outlive them. Empty items are kept: "a,,b" split at
// "," gives "a", "" and "b", and an empty text gives one empty item. Joining the items with the
// same separator therefore restores the text.
std::vector<std::string_view> split_view(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> items;
    // An empty separator is found at every position without moving begin forward, so the loop
    // below would never end.
    if (separator.empty()) {
        items.push_back(text);
        return items;
    }
    std::size_t begin = 0;
    while (true) {
        const std::size_t pos = text.find(separator, begin);
        if (pos == std::string_view::npos) {
            items.push_back(text.substr(begin));
            break;
        }
        items.push_back(text.substr(begin, pos - begin));
        begin = pos + separator.size();
    }
    return items;
}

std::string join(const std::vector<std::string_view>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += items[i];
    }
    return out;
}

// substr shortens the count to what is there, so a text shorter than the prefix simply compares
// unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

// Changes bytes in place and keeps the length, so a position in the result is the same position in
// the original.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = fold_ascii(c);
    }
    return out;
}

std::size_t find_text(std::string_view hay, std::string_view needle, std::size_t from, bool ignore_case) {
    if (from > hay.size()) {
        return std::string_view::npos;
    }
    if (!ignore_case) {
        return hay.find(needle, from);
    }
    // An empty needle matches where the search starts, as it does in the case-sensitive branch.
    if (needle.empty()) {
        return from;
    }
    // The sizes are unsigned: without this check the subtraction below would wrap to a huge last
    // position and the loop would read past the end of hay.
    if (needle.size() > hay.size()) {
        return std::string_view::npos;
    }
    const std::size_t last = hay.size() - needle.size();
    for (std::size_t i = from; i <= last; ++i) {
        if (!is_continuation(hay[i]) && matches_folded(hay, i, needle)) {
            return i;
        }
    }
    return std::string_view::npos;
}

bool contains_text(std::string_view hay, std::string_view needle, bool ignore_case) {
    return find_text(hay, needle, 0, ignore_case) != std::string_view::npos;
}

// Scans once from left to right and doesn't search inserted text again, so a replacement may
// contain find. Matches don't overlap: replacing "aa" with "b" in "aaa" gives "ba".
std::string replace_all(std::string_view text, std::string_view find, std::string_view replacement) {
    if (find.empty()) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    std::size_t begin = 0;
    while (true) {
        const std::size_t pos = text.find(find, begin);
        if (pos == std::string_view::npos) {
            out += text.substr(begin);
            break;
        }
        out += text.substr(begin, pos - begin);
        out += replacement;
        begin = pos + find.size();
    }
    return out;
}

// Steps over one lead byte, then over its continuation bytes. A count beyond the end returns the
// whole text.
std::string text_prefix(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
            ++i;  // the rest of a multi-byte character
        }
    }
    return std::string(text.substr(0, i));
}

std::string trim_blanks(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_blank(text[begin])) {
        ++begin;
    }
    while (end > begin && is_blank(text[end - 1])) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

// The right marker is searched from the end of the left one, so the two can't share bytes. If
// either is missing the result is empty. An empty left marker matches at start, which cuts from
// there.
std::string text_between(std::string_view text, std::string_view left, std::string_view right, std::size_t start,
                         bool ignore_case) {
    // Callers write a double quote inside a marker as this placeholder.
    static const std::string quote_placeholder = "#引号";
    const std::string left_marker = replace_all(left, quote_placeholder, "\"");
    const std::string right_marker = replace_all(right, quote_placeholder, "\"");
    const std::size_t left_pos = find_text(text, left_marker, start, ignore_case);
    if (left_pos == std::string_view::npos) {
        return {};
    }
    const std::size_t begin = left_pos + left_marker.size();
    const std::size_t right_pos = find_text(text, right_marker, begin, ignore_case);
    if (right_pos == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(begin, right_pos - begin));
}

std::string text_before(std::string_view text, std::string_view marker) {
    const std::size_t pos = text.find(marker);
    if (pos == std::string_view::npos || pos == 0) {
        return {};
    }
    return std::string(text.substr(0, pos));
}

// Cuts at the first colon, so later ones stay in the value: "Host: a.com:80" gives "a.com:80".
std::string text_after_colon(std::string_view text) {
    const std::size_t pos = text.find(':');
    if (pos == std::string_view::npos) {
        return {};
    }
    return trim_blanks(text.substr(pos + 1));
}

std::string capitalize_first(std::string_view text) {
    std::string out(text);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') {
        out[0] = static_cast<char>(out[0] - 'a' + 'A');
    }
    return out;
}

// Lines without a colon, such as a status line or the blank line at the end, are dropped. Just the
// first letter of each dash-separated part changes: "content-type: text/html" becomes
// "Content-Type: text/html", while "ETag" stays as it is. The value is copied untouched from the
// colon on.
std::string normalize_header_names(std::string_view block) {
    std::vector<std::string> lines;
    for (std::string_view line : split_view(block, "\r\n")) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view name = line.substr(0, colon);
        std::string new_name;
        if (name.find('-') == std::string_view::npos) {
            new_name = capitalize_first(name);
        } else {
            const std::vector<std::string_view> parts = split_view(name, "-");
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (i > 0) {
                    new_name += '-';
                }
                new_name += capitalize_first(parts[i]);
            }
        }
        lines.push_back(new_name + std::string(line.substr(colon)));
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += "\r\n";
        }
        out += lines[i];
    }
    return out;
}

std::string url_host(std::string_view address, bool keep_port) {
    std::string lowered = lower_ascii(address);
    if (lowered.empty() || lowered.back() != '/') {
        lowered += '/';
    }
    std::string host;
    if (starts_with(lowered, "https://")) {
        host = text_between(lowered, "https://", "/");
    } else {
        if (lowered.find("http://") == std::string::npos) {
            lowered.insert(0, "http://");
        }
        host = text_between(lowered, "http://", "/");
    }
    if (!keep_port) {
        const std::size_t colon = host.find(':');
        if (colon != std::string::npos) {
            host.resize(colon);
        }
    }
    return host;
}

int url_port(std::string_view address) {
    const std::string host = url_host(address, true);
    const std::size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
        // The digits after the colon; anything that is not a number counts as 0.
        long port = 0;
        for (std::size_t i = colon + 1; i < host.size() && host[i] >= '0' && host[i] <= '9'; ++i) {
            port = port * 10 + (host[i] - '0');
            // Checked after each digit, so port stays below 655360 and a long run of digits can't
            // overflow it.
            if (port > 65535) {
                return 0;
            }
        }
        return static_cast<int>(port);
    }
    return starts_with(lower_ascii(address), "https") ? 443 : 80;
}

std::string url_path(std::string_view address) {
    const std::string host = url_host(address);
    // The host comes back in lower case, so it is searched in the original address ignoring case.
    // Starting the slash search there skips the two slashes of the scheme, and the path keeps its
    // own case and its query.
    std::size_t host_pos = find_text(address, host, 0, true);
    if (host_pos == std::string_view::npos) {
        host_pos = 0;
    }
    const std::size_t slash = address.find('/', host_pos);
    if (slash == std::string_view::npos) {
        return "/";
    }
    return std::string(address.substr(slash));
}

// An item without "=" is a name as a whole. Case is kept, so "A" and "a" are different cookies.
std::string cookie_name(std::string_view item) {
    const std::size_t eq = item.find('=');
    return trim_blanks(eq == std::string_view::npos ? item : item.substr(0, eq));
}

// For example, old "a=1; b=2" and new "a=deleted; c=3" give "c=3; b=2": new items come first, and
// the deleted one blocks the old "a" before it is dropped itself.
std::string merge_cookies_text(std::string_view old_cookies, std::string_view new_cookies) {
    auto prepare = [](std::string_view text) {
        std::string trimmed = trim_blanks(text);
        // A final ";" lacks the space the split looks for and would stay attached to the last
        // value. With the space added it splits off as an empty item, which the loops skip.
        if (!trimmed.empty() && trimmed.back() == ';') {
            trimmed += ' ';
        }
        return trimmed;
    };
    const std::string old_text = prepare(old_cookies);
    const std::string new_text = prepare(new_cookies);

    // These views point into old_text and new_text, which must live until the final join.
    std::vector<std::string_view> merged;
    std::unordered_set<std::string> names;
    for (std::string_view item : split_view(new_text, "; ")) {
        if (!item.empty()) {
            merged.push_back(item);
            names.insert(cookie_name(item));
        }
    }
    for (std::string_view item : split_view(old_text, "; ")) {
        // insert reports false for a name already taken, by a new cookie or by an earlier old one,
        // so the old item is skipped.
        if (!item.empty() && names.insert(cookie_name(item)).second) {
            merged.push_back(item);
        }
    }
    // A cookie the server removed comes back as name=deleted.
    std::vector<std::string_view> kept;
    constexpr std::string_view deleted = "=deleted";
    // Removal has to wait until both lists are merged; dropping the item sooner would let the old
    // cookie of that name back in.
    for (std::string_view item : merged) {
        const bool is_deleted = item.size() >= deleted.size() && item.substr(item.size() - deleted.size()) == deleted;
        if (!is_deleted) {
            kept.push_back(item);
        }
    }
    // New items sharing a name but not a value both get this far; dedupe_items removes just exact
    // repeats.
    return dedupe_items(join(kept, "; "), "; ");
}

// Keeps the first occurrence of each item and the order: "a; b; a" gives "a; b". Items compare
// byte for byte, and an empty item counts as one too.
std::string dedupe_items(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> kept;
    std::unordered_set<std::string_view> seen;
    for (std::string_view item : split_view(text, separator)) {
        if (seen.insert(item).second) {
            kept.push_back(item);
        }
    }
    return join(kept, separator);
}

std::string escape_controls(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // As a signed char, a byte from 0x80 up would be negative and pass the c < 0x20 test
        // below.
        const auto c = static_cast<unsigned char>(ch);
        // Doubling the backslash keeps a typed "\n" (two characters) distinct from an escaped line
        // feed.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7F) {
            // Two hex digits, high half first: byte 0x1B is written \x1B, and a tab \x09.
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace qm
