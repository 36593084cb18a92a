#pragma once
// A process-wide cut-off for the HTTP clients. The program's exit cancels, so that no worker waits
// out a silent server: every request in flight ends at once (within a poll's wake-up) with an empty
// body and HttpFailure::Cancelled, and every later request fails the same way without being sent.
namespace qm {

void cancel_all_requests();
// Lets requests go out again (tests that cancel and go on).
void allow_requests();
bool requests_cancelled();

}  // namespace qm
