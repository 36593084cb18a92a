#pragma once
// Trust settings of the HTTP layer. Certificates are always checked; by default against the
// system's CA bundle, or against the PEM file the environment variable SSL_CERT_FILE names when it
// is set at the first request. Tests that talk to a loopback HTTPS stand-in point the layer at the
// stand-in's own certificate instead.
#include <string>

namespace qm {

// Process-wide: every later request of http_fetch and winhttp_fetch trusts exactly the
// certificates in this PEM file. An empty path goes back to the default above.
void set_http_ca_file_for_tests(const std::string& pem_path);
// The file set above, else SSL_CERT_FILE, or "" for the system bundle.
std::string http_ca_file();

}  // namespace qm
