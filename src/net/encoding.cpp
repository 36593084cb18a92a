#include "net/encoding.h"

#include <iconv.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "net/text_helpers.h"

namespace qm {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// One iconv descriptor per conversion: iconv_t keeps shift state and is not safe to share between
// threads. Only the code pages other than 936 go through iconv.
class IconvHandle {
public:
    IconvHandle(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~IconvHandle() {
        if (valid()) {
            iconv_close(cd_);
        }
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): (iconv_t)-1 is how iconv_open says it failed.
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts one complete character; false when the target lacks it.
    bool convert(const char* in, std::size_t in_len, char* out, std::size_t out_cap, std::size_t& out_len) {
        if (!valid()) {
            return false;
        }
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* in_ptr = const_cast<char*>(in);
        char* out_ptr = out;
        std::size_t in_left = in_len;
        std::size_t out_left = out_cap;
        const std::size_t rc = iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left);
        if (rc == static_cast<std::size_t>(-1) || in_left != 0) {
            return false;
        }
        out_len = out_cap - out_left;
        return true;
    }

private:
    iconv_t cd_;
};

bool is_gbk_lead(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }
bool is_gbk_trail(unsigned char byte) { return byte >= 0x40 && byte <= 0xFE && byte != 0x7F; }

// Code page 936 as ICU's windows-936 converter has it, read once into tables that every thread
// shares without a lock (they are never written after): glibc's CP936 lacks the 2,149 pairs that
// code page 936 maps to private use (U+E000-U+E864), and a table lookup per character is what a
// pass's many conversions can afford.
struct Cp936Tables {
    // Indexed by lead << 8 | trail: the UTF-16 unit, 0 where the pair is no character.
    std::array<char16_t, 0x10000> pair_unit{};
    // Bytes 80-FF on their own: 80 is the euro sign, FF U+F8F5; 0 for a lead byte.
    std::array<char16_t, 0x80> single_unit{};
    // Indexed by UTF-16 unit: 0 where code page 936 lacks it, 0x01XX for the one byte XX, else the
    // two bytes (lead bytes are 81 or above, so the forms never collide).
    std::array<std::uint16_t, 0x10000> unit_bytes{};
};

constexpr std::uint16_t kSingleByte = 0x0100;

// The tables from ICU; all zero (every character outside ASCII lacking) when it cannot be opened.
std::unique_ptr<Cp936Tables> load_cp936() {
    auto t = std::make_unique<Cp936Tables>();
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("windows-936", &status);
    if (U_FAILURE(status) || converter == nullptr) {
        std::fprintf(stderr, "quenmarkv: ICU's windows-936 converter cannot be opened (%s)\n", u_errorName(status));
        return t;
    }
    // Stop at what the table lacks instead of substituting, so a lack reads as a lack; fallbacks
    // stay off, so every mapping goes both ways.
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFallback(converter, false);
    const auto to_unit = [converter](const char* bytes, int length) -> char16_t {
        UErrorCode error = U_ZERO_ERROR;
        UChar unit[2];
        ucnv_resetToUnicode(converter);
        const int32_t n = ucnv_toUChars(converter, unit, 2, bytes, length, &error);
        return U_SUCCESS(error) && n == 1 ? static_cast<char16_t>(unit[0]) : char16_t{0};
    };
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (is_gbk_trail(static_cast<unsigned char>(trail))) {
                const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                t->pair_unit[static_cast<std::size_t>((lead << 8) | trail)] = to_unit(pair, 2);
            }
        }
    }
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const char one = static_cast<char>(byte);
        t->single_unit[static_cast<std::size_t>(byte - 0x80)] = to_unit(&one, 1);
    }
    // Without fallbacks every character the code page writes is one it also reads, so asking for
    // the bytes of each character read covers the whole table (in a third of the time a walk over
    // every UTF-16 unit takes).
    const auto learn_bytes = [converter, &t](char16_t unit) {
        if (unit == 0 || t->unit_bytes[unit] != 0) {
            return;
        }
        UErrorCode error = U_ZERO_ERROR;
        const UChar in = unit;
        char out[4];
        ucnv_resetFromUnicode(converter);
        const int32_t n = ucnv_fromUChars(converter, out, sizeof out, &in, 1, &error);
        if (U_FAILURE(error)) {
            return;
        }
        const auto b0 = static_cast<unsigned char>(out[0]);
        if (n == 1) {
            t->unit_bytes[unit] = static_cast<std::uint16_t>(kSingleByte | b0);
        } else if (n == 2) {
            t->unit_bytes[unit] = static_cast<std::uint16_t>((b0 << 8) | static_cast<unsigned char>(out[1]));
        }
    };
    for (const char16_t unit : t->pair_unit) {
        learn_bytes(unit);
    }
    for (const char16_t unit : t->single_unit) {
        learn_bytes(unit);
    }
    ucnv_close(converter);
    // A stray byte of an operator's file goes back as that byte (see ansi_file_to_utf8).
    for (unsigned byte = 0x81; byte <= 0xFE; ++byte) {
        t->unit_bytes[kStrayByteBase + byte] = static_cast<std::uint16_t>(kSingleByte | byte);
    }
    return t;
}

