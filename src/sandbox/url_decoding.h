#pragma once
// Reading what our clients put in queries, forms and paths: every %XX triple decoded (they escape
// every byte but letters, digits and "-._~"), and, in forms and queries, '+' as a blank; and the
// decoded key=value fields looked up by key.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::sandbox {

using FieldList = std::vector<std::pair<std::string, std::string>>;

// Every %XX triple decoded; with plus_as_blank every '+' read as a blank (a form's rule, not a path's).
std::string decode_triples(std::string_view text, bool plus_as_blank = false);
std::string percent_decode(std::string_view text);

// "a=1&b=%41" -> {{"a","1"},{"b","A"}}: split at '&' and the first '=', then decoded, '+' kept as
// itself. Every '&' ends a field, so "a=1&" holds an empty second one.
FieldList split_fields(std::string_view text);
// Splits "a=1&b=%41" into decoded (UTF-8) pairs, a form's '+' read as a blank; a '&' at the end
// opens no further pair.
FieldList split_form(std::string_view form);

std::vector<std::string> field_keys(const FieldList& fields);
// The first value of key; "" when absent.
std::string field_value(const FieldList& fields, std::string_view key);
bool has_field(const FieldList& fields, std::string_view key);

}  // namespace qm::sandbox
