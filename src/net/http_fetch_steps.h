#pragma once
// The two halves of one http_fetch around its transfer, for a batch that runs several transfers
// at once on one multi handle (HttpBatch). http_fetch itself runs both halves around perform_transfer on
// the calling thread's own handles.
#include <memory>

#include "net/http_fetch.h"
#include "net/http_transfer.h"

namespace qm {

struct HandleSetup;
struct CookieSync;

// Where one request runs: its easy handle, what that handle was last set up with, and, for a
// handle with the cookie engine, which of the store's cookies it holds (nullptr: a plain handle).
struct FetchHandle {
    CURL* curl = nullptr;
    HandleSetup* setup = nullptr;
    CookieSync* sync = nullptr;
};

// A batch slot's own handles, like a thread's: one with the cookie engine, one plain, each made
// when first used and kept set up between requests.
class FetchSlot {
public:
    FetchSlot();
    ~FetchSlot();
    FetchSlot(const FetchSlot&) = delete;
    FetchSlot& operator=(const FetchSlot&) = delete;
    // The handle for request (curl nullptr when libcurl could not make one).
    FetchHandle handle(const HttpRequest& request);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Before the transfer: the handle set up for request, its capture attached, and a cookie-engine
// handle loaded with the store's cookies.
void begin_fetch(const HttpRequest& request, const FetchHandle& handle, TransferCapture& capture);
// After it (complete: a whole response arrived): the cookies handed back to the store, and the
// response's header block, cookies and body.
void end_fetch(const HttpRequest& request, const FetchHandle& handle, TransferCapture& capture, bool complete,
               HttpResponse& response);

}  // namespace qm
