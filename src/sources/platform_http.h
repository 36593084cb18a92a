#pragma once
// A platform request and what came back, with the reason a pass is skipped when nothing usable
// came back (for the log).
#include <string>

#include "net/http_fetch.h"

namespace qm {

struct PlatformAnswer {
    std::string body;  // as received (UTF-8 for most platforms)
    HttpOutcome outcome;
    bool answered() const { return outcome.transport_ok; }
    bool status_ok() const { return outcome.status >= 200 && outcome.status < 300; }
    // Why the answer is of no use (GBK): no answer and the transport's reason, or the status.
    std::string failure_reason() const;
};

// http_fetch with the outcome kept.
PlatformAnswer fetch_platform(HttpRequest request);

}  // namespace qm
