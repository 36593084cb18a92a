#pragma once
// The status page, /status.json and /metrics on 127.0.0.1 (never another address), served from
// a StatusModel. Its thread blocks in accept() until someone asks, so a waiting runner stays idle.
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace qm {

class StatusModel;

class StatusServer {
public:
    // Listening on 127.0.0.1:port once it returns; nullptr (and the reason in *error, UTF-8) when
    // the port cannot be had (in use, not allowed).
    static std::unique_ptr<StatusServer> start(int port, const StatusModel& model, std::string* error);
    ~StatusServer();
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

private:
    StatusServer();
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
};

// The port a setting or an option gives: 0 for off (0 or empty), -1 for a text that is no port.
int parse_status_port(const std::string& text);

}  // namespace qm
