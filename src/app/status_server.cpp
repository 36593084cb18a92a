#include "app/status_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): the POSIX header, for sigset_t and masks
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>

#include "app/status_model.h"
#include "base/os_error.h"
#include "net/text_helpers.h"

namespace qm {

namespace {

// A request body is kept up to this size; a longer one is read to its end and answered 413.
constexpr std::size_t kBodyLimit = std::size_t{64} * 1024;

// What one request has gathered between the library's calls for it.
struct Exchange {
    std::string body;
    bool body_too_large = false;
};

struct Reply {
    unsigned status = MHD_HTTP_NOT_FOUND;
    const char* content_type = nullptr;  // none for an empty body
    std::string body{};
};

Reply empty_reply(unsigned status) { return Reply{.status = status}; }

// The methods a path that does not take them answers 404 for; any other token is a bad request.
bool known_method(std::string_view method) {
    static constexpr std::array<std::string_view, 10> kKnown = {"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                                                "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
    return std::find(kKnown.begin(), kKnown.end(), method) != kKnown.end();
}

Reply answer(const StatusModel& model, std::string_view method, std::string_view path) {
    if (method == "GET" || method == "HEAD") {
        // HEAD gets the same head; the library leaves out the body.
        if (path == "/") {
            return {MHD_HTTP_OK, "text/html; charset=utf-8", status_html(model.snapshot())};
        }
        if (path == "/status.json") {
            return {MHD_HTTP_OK, "application/json; charset=utf-8", status_json(model.snapshot())};
        }
        if (path == "/metrics") {
            return {MHD_HTTP_OK, "text/plain; version=0.0.4; charset=utf-8", status_metrics(model.snapshot())};
        }
    }
    return empty_reply(known_method(method) ? MHD_HTTP_NOT_FOUND : MHD_HTTP_BAD_REQUEST);
}

MHD_Result send_reply(MHD_Connection* connection, const Reply& reply) {
    MHD_Response* response = MHD_create_response_from_buffer(
        reply.body.size(), const_cast<char*>(reply.body.data()),  // NOLINT(cppcoreguidelines-pro-type-const-cast)
        MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return MHD_NO;
    }
    if (reply.content_type != nullptr) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type);
    }
    const MHD_Result queued = MHD_queue_response(connection, reply.status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result check_host(void* admitted, MHD_ValueKind /*kind*/, const char* key, const char* value) {
    if (key != nullptr && strcasecmp(key, MHD_HTTP_HEADER_HOST) == 0 && !admitted_host(value != nullptr ? value : "")) {
        *static_cast<bool*>(admitted) = false;
    }
    return MHD_YES;
}

// Called once when a request's head has arrived, once per piece of its body, and once more when
// it is complete; the answer goes out from that last call.
MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                      const char* /*version*/, const char* upload_data, std::size_t* upload_size,
                      void** request_state) {
    if (*request_state == nullptr) {
        *request_state = new Exchange;
        return MHD_YES;
    }
    auto* exchange = static_cast<Exchange*>(*request_state);
    if (*upload_size != 0) {
        if (exchange->body_too_large || exchange->body.size() + *upload_size > kBodyLimit) {
            exchange->body_too_large = true;
            exchange->body.clear();
        } else {
            exchange->body.append(upload_data, *upload_size);
        }
        *upload_size = 0;
        return MHD_YES;
    }
    // Every Host a request names must be this machine (a request without one, HTTP/1.0, is).
    bool admitted = true;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &check_host, &admitted);
    if (!admitted) {
        return send_reply(connection,
                          {MHD_HTTP_MISDIRECTED_REQUEST, "text/plain; charset=utf-8",
                           "this request names another site; this status page answers for 127.0.0.1 and localhost\n"});
    }
    if (exchange->body_too_large) {
        return send_reply(connection, empty_reply(MHD_HTTP_CONTENT_TOO_LARGE));
    }
    const auto* server = static_cast<const StatusServer*>(cls);
    return send_reply(connection, answer(server->model(), method, url));
}

void on_completed(void* /*cls*/, MHD_Connection* /*connection*/, void** request_state,
                  MHD_RequestTerminationCode /*code*/) {
    delete static_cast<Exchange*>(*request_state);
    *request_state = nullptr;
}

void on_library_message(void* cls, const char* format, va_list args) {
    std::array<char, 512> text{};
    // NOLINTNEXTLINE(clang-diagnostic-format-nonliteral): the library's own format and arguments
    std::vsnprintf(text.data(), text.size(), format, args);
    static_cast<StatusServer*>(cls)->library_message(text.data());
}

std::string start_error(int port, const std::string& reason) {
    return "cannot serve the status page on 127.0.0.1:" + std::to_string(port) +
           (reason.empty() ? std::string() : ": " + reason);
}

}  // namespace

