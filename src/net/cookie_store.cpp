/*
 * Keeps cookie lines in one process-wide map, keyed by a cookie's identity, so a new line for the
 * same cookie replaces the old one. A request reads a snapshot together with its generation, then
 * passes that snapshot and its final lines to the apply call, which merges only the differences.
 * One mutex guards both map and generation, and the generation grows by one for each call that
 * changed something, however many cookies that was.
 */
#include "net/cookie_store.h"

#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <string_view>

namespace qm {

namespace {

std::mutex store_mutex;
std::map<std::string, std::string> store;  // identity -> line; guarded by store_mutex
unsigned long generation = 1;              // guarded by store_mutex

// A cookie's identity: domain (with libcurl's "#HttpOnly_" marker cut), subdomains flag, path and name.
std::string identity(std::string_view line) {
    // A line with fewer than seven fields leaves the rest empty. As an example, "#HttpOnly_.a.com
    // TRUE / FALSE 0 sid x" (tabs for spaces) gives the key ".a.com TRUE / sid", so a new value,
    // expiry or secure flag still hits the same entry.
    std::string fields[7];
    std::size_t field = 0;
    std::size_t begin = 0;
    while (field < 7) {
        std::size_t tab = line.find('\t', begin);
        fields[field++] = std::string(line.substr(begin, tab == std::string_view::npos ? line.npos : tab - begin));
        if (tab == std::string_view::npos) {
            break;
        }
        begin = tab + 1;
    }
    std::string_view domain = fields[0];
    constexpr std::string_view kHttpOnly = "#HttpOnly_";
    if (domain.substr(0, kHttpOnly.size()) == kHttpOnly) {
        domain.remove_prefix(kHttpOnly.size());
    }
    std::string key(domain);
    key += '\t' + fields[1] + '\t' + fields[2] + '\t' + fields[5];
    return key;
}

// A cookie whose expiry (fifth field, seconds since 1970; 0 for a session cookie) has passed.
// libcurl keeps a cookie that a response deleted, marked with a past expiry, until its next use.
bool expired(std::string_view line, std::time_t now) {
    std::size_t at = 0;
    for (int field = 0; field < 4; ++field) {
        at = line.find('\t', at);
        if (at == std::string_view::npos) {
            // A line too short to have an expiry field counts as not expired.
            return false;
        }
        ++at;
    }
    // strtoll needs a terminated string, hence the copy; text that is no number yields 0 and so
    // reads as a session cookie.
    const long long expiry = std::strtoll(std::string(line.substr(at, line.find('\t', at) - at)).c_str(), nullptr, 10);
    return expiry != 0 && expiry <= now;
}

std::map<std::string, std::string> by_identity(const std::vector<std::string>& lines) {
    std::map<std::string, std::string> out;
    for (const std::string& line : lines) {
        // When two lines share an identity, the later one wins.
        out[identity(line)] = line;
    }
    return out;
}

}  // namespace

std::vector<std::string> http_cookie_store_lines() {
    unsigned long ignored = 0;
    return http_cookie_store_lines(ignored);
}

unsigned long http_cookie_store_generation() {
    std::lock_guard lock(store_mutex);
    return generation;
}

std::vector<std::string> http_cookie_store_lines(unsigned long& generation_out) {
    std::lock_guard lock(store_mutex);
    // Read under the same lock as the lines, so the number describes exactly this snapshot.
    generation_out = generation;
    std::vector<std::string> lines;
    lines.reserve(store.size());
    for (const auto& entry : store) {
        lines.push_back(entry.second);
    }
    return lines;
}

unsigned long http_cookie_store_apply(const std::vector<std::string>& before, const std::vector<std::string>& after,
                                      unsigned long* generation_after) {
    const auto old_lines = by_identity(before);
    const auto new_lines = by_identity(after);
    std::lock_guard lock(store_mutex);
    const unsigned long was = generation;
    bool changed = false;
    const std::time_t now = std::time(nullptr);
    for (const auto& [key, line] : new_lines) {
        // Lines the request left unchanged are skipped, since writing them back could overwrite a
        // newer value from another thread.
        if (auto old = old_lines.find(key); old == old_lines.end() || old->second != line) {
            if (expired(line, now)) {
                // erase stands first so that it runs even when changed is already true.
                changed = store.erase(key) > 0 || changed;
            } else {
                store[key] = line;
                changed = true;
            }
        }
    }
    for (const auto& [key, line] : old_lines) {
        if (new_lines.count(key) == 0) {
            auto now = store.find(key);
            // Dropped only while the store still holds the line this request loaded.
            if (now != store.end() && now->second == line) {
                store.erase(now);
                changed = true;
            }
        }
    }
    if (changed) {
        ++generation;
    }
    if (generation_after != nullptr) {
        *generation_after = generation;
    }
    return was;
}

void clear_http_cookie_store() {
    std::lock_guard lock(store_mutex);
    store.clear();
    ++generation;
}

}  // namespace qm
