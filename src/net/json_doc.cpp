#include "net/json_doc.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "net/encoding.h"
#include "net/text_helpers.h"

namespace qm {

namespace {

// ---- The parsed form ---------------------------------------------------------------------
//
// A document is one array of small records: every container's children stand together (an
// object's as name, value, name, value...), after the children of the containers inside it, and
// the root is the last record. Texts are slices of one buffer, member names of another where each
// short name is kept once, numbers are doubles (every read goes through the double anyway). A
// record costs 8 bytes, so a list costs a small multiple of its answer's text.

enum class Kind : std::uint8_t { Null, False, True, Number, Text, Name, Array, Object };

// Lengths and counts have 29 bits; offsets 32. Longer answers are refused.
constexpr std::uint32_t kSizeBits = 29;
constexpr std::size_t kMaxSize = (std::size_t{1} << kSizeBits) - 1;
constexpr std::size_t kMaxOffset = UINT32_MAX;

struct Value {
    std::uint32_t at = 0;      // a text's or name's offset, a container's first child, a number's index
    std::uint32_t tagged = 0;  // the kind above the size (a length, an element or member count)

    static Value make(Kind kind, std::uint32_t at, std::size_t size) {
        return {at, (static_cast<std::uint32_t>(kind) << kSizeBits) | static_cast<std::uint32_t>(size)};
    }
    Kind kind() const { return static_cast<Kind>(tagged >> kSizeBits); }
    std::size_t size() const { return tagged & kMaxSize; }
};

// Before any answer a document is an empty object.
struct Document {
    std::vector<Value> values{Value::make(Kind::Object, 0, 0)};
    std::vector<double> numbers;
    std::string texts;
    std::string names;

    const Value& root() const { return values.back(); }
    std::string_view text(const Value& v) const { return {texts.data() + v.at, v.size()}; }
    std::string_view name(const Value& v) const { return {names.data() + v.at, v.size()}; }
    double number(const Value& v) const { return numbers[v.at]; }
    const Value* children(const Value& v) const { return values.data() + v.at; }
};

}  // namespace

struct JsonDoc::State {
    Document doc;
};

namespace {

using Json = nlohmann::ordered_json;

// Strings stored by the document keep a backslash as U+2400, and every read turns it back, so
// that a stored backslash comes out as one plain backslash even inside JSON text.
constexpr std::string_view kPlaceholderUtf8 = "\xE2\x90\x80";

// Deeper documents are refused when read: the printers and copies recurse per level.
constexpr int kMaxDepth = 512;

// ---- Number text -------------------------------------------------------------------------

// ECMAScript Number::toString: the shortest digits that read back as the same double, plain
// form from 1e-6 up to below 1e21, exponent form outside it.
std::string js_number_text(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    if (value == 0) {
        return "0";
    }
    std::string sign;
    if (value < 0) {
        sign = "-";
        value = -value;
    }
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') {
            digits += c;
        }
    }
    const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;  // position of the decimal point relative to the digits
    std::string out = sign;
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, static_cast<std::size_t>(n));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        out += digits.substr(0, 1);
        if (k > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += n - 1 >= 0 ? '+' : '-';
        out += std::to_string(std::abs(n - 1));
    }
    return out;
}

// ---- Text forms --------------------------------------------------------------------------

// Reads one code point from valid UTF-8 (the document only holds valid UTF-8).
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int extra = b0 < 0x80 ? 0 : b0 < 0xE0 ? 1 : b0 < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? b0 : extra == 1 ? (b0 & 0x1F) : extra == 2 ? (b0 & 0x0F) : (b0 & 0x07);
    ++i;
    while (extra-- > 0 && i < s.size()) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        ++i;
    }
    return cp;
}

// The characters json2 writes as \uXXXX besides the other control characters.
bool json2_escapes(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x600 && c <= 0x604) || c == 0x70F ||
           c == 0x17B4 || c == 0x17B5 || (c >= 0x200C && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF0 && c <= 0xFFFF);
}

void quote_json2(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t begin = i;
        const char32_t c = next_code_point(s, i);
        switch (c) {
            case '\b':
                out += "\\b";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\f':
                out += "\\f";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            default:
                break;
        }
        if (json2_escapes(c)) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) {
                out += kHex[(c >> shift) & 0xF];
            }
        } else {
            out.append(s.substr(begin, i - begin));
        }
    }
    out += '"';
}

