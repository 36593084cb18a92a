/*
 * Turns raw query and form text into lists of decoded key=value fields and looks fields up in
 * them. Both splitters share split_decoded, which cuts the text first and passes each piece
 * through decode_triples; they differ in how they read '+' and a '&' at the end. No input is
 * rejected: a '%' that opens no full triple is kept as it stands. Lookups scan the list from the
 * front and compare decoded keys exactly, case included.
 */
#include "sandbox/url_decoding.h"

#include <algorithm>

namespace qm::sandbox {

namespace {

// The value of a hexadecimal digit, -1 for another character.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

FieldList split_decoded(std::string_view text, bool plus_as_blank) {
    FieldList fields;
    if (text.empty()) {
        return fields;
    }
    // Emptiness is tested only before the loop, so the empty rest after a final '&' still makes a
    // field.
    while (true) {
        const std::size_t amp = text.find('&');
        const std::string_view item = text.substr(0, amp);
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            fields.emplace_back(decode_triples(item, plus_as_blank), std::string());
        } else {
            // Decoded only after both cuts, so an escaped separator stays inside its value:
            // "a=1%262" is one field, "a" with "1&2".
            fields.emplace_back(decode_triples(item.substr(0, eq), plus_as_blank),
                                decode_triples(item.substr(eq + 1), plus_as_blank));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        text.remove_prefix(amp + 1);
    }
    return fields;
}

}  // namespace

std::string decode_triples(std::string_view text, bool plus_as_blank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // i + 2 must be a valid index, so a cut-off "%4" is copied as it is. "%41" gives 4 * 16 +
        // 1 = 65, 'A'.
        if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
            // Output is not read again: "%2541" becomes "%41", not "A".
            i += 2;
        } else if (plus_as_blank && text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string percent_decode(std::string_view text) { return decode_triples(text, true); }

FieldList split_fields(std::string_view text) { return split_decoded(text, false); }

FieldList split_form(std::string_view form) {
    FieldList pairs = split_decoded(form, true);
    // A non-empty form has at least one field, so pop_back has something to take; "&" alone goes
    // from two empty fields to one.
    if (!form.empty() && form.back() == '&') {
        pairs.pop_back();  // the empty field after the last '&'
    }
    return pairs;
}

std::vector<std::string> field_keys(const FieldList& fields) {
    std::vector<std::string> keys;
    for (const auto& field : fields) {
        keys.push_back(field.first);
    }
    return keys;
}

std::string field_value(const FieldList& fields, std::string_view key) {
    for (const auto& [k, v] : fields) {
        if (k == key) {
            return v;
        }
    }
    return {};
}

// Tells a key sent with an empty value from one not sent, which field_value cannot.
bool has_field(const FieldList& fields, std::string_view key) {
    return std::any_of(fields.begin(), fields.end(), [&](const auto& field) { return field.first == key; });
}

}  // namespace qm::sandbox
