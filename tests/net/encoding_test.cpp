#include "net/encoding.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace qm {
namespace {

using namespace qm::literals;

TEST(Encoding, GbkLiteralGivesCodePage936Bytes) {
    EXPECT_EQ("中国"_gbk, std::string("\xD6\xD0\xB9\xFA"));
    EXPECT_EQ("保存成功！"_gbk, std::string("\xB1\xA3\xB4\xE6\xB3\xC9\xB9\xA6\xA3\xA1"));
    EXPECT_EQ("€"_gbk, std::string("\x80"));  // code page 936, not plain GBK
}

TEST(Encoding, Utf8ToAnsi) {
    struct Case {
        std::string utf8, gbk;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"plain ascii\r\n", "plain ascii\r\n"},
        {"a\xEA\xB0\x80z", "a?z"},      // Hangul syllable: GBK lacks it
        {"x\xF0\x9F\x98\x80y", "x?y"},  // outside the BMP
        {"a\xFF"
         "b",
         "a?b"},  // invalid byte
        {"a\xE4\xB8"
         "b",
         "a?b"},                                           // truncated sequence: one replacement
        {"\xC0\xAF", "??"},                                // overlong form
        {"\xED\xA0\x80", "???"},                           // encoded surrogate
        {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL survives
        {"中\xEA\xB0\x80国", "中?国"_gbk},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_to_ansi(c.utf8), c.gbk) << c.utf8;
    }
}

TEST(Encoding, AnsiToUtf8) {
    EXPECT_EQ(ansi_to_utf8("中国"_gbk), "中国");
    EXPECT_EQ(ansi_to_utf8("\x80"), "€");
    EXPECT_EQ(ansi_to_utf8("ok"), "ok");
    // A lone lead byte is not a character, but the ASCII after it survives.
    EXPECT_EQ(ansi_to_utf8("\xB0"
                           "0"),
              "\xEF\xBF\xBD"
              "0");
    EXPECT_EQ(ansi_to_utf8("a\xB0"), "a\xEF\xBF\xBD");
    EXPECT_EQ(ansi_to_utf8("\xFF"), "\xEF\xBF\xBD");
    // Every double-byte character GBK has comes back the same through UTF-8.
    std::string all;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) {
                continue;
            }
            const std::string one{static_cast<char>(lead), static_cast<char>(trail)};
            const std::string utf8 = ansi_to_utf8(one);
            if (utf8 != "\xEF\xBF\xBD") {
                EXPECT_EQ(utf8_to_ansi(utf8), one) << std::hex << lead << trail;
                all += one;
            }
        }
    }
    EXPECT_GT(all.size(), 2u * 21000);
    EXPECT_EQ(utf8_to_ansi(ansi_to_utf8(all)), all);
}

TEST(Encoding, WideForms) {
    EXPECT_EQ(multibyte_to_wide("a\xF0\x9F\x98\x80"), (std::u16string{u'a', 0xD83D, 0xDE00}));
    EXPECT_EQ(multibyte_to_wide("中"_gbk, kCodePageGbk), std::u16string(u"中"));
    EXPECT_EQ(wide_to_multibyte(u"中x"), "中x"_gbk);
    EXPECT_EQ(wide_to_multibyte(u"中x", kCodePageUtf8), "中x");
    // A lone surrogate cannot be shown in either target.
    const std::u16string lone{u'a', 0xD800, u'b'};
    EXPECT_EQ(wide_to_multibyte(lone), "a?b");
    EXPECT_EQ(wide_to_multibyte(lone, kCodePageUtf8),
              "a\xEF\xBF\xBD"
              "b");
    // Other code pages go through iconv by their CP name.
    EXPECT_EQ(wide_to_multibyte(u"é中", 1252), "\xE9?");
    EXPECT_EQ(multibyte_to_wide("\xE9", 1252), std::u16string(u"é"));
}