// Compact JSON in the manner of json2's stringify (UTF-8, placeholder not yet turned back).
void stringify(std::string& out, const Document& doc, const Value& value) {
    switch (value.kind()) {
        case Kind::Object: {
            out += '{';
            const Value* member = doc.children(value);
            for (std::size_t i = 0; i < value.size(); ++i, member += 2) {
                if (i > 0) {
                    out += ',';
                }
                quote_json2(out, doc.name(member[0]));
                out += ':';
                stringify(out, doc, member[1]);
            }
            out += '}';
            break;
        }
        case Kind::Array: {
            out += '[';
            const Value* element = doc.children(value);
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (i > 0) {
                    out += ',';
                }
                stringify(out, doc, element[i]);
            }
            out += ']';
            break;
        }
        case Kind::Text:
            quote_json2(out, doc.text(value));
            break;
        case Kind::True:
            out += "true";
            break;
        case Kind::False:
            out += "false";
            break;
        case Kind::Number: {
            const double d = doc.number(value);
            out += std::isfinite(d) ? js_number_text(d) : "null";
            break;
        }
        default:
            out += "null";
            break;
    }
}

// The script's toString of a value: arrays join their elements' forms with ",", and null
// elements give "".
void js_text(std::string& out, const Document& doc, const Value& value) {
    switch (value.kind()) {
        case Kind::Object:
            out += "[object Object]";
            break;
        case Kind::Array: {
            const Value* element = doc.children(value);
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (i > 0) {
                    out += ',';
                }
                js_text(out, doc, element[i]);
            }
            break;
        }
        case Kind::Text:
            out += doc.text(value);
            break;
        case Kind::True:
            out += "true";
            break;
        case Kind::False:
            out += "false";
            break;
        case Kind::Number:
            out += js_number_text(doc.number(value));
            break;
        default:
            break;
    }
}

// A text of the document as its callers read it: the placeholder turned back, and what the
// escapes spelled reduced to what GBK holds (a character GBK lacks reads as "?").
std::string to_output(std::string_view utf8) {
    if (utf8.find(kPlaceholderUtf8) == std::string_view::npos) {
        return utf8_within_gbk(utf8);
    }
    return utf8_within_gbk(replace_all(utf8, kPlaceholderUtf8, "\\"));
}

// ---- Reading JSON text -------------------------------------------------------------------

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The \uXXXX escape at i (pointing at the backslash), or -1.
int escape_unit(std::string_view s, std::size_t i) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') {
        return -1;
    }
    int v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int h = hex_digit(s[k]);
        if (h < 0) {
            return -1;
        }
        v = v * 16 + h;
    }
    return v;
}

// What a first look at the text tells of the document it holds: upper bounds for its records,
// numbers and text bytes, so that each is allocated once.
struct TextMeasure {
    std::size_t values = 1;      // every comma, colon and opening bracket adds at most one
    std::size_t numbers = 0;     // number tokens
    std::size_t text_bytes = 0;  // the bytes inside strings that are no member names
};

// Reads the text outside strings for what it says of the document: the bounds of its records and
// numbers, its nesting depth, and which closed strings are texts (not followed by ':').
struct OutsideStrings {
    TextMeasure& measure;
    int depth = 0;
    std::size_t last_string = 0;  // the bytes of the string just closed, until what follows tells
    bool string_pending = false;
    char previous = ' ';  // the last character outside strings

    // One character outside a string; false when the nesting goes too deep.
    bool read(char c) {
        const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (string_pending && !blank) {
            string_pending = false;
            if (c != ':') {
                measure.text_bytes += last_string;
            }
        }
        if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) {
                return false;
            }
            ++measure.values;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ',' || c == ':') {
            ++measure.values;
        } else if ((c == '-' || (c >= '0' && c <= '9')) &&
                   (previous == ',' || previous == ':' || previous == '[' || previous == ' ')) {
            ++measure.numbers;
        }
        if (!blank) {
            previous = c;
        } else if (previous != ',' && previous != ':' && previous != '[') {
            previous = ' ';
        }
        return true;
    }
    void string_closed(std::size_t length) {
        last_string = length;
        string_pending = true;
        previous = '"';
    }
    void finish() {
        if (string_pending) {
            measure.text_bytes += last_string;
        }
    }
};

