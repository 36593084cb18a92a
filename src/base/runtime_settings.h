#pragma once
// Values kept in memory, not re-read from 配置.ini: the site's scheme and link (the start, 登录)
// and 类型 (the start, 保存). Each is replaced as a whole value: a reader sees the old or the new
// one, never a mix. A pass takes its SiteBase once, at its start, and is passed it. There is no
// process-wide copy: the window and the headless runner each own one and hand it to the collectors
// they start.
#include <mutex>
#include <string>

namespace qm {

inline constexpr const char* kProgramVersion = "1.0.24";

struct SiteLink {
    std::string domain;  // as typed
    std::string key;     // the communication key
};

// Everything one website request needs, taken at one moment.
struct SiteBase {
    std::string scheme;  // "http://" or "https://"
    SiteLink link;
    std::string base() const { return scheme + link.domain; }
};

// What the operator enters on one page (登录, 保存) is what every collector its owner started takes
// at its next pass; a pass, a manual action and 登录's category fetch take a copy as they begin.
class RuntimeSettings {
public:
    std::string site_scheme() const;
    void set_site_scheme(std::string scheme);
    SiteLink site_link() const;
    void set_site_link(SiteLink link);
    std::string price_mode() const;
    void set_price_mode(std::string mode);
    SiteBase site_base() const;

private:
    mutable std::mutex mutex_;
    std::string scheme_ = "http://";
    SiteLink link_;
    std::string price_mode_;
};

}  // namespace qm