StatusServer::StatusServer(const StatusModel& model) : model_(model) {}

StatusServer::~StatusServer() {
    if (daemon_ != nullptr) {
        // Wakes its thread, joins it, closes every connection and the listening socket.
        MHD_stop_daemon(daemon_);
    }
}

void StatusServer::library_message(std::string_view text) {
    std::lock_guard lock(messages_mutex_);
    if (!running_) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
            text.remove_suffix(1);
        }
        start_messages_ += (start_messages_.empty() ? "" : "; ") + escape_controls(text);
    }
}

std::unique_ptr<StatusServer> StatusServer::start(int port, const StatusModel& model, std::string* error) {
    // The socket is made here, so that a port in use says so in the system's words.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const int on = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||  // NOLINT
        ::listen(fd, SOMAXCONN) != 0) {
        const int reason = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        if (error != nullptr) {
            *error = start_error(port, os_error_text(reason));
        }
        return nullptr;
    }

    std::unique_ptr<StatusServer> s(new StatusServer(model));
    // Its thread starts with every signal blocked: the runner takes its signals on one
    // descriptor, and a thread that let SIGTERM through would be killed by it, the whole program
    // with it. Suspend and resume are there for answers that are written as they come.
    constexpr unsigned kFlags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ERROR_LOG |
                                MHD_ALLOW_SUSPEND_RESUME | MHD_USE_SUPPRESS_DATE_NO_CLOCK;
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    s->daemon_ = MHD_start_daemon(kFlags, 0, nullptr, nullptr, &on_request, s.get(), MHD_OPTION_LISTEN_SOCKET, fd,
                                  MHD_OPTION_CONNECTION_MEMORY_LIMIT, kStatusHeadLimit, MHD_OPTION_CONNECTION_LIMIT,
                                  kStatusConnectionLimit, MHD_OPTION_CONNECTION_TIMEOUT, kStatusIdleSeconds,
                                  MHD_OPTION_NOTIFY_COMPLETED, &on_completed, nullptr, MHD_OPTION_EXTERNAL_LOGGER,
                                  &on_library_message, s.get(), MHD_OPTION_END);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (s->daemon_ == nullptr) {
        // The socket is left open: whether the library closed it on its way out is not said.
        if (error != nullptr) {
            std::lock_guard lock(s->messages_mutex_);
            *error = start_error(port, s->start_messages_);
        }
        return nullptr;
    }
    std::lock_guard lock(s->messages_mutex_);
    s->running_ = true;
    s->start_messages_.clear();
    return s;
}

bool admitted_host(std::string_view host, std::span<const std::string> also_admitted) {
    // The name without its port: "[::1]:9470" is "[::1]", "127.0.0.1:9470" is "127.0.0.1".
    std::string_view name = host;
    if (name.starts_with('[')) {
        name = name.substr(0, std::min(name.find(']'), name.size() - 1) + 1);
    } else if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) {
        name = name.substr(0, colon);
    }
    const std::string lower = lower_ascii(name);
    if (lower == "127.0.0.1" || lower.find('.') == std::string::npos) {
        return true;
    }
    return std::any_of(also_admitted.begin(), also_admitted.end(),
                       [&lower](const std::string& admitted) { return lower_ascii(admitted) == lower; });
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