// Answers sometimes carry a lone surrogate escape, which the script's parser accepts (the
// character later shows as "?"); the strict parser would refuse the whole answer, so such an
// escape is read as U+FFFD. Also measures the nesting depth and the document. False when it is
// too deep; changed tells whether out holds a mended copy (otherwise the text is read as it is).
bool tidy_json_text(std::string_view s, std::string& out, bool& changed, TextMeasure& measure) {
    out.clear();
    changed = false;
    std::size_t copied = 0;  // s[0, copied) is in out once something changed
    auto replace = [&](std::size_t begin, std::size_t length, std::string_view with) {
        if (!changed) {
            out.reserve(s.size());
            changed = true;
        }
        out.append(s.substr(copied, begin - copied));
        out.append(with);
        copied = begin + length;
    };
    OutsideStrings outside{measure};
    bool in_string = false;
    std::size_t string_begin = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (!in_string) {
            if (!outside.read(c)) {
                return false;
            }
            if (c == '"') {
                in_string = true;
                string_begin = i + 1;
            }
            continue;
        }
        if (c == '"') {
            in_string = false;
            outside.string_closed(i - string_begin);
            continue;
        }
        if (c != '\\' || i + 1 >= s.size()) {
            continue;
        }
        const int unit = escape_unit(s, i);
        if (unit < 0) {
            ++i;
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = escape_unit(s, i + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 11;
                continue;
            }
            replace(i, 6, "\\ufffd");
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            replace(i, 6, "\\ufffd");
        }
        i += 5;
    }
    outside.finish();
    if (changed) {
        out.append(s.substr(copied));
    }
    return true;
}

// Builds a document from the parser's events. A container's children wait on a stack until it
// closes, then move together to the document; a member named again takes the place of the
// first one's value, which stays unread.
class DocumentBuilder {
public:
    explicit DocumentBuilder(Document& doc) : doc_(doc) {}

