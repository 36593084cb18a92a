#include "net/json_doc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "net/encoding.h"
#include "net/text_helpers.h"

namespace qm {

using Json = nlohmann::ordered_json;

struct JsonDoc::State {
    Json root = Json::object();
};

namespace {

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

double number_of(const Json& value) {
    if (value.is_number_unsigned()) {
        return static_cast<double>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        return static_cast<double>(value.get<std::int64_t>());
    }
    return value.get<double>();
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
void stringify(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                quote_json2(out, key);
                out += ':';
                stringify(out, member);
            }
            out += '}';
            break;
        }
        case Json::value_t::array: {
            out += '[';
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (i > 0) {
                    out += ',';
                }
                stringify(out, value[i]);
            }
            out += ']';
            break;
        }
        case Json::value_t::string:
            quote_json2(out, value.get_ref<const std::string&>());
            break;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: {
            const double d = number_of(value);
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
void js_text(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object:
            out += "[object Object]";
            break;
        case Json::value_t::array:
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (i > 0) {
                    out += ',';
                }
                js_text(out, value[i]);
            }
            break;
        case Json::value_t::string:
            out += value.get_ref<const std::string&>();
            break;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            out += js_number_text(number_of(value));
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

// Answers sometimes carry a lone surrogate escape, which the script's parser accepts (the
// character later shows as "?"); the strict parser would refuse the whole answer, so such an
// escape is read as U+FFFD. Also measures the nesting depth. False when it is too deep; changed
// tells whether out holds a mended copy (otherwise the text is read as it is).
bool tidy_json_text(std::string_view s, std::string& out, bool& changed) {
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
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (!in_string) {
            if (c == '"') {
                in_string = true;
            } else if (c == '[' || c == '{') {
                if (++depth > kMaxDepth) {
                    return false;
                }
            } else if (c == ']' || c == '}') {
                --depth;
            }
            continue;
        }
        if (c == '"') {
            in_string = false;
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
    if (changed) {
        out.append(s.substr(copied));
    }
    return true;
}

// Lets go of the room the parser left at the end of each object and array as soon as it is read:
// members are added one at a time, so a list's elements would otherwise hold up to twice the
// members they have, and the room freed serves the next element.
bool fit_tightly(int, nlohmann::json::parse_event_t event, Json& parsed) {
    if (event == nlohmann::json::parse_event_t::object_end && parsed.is_object()) {
        parsed.get_ref<Json::object_t&>().shrink_to_fit();
    } else if (event == nlohmann::json::parse_event_t::array_end && parsed.is_array()) {
        parsed.get_ref<Json::array_t&>().shrink_to_fit();
    }
    return true;
}

// Reads JSON text held as UTF-8; nullopt when it is not JSON.
std::optional<Json> read_json_utf8(std::string_view utf8) {
    try {
        std::string tidy;
        bool changed = false;
        if (!tidy_json_text(utf8, tidy, changed)) {
            return std::nullopt;
        }
        Json value = Json::parse(changed ? std::string_view(tidy) : utf8, fit_tightly, false);
        if (value.is_discarded()) {
            return std::nullopt;
        }
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

// Reads JSON text; nullopt when it is not JSON.
std::optional<Json> read_json(std::string_view text) { return read_json_utf8(utf8_within_gbk(text)); }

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
            std::string key;
            if (s[i] == '\'' || s[i] == '"') {
                const char quote = s[i++];
                bool closed = false;
                while (i < s.size()) {
                    char c = s[i++];
                    if (c == quote) {
                        closed = true;
                        break;
                    }
                    if (c == '\\' && i < s.size()) {
                        c = s[i++];
                    }
                    key += c;
                }
                if (!closed) {
                    return std::nullopt;
                }
            } else {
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
                key = (negative && digits != "0" ? "-" : "") + std::string(digits);
            }
            while (i < s.size() && s[i] == ' ') {
                ++i;
            }
            if (i >= s.size() || s[i] != ']') {
                return std::nullopt;
            }
            ++i;
            steps.push_back(std::move(key));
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

// The member (of an object) or element (of an array) that key names, or nullptr.
template <class J>
J* child_of(J& node, const std::string& key) {
    if (node.is_object()) {
        const auto it = node.find(key);
        return it == node.end() ? nullptr : &*it;
    }
    if (node.is_array()) {
        const auto index = array_index(key);
        return index && *index < node.size() ? &node[*index] : nullptr;
    }
    return nullptr;
}

// What a read at a path sees: a node of the tree, a computed length, or nothing.
// Its implicit move is nlohmann's noexcept move, whose invariant checks tidy reads as throwing.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct Found {
    const Json* node = nullptr;
    Json computed;
    const Json* get() const { return node != nullptr ? node : (computed.is_null() ? nullptr : &computed); }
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
Found find_value(const Json& root, std::string_view path) {
    Found found;
    const std::optional<Steps> steps = parse_path(path);
    if (!steps) {
        return found;
    }
    const Json* node = &root;
    for (std::size_t s = 0; s < steps->size(); ++s) {
        const std::string& key = (*steps)[s];
        const Json* next = child_of(*node, key);
        if (next == nullptr && node->is_array() && key == "length" && s + 1 == steps->size()) {
            found.computed = node->size();
            return found;
        }
        if (node->is_string() && key == "length" && s + 1 == steps->size()) {
            found.computed = utf16_length(node->get_ref<const std::string&>());
            return found;
        }
        if (next == nullptr) {
            return found;
        }
        node = next;
    }
    if (!node->is_null()) {
        found.node = node;
    }
    return found;
}

}  // namespace

JsonDoc::JsonDoc() : state_(std::make_shared<State>()) {}

void JsonDoc::prepare() { state_ = std::make_shared<State>(); }

bool JsonDoc::parse(std::string_view text) {
    // Nothing of an earlier parse survives; copies made before keep what they had.
    state_ = std::make_shared<State>();
    state_->root = nullptr;
    std::optional<Json> value = read_json(text);
    if (!value || value->is_null()) {
        return false;
    }
    state_->root = std::move(*value);
    return true;
}

bool JsonDoc::parse_utf8(std::string_view utf8_text) {
    state_ = std::make_shared<State>();
    state_->root = nullptr;
    std::optional<Json> value = read_json_utf8(utf8_within_gbk(utf8_text));
    if (!value || value->is_null()) {
        return false;
    }
    state_->root = std::move(*value);
    return true;
}

bool JsonDoc::parse_utf8_owned(std::string&& utf8_text) {
    state_ = std::make_shared<State>();
    state_->root = nullptr;
    const std::string mended = utf8_within_gbk(utf8_text);
    std::string().swap(utf8_text);
    std::optional<Json> value = read_json_utf8(mended);
    if (!value || value->is_null()) {
        return false;
    }
    state_->root = std::move(*value);
    return true;
}

int JsonDoc::count(std::string_view path) const {
    const Found found = find_value(state_->root, path);
    const Json* value = found.get();
    return (value != nullptr && value->is_array()) ? static_cast<int>(value->size()) : 0;
}

std::string JsonDoc::get_text(std::string_view path, bool as_json) const {
    if (as_json) {
        return get_json(path);
    }
    const Found found = find_value(state_->root, path);
    const Json* value = found.get();
    if (value == nullptr) {
        return {};
    }
    std::string out;
    js_text(out, *value);
    return to_output(out);
}

std::string JsonDoc::get_json(std::string_view path) const {
    const Found found = find_value(state_->root, path);
    const Json* value = found.get();
    if (value == nullptr) {
        return {};
    }
    std::string out;
    stringify(out, *value);
    return to_output(out);
}

namespace {

// 0: nothing there (or null), 1 boolean, 2 number, 4 object, 5 array, 6 text.
int type_number(const Json* value) {
    if (value == nullptr) {
        return 0;
    }
    switch (value->type()) {
        case Json::value_t::boolean:
            return 1;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return 2;
        case Json::value_t::object:
            return 4;
        case Json::value_t::array:
            return 5;
        case Json::value_t::string:
            return 6;
        default:
            return -1;
    }
}

// The text form get_text gives of a value.
std::string text_of(const Json* value) {
    if (value == nullptr) {
        return {};
    }
    std::string out;
    js_text(out, *value);
    return to_output(out);
}

const Json* present(const Json* value) { return value != nullptr && !value->is_null() ? value : nullptr; }

}  // namespace

int JsonDoc::type_of(std::string_view path) const { return type_number(find_value(state_->root, path).get()); }

JsonNode JsonDoc::node(std::string_view path) const {
    const Found found = find_value(state_->root, path);
    // A computed length is no part of the document: it has no handle.
    return {state_, found.node};
}

JsonNode JsonNode::member(std::string_view name) const {
    const Json* value = static_cast<const Json*>(value_);
    if (value == nullptr || !value->is_object()) {
        return {};
    }
    const auto it = value->find(name);
    return it == value->end() ? JsonNode() : JsonNode(document_, present(&*it));
}

JsonNode JsonNode::at(std::size_t index) const {
    const Json* value = static_cast<const Json*>(value_);
    if (value == nullptr || !value->is_array() || index >= value->size()) {
        return {};
    }
    return {document_, present(&(*value)[index])};
}

std::size_t JsonNode::size() const {
    const Json* value = static_cast<const Json*>(value_);
    return value != nullptr && value->is_array() ? value->size() : 0;
}

std::string JsonNode::text() const { return text_of(static_cast<const Json*>(value_)); }

int JsonNode::type() const { return type_number(static_cast<const Json*>(value_)); }

}  // namespace qm