const Cp936Tables& cp936() {
    static const std::unique_ptr<Cp936Tables> tables = load_cp936();
    return *tables;
}

// The code page 936 bytes of a code point: the byte count written, 0 when the code page lacks it.
int gbk_of(const Cp936Tables& t, char32_t cp, char out[2]) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    const std::uint16_t bytes = cp < 0x10000 ? t.unit_bytes[cp] : std::uint16_t{0};
    if (bytes == 0) {
        return 0;
    }
    if ((bytes >> 8) == 0x01) {
        out[0] = static_cast<char>(bytes & 0xFF);
        return 1;
    }
    out[0] = static_cast<char>(bytes >> 8);
    out[1] = static_cast<char>(bytes & 0xFF);
    return 2;
}

// What a lead byte without its trail reads as: no character, or (in an operator's file) the byte
// kept as its stray code point.
enum class LoneLead { Replacement, Kept };

// Reads the character at i of code page 936 text (not ASCII) and moves i past it. A lead byte
// followed by a byte that cannot trail, or by the end, is read alone, and the next byte on its own.
char16_t decode_gbk_step(const Cp936Tables& t, std::string_view text, std::size_t& i, LoneLead lone) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (is_gbk_lead(lead) && i + 1 < text.size()) {
        const auto trail = static_cast<unsigned char>(text[i + 1]);
        if (is_gbk_trail(trail)) {
            i += 2;
            const char16_t unit = t.pair_unit[(static_cast<std::size_t>(lead) << 8) | trail];
            return unit != 0 ? unit : kReplacement;
        }
    }
    ++i;
    if (lead < 0x80) {
        return lead;
    }
    if (const char16_t unit = t.single_unit[lead - 0x80]; unit != 0) {
        return unit;
    }
    return lone == LoneLead::Kept ? static_cast<char16_t>(kStrayByteBase + lead) : kReplacement;
}

std::u16string gbk_to_wide(std::string_view text) {
    const Cp936Tables& t = cp936();
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        out += decode_gbk_step(t, text, i, LoneLead::Replacement);
    }
    return out;
}

void append_utf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

// One step of UTF-8 decoding as the Windows converter does it: every maximal invalid subsequence
// becomes one replacement character, overlong forms and surrogates included. Reads the character
// at i (not ASCII) and moves i past it.
char32_t decode_utf8_step(std::string_view text, std::size_t& i) {
    const std::size_t n = text.size();
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    int need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) {
            lo = 0xA0;
        } else if (b0 == 0xED) {
            hi = 0x9F;
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) {
            lo = 0x90;
        } else if (b0 == 0xF4) {
            hi = 0x8F;
        }
    } else {
        ++i;
        return kReplacement;
    }
    std::size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        if (j >= n) {
            i = j;
            return kReplacement;
        }
        const unsigned char b = byte(j);
        const unsigned char low = k == 0 ? lo : 0x80;
        const unsigned char high = k == 0 ? hi : 0xBF;
        if (b < low || b > high) {
            i = j;  // the bytes read so far form one invalid sequence
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i = j;
    return cp;
}

// The length of the run of ASCII bytes starting at i.
std::size_t ascii_run(std::string_view text, std::size_t i) {
    const std::size_t begin = i;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) {
        ++i;
    }
    return i - begin;
}

std::u16string utf8_to_wide(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            out += static_cast<char16_t>(b0);
            ++i;
            continue;
        }
        append_utf16(out, decode_utf8_step(text, i));
    }
    return out;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