    bool null() { return add(Value::make(Kind::Null, 0, 0)); }
    bool boolean(bool value) { return add(Value::make(value ? Kind::True : Kind::False, 0, 0)); }
    bool number_integer(Json::number_integer_t value) { return number(static_cast<double>(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return number(static_cast<double>(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return number(value); }
    bool string(Json::string_t& value) {
        if (!fits(doc_.texts.size(), value.size())) {
            return false;
        }
        const auto at = static_cast<std::uint32_t>(doc_.texts.size());
        doc_.texts.append(value);
        return add(Value::make(Kind::Text, at, value.size()));
    }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) { return open(); }
    bool key(Json::string_t& name) {
        Frame& frame = frames_.back();
        for (std::size_t i = frame.begin; i < pending_.size(); i += 2) {
            if (doc_.name(pending_[i]) == name) {
                frame.slot = i + 1;
                return true;
            }
        }
        const std::optional<std::uint32_t> at = name_offset(name);
        if (!at) {
            return false;
        }
        pending_.push_back(Value::make(Kind::Name, *at, name.size()));
        return true;
    }
    bool end_object() { return close(Kind::Object); }
    bool end_array() { return close(Kind::Array); }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

    // Once the whole text is read: the root goes last.
    void finish() {
        doc_.values.push_back(pending_.front());
        pending_ = {};
    }

private:
    static constexpr std::size_t kNoSlot = SIZE_MAX;
    // Names this short are kept once each, up to this many different ones.
    static constexpr std::size_t kSharedNameLength = 64;
    static constexpr std::size_t kSharedNames = 4096;

    struct Frame {
        std::size_t begin;           // the container's first child on the stack
        std::size_t slot = kNoSlot;  // where the next value goes when its name was seen before
    };

    static bool fits(std::size_t offset, std::size_t length) {
        return length <= kMaxSize && offset <= kMaxOffset - length;
    }

    bool number(double value) {
        if (doc_.numbers.size() >= kMaxOffset) {
            return false;
        }
        doc_.numbers.push_back(value);
        return add(Value::make(Kind::Number, static_cast<std::uint32_t>(doc_.numbers.size() - 1), 0));
    }

    bool open() {
        frames_.push_back({pending_.size()});
        return true;
    }

    bool close(Kind kind) {
        const std::size_t begin = frames_.back().begin;
        frames_.pop_back();
        const std::size_t count = pending_.size() - begin;
        const std::size_t size = kind == Kind::Object ? count / 2 : count;
        if (size > kMaxSize || doc_.values.size() > kMaxOffset - count) {
            return false;
        }
        const auto first = static_cast<std::uint32_t>(doc_.values.size());
        doc_.values.insert(doc_.values.end(), pending_.begin() + static_cast<std::ptrdiff_t>(begin), pending_.end());
        pending_.resize(begin);
        return add(Value::make(kind, first, size));
    }

    bool add(Value value) {
        if (!frames_.empty() && frames_.back().slot != kNoSlot) {
            pending_[frames_.back().slot] = value;
            frames_.back().slot = kNoSlot;
        } else {
            pending_.push_back(value);
        }
        return true;
    }

    std::optional<std::uint32_t> name_offset(const std::string& name) {
        const bool shared = name.size() <= kSharedNameLength;
        if (shared) {
            if (const auto it = shared_names_.find(name); it != shared_names_.end()) {
                return it->second;
            }
        }
        if (!fits(doc_.names.size(), name.size())) {
            return std::nullopt;
        }
        const auto at = static_cast<std::uint32_t>(doc_.names.size());
        doc_.names.append(name);
        if (shared && shared_names_.size() < kSharedNames) {
            shared_names_.emplace(name, at);
        }
        return at;
    }

    Document& doc_;
    std::vector<Value> pending_;
    std::vector<Frame> frames_;
    std::unordered_map<std::string, std::uint32_t> shared_names_;
};

// Gives back what a buffer holds beyond its contents when that is much.
template <class Buffer>
void fit(Buffer& buffer) {
    if (buffer.capacity() - buffer.size() > buffer.size() / 8 + 4096) {
        buffer.shrink_to_fit();
    }
}

// Reads JSON text held as UTF-8 into doc, letting go of the text once it is read; false (doc
// unspecified) when it is not JSON.
bool read_json_utf8(std::string&& utf8, Document& doc) {
    try {
        std::string text = std::move(utf8);
        std::string tidy;
        bool changed = false;
        TextMeasure measure;
        if (!tidy_json_text(text, tidy, changed, measure)) {
            return false;
        }
        if (changed) {
            text = std::move(tidy);
        }
        doc = Document{{}, {}, {}, {}};
        doc.values.reserve(measure.values);
        doc.numbers.reserve(measure.numbers);
        doc.texts.reserve(measure.text_bytes);
        DocumentBuilder builder(doc);
        if (!Json::sax_parse(std::string_view(text), &builder)) {
            return false;
        }
        builder.finish();
        std::string().swap(text);
        fit(doc.values);
        fit(doc.numbers);
        fit(doc.texts);
        doc.names.shrink_to_fit();
        return true;
    } catch (...) {
        return false;
    }
}

// Reads JSON text; false when it is not JSON.
bool read_json(std::string_view text, Document& doc) { return read_json_utf8(utf8_within_gbk(text), doc); }

// ---- Paths -------------------------------------------------------------------------------

using Steps = std::vector<std::string>;

bool is_ident_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           u >= 0x80;
}

// A member expression after the root: ".name", "[3]", "['name']". nullopt when malformed, which
// names nothing.
// With member_first the expression starts with a member name as if a "." stood before it.
// A quoted key of a bracket step, from its opening quote at i (a backslash takes the character
// after it as it is); i ends past the closing quote. nullopt when the quote is never closed.
std::optional<std::string> read_quoted_key(std::string_view s, std::size_t& i) {
    const char quote = s[i++];
    std::string key;
    while (i < s.size()) {
        char c = s[i++];
        if (c == quote) {
            return key;
        }
        if (c == '\\' && i < s.size()) {
            c = s[i++];
        }
        key += c;
    }
    return std::nullopt;
}

// An index of a bracket step at i, written as the script writes the number ("-0" and "007" read
// as "0" and "7"); nullopt when no digit stands there.
std::optional<std::string> read_index_key(std::string_view s, std::size_t& i) {
    bool negative = false;
    if (s[i] == '-') {
        negative = true;
        ++i;
    }
    const std::size_t begin = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        ++i;
    }
    if (i == begin) {
        return std::nullopt;
    }
    std::string_view digits = s.substr(begin, i - begin);
    while (digits.size() > 1 && digits.front() == '0') {
        digits.remove_prefix(1);
    }
    return (negative && digits != "0" ? "-" : "") + std::string(digits);
}

std::optional<Steps> parse_steps(std::string_view s, bool member_first = false) {
    Steps steps;
    steps.reserve(4);
    std::size_t i = 0;
    while (i < s.size()) {
        if (member_first || s[i] == '.') {
            if (!member_first) {
                ++i;
            }
            member_first = false;
            const std::size_t begin = i;
            while (i < s.size() && is_ident_char(s[i])) {
                ++i;
            }
            if (i == begin || (s[begin] >= '0' && s[begin] <= '9')) {
                return std::nullopt;
            }
            steps.emplace_back(s.substr(begin, i - begin));
        } else if (s[i] == '[') {
            ++i;
            while (i < s.size() && s[i] == ' ') {
                ++i;
            }
            if (i >= s.size()) {
                return std::nullopt;
            }
            std::optional<std::string> key =
                (s[i] == '\'' || s[i] == '"') ? read_quoted_key(s, i) : read_index_key(s, i);
            if (!key) {
                return std::nullopt;
            }
            while (i < s.size() && s[i] == ' ') {
                ++i;
            }
            if (i >= s.size() || s[i] != ']') {
                return std::nullopt;
            }
            ++i;
            steps.push_back(std::move(*key));
        } else {
            return std::nullopt;
        }
    }
    return steps;
}

// Paths read from the root: "" is the root, "[..." applies to it directly, "da" names it by
// its own name, anything else is a member of it.
std::optional<Steps> parse_path(std::string_view path) {
    std::string_view s = path;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    if (s.empty()) {
        return Steps{};
    }
    if (s.front() == '[') {
        return parse_steps(s);
    }
    if (s.substr(0, 2) == "da" && (s.size() == 2 || s[2] == '.' || s[2] == '[')) {
        return parse_steps(s.substr(2));
    }
    return parse_steps(s, true);
}

// A key that names an array element: a canonical decimal index.
std::optional<std::size_t> array_index(const std::string& key) {
    if (key.empty() || key.size() > 15 || (key.size() > 1 && key.front() == '0')) {
        return std::nullopt;
    }
    std::size_t index = 0;
    for (char c : key) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    return index;
}

// The member of an object named name, or nullptr.
const Value* member_of(const Document& doc, const Value& object, std::string_view name) {
    const Value* member = doc.children(object);
    for (std::size_t i = 0; i < object.size(); ++i, member += 2) {
        if (doc.name(member[0]) == name) {
            return &member[1];
        }
    }
    return nullptr;
}

// The member (of an object) or element (of an array) that key names, or nullptr.
const Value* child_of(const Document& doc, const Value& node, const std::string& key) {
    if (node.kind() == Kind::Object) {
        return member_of(doc, node, key);
    }
    if (node.kind() == Kind::Array) {
        const auto index = array_index(key);
        return index && *index < node.size() ? &doc.children(node)[*index] : nullptr;
    }
    return nullptr;
}

// What a read at a path sees: a value of the document, a computed length, or nothing.
struct Found {
    const Value* node = nullptr;
    std::optional<double> length;
    bool empty() const { return node == nullptr && !length; }
};

std::size_t utf16_length(std::string_view utf8) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        units += next_code_point(utf8, i) >= 0x10000 ? 2 : 1;
    }
    return units;
}

