#pragma once
// The system's text for an errno value, as strerror gives it, safe to call from any thread
// (strerror may hand every thread the same buffer).
#include <string>

namespace qm {

// "No such file or directory" for ENOENT; "Unknown error N" for a number the system has no text for.
std::string os_error_text(int error_number);
// Why file cannot be read, as the system says when it is opened and read ("No such file or
// directory", "Is a directory"); "" when it can be.
std::string read_problem(const std::string& file);

}  // namespace qm
