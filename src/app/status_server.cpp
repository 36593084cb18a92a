#include "app/status_server.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): the POSIX header, for sigset_t and masks

#include <cerrno>
#include <charconv>
#include <chrono>

#include "app/status_model.h"
#include "base/os_error.h"

namespace qm {

StatusServer::StatusServer() : server_(std::make_unique<httplib::Server>()) {}

StatusServer::~StatusServer() {
    // stop() does nothing before the server runs: a server still starting would never end.
    for (int i = 0; i < 2000 && !server_->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::unique_ptr<StatusServer> StatusServer::start(int port, const StatusModel& model, std::string* error) {
    std::unique_ptr<StatusServer> s(new StatusServer());
    httplib::Server& server = *s->server_;
    // Two threads answer; the pages are small and rendered from one copy of the state each.
    server.new_task_queue = [] { return new httplib::ThreadPool(2); };
    server.Get("/", [&model](const httplib::Request&, httplib::Response& res) {
        res.set_content(status_html(model.snapshot()), "text/html; charset=utf-8");
    });
    server.Get("/status.json", [&model](const httplib::Request&, httplib::Response& res) {
        res.set_content(status_json(model.snapshot()), "application/json; charset=utf-8");
    });
    server.Get("/metrics", [&model](const httplib::Request&, httplib::Response& res) {
        res.set_content(status_metrics(model.snapshot()), "text/plain; version=0.0.4; charset=utf-8");
    });
    errno = 0;
    if (!server.bind_to_port("127.0.0.1", port)) {
        const int reason = errno;
        if (error != nullptr) {
            *error = "cannot serve the status page on 127.0.0.1:" + std::to_string(port) +
                     (reason != 0 ? std::string(": ") + os_error_text(reason) : std::string());
        }
        return nullptr;
    }
    // Started with every signal blocked: the runner takes its signals on one descriptor, and a
    // thread that let SIGTERM through would be killed by it, the whole program with it.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    s->thread_ = std::thread([&server] {
        pthread_setname_np(pthread_self(), "status-page");
        server.listen_after_bind();
    });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return s;
}

int parse_status_port(const std::string& text) {
    if (text.empty()) {
        return 0;
    }
    int port = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
        return -1;
    }
    return port;
}

}  // namespace qm
