#pragma once
// The system's text for an errno value, as strerror gives it, safe to call from any thread
// (strerror may hand every thread the same buffer).
#include <string>

namespace qm {

// "No such file or directory" for ENOENT; "Unknown error N" for a number the system has no text for.
std::string os_error_text(int error_number);

}  // namespace qm
