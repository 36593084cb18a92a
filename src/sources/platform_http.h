#pragma once
// A platform request and what came back, with the reason a pass is skipped when nothing usable
// came back (for the log).
#include <initializer_list>
#include <string>
#include <string_view>

#include "net/http_fetch.h"

namespace qm {

struct PlatformAnswer {
    std::string body;  // as received (UTF-8 for most platforms)
    HttpOutcome outcome;
    bool answered() const { return outcome.transport_ok; }
    bool status_ok() const { return outcome.status >= 200 && outcome.status < 300; }
    // A complete answer with a 2xx status: the only kind worth reading.
    bool usable() const { return answered() && status_ok(); }
    // Why the answer is of no use (GBK): no answer and the transport's reason, or the status.
    std::string failure_reason() const;
    // The same, with every secret of the request's address (as typed and as sent) blanked out.
    std::string failure_reason_without(std::initializer_list<std::string_view> secrets) const;
};

// The skip reasons of a usable answer that the platform's test refuses (GBK).
std::string unreadable_answer_reason();                          // not JSON, or not the expected shape
std::string missing_mark_reason(std::string_view success_mark);  // the success mark is not there

// http_fetch with the outcome kept.
PlatformAnswer fetch_platform(HttpRequest request);

}  // namespace qm
