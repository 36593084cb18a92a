/*
 * Guards the scheme, link and price mode with one mutex; getters return copies, so a caller's
 * value stays unchanged when a setter later replaces the member.
 */
#include "base/runtime_settings.h"

namespace qm {

std::string RuntimeSettings::site_scheme() const {
    std::lock_guard lock(mutex_);
    return scheme_;
}
void RuntimeSettings::set_site_scheme(std::string scheme) {
    std::lock_guard lock(mutex_);
    scheme_ = std::move(scheme);
}
SiteLink RuntimeSettings::site_link() const {
    std::lock_guard lock(mutex_);
    return link_;
}
void RuntimeSettings::set_site_link(SiteLink link) {
    std::lock_guard lock(mutex_);
    link_ = std::move(link);
}
std::string RuntimeSettings::price_mode() const {
    std::lock_guard lock(mutex_);
    return price_mode_;
}
void RuntimeSettings::set_price_mode(std::string mode) {
    std::lock_guard lock(mutex_);
    price_mode_ = std::move(mode);
}
SiteBase RuntimeSettings::site_base() const {
    std::lock_guard lock(mutex_);
    // Reads both members directly under one lock: calling site_scheme() here would lock the
    // non-recursive mutex twice.
    return SiteBase{scheme_, link_};
}

}  // namespace qm
