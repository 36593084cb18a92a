#include "net/request_cancel.h"

#include <atomic>

#include "net/http_transfer.h"

namespace qm {

namespace {

std::atomic<bool> cancelled{false};

}  // namespace

void cancel_all_requests() {
    // The flag first: a transfer that starts waiting after the wake-ups below sees it.
    cancelled.store(true);
    wake_all_transfers();
}

void allow_requests() { cancelled.store(false); }

bool requests_cancelled() { return cancelled.load(); }

}  // namespace qm
