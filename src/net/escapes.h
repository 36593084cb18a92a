#pragma once
// Cutting pieces between markers, unescaping script string literals, control-character removal,
// multiple replacement and the millisecond stamp. All texts UTF-8.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {

struct SplitOptions {
    bool respect_case = false;
    std::size_t max_length = 0;  // 0: no limit; otherwise a piece is kept only when shorter
    std::string prefix{};
    std::string suffix{};
    bool keep_left = false;
    bool keep_right = false;
    std::size_t start = 0;
};
int split_pieces(std::string_view text, std::string_view left, std::string_view right, std::vector<std::string>& pieces,
                 const SplitOptions& options = {});

std::string unicode_unescape(std::string_view text);
std::string utf16_bytes_to_text(std::string_view utf16le_bytes);
std::string remove_control_chars(std::string_view text);
// The text with & < > " ' written as HTML entities, for a page that shows outside text.
std::string html_escape(std::string_view utf8);

struct ReplaceOptions {
    int count = -1;  // -1: every occurrence
    int start = 1;   // 1-based byte position where replacing begins
    bool respect_case = false;
};
// Up to five (find, replacement) pairs, applied in order.
std::string replace_multiple(std::string_view text, const std::vector<std::pair<std::string, std::string>>& pairs,
                             const ReplaceOptions& options = {});

std::string millisecond_stamp(bool seconds_only = false);

}  // namespace qm
