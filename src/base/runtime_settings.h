#pragma once
// Values kept in memory for the whole process. SiteLink and price_mode are replaced as whole
// values: a reader sees the old or the new one, never a mix.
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

class RuntimeSettings {
public:
    std::string program_version() const { return kProgramVersion; }
    std::string site_scheme() const;
    void set_site_scheme(std::string scheme);
    SiteLink site_link() const;
    void set_site_link(SiteLink link);
    std::string price_mode() const;
    void set_price_mode(std::string mode);
    SiteBase site_base() const;
    // Back to the state of a fresh process (tests).
    void reset();
};

RuntimeSettings& runtime_settings();

}  // namespace qm
