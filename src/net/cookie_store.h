#pragma once
// The HTTP layer's own cookie store: one per process, in memory, used by every http_fetch call
// that does not carry the caller's own cookie text. Cookies are kept as libcurl's Netscape cookie
// lines (domain, subdomains flag, path, secure, expiry, name, value, tab-separated), which is the
// form they are carried into and out of each thread's handle in.
//
// Requests on several threads run at once; each loads a snapshot into its handle and afterwards
// hands back only what its response changed, so two requests never undo each other's cookies.
#include <string>
#include <vector>

namespace qm {

// Every stored cookie line.
std::vector<std::string> http_cookie_store_lines();
// Applies one request's changes: lines in after that differ from before are stored (replacing the
// cookie of the same domain, path and name), cookies in before that are missing from after were
// removed or expired and are dropped, unless another request changed them meanwhile.
void http_cookie_store_apply(const std::vector<std::string>& before, const std::vector<std::string>& after);
// Forgets every cookie (tests; a new run starts empty anyway).
void clear_http_cookie_store();

}  // namespace qm
