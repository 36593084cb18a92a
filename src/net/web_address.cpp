#include "net/web_address.h"

#include <curl/curl.h>

#include <memory>

namespace qm {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// The part, or nullopt when the address has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    std::string value(text);
    curl_free(text);
    return value;
}

}  // namespace

std::string WebAddress::origin() const { return scheme + "://" + host + (port.empty() ? "" : ":" + port); }

std::string WebAddress::request_address() const { return origin() + path + (query.empty() ? "" : "?" + query); }

std::optional<WebAddress> parse_web_address(std::string_view text) {
    const UrlHandle url(curl_url());
    if (!url) {
        return std::nullopt;
    }
    // PATH_AS_IS: the path goes as written, dot segments included, as it does through http_fetch.
    const std::string address(text);
    if (curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
        return std::nullopt;
    }
    WebAddress parts;
    parts.scheme = url_part(url.get(), CURLUPART_SCHEME).value_or("");  // libcurl gives it in lower case
    if (parts.scheme != "http" && parts.scheme != "https") {
        return std::nullopt;
    }
    parts.host = url_part(url.get(), CURLUPART_HOST).value_or("");
    if (parts.host.empty()) {
        return std::nullopt;
    }
    parts.port = url_part(url.get(), CURLUPART_PORT).value_or("");
    parts.path = url_part(url.get(), CURLUPART_PATH).value_or("/");
    if (parts.path.empty()) {
        parts.path += '/';  // not = "/": GCC 12 at -O3 falsely reports -Wrestrict on it
    }
    parts.query = url_part(url.get(), CURLUPART_QUERY).value_or("");
    const std::optional<std::string> user = url_part(url.get(), CURLUPART_USER);
    const std::optional<std::string> password = url_part(url.get(), CURLUPART_PASSWORD);
    parts.has_user = user.has_value() || password.has_value();
    // Decoded as Basic authentication wants them; a part libcurl will not decode (an escaped NUL)
    // goes as written.
    parts.user = url_part(url.get(), CURLUPART_USER, CURLU_URLDECODE).value_or(user.value_or(""));
    parts.password = url_part(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE).value_or(password.value_or(""));
    parts.has_fragment = url_part(url.get(), CURLUPART_FRAGMENT).has_value();
    return parts;
}

}  // namespace qm
