#include "net/escapes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/clock.h"
#include "net/encoding.h"

namespace qm {
namespace {

using Pieces = std::vector<std::string>;

Pieces split(std::string_view text, std::string_view left, std::string_view right, const SplitOptions& options = {}) {
    Pieces pieces{"stale"};
    const int n = split_pieces(text, left, right, pieces, options);
    EXPECT_EQ(n, static_cast<int>(pieces.size()));
    return pieces;
}

TEST(SplitPieces, CellsOfATable) {
    EXPECT_EQ(split("a<td>1</td><TD> 2 </TD><td></td>", "<td>", "</td>"), (Pieces{"1", "2"}));
    EXPECT_EQ(split("a<td>1</td><TD> 2 </TD>", "<td>", "</td>", {.respect_case = true}), (Pieces{"1"}));
    EXPECT_EQ(split("[abcd][abcde][abc]", "[", "]", {.max_length = 5}), (Pieces{"abcd", "abc"}));
    EXPECT_EQ(split("no markers", "<td>", "</td>"), Pieces{});
    EXPECT_EQ(split("<td>open", "<td>", "</td>"), Pieces{});
    EXPECT_EQ(split("anything", "", "]"), Pieces{});
}

TEST(SplitPieces, DecorationsAndStart) {
    SplitOptions decorated;
    decorated.prefix = "(";
    decorated.suffix = ")";
    decorated.keep_left = true;
    decorated.keep_right = true;
    // A prefix makes an empty cell non-empty; kept markers are the text's own bytes.
    EXPECT_EQ(split("<B>x</b><b></b>", "<b>", "</b>", decorated), (Pieces{"<B>(x)</b>", "<b>()</b>"}));
    // The length limit counts the kept markers too.
    decorated.max_length = 11;
    EXPECT_EQ(split("<b>x</b><b>xy</b>", "<b>", "</b>", decorated), (Pieces{"<b>(x)</b>"}));
    EXPECT_EQ(split("[1][2][3]", "[", "]", {.start = 3}), (Pieces{"2", "3"}));
    EXPECT_EQ(split("[1]", "[", "]", {.start = 99}), Pieces{});
    // Each right marker is where the next left marker is looked for: pieces never overlap.
    EXPECT_EQ(split("|a|b|c|", "|", "|"), (Pieces{"a", "b", "c"}));
    EXPECT_EQ(split("<<a>>", "<", ">"), (Pieces{"<a"}));
}

TEST(SplitPieces, FoldedMarkerMatchesWholeCharacters) {
    // 癆 (B0 41 in GBK files) is one character: no byte of it reads as 'A'.
    EXPECT_EQ(split("癆b]ab]", "ab", "]"), Pieces{});
    EXPECT_EQ(split("癆[x]", "[", "]"), (Pieces{"x"}));
    EXPECT_EQ(split("<A>癆</a>", "<a>", "</A>"), (Pieces{"癆"}));
}

TEST(UnicodeUnescape, Decodes) {
    struct Case {
        std::string text, want;
    };
    const std::vector<Case> cases = {
        {"A\\u4e2dB", "A中B"},
        {"\\u4E2D\\u56FD", "中国"},
        {"it's", "it's"},
        {"a\r\nb", "a\r\nb"},
        {"\rab", "ab"},
        {"a\\/b\\\"c", "a/b\"c"},
        {"x\\ny", "x\ny"},
        {"\\t\\x41\\101", "\tAA"},
        {"%u4e2d%41%zz%", "中A%zz%"},
        {"\\uAC00", "?"},  // Hangul: GBK lacks it
        {"\\ud83d\\ude00", "?"},
        {"\\u12", "%u12"},
        {"\\\\u4e2d", "中"},  // the escaped backslash drops, the unescape still reads %u
        {"中文\\u0041", "中文A"},
        {"{$}", "\r\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unicode_unescape(c.text), c.want) << c.text;
    }
}

TEST(UnicodeUnescape, UnreadableLiteralGivesPreparedText) {
    // A lone line feed ends a script string literal; the prepared text comes back with the
    // placeholders turned back.
    EXPECT_EQ(unicode_unescape("a\\u4e2d'\nb\r\nc"), "a%u4e2d'\nb\r\nc");
    EXPECT_EQ(unicode_unescape("ends in \\"), "ends in \\");
    EXPECT_EQ(unicode_unescape("a\rb"), "a\rb");
}

TEST(UnicodeUnescape, ACharacterIsNeverPartOfAnEscape) {
    // 昞 (95 5C in GBK files, where its second byte is a backslash) is a character of its own:
    // the "u" after it is plain text, and an escape after it still reads.
    EXPECT_EQ(unicode_unescape("昞u0041"), "昞u0041");
    EXPECT_EQ(unicode_unescape("昞\\u0041"), "昞A");
}

TEST(Escapes, Utf16BytesToText) {
    EXPECT_EQ(utf16_bytes_to_text(std::string("\x2D\x4E\x41\x00", 4)), "中A");
    EXPECT_EQ(utf16_bytes_to_text(std::string("\xFF\xFE\x41\x00\x42", 5)), "A");
    EXPECT_EQ(utf16_bytes_to_text(std::string("\x00\xAC", 2)), "?");
    EXPECT_EQ(utf16_bytes_to_text(""), "");
}

TEST(Escapes, RemoveControlChars) {
    EXPECT_EQ(remove_control_chars(" a\tb\r\nc "), "abc");
    EXPECT_EQ(remove_control_chars("a b\n"), "a b");
    EXPECT_EQ(remove_control_chars(""), "");
}

TEST(Escapes, ReplaceMultiple) {
    using P = std::vector<std::pair<std::string, std::string>>;
    const P markup = {{"<br />", " "}, {"<STRONG>", ""}, {"</strong>", ""}, {"&nbsp;", ""}, {"</td>", ""}};
    EXPECT_EQ(replace_multiple("<strong>a</STRONG><br />b&nbsp;</td>", markup), "a b");
    EXPECT_EQ(replace_multiple("<strong>a</STRONG>", markup, {.respect_case = true}), "<strong>a</STRONG>");
    EXPECT_EQ(replace_multiple("xxxx", {{"x", "y"}}, {.count = 2}), "yyxx");
    EXPECT_EQ(replace_multiple("xxxx", {{"x", "y"}}, {.start = 3}), "xxyy");
    EXPECT_EQ(replace_multiple("xxxx", {{"x", "y"}}, {.count = 1, .start = 2}), "xyxx");
    EXPECT_EQ(replace_multiple("xxxx", {{"x", "y"}}, {.start = 9}), "xxxx");
    EXPECT_EQ(replace_multiple("abc", {{"", "z"}, {"a", "b"}, {"b", "c"}}), "ccc");
    EXPECT_EQ(replace_multiple("癆a", {{"A", "-"}}), "癆-");
}

class StampTest : public ::testing::Test {
protected:
    void TearDown() override { set_local_clock(nullptr); }
    static void at(std::int64_t local_ms) {
        set_local_clock([local_ms] { return local_ms; });
    }
    // Local wall milliseconds of the local epoch 1970-01-01 08:00:00.
    static constexpr std::int64_t kEpoch = 8 * 3600 * 1000LL;
};

TEST_F(StampTest, Forms) {
    at(kEpoch + 1700000000LL * 1000 + 42);
    EXPECT_EQ(millisecond_stamp(), "1700000000042");
    EXPECT_EQ(millisecond_stamp(true), "1700000000");
    at(kEpoch + 86400LL * 1000 + 5);
    EXPECT_EQ(millisecond_stamp(), "8640000500000");
    EXPECT_EQ(millisecond_stamp(true), "8640000500");
    at(kEpoch + 999);
    EXPECT_EQ(millisecond_stamp(), "0999000000000");
}

TEST_F(StampTest, RealClockGivesThirteenDigits) {
    const std::string stamp = millisecond_stamp();
    EXPECT_EQ(stamp.size(), 13u);
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
}

}  // namespace
}  // namespace qm
