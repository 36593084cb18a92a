#pragma once
// An http or https address the operator typed, read by libcurl's own URL parser (curl_url), for
// the addresses no fixed splitting rule of ours covers: a webhook's, which may carry a user and a
// password. url_host, url_port and url_path (net/text_helpers.h) keep their own rules.
#include <optional>
#include <string>
#include <string_view>

namespace qm {

struct WebAddress {
    std::string scheme{};    // "http" or "https"
    std::string host{};      // as libcurl gives it ("[::1]" for an IPv6 address)
    std::string port{};      // the digits the address gives, "" for none
    std::string path{};      // "/" at least, percent escapes as written
    std::string query{};     // after '?', "" for none
    std::string user{};      // percent escapes decoded; "" for none
    std::string password{};  // percent escapes decoded; "" for none
    bool has_user = false;   // a user part (even an empty one) came before the host
    bool has_fragment = false;

    // "scheme://host[:port]": what a log line may show of the address.
    std::string origin() const;
    // The address a request goes to: origin, path and query, without the user, password and fragment.
    std::string request_address() const;
};

// nullopt for anything libcurl cannot read as an address, or whose scheme is neither http nor https
// (ASCII case ignored).
std::optional<WebAddress> parse_web_address(std::string_view text);

}  // namespace qm
