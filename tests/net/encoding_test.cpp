#include "net/encoding.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <cstdint>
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

// The UTF-8 form of one code point, written out apart from the program's own encoder.
std::string utf8_of(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// The one UTF-16 unit glibc's CP936 gives a byte pair, or 0 when it has none.
char16_t glibc_cp936(iconv_t cd, unsigned char lead, unsigned char trail) {
    char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    char out[8];
    char* in_ptr = in;
    char* out_ptr = out;
    std::size_t in_left = 2;
    std::size_t out_left = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1) || in_left != 0 ||
        out_left != sizeof out - 2) {
        return 0;
    }
    return static_cast<char16_t>(static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8));
}

// Every lead byte 81-FE with every trail byte 40-7E, 80-FE: each pair is a character that comes
// back as the same two bytes; where glibc's CP936 has the pair, the character is glibc's (no byte
// sent or written changes), and the 2,149 pairs it lacks are private-use characters.
TEST(Encoding, EveryPairOfCodePage936RoundTrips) {
    iconv_t glibc = iconv_open("UTF-16LE", "CP936");
    ASSERT_NE(glibc, reinterpret_cast<iconv_t>(-1));
    int pairs = 0;
    int glibc_lacks = 0;
    std::string all;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) {
                continue;
            }
            const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
            const std::u16string wide = multibyte_to_wide(pair, kCodePageGbk);
            ASSERT_EQ(wide.size(), 1u) << std::hex << lead << trail;
            const char16_t unit = wide[0];
            ++pairs;
            all += pair;
            EXPECT_EQ(ansi_to_utf8(pair), utf8_of(unit)) << std::hex << lead << trail;
            EXPECT_EQ(utf8_to_ansi(utf8_of(unit)), pair) << std::hex << lead << trail;
            EXPECT_EQ(utf8_within_gbk(utf8_of(unit)), utf8_of(unit)) << std::hex << lead << trail;
            if (const char16_t from_glibc = glibc_cp936(glibc, lead, trail); from_glibc != 0) {
                EXPECT_EQ(unit, from_glibc) << std::hex << lead << trail;
            } else {
                ++glibc_lacks;
                EXPECT_TRUE(unit >= 0xE000 && unit <= 0xE864)
                    << std::hex << lead << trail << " " << static_cast<int>(unit);
            }
        }
    }
    iconv_close(glibc);
    EXPECT_EQ(pairs, 23940);
    EXPECT_EQ(glibc_lacks, 2149);
    EXPECT_EQ(utf8_to_ansi(ansi_to_utf8(all)), all);
    // The euro sign of code page 936, and a few of the pairs glibc lacked.
    EXPECT_EQ(ansi_to_utf8("\x80"), "€");
    EXPECT_EQ(utf8_to_ansi("€"), "\x80");
    EXPECT_EQ(ansi_to_utf8("\xAA\xA1\xFE\x50\xA2\xAB"), "\xEE\x80\x80\xEE\xA0\x95\xEE\x9D\xA6");  // U+E000 E815 E766
}

