#include "net/cookie_store.h"

#include <map>
#include <mutex>
#include <string_view>

namespace qm {

namespace {

std::mutex store_mutex;
std::map<std::string, std::string> store;  // identity -> line; guarded by store_mutex

// A cookie's identity: domain (with libcurl's "#HttpOnly_" marker cut), subdomains flag, path and name.
std::string identity(std::string_view line) {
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

std::map<std::string, std::string> by_identity(const std::vector<std::string>& lines) {
    std::map<std::string, std::string> out;
    for (const std::string& line : lines) {
        out[identity(line)] = line;
    }
    return out;
}

}  // namespace

std::vector<std::string> http_cookie_store_lines() {
    std::lock_guard lock(store_mutex);
    std::vector<std::string> lines;
    lines.reserve(store.size());
    for (const auto& entry : store) {
        lines.push_back(entry.second);
    }
    return lines;
}

void http_cookie_store_apply(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    if (before.empty() && after.empty()) {
        return;
    }
    const auto old_lines = by_identity(before);
    const auto new_lines = by_identity(after);
    std::lock_guard lock(store_mutex);
    for (const auto& [key, line] : new_lines) {
        auto was = old_lines.find(key);
        if (was == old_lines.end() || was->second != line) {
            store[key] = line;
        }
    }
    for (const auto& [key, line] : old_lines) {
        if (new_lines.count(key) == 0) {
            auto now = store.find(key);
            if (now != store.end() && now->second == line) {
                store.erase(now);
            }
        }
    }
}

void clear_http_cookie_store() {
    std::lock_guard lock(store_mutex);
    store.clear();
}

}  // namespace qm