TEST(Encoding, UrlEncode) {
    struct Case {
        std::string text;
        bool keep_unreserved, as_utf8;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"", false, true, ""},
        {"中国", false, true, "%E4%B8%AD%E5%9B%BD"},
        {"中国", false, false, "%D6%D0%B9%FA"},
        {"a b", false, true, "%61%20%62"},
        {"a-b/c.d_e", true, false, "a-b%2Fc.d%5Fe"},
        {"~Az09", true, true, "%7EAz09"},
        {"\n", false, false, "%0A"},
        {"\xFF", true, false, "%3F"},  // no character: GBK has no form for it
        {"\xF0\x9F\x98\x80", false, true, "%F0%9F%98%80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(url_encode(c.text, c.keep_unreserved, c.as_utf8), c.want) << c.text;
    }
}

TEST(Encoding, ReplacePairs) {
    EXPECT_EQ(replace_pairs("xCPAycpaz", {"CPA", "Cpa"}, {"", ""}), "xyz");
    EXPECT_EQ(replace_pairs("xCPAycpaz", {"CPA"}, {""}, true), "xycpaz");
    // Each pair works on the result of the one before; extra finds without a replacement are ignored.
    EXPECT_EQ(replace_pairs("abc", {"a", "Xb", "c"}, {"X", "Y"}), "Yc");
    EXPECT_EQ(replace_pairs("aaa", {"a"}, {"aa"}), "aaaaaa");
    EXPECT_EQ(replace_pairs("abc", {""}, {"z"}), "abc");
    // A folded "a" takes the letter only, never a byte of 癆 (B0 41 in GBK).
    EXPECT_EQ(replace_pairs("癆a", {"A"}, {""}), "癆");
}

// The direct conversions and the UTF-8 reader's filter give what the route through UTF-16 and
// GBK gives, for valid and broken texts alike.
TEST(Encoding, DirectFormsMatchTheRouteThroughUtf16) {
    std::vector<std::string> texts = {
        "",
        "plain",
        "中国 mixed",
        "a\xEA\xB0\x80z",
        "x\xF0\x9F\x98\x80y",
        "\xC0\xAF",
        "\xED\xA0\x80",
        "a\xE4\xB8",
        "€ \xC2\xB7 \xE2\x80\x94 \xE2\x80\x95 \xE3\x83\xBB \xEF\xBF\xBD \xC3\xA9",
        "\xB0"
        "0",
        "a\xB0",
        "\xFF\x80\x81\x40",
    };
    std::mt19937 random(20240601);
    const std::string pieces[] = {"a",    "\x80", "\xC3\xA9", "\xE4\xB8\xAD", "\xEA\xB0\x80", "\xF0\x9F\x98\x80",
                                  "\xB0", "\xA1", "\x41",     "\xFF",         "\xE4",         "\xED\xA0\x80"};
    for (int n = 0; n < 2000; ++n) {
        std::string text;
        for (int k = static_cast<int>(random() % 12); k > 0; --k) {
            text += pieces[random() % std::size(pieces)];
        }
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        const std::string gbk = wide_to_multibyte(multibyte_to_wide(text, kCodePageUtf8), kCodePageGbk);
        EXPECT_EQ(utf8_to_ansi(text), gbk) << text;
        EXPECT_EQ(ansi_to_utf8(text), wide_to_multibyte(multibyte_to_wide(text, kCodePageGbk), kCodePageUtf8)) << text;
        EXPECT_EQ(utf8_within_gbk(text), ansi_to_utf8(gbk)) << text;
    }
    EXPECT_EQ(utf8_within_gbk("中\xEA\xB0\x80国\xF0\x9F\x98\x80"), "中?国?");
}

TEST(Encoding, ConvertsOnManyThreadsAtOnce) {
    const std::string text = "中岸问卷集天天调查€ mixed ascii"_gbk;
    std::vector<std::thread> threads;
    std::vector<int> good(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                good[t] += utf8_to_ansi(ansi_to_utf8(text)) == text ? 1 : 0;
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    for (int g : good) {
        EXPECT_EQ(g, 200);
    }
}

}  // namespace
}  // namespace qm
