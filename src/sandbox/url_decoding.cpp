#include "sandbox/url_decoding.h"

namespace qm::sandbox {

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

std::string decode_triples(std::string_view text, bool plus_as_blank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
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

std::vector<std::pair<std::string, std::string>> split_form(std::string_view form) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!form.empty()) {
        const std::size_t amp = form.find('&');
        const std::string_view item = form.substr(0, amp);
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            pairs.emplace_back(percent_decode(item), std::string());
        } else {
            pairs.emplace_back(percent_decode(item.substr(0, eq)), percent_decode(item.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        form.remove_prefix(amp + 1);
    }
    return pairs;
}

}  // namespace qm::sandbox
