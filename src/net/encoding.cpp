#include "net/encoding.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "net/text_helpers.h"

namespace qm {
namespace {

// glibc's CP936 is Windows code page 936 (GBK plus 0x80 for the euro sign); its plain "GBK"
// lacks 0x80.
constexpr const char* kGbkName = "CP936";
constexpr char16_t kReplacement = 0xFFFD;

// One iconv descriptor per thread and direction: iconv_t keeps shift state and is not safe to
// share between threads.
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

// Lazily filled per-thread tables, so each character meets iconv once per thread.
// Unicode (BMP) -> GBK: 0 unknown, 0xFFFF unmappable, 0x01XX one byte XX, else the two bytes
// (GBK lead bytes are 0x81 or above, so the forms never collide).
// GBK double-byte -> Unicode: 0 unknown, 0xFFFF invalid, else the UTF-16 unit.
struct GbkTables {
    IconvHandle to_gbk{kGbkName, "UTF-16LE"};
    IconvHandle from_gbk{"UTF-16LE", kGbkName};
    std::unique_ptr<std::array<std::uint16_t, 0x10000>> unicode_to_gbk =
        std::make_unique<std::array<std::uint16_t, 0x10000>>();
    std::unique_ptr<std::array<std::uint16_t, 0x10000>> gbk_to_unicode =
        std::make_unique<std::array<std::uint16_t, 0x10000>>();
};

GbkTables& tables() {
    thread_local GbkTables t;
    return t;
}

constexpr std::uint16_t kUnknown = 0;
constexpr std::uint16_t kNone = 0xFFFF;

// GBK bytes of a BMP character: returns 0 when GBK lacks it, else the byte count written.
int encode_gbk(char16_t unit, char out[2]) {
    if (unit < 0x80) {
        out[0] = static_cast<char>(unit);
        return 1;
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        return 0;
    }
    GbkTables& t = tables();
    std::uint16_t& slot = (*t.unicode_to_gbk)[unit];
    if (slot == kUnknown) {
        const char in[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
        char buf[8];
        std::size_t len = 0;
        if (t.to_gbk.convert(in, 2, buf, sizeof buf, len) && (len == 1 || len == 2)) {
            slot = len == 1 ? static_cast<std::uint16_t>(0x100 | static_cast<unsigned char>(buf[0]))
                            : static_cast<std::uint16_t>((static_cast<unsigned char>(buf[0]) << 8) |
                                                         static_cast<unsigned char>(buf[1]));
        } else {
            slot = kNone;
        }
    }
    if (slot == kNone) {
        return 0;
    }
    if ((slot >> 8) == 0x01) {
        out[0] = static_cast<char>(slot & 0xFF);
        return 1;
    }
    out[0] = static_cast<char>(slot >> 8);
    out[1] = static_cast<char>(slot & 0xFF);
    return 2;
}

// The UTF-16 unit of one GBK byte pair, or kReplacement when the pair is not a character.
char16_t decode_gbk_pair(unsigned char lead, unsigned char trail) {
    GbkTables& t = tables();
    std::uint16_t& slot = (*t.gbk_to_unicode)[(lead << 8) | trail];
    if (slot == kUnknown) {
        const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        char buf[8];
        std::size_t len = 0;
        if (t.from_gbk.convert(in, 2, buf, sizeof buf, len) && len == 2) {
            slot = static_cast<std::uint16_t>(static_cast<unsigned char>(buf[0]) |
                                              (static_cast<unsigned char>(buf[1]) << 8));
            if (slot == kNone || slot == kUnknown) {
                slot = kNone;
            }
        } else {
            slot = kNone;
        }
    }
    return slot == kNone ? kReplacement : static_cast<char16_t>(slot);
}

char16_t decode_gbk_single(unsigned char byte) {
    if (byte < 0x80) {
        return byte;
    }
    if (byte == 0x80) {
        return 0x20AC;  // code page 936 puts the euro sign here
    }
    return kReplacement;
}

std::u16string gbk_to_wide(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0x81 && lead <= 0xFE && i + 1 < text.size()) {
            const auto trail = static_cast<unsigned char>(text[i + 1]);
            if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
                out += decode_gbk_pair(lead, trail);
                i += 2;
                continue;
            }
        }
        // A lone lead byte is not a character; the byte after it is read on its own.
        out += decode_gbk_single(lead);
        ++i;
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
    std::string out;
    out.reserve(wide.size() * 2);
    for_each_code_point(wide, [&](char32_t cp) {
        char buf[2];
        const int len = cp < 0x10000 ? encode_gbk(static_cast<char16_t>(cp), buf) : 0;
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

// GBK bytes of one decoded code point: the byte count, 0 when GBK lacks it.
int gbk_of(char32_t cp, char out[2]) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    return cp < 0x10000 ? encode_gbk(static_cast<char16_t>(cp), out) : 0;
}

bool is_gbk_trail(unsigned char byte) { return byte >= 0x40 && byte <= 0xFE && byte != 0x7F; }

// One UTF-16 unit decoded from GBK as UTF-8; a surrogate on its own is not a character.
void append_unit_utf8(std::string& out, char16_t unit) {
    append_utf8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? char32_t{kReplacement} : char32_t{unit});
}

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
    // Straight from UTF-8 to GBK, runs of ASCII (most of any answer) copied whole; the result is
    // the same as going through UTF-16.
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        if (const std::size_t run = ascii_run(utf8, i); run > 0) {
            out.append(utf8.substr(i, run));
            i += run;
            continue;
        }
        char buf[2];
        const int len = gbk_of(decode_utf8_step(utf8, i), buf);
        if (len == 0) {
            out += '?';
        } else {
            out.append(buf, static_cast<std::size_t>(len));
        }
    }
    return out;
}

std::string ansi_to_utf8(std::string_view gbk) {
    std::string out;
    out.reserve(gbk.size() + gbk.size() / 2);
    for (std::size_t i = 0; i < gbk.size();) {
        if (const std::size_t run = ascii_run(gbk, i); run > 0) {
            out.append(gbk.substr(i, run));
            i += run;
            continue;
        }
        const auto lead = static_cast<unsigned char>(gbk[i]);
        if (lead >= 0x81 && lead <= 0xFE && i + 1 < gbk.size() &&
            is_gbk_trail(static_cast<unsigned char>(gbk[i + 1]))) {
            append_unit_utf8(out, decode_gbk_pair(lead, static_cast<unsigned char>(gbk[i + 1])));
            i += 2;
            continue;
        }
        // A lone lead byte is not a character; the byte after it is read on its own.
        append_unit_utf8(out, decode_gbk_single(lead));
        ++i;
    }
    return out;
}

std::string utf8_within_gbk(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        if (const std::size_t run = ascii_run(utf8, i); run > 0) {
            out.append(utf8.substr(i, run));
            i += run;
            continue;
        }
        char buf[2];
        const int len = gbk_of(decode_utf8_step(utf8, i), buf);
        if (len == 0) {
            out += '?';
            continue;
        }
        const auto b0 = static_cast<unsigned char>(buf[0]);
        if (len == 1 && b0 < 0x81) {
            append_unit_utf8(out, decode_gbk_single(b0));
            continue;
        }
        const auto b1 = static_cast<unsigned char>(buf[1]);
        if (len == 2 && b0 >= 0x81 && b0 <= 0xFE && is_gbk_trail(b1)) {
            append_unit_utf8(out, decode_gbk_pair(b0, b1));
            continue;
        }
        // Bytes that would pair with their neighbours in the GBK text: take the long way, which
        // reads them in context.
        return ansi_to_utf8(utf8_to_ansi(utf8));
    }
    return out;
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