// A read never fails: a missing member or a value of the wrong kind names nothing, and so does
// null (the script's "!= null" test).
Found find_value(const Document& doc, std::string_view path) {
    Found found;
    const std::optional<Steps> steps = parse_path(path);
    if (!steps) {
        return found;
    }
    const Value* node = &doc.root();
    for (std::size_t s = 0; s < steps->size(); ++s) {
        const std::string& key = (*steps)[s];
        const Value* next = child_of(doc, *node, key);
        const bool last = s + 1 == steps->size();
        if (next == nullptr && node->kind() == Kind::Array && key == "length" && last) {
            found.length = static_cast<double>(node->size());
            return found;
        }
        if (node->kind() == Kind::Text && key == "length" && last) {
            found.length = static_cast<double>(utf16_length(doc.text(*node)));
            return found;
        }
        if (next == nullptr) {
            return found;
        }
        node = next;
    }
    if (node->kind() != Kind::Null) {
        found.node = node;
    }
    return found;
}

// 0: nothing there (or null), 1 boolean, 2 number, 4 object, 5 array, 6 text.
int type_number(const Value* value) {
    if (value == nullptr) {
        return 0;
    }
    switch (value->kind()) {
        case Kind::True:
        case Kind::False:
            return 1;
        case Kind::Number:
            return 2;
        case Kind::Object:
            return 4;
        case Kind::Array:
            return 5;
        case Kind::Text:
            return 6;
        default:
            return 0;
    }
}

