#pragma once
// 登录 on the settings page: the operator's website domain and key become the SiteLink of this
// run, and the site's task categories fill the nine category combos.
#include <string>
#include <vector>

namespace qm {

class QtPage;
class RuntimeSettings;
struct SiteBase;

struct SiteCategory {
    std::string name;
    int id = 0;
};

// The body of the 登录 worker; talks to the window only through page. The link becomes settings'
// (the window's own).
void link_site(QtPage& page, RuntimeSettings& settings);
// Asks site for its categories, appends them to every category combo and restores the saved
// binding of each.
void fetch_site_categories(QtPage& page, const SiteBase& site);
// The categories of the site's answer (UTF-8 JSON); none when it is not the expected list.
std::vector<SiteCategory> parse_site_categories(const std::string& utf8_body);
// Starts link_site on a worker (the click on 按钮_通信); page and settings outlive it.
void start_link_site(QtPage& page, RuntimeSettings& settings);

}  // namespace qm
