/*
 * Holds the process-wide settings in file-level variables behind one mutex, so what a setter
 * stores is seen through whichever RuntimeSettings object is asked. Getters return copies made
 * under the lock, which stay valid after later changes.
 */
#include "base/runtime_settings.h"

#include <mutex>

namespace qm {
namespace {
std::mutex g_mutex;
std::string g_scheme = "http://";
SiteLink g_link;
std::string g_price_mode;
}  // namespace

std::string RuntimeSettings::site_scheme() const {
    std::lock_guard lock(g_mutex);
    return g_scheme;
}
void RuntimeSettings::set_site_scheme(std::string scheme) {
    std::lock_guard lock(g_mutex);
    g_scheme = std::move(scheme);
}
SiteLink RuntimeSettings::site_link() const {
    std::lock_guard lock(g_mutex);
    return g_link;
}
void RuntimeSettings::set_site_link(SiteLink link) {
    std::lock_guard lock(g_mutex);
    g_link = std::move(link);
}
std::string RuntimeSettings::price_mode() const {
    std::lock_guard lock(g_mutex);
    return g_price_mode;
}
void RuntimeSettings::set_price_mode(std::string mode) {
    std::lock_guard lock(g_mutex);
    g_price_mode = std::move(mode);
}
// Scheme and link are copied under one lock; separate site_scheme() and site_link() calls could
// straddle a setter and pair values from different moments.
SiteBase RuntimeSettings::site_base() const {
    std::lock_guard lock(g_mutex);
    return SiteBase{g_scheme, g_link};
}
void RuntimeSettings::reset() {
    std::lock_guard lock(g_mutex);
    g_scheme = "http://";
    g_link = {};
    g_price_mode.clear();
}

RuntimeSettings& runtime_settings() {
    static RuntimeSettings settings;
    return settings;
}

}  // namespace qm
