#pragma once
// Marker cutting, header tidying, address parsing and cookie-text merging.
// Every text is UTF-8; positions count bytes. Case-insensitive searches fold ASCII letters only
// and never start a match inside a multi-byte character.
#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

// Position of needle in hay at or after from, or npos. With ignore_case the search folds ASCII
// letters only and never starts a match on a continuation byte.
std::size_t find_text(std::string_view hay, std::string_view needle, std::size_t from = 0, bool ignore_case = false);
bool contains_text(std::string_view hay, std::string_view needle, bool ignore_case = false);
// Replaces every occurrence (case respected).
std::string replace_all(std::string_view text, std::string_view find, std::string_view replacement);
// Trims ASCII blanks at both ends.
std::string trim_blanks(std::string_view text);
// The first count characters of a text, a multi-byte character counted as one and never cut.
std::string text_prefix(std::string_view text, std::size_t count);
// Control characters written escaped (\r, \n, \xNN) and a backslash as \\, so the text stays on
// one line whatever it holds (for terminals and line-based logs; bytes from 0x80 up are kept).
std::string escape_controls(std::string_view text);

// The text between the first left marker (at or after start) and the first right marker after it.
// "#引号" in either marker stands for a double quote.
std::string text_between(std::string_view text, std::string_view left, std::string_view right, std::size_t start = 0,
                         bool ignore_case = false);
std::string text_before(std::string_view text, std::string_view marker);
std::string text_after_colon(std::string_view text);
std::string capitalize_first(std::string_view text);
std::string normalize_header_names(std::string_view block);

std::string url_host(std::string_view address, bool keep_port = false);
int url_port(std::string_view address);
std::string url_path(std::string_view address);

std::string cookie_name(std::string_view item);
// The new cookies merged into the old ones: a new item replaces the old one of its name, a
// "name=deleted" item removes it.
std::string merge_cookies_text(std::string_view old_cookies, std::string_view new_cookies);
std::string dedupe_items(std::string_view text, std::string_view separator);

// Lower-cases the ASCII letters; every other character stays as it is.
std::string lower_ascii(std::string_view text);

}  // namespace qm
