#pragma once
// The text of an answer that is read as text (an HTML page, a JSONP answer): its body decoded by
// what the answer says it is, else by what its bytes are, so that every such answer reaches the
// program as valid UTF-8 whichever encoding the platform speaks.
//
//   const std::string page = qm::answer_text(answer);  // by its Content-Type, else by its bytes
//
// The rule, in order:
//   1. The Content-Type names a charset: gbk, gb2312, gb18030, cp936, windows-936, x-gbk or euc-cn
//      is read as code page 936 (ansi_to_utf8); utf-8 or utf8 as UTF-8, each invalid sequence as
//      U+FFFD. Any other charset is not trusted (a server's default label such as iso-8859-1 says
//      little about a Chinese page) and the answer is read by its bytes, as in 2.
//   2. Otherwise the bytes decide: valid UTF-8 is taken as it is, anything else as code page 936.
// Validity alone decides, not a count of characters: an ASCII or UTF-8 answer reads exactly as
// it did before this rule.
#include <string>
#include <string_view>

namespace qm {

struct HttpResponse;

// The charset a Content-Type value names, ASCII lower case, without quotes or blanks; "" when it
// names none.
std::string content_type_charset(std::string_view content_type);
// The UTF-8 text of body by the rule above, content_type being the answer's Content-Type value.
std::string decode_answer_body(std::string_view body, std::string_view content_type);
// The same for an answer, by its own Content-Type header.
std::string answer_text(const HttpResponse& answer);

// Whether bytes are valid UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool holds_valid_utf8(std::string_view bytes);
// The bytes with every invalid sequence (each maximal part of one) as U+FFFD; valid UTF-8 stays
// as it is.
std::string utf8_replacing_invalid(std::string_view bytes);

}  // namespace qm
