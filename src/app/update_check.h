#pragma once
// Whether the maker offers a newer version than this one.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_fetch.h"

namespace qm {

class QtPage;

inline constexpr int kUpdateCheckTimeoutSeconds = 3;

// Dotted version texts compared part by part as numbers (non-numeric parts count as 0), over the
// parts both texts have; true when offered is higher by more than 1e-7 at the first part that
// differs.
bool is_newer_version(std::string_view current, std::string_view offered);

// The version an answer of the update endpoint offers: only a 2xx answer whose text is a version
// (digits in dot-separated groups, "1.0.25"), blanks and line ends around it allowed; nullopt for
// anything else, so an error page ("404 page not found") or a page of HTML offers nothing.
std::optional<std::string_view> offered_version(long status, std::string_view answer);

// The address of the update request at endpoint (scheme and host).
std::string update_check_address(std::string_view endpoint);

// Asks endpoint for the latest version on a worker and shows 超级链接框2 through page when it is
// newer than this program. Returns at once: a dead or slow endpoint never holds the window.
// The outcome handed to done (on the worker) says how the request ended: closing the window cuts it
// off (HttpFailure::Cancelled), so a silent endpoint never holds the close up.
void check_for_update(QtPage& page, std::string endpoint, std::function<void(const HttpResponse&)> done = {});

}  // namespace qm
