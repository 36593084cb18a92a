#include "net/http_tls.h"

#include <cstdlib>
#include <mutex>

namespace qm {

namespace {
std::mutex ca_mutex;
std::string ca_file;  // guarded by ca_mutex
}  // namespace

void set_http_ca_file_for_tests(const std::string& pem_path) {
    std::lock_guard lock(ca_mutex);
    ca_file = pem_path;
}

std::string http_ca_file() {
    // SSL_CERT_FILE, as OpenSSL's own tools read it, read once at the first request.
    static const std::string from_environment = [] {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the program never changes its environment.
        const char* path = std::getenv("SSL_CERT_FILE");
        return path != nullptr ? std::string(path) : std::string();
    }();
    std::lock_guard lock(ca_mutex);
    return ca_file.empty() ? from_environment : ca_file;
}

}  // namespace qm
