/*
 * Asks an endpoint, on a worker thread, which program version it offers, and shows a control on
 * the page when that version is newer. The answer must first pass as a successful status with a
 * bare dotted number for its body, and is then compared with the running version. A failure at
 * either step leaves the page as it was.
 */
#include "app/update_check.h"

#include <vector>

#include "app/qt_page.h"
#include "base/runtime_settings.h"
#include "base/worker.h"
#include "net/http_fetch.h"
#include "publish/pricing.h"

namespace qm {
namespace {

// Empty parts are kept, so there is always at least one: "1.2" gives "1" and "2", and "" gives one
// empty part. The parts are views into text and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

}  // namespace

// Groups are compared as numbers from the left and the first difference decides: 1.10 is newer
// than 1.9, because 10 exceeds 9. Only groups that both versions have are compared.
bool is_newer_version(std::string_view current, std::string_view offered) {
    const auto current_parts = split_dots(current);
    const auto offered_parts = split_dots(offered);
    const std::size_t n = std::min(current_parts.size(), offered_parts.size());
    for (std::size_t i = 0; i < n; ++i) {
        const double d = text_to_number(offered_parts[i]) - text_to_number(current_parts[i]);
        // The numbers are doubles, so a difference within this tolerance counts as equal and the
        // next group decides.
        if (d > 0.0000001) {
            return true;
        }
        if (d < -0.0000001) {
            return false;
        }
    }
    return false;
}

// The result is a view into answer, which must stay alive while it is used.
std::optional<std::string_view> offered_version(long status, std::string_view answer) {
    if (status < 200 || status > 299) {
        return std::nullopt;
    }
    constexpr std::string_view kBlanks = " \t\r\n";
    const std::size_t first = answer.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view version = answer.substr(first, answer.find_last_not_of(kBlanks) - first + 1);
    // True while the current group has a digit. A dot needs one before it and so does the end:
    // "3.12" passes, while ".5", "1..2" and "1." are refused.
    bool group_started = false;
    for (const char c : version) {
        if (c >= '0' && c <= '9') {
            group_started = true;
        } else if (c == '.' && group_started) {
            group_started = false;
        } else {
            return std::nullopt;
        }
    }
    return group_started ? std::optional<std::string_view>(version) : std::nullopt;
}

std::string update_check_address(std::string_view endpoint) {
    return std::string(endpoint) + "/upload.asp?action=checkupdates&id=47";
}

void check_for_update(QtPage& page, std::string endpoint, std::function<void(const HttpResponse&)> done) {
    // The page is captured by reference and must outlive the worker; endpoint and done are moved
    // into it.
    start_worker(
        [&page, endpoint = std::move(endpoint), done = std::move(done)] {
            // A short time-out of its own: a dead or slow endpoint ends this worker within a few
            // seconds, so closing the window soon after start never waits for it. The answer is
            // taken as local text as it arrives.
            const HttpResponse answer = http_fetch(
                {.url = update_check_address(endpoint), .timeout = std::chrono::seconds(kUpdateCheckTimeoutSeconds)});
            // Runs on the worker's thread whatever the status, before the page is touched; calling
            // an empty std::function would throw.
            if (done) {
                done(answer);
            }
            const std::optional<std::string_view> offered = offered_version(answer.status, answer.body);
            if (offered && is_newer_version(kProgramVersion, *offered)) {
                page.set_visible("超级链接框2", true);
            }
        },
        "update-check");
}

}  // namespace qm