// Walks UTF-16 code points; a lone surrogate is reported as itself (the caller decides).
template <typename F>
void for_each_code_point(std::u16string_view wide, F&& f) {
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char16_t u = wide[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            f(static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (wide[i + 1] - 0xDC00)));
            ++i;
        } else {
            f(static_cast<char32_t>(u));
        }
    }
}

std::string wide_to_utf8(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size() * 3);
    for_each_code_point(
        wide, [&](char32_t cp) { append_utf8(out, (cp >= 0xD800 && cp <= 0xDFFF) ? char32_t{kReplacement} : cp); });
    return out;
}

std::string wide_to_gbk(std::u16string_view wide) {
    const Cp936Tables& t = cp936();
    std::string out;
    out.reserve(wide.size() * 2);
    for_each_code_point(wide, [&](char32_t cp) {
        char buf[2];
        const int len = gbk_of(t, cp, buf);
        if (len == 0) {
            out += '?';
        } else {
            out.append(buf, static_cast<std::size_t>(len));
        }
    });
    return out;
}

std::string iconv_name(int code_page) { return "CP" + std::to_string(code_page); }

// Any other code page goes through iconv whole; a byte or character it cannot convert becomes
// the replacement (to wide) or "?" (from wide), and the rest survives.
std::u16string other_to_wide(std::string_view text, int code_page) {
    IconvHandle cd("UTF-16LE", iconv_name(code_page).c_str());
    std::u16string out;
    if (!cd.valid()) {
        return utf8_to_wide(text);
    }
    for (std::size_t i = 0; i < text.size();) {
        bool done = false;
        for (std::size_t len = 1; len <= 4 && i + len <= text.size(); ++len) {
            char buf[16];
            std::size_t out_len = 0;
            if (cd.convert(text.data() + i, len, buf, sizeof buf, out_len)) {
                for (std::size_t k = 0; k + 1 < out_len; k += 2) {
                    out += static_cast<char16_t>(static_cast<unsigned char>(buf[k]) |
                                                 (static_cast<unsigned char>(buf[k + 1]) << 8));
                }
                i += len;
                done = true;
                break;
            }
        }
        if (!done) {
            out += kReplacement;
            ++i;
        }
    }
    return out;
}

std::string wide_to_other(std::u16string_view wide, int code_page) {
    IconvHandle cd(iconv_name(code_page).c_str(), "UTF-16LE");
    if (!cd.valid()) {
        return wide_to_utf8(wide);
    }
    std::string out;
    for_each_code_point(wide, [&](char32_t cp) {
        std::u16string unit;
        append_utf16(unit, cp);
        char buf[16];
        std::size_t out_len = 0;
        if (cd.convert(reinterpret_cast<const char*>(unit.data()), unit.size() * 2, buf, sizeof buf, out_len)) {
            out.append(buf, out_len);
        } else {
            out += '?';
        }
    });
    return out;
}

std::string gbk_to_utf8(std::string_view gbk, LoneLead lone) {
    const Cp936Tables& t = cp936();
    std::string out;
    out.reserve(gbk.size() + gbk.size() / 2);
    for (std::size_t i = 0; i < gbk.size();) {
        if (const std::size_t run = ascii_run(gbk, i); run > 0) {
            out.append(gbk.substr(i, run));
            i += run;
            continue;
        }
        append_utf8(out, decode_gbk_step(t, gbk, i, lone));
    }
    return out;
}

bool is_stray_byte_point(char32_t cp) { return cp >= kStrayByteBase + 0x81 && cp <= kStrayByteBase + 0xFE; }

bool is_gbk_page(int code_page) { return code_page == kCodePageGbk || code_page == 0; }  // 0: the ANSI page

}  // namespace

std::u16string multibyte_to_wide(std::string_view text, int code_page) {
    if (code_page == kCodePageUtf8) {
        return utf8_to_wide(text);
    }
    if (is_gbk_page(code_page)) {
        return gbk_to_wide(text);
    }
    return other_to_wide(text, code_page);
}

std::string wide_to_multibyte(std::u16string_view wide, int code_page) {
    if (code_page == kCodePageUtf8) {
        return wide_to_utf8(wide);
    }
    if (is_gbk_page(code_page)) {
        return wide_to_gbk(wide);
    }
    return wide_to_other(wide, code_page);
}

