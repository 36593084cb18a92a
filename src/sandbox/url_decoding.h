#pragma once
// Reading what our clients put in queries, forms and paths: every %XX triple decoded (they escape
// every byte but letters, digits and "-._~"), and, in forms and queries, '+' as a blank.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::sandbox {

// The value of a hexadecimal digit, -1 for another character.
int hex_digit(char c);
// Every %XX triple decoded; with plus_as_blank every '+' read as a blank (a form's rule, not a path's).
std::string decode_triples(std::string_view text, bool plus_as_blank = false);
// Splits "a=1&b=%41" into decoded (UTF-8) pairs, a form's '+' read as a blank.
std::vector<std::pair<std::string, std::string>> split_form(std::string_view form);
std::string percent_decode(std::string_view text);

}  // namespace qm::sandbox
