#include "net/http_tls.h"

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
    std::lock_guard lock(ca_mutex);
    return ca_file;
}

}  // namespace qm