std::string utf8_to_ansi(std::string_view utf8) {
    // Straight from UTF-8 to code page 936, runs of ASCII (most of any answer) copied whole; the
    // result is the same as going through UTF-16.
    const Cp936Tables& t = cp936();
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        if (const std::size_t run = ascii_run(utf8, i); run > 0) {
            out.append(utf8.substr(i, run));
            i += run;
            continue;
        }
        char buf[2];
        const int len = gbk_of(t, decode_utf8_step(utf8, i), buf);
        if (len == 0) {
            out += '?';
        } else {
            out.append(buf, static_cast<std::size_t>(len));
        }
    }
    return out;
}

std::string ansi_to_utf8(std::string_view gbk) { return gbk_to_utf8(gbk, LoneLead::Replacement); }

std::string ansi_file_to_utf8(std::string_view gbk) { return gbk_to_utf8(gbk, LoneLead::Kept); }

std::string utf8_within_gbk(std::string_view utf8) {
    // Every mapping of the code page goes both ways, so a character it holds comes back as itself
    // and the text need not be converted at all: each character stays or becomes "?".
    const Cp936Tables& t = cp936();
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        if (const std::size_t run = ascii_run(utf8, i); run > 0) {
            out.append(utf8.substr(i, run));
            i += run;
            continue;
        }
        const std::size_t begin = i;
        const char32_t cp = decode_utf8_step(utf8, i);
        if (cp != kReplacement && cp < 0x10000 && t.unit_bytes[cp] != 0) {
            out.append(utf8.substr(begin, i - begin));
        } else {
            out += '?';
        }
    }
    return out;
}

bool has_stray_bytes(std::string_view utf8) {
    // U+F781-U+F7FE are EF 9E 81 - EF 9F BE in UTF-8.
    for (std::size_t at = utf8.find('\xEF'); at != std::string_view::npos; at = utf8.find('\xEF', at + 1)) {
        if (at + 2 < utf8.size()) {
            std::size_t i = at;
            if (is_stray_byte_point(decode_utf8_step(utf8, i))) {
                return true;
            }
        }
    }
    return false;
}

namespace {

// The UTF-8 text with each stray byte's code point given to put (which appends what stands for it)
// and every other character copied as it is.
template <typename Put>
std::string replace_stray_bytes(std::string_view utf8, Put put) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t begin = i;
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            ++i;
        } else if (const char32_t cp = decode_utf8_step(utf8, i); is_stray_byte_point(cp)) {
            put(out, cp);
            continue;
        }
        out.append(utf8.substr(begin, i - begin));
    }
    return out;
}

}  // namespace

std::string stray_bytes_as_replacement(std::string_view utf8) {
    return replace_stray_bytes(utf8, [](std::string& out, char32_t) { append_utf8(out, kReplacement); });
}

std::string utf8_wire_bytes(std::string_view utf8) {
    if (!has_stray_bytes(utf8)) {
        return std::string(utf8);
    }
    return replace_stray_bytes(
        utf8, [](std::string& out, char32_t cp) { out.push_back(static_cast<char>(cp - kStrayByteBase)); });
}

std::string url_encode(std::string_view text, bool keep_unreserved, bool as_utf8) {
    if (text.empty()) {
        return {};
    }
    const std::string gbk = as_utf8 ? std::string() : utf8_to_ansi(text);
    const std::string_view bytes = as_utf8 ? text : std::string_view(gbk);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved =
            c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (keep_unreserved && unreserved) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string replace_pairs(std::string_view text, const std::vector<std::string>& find,
                          const std::vector<std::string>& replacements, bool respect_case) {
    std::string current(text);
    const std::size_t pairs = std::min(find.size(), replacements.size());
    for (std::size_t p = 0; p < pairs; ++p) {
        const std::string& needle = find[p];
        if (needle.empty()) {
            continue;
        }
        std::string out;
        out.reserve(current.size());
        std::size_t begin = 0;
        while (true) {
            const std::size_t pos = find_text(current, needle, begin, !respect_case);
            if (pos == std::string::npos) {
                out.append(current, begin, std::string::npos);
                break;
            }
            out.append(current, begin, pos - begin);
            out += replacements[p];
            begin = pos + needle.size();
        }
        current = std::move(out);
    }
    return current;
}

namespace literals {
std::string operator""_gbk(const char* utf8, std::size_t length) {
    return utf8_to_ansi(std::string_view(utf8, length));
}
}  // namespace literals

}  // namespace qm