// Every character glibc's CP936 writes is written the same; those it lacks and code page 936
// lacks too stay "?".
TEST(Encoding, WritesWhatGlibcWroteForEveryCharacterItHas) {
    iconv_t glibc = iconv_open("CP936", "UTF-16LE");
    ASSERT_NE(glibc, reinterpret_cast<iconv_t>(-1));
    int written = 0;
    for (char32_t cp = 0x80; cp < 0x10000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        char in[2] = {static_cast<char>(cp & 0xFF), static_cast<char>(cp >> 8)};
        char out[8];
        char* in_ptr = in;
        char* out_ptr = out;
        std::size_t in_left = 2;
        std::size_t out_left = sizeof out;
        iconv(glibc, nullptr, nullptr, nullptr, nullptr);
        if (iconv(glibc, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<std::size_t>(-1) && in_left == 0) {
            ++written;
            EXPECT_EQ(utf8_to_ansi(utf8_of(cp)), std::string(out, sizeof out - out_left))
                << std::hex << static_cast<std::uint32_t>(cp);
        }
    }
    iconv_close(glibc);
    EXPECT_EQ(written, 21792);
    EXPECT_EQ(utf8_to_ansi("\xEA\xB0\x80"), "?");  // a Hangul syllable
}

// Every UTF-16 unit written as ICU's windows-936 converter writes it, "?" where it has no form. ICU
// drops the default-ignorable ones it lacks (U+00AD, U+034F, ...); they stay "?", as glibc made them.
TEST(Encoding, WritesEveryCharacterAsIcuDoes) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* icu = ucnv_open("windows-936", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    ucnv_setFromUCallBack(icu, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    for (char32_t cp = 0x80; cp < 0x10000; ++cp) {
        if ((cp >= 0xD800 && cp <= 0xDFFF) || (cp > kStrayByteBase + 0x80 && cp < kStrayByteBase + 0xFF)) {
            continue;
        }
        const UChar in = static_cast<UChar>(cp);
        char out[4];
        status = U_ZERO_ERROR;
        ucnv_reset(icu);
        const int32_t n = ucnv_fromUChars(icu, out, sizeof out, &in, 1, &status);
        const std::string want = U_SUCCESS(status) && n > 0 ? std::string(out, static_cast<std::size_t>(n)) : "?";
        EXPECT_EQ(utf8_to_ansi(utf8_of(cp)), want) << std::hex << static_cast<std::uint32_t>(cp);
    }
    ucnv_close(icu);
}

// Broken bytes as text from elsewhere reads them (ansi_to_utf8), and as a value read from an
// operator's file keeps them (ansi_file_to_utf8): a lead byte without its trail is one U+FFFD, or
// its stray code point, and the byte after it is read on its own.
TEST(Encoding, ALeadByteWithoutItsTrail) {
    const std::string kFffd = "\xEF\xBF\xBD";
    const std::string kF8f5 = "\xEF\xA3\xB5";  // what code page 936 makes of FF
    struct Case {
        std::string bytes, strict, file;
    };
    const std::vector<Case> cases = {
        {"\x81\x20\x41", kFffd + " A", "\xEF\x9E\x81 A"},
        {"a\x81", "a" + kFffd, "a\xEF\x9E\x81"},
        {"\xFE", kFffd, "\xEF\x9F\xBE"},
        {"\x81\x7F", kFffd + "\x7F", "\xEF\x9E\x81\x7F"},
        {"\x81\xFF", kFffd + kF8f5, "\xEF\x9E\x81" + kF8f5},
        {"\xB0"
         "0",
         kFffd + "0",
         "\xEF\x9E\xB0"
         "0"},
        {"\xFF", kF8f5, kF8f5},
        {"\x80\x81\x40", "€" + utf8_of(0x4E02), "€" + utf8_of(0x4E02)},
        {"\xAA\xA1\x81\x20\xFE\x50\x81", "\xEE\x80\x80" + kFffd + " \xEE\xA0\x95" + kFffd,
         "\xEE\x80\x80\xEF\x9E\x81 \xEE\xA0\x95\xEF\x9E\x81"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(ansi_to_utf8(c.bytes), c.strict);
        EXPECT_EQ(ansi_file_to_utf8(c.bytes), c.file);
        // The file's value goes back as the file's bytes, and stays what it is within GBK.
        EXPECT_EQ(utf8_to_ansi(c.file), c.bytes);
        EXPECT_EQ(utf8_within_gbk(c.file), c.file);
        EXPECT_EQ(has_stray_bytes(c.file), c.file != c.strict);
        // Shown, a stray byte is U+FFFD, as the strict reading has it.
        EXPECT_EQ(stray_bytes_as_replacement(c.file), c.strict);
    }
    // Only 81-FE stray: the code points beside them are characters code page 936 lacks.
    EXPECT_EQ(utf8_to_ansi("\xEF\x9E\x80\xEF\x9F\xBF"), "??");
    EXPECT_FALSE(has_stray_bytes("\xEF\x9E\x80\xEF\x9F\xBF\xEE\x80\x80"));
}

// Random bytes read as ICU's windows-936 converter reads them, substitution and all.
TEST(Encoding, ReadsBytesAsIcuDoes) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* icu = ucnv_open("windows-936", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    std::mt19937 random(936);
    const unsigned char bytes[] = {0x20, 0x41, 0x7F, 0x80, 0x81, 0xA1, 0xAA, 0xD6, 0xFE, 0xFF, 0x40, 0xA0, 0x30};
    for (int n = 0; n < 5000; ++n) {
        std::string text;
        for (int k = static_cast<int>(random() % 10); k > 0; --k) {
            text += static_cast<char>(bytes[random() % std::size(bytes)]);
        }
        std::u16string want(text.size() + 1, u'\0');
        status = U_ZERO_ERROR;
        ucnv_reset(icu);
        const int32_t length = ucnv_toUChars(icu, want.data(), static_cast<int32_t>(want.size()), text.data(),
                                             static_cast<int32_t>(text.size()), &status);
        ASSERT_TRUE(U_SUCCESS(status));
        want.resize(static_cast<std::size_t>(length));
        EXPECT_EQ(multibyte_to_wide(text, kCodePageGbk), want) << text;
    }
    ucnv_close(icu);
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
        {"\xFF", true, false, "%3F"},                            // no character: GBK has no form for it
        {"\xEE\x80\x80\xEF\x9E\x81", true, false, "%AA%A1%81"},  // private use, a stray byte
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
