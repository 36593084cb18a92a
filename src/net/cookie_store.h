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
// The same with the store's generation, a number that changes whenever the store does; a handle
// that holds the cookies of the current generation need not load them again.
std::vector<std::string> http_cookie_store_lines(unsigned long& generation);
unsigned long http_cookie_store_generation();
// Applies one request's changes: lines in after that differ from before are stored (replacing the
// cookie of the same domain, path and name), cookies in before that are missing from after were
// removed or expired and are dropped, unless another request changed them meanwhile.
// Returns the generation the store had just before the change (and in generation_after the one
// it has now); when that is the generation before was read at, the store now holds exactly after.
unsigned long http_cookie_store_apply(const std::vector<std::string>& before, const std::vector<std::string>& after,
                                      unsigned long* generation_after = nullptr);
// Forgets every cookie (tests; a new run starts empty anyway).
void clear_http_cookie_store();

}  // namespace qm
