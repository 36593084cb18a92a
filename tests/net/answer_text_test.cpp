// An answer's text by its charset, else by its bytes: the charsets that name code page 936 or
// UTF-8, a charset that is not trusted, no charset at all, and invalid UTF-8 as U+FFFD.
#include "net/answer_text.h"

#include <gtest/gtest.h>

#include <ostream>

#include "net/encoding.h"
#include "net/http_fetch.h"

namespace qm {
namespace {
using namespace qm::literals;

struct DecodeCase {
    std::string name;
    std::string body;
    std::string content_type;
    std::string text;  // UTF-8
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeAnswer : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeAnswer, ByCharsetElseByItsBytes) {
    const DecodeCase& c = GetParam();
    const std::string text = decode_answer_body(c.body, c.content_type);
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(holds_valid_utf8(text));
    // The same through an answer's own header block.
    HttpResponse answer;
    answer.body = c.body;
    answer.headers = "HTTP/1.1 200 OK\r\nContent-Type: " + c.content_type + "\r\n\r\n";
    EXPECT_EQ(answer_text(answer), c.text);
}

const std::string kGbk = "问卷二"_gbk;  // CE CA BE ED B6 FE: not UTF-8

INSTANTIATE_TEST_SUITE_P(
    Answers, DecodeAnswer,
    ::testing::Values(DecodeCase{"AsciiWithoutCharset", "cb({\"name\":\"\\u95ee\"})", "application/javascript",
                                 "cb({\"name\":\"\\u95ee\"})"},
                      DecodeCase{"Utf8WithoutCharset", "问卷二", "text/html", "问卷二"},
                      DecodeCase{"GbkWithoutCharset", kGbk, "text/html", "问卷二"},
                      DecodeCase{"GbkWithoutContentType", kGbk, "", "问卷二"},
                      // Bytes that happen to be valid UTF-8 are taken as UTF-8: validity decides, not a count.
                      DecodeCase{"GbkThatIsValidUtf8", "\xC4\xBF\xC2\xBC", "text/html", "\xC4\xBF\xC2\xBC"},
                      DecodeCase{"GbkCharset", kGbk, "text/html; charset=GBK", "问卷二"},
                      DecodeCase{"Gb2312Quoted", kGbk, "text/html; charset=\"gb2312\"", "问卷二"},
                      DecodeCase{"Gb18030", kGbk, "text/html;charset=gb18030", "问卷二"},
                      DecodeCase{"Cp936", kGbk, "text/html; Charset = CP936 ", "问卷二"},
                      DecodeCase{"Windows936", kGbk, "text/html; charset=windows-936", "问卷二"},
                      // A GBK charset over bytes that are valid UTF-8 too: the charset decides.
                      DecodeCase{"GbkCharsetOverUtf8Bytes", "\xC4\xBF\xC2\xBC", "text/html; charset=gbk", "目录"},
                      DecodeCase{"Utf8Charset", "问卷二", "application/json; charset=utf-8", "问卷二"},
                      // CE CA BE ED B6 FE read as UTF-8: CA BE is U+02BE, every other byte a U+FFFD.
                      DecodeCase{"Utf8CharsetOverGbk", kGbk, "text/html; charset=UTF8",
                                 "\uFFFD\u02BE\uFFFD\uFFFD\uFFFD"},
                      // A charset that says little about a Chinese page: the bytes decide.
                      DecodeCase{"Latin1OverGbk", kGbk, "text/html; charset=iso-8859-1", "问卷二"},
                      DecodeCase{"Latin1OverUtf8", "问卷二", "text/html; charset=iso-8859-1", "问卷二"},
                      DecodeCase{"CharsetOfAnotherParameter", kGbk, "text/html; x-charset=utf-8", "问卷二"}),
    [](const auto& info) { return info.param.name; });

// Each maximal part of an invalid sequence is one U+FFFD, and the byte after it is read anew.
TEST(Utf8ReplacingInvalid, OneReplacementPerMaximalPart) {
    const std::string r = "\uFFFD";
    EXPECT_EQ(utf8_replacing_invalid("a\xE9\x97"
                                     "b"),
              "a" + r + "b");                                              // a sequence cut short
    EXPECT_EQ(utf8_replacing_invalid("\xC0\xAF"), r + r);                  // an overlong form
    EXPECT_EQ(utf8_replacing_invalid("\xED\xA0\x80"), r + r + r);          // a surrogate
    EXPECT_EQ(utf8_replacing_invalid("\xF4\x90\x80\x80"), r + r + r + r);  // above U+10FFFF
    EXPECT_EQ(utf8_replacing_invalid("\xF0\x9F\x98"), r);                  // cut at the end
    EXPECT_EQ(utf8_replacing_invalid("\xFF"
                                     "A\x80"),
              r + "A" + r);
    EXPECT_EQ(utf8_replacing_invalid("问\xF0\x9F\x98\x80"), "问\xF0\x9F\x98\x80");
    EXPECT_TRUE(holds_valid_utf8("问\xF0\x9F\x98\x80"));
    EXPECT_FALSE(holds_valid_utf8("\xED\xA0\x80"));
    EXPECT_FALSE(holds_valid_utf8("\xE9\x97"));
}

}  // namespace
}  // namespace qm
