#pragma once
// GBK (code page 936) <-> UTF-8 <-> UTF-16 conversions and the percent-encoding used for every
// value placed in a query or form. Code page 936 is ICU's windows-936 table, exact for every pair
// the code page defines (the user-defined areas to private use, U+E000-U+E864, and back); a
// character it lacks becomes "?" and the rest of the text survives. Other code pages go through
// glibc iconv.
//
// Every text inside the program is UTF-8. GBK exists only at the borders that speak it: the
// operator's files (配置.ini, 价格区间配置.txt, dianwenjuan.txt), the bytes the website signs
// and the form values sent as GBK. Text that arrives as UTF-8 from outside passes through
// utf8_within_gbk, so that it holds only what GBK can hold, as it always has.
#include <string>
#include <string_view>
#include <vector>

namespace qm {

inline constexpr int kCodePageGbk = 936;
inline constexpr int kCodePageUtf8 = 65001;

// A byte of an operator's file that is no character of code page 936 (a lead byte 81-FE without
// its trail) is carried inside as the private-use code point kStrayByteBase + byte, which
// windows-936 leaves unused both ways, so that the value keeps its bytes: signed as the file
// holds them, written back unchanged, shown as U+FFFD only in the window.
inline constexpr char32_t kStrayByteBase = 0xF700;

// A stray byte's code point goes back as that byte.
std::string utf8_to_ansi(std::string_view utf8);
// Text from elsewhere: a lead byte without its trail is one U+FFFD, and the byte after it is read
// on its own.
std::string ansi_to_utf8(std::string_view gbk);
// A value read from the operator's files (配置.ini, 价格区间配置.txt, dianwenjuan.txt): as
// ansi_to_utf8, but a lead byte without its trail is kept as its stray code point.
std::string ansi_file_to_utf8(std::string_view gbk);
// Arriving text reduced to what the program's GBK files and peers can hold: every character
// code page 936 lacks, and every invalid sequence, as "?"; stray bytes' code points stay (they
// are bytes a file holds). The same as ansi_file_to_utf8(utf8_to_ansi(utf8)) wherever no stray
// byte is followed by a byte that would pair with it.
std::string utf8_within_gbk(std::string_view utf8);
// Whether the UTF-8 text holds a stray byte's code point, and the text with each as U+FFFD: what a
// person is shown.
bool has_stray_bytes(std::string_view utf8);
std::string stray_bytes_as_replacement(std::string_view utf8);
// The bytes a plain value (an OnlyId, an id, an account: what escape_value sends) goes on the wire
// as, once percent-decoded: its UTF-8 bytes, but a stray byte's code point as that byte, which is
// what the operator's file holds (a record line `X` + `81` is sent as `X%81`, not as the code
// point's UTF-8). What a sign over a sent value covers.
std::string utf8_wire_bytes(std::string_view utf8);
// UTF-16 code units (no explicit terminator; std::u16string keeps one).
std::u16string multibyte_to_wide(std::string_view text, int code_page = kCodePageUtf8);
std::string wide_to_multibyte(std::u16string_view wide, int code_page = kCodePageGbk);
// Appends the UTF-8 bytes of one code point (a surrogate too: the caller decides what it takes).
void append_utf8(std::string& out, char32_t code_point);

// Percent-encodes the UTF-8 text's bytes (as_utf8) or its GBK bytes.
std::string url_encode(std::string_view text, bool keep_unreserved = false, bool as_utf8 = false);
std::string replace_pairs(std::string_view text, const std::vector<std::string>& find,
                          const std::vector<std::string>& replacements, bool respect_case = false);

// The GBK bytes of a (UTF-8) literal, for what is written to or compared with a GBK border.
namespace literals {
std::string operator""_gbk(const char* utf8, std::size_t length);
}

}  // namespace qm