// What a read found, printed by print (a computed length as its number), as callers read it.
template <class Print>
std::string printed(const Document& doc, const Found& found, Print print) {
    if (found.empty()) {
        return {};
    }
    std::string out;
    if (found.length) {
        out = js_number_text(*found.length);
    } else {
        print(out, doc, *found.node);
    }
    return to_output(out);
}

// The text form get_text gives of what a read found.
std::string text_of(const Document& doc, const Found& found) {
    return printed(doc, found, [](std::string& out, const Document& d, const Value& v) { js_text(out, d, v); });
}

const Value* present(const Value* value) { return value != nullptr && value->kind() != Kind::Null ? value : nullptr; }

const Document& document_of(const std::shared_ptr<const void>& handle) {
    return *static_cast<const Document*>(handle.get());
}

// A failed read leaves a document that holds nothing at all.
Document nothing() {
    Document doc;
    doc.values = {Value::make(Kind::Null, 0, 0)};
    return doc;
}

}  // namespace

JsonDoc::JsonDoc() : state_(std::make_shared<State>()) {}

void JsonDoc::prepare() { state_ = std::make_shared<State>(); }

bool JsonDoc::parse(std::string_view text) {
    // Nothing of an earlier parse survives; copies made before keep what they had.
    state_ = std::make_shared<State>();
    if (!read_json(text, state_->doc) || state_->doc.root().kind() == Kind::Null) {
        state_->doc = nothing();
        return false;
    }
    return true;
}

bool JsonDoc::parse_utf8(std::string_view utf8_text) { return parse(utf8_text); }

bool JsonDoc::parse_utf8_owned(std::string&& utf8_text) {
    state_ = std::make_shared<State>();
    std::string mended = utf8_within_gbk(utf8_text);
    std::string().swap(utf8_text);
    if (!read_json_utf8(std::move(mended), state_->doc) || state_->doc.root().kind() == Kind::Null) {
        state_->doc = nothing();
        return false;
    }
    return true;
}

int JsonDoc::count(std::string_view path) const {
    const Found found = find_value(state_->doc, path);
    return found.node != nullptr && found.node->kind() == Kind::Array ? static_cast<int>(found.node->size()) : 0;
}

std::string JsonDoc::get_text(std::string_view path, bool as_json) const {
    if (as_json) {
        return get_json(path);
    }
    return text_of(state_->doc, find_value(state_->doc, path));
}

std::string JsonDoc::get_json(std::string_view path) const {
    return printed(state_->doc, find_value(state_->doc, path),
                   [](std::string& out, const Document& d, const Value& v) { stringify(out, d, v); });
}

int JsonDoc::type_of(std::string_view path) const {
    const Found found = find_value(state_->doc, path);
    return found.length ? 2 : type_number(found.node);
}

JsonNode JsonDoc::node(std::string_view path) const {
    const Found found = find_value(state_->doc, path);
    // A computed length is no part of the document: it has no handle. The handle shares the
    // document's state and points at the document itself.
    return {std::shared_ptr<const void>(state_, &state_->doc), found.node};
}

JsonNode JsonNode::member(std::string_view name) const {
    const Value* value = static_cast<const Value*>(value_);
    if (value == nullptr || value->kind() != Kind::Object) {
        return {};
    }
    const Document& doc = document_of(document_);
    const Value* found = member_of(doc, *value, name);
    return found == nullptr ? JsonNode() : JsonNode(document_, present(found));
}

JsonNode JsonNode::at(std::size_t index) const {
    const Value* value = static_cast<const Value*>(value_);
    if (value == nullptr || value->kind() != Kind::Array || index >= value->size()) {
        return {};
    }
    return {document_, present(&document_of(document_).children(*value)[index])};
}

std::size_t JsonNode::size() const {
    const Value* value = static_cast<const Value*>(value_);
    return value != nullptr && value->kind() == Kind::Array ? value->size() : 0;
}

std::string JsonNode::text() const {
    const Value* value = static_cast<const Value*>(value_);
    return value == nullptr ? std::string() : text_of(document_of(document_), Found{value, std::nullopt});
}

int JsonNode::type() const { return type_number(static_cast<const Value*>(value_)); }

}  // namespace qm
