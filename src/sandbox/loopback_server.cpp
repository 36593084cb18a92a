#include "sandbox/loopback_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "net/http_tls.h"

namespace qm::sandbox {

namespace {

// How long a connection may sit between two requests before its worker thread gives it up.
constexpr auto kKeepAliveIdle = std::chrono::seconds(10);
// Limit for one blocking read or write, so a peer that stalls halfway through a request cannot
// hold a thread for good.
constexpr int kSocketTimeoutSeconds = 10;

// Compares ASCII letters without regard to case, independent of the locale. The four-iterator form
// of std::equal also requires equal lengths, so a mere prefix does not match.
bool iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::string trim(std::string_view text) {
    std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return {};
    }
    std::size_t end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

// ---- the test certificate ----------------------------------------------------------------

struct TestCertificate {
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
};

// Throws in every case, so callers need no return after it. The text comes from the oldest entry
// in OpenSSL's error queue of this thread.
void fail_openssl(const char* what) {
    char buffer[256] = {};
    ERR_error_string_n(ERR_get_error(), buffer, sizeof buffer);
    throw std::runtime_error(std::string(what) + ": " + buffer);
}

void add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject since it signs itself. The "hash" key identifier
    // is computed from the subject's public key, so the key must be set before this is called.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) {
        fail_openssl("X509V3_EXT_conf_nid");
    }
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so the extension made here still has to be freed.
    X509_EXTENSION_free(ext);
}

// A fresh directory under the system's temporary directory, removed at exit.
class CertificateDir {
public:
    CertificateDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quenmarkv-cert-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~CertificateDir() { remove(); }
    void remove() const {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The certificate's directory once it is made (never destroyed before exit).
std::atomic<CertificateDir*> g_certificate_dir{nullptr};

// One EC P-256 self-signed certificate for 127.0.0.1 per process, in a directory removed at exit.
const TestCertificate& test_certificate() {
    static CertificateDir dir;
    g_certificate_dir.store(&dir);
    static const TestCertificate made = [] {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        if (key == nullptr) {
            fail_openssl("EVP_EC_gen");
        }
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::time(nullptr)));
        X509_gmtime_adj(X509_getm_notBefore(cert), -24L * 3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
        add_extension(cert, NID_ext_key_usage, "serverAuth");
        add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1");
        add_extension(cert, NID_subject_key_identifier, "hash");
        if (X509_sign(cert, key, EVP_sha256()) == 0) {
            fail_openssl("X509_sign");
        }
        TestCertificate files{dir.path() / "loopback-cert.pem", dir.path() / "loopback-key.pem"};
        FILE* out = std::fopen(files.cert_file.c_str(), "w");
        PEM_write_X509(out, cert);
        std::fclose(out);
        out = std::fopen(files.key_file.c_str(), "w");
        PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(out);
        X509_free(cert);
        EVP_PKEY_free(key);
        return files;
    }();
    return made;
}

// ---- one accepted connection, plain or TLS -----------------------------------------------

// A buffered stream over one socket. It records every byte handed to the server library, so the
// request head can be read back exactly as it came (the library asks for the head one byte at a
// time and never reads past it).
class Connection final : public httplib::Stream {
public:
    Connection(int sock, SSL_CTX* tls) : sock_(sock) {
        timeval tv{kSocketTimeoutSeconds, 0};
        setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(sock_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        // The library writes a response's head and body separately; without this the body waits
        // for the peer's delayed acknowledgement.
        int on = 1;
        setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // The TLS handshake runs here, on the worker thread. If it fails, ok_ turns false and the
        // serving loop is never entered. SSL_set_fd does not hand over the socket, so the code
        // that accepted it still closes it.
        if (tls != nullptr) {
            ssl_ = SSL_new(tls);
            SSL_set_fd(ssl_, sock_);
            ok_ = SSL_accept(ssl_) == 1;
        }
    }
    ~Connection() override {
        if (ssl_ != nullptr) {
            // The closing alert is sent only on a session that was set up and not dropped; after
            // drop() the peer sees the connection break off.
            if (ok_) {
                SSL_shutdown(ssl_);
            }
            SSL_free(ssl_);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return ok_; }
    // Breaks the connection without an answer. With ok_ false, later writes and refills return -1,
    // so a response the library still tries to send does not go out. The descriptor stays open
    // until process_and_close_socket closes it.
    void drop() {
        ok_ = false;
        ::shutdown(sock_, SHUT_RDWR);
    }

    // Waits until a next request starts arriving; false when the peer went away, the connection
    // idled too long or the server is stopping.
    bool wait_for_request(const std::atomic<bool>& stopping) {
        auto deadline = std::chrono::steady_clock::now() + kKeepAliveIdle;
        while (!stopping.load()) {
            // Bytes of a next request may already have come in with the last read; poll would not
            // report them, as they have left the socket.
            if (buffered() > 0) {
                return true;
            }
            pollfd p{sock_, POLLIN, 0};
            // Waits in slices of 50 ms so that a stopping server is noticed soon, not only after
            // the idle limit.
            int r = ::poll(&p, 1, 50);
            if (r > 0) {
                // A readable socket can also mean that the peer closed it; fill then returns 0 or
                // less and the wait ends with false.
                return fill() > 0;
            }
            if (r < 0 || std::chrono::steady_clock::now() > deadline) {
                return false;
            }
        }
        return false;
    }

    // Called before each request on a kept-alive connection; otherwise parse_head would find the
    // first request's head again.
    void start_recording() { recorded_.clear(); }
    const std::string& recorded() const { return recorded_; }

    bool is_readable() const override { return buffered() > 0 || wait_readable(kSocketTimeoutSeconds * 1000); }
    bool is_writable() const override {
        pollfd p{sock_, POLLOUT, 0};
        return ok_ && ::poll(&p, 1, kSocketTimeoutSeconds * 1000) > 0;
    }
    // Hands out at most what is buffered, so a call may return less than size. End of stream and
    // errors both come back as -1.
    ssize_t read(char* ptr, std::size_t size) override {
        if (buffered() == 0 && fill() <= 0) {
            return -1;
        }
        std::size_t n = std::min(size, buffered());
        std::copy_n(buffer_.data() + offset_, n, ptr);
        recorded_.append(buffer_.data() + offset_, n);
        offset_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, std::size_t size) override {
        if (!ok_) {
            return -1;
        }
        if (ssl_ != nullptr) {
            int n = SSL_write(ssl_, ptr, static_cast<int>(size));
            return n > 0 ? n : -1;
        }
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and by default end the process.
        return ::send(sock_, ptr, size, MSG_NOSIGNAL);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
    socket_t socket() const override { return sock_; }

    // Reads exactly n body bytes (or fewer when the peer stops sending).
    std::string read_exact(std::size_t n) {
        std::string out;
        char chunk[4096];
        while (out.size() < n) {
            // Never asks for more than is still missing, so the bytes of a following request stay
            // in the buffer. For n = 5000 a first read of 4096 leaves at most 904 for the next.
            ssize_t got = read(chunk, std::min(sizeof chunk, n - out.size()));
            if (got <= 0) {
                break;
            }
            out.append(chunk, static_cast<std::size_t>(got));
        }
        return out;
    }
    // Returns the line with its '\n'. An empty result therefore means that the stream ended, while
    // a blank line still holds its line break; read_body relies on this difference.
    std::string read_line() {
        std::string line;
        char c = 0;
        while (read(&c, 1) == 1) {
            line.push_back(c);
            if (c == '\n') {
                break;
            }
        }
        return line;
    }

private:
    std::size_t buffered() const { return buffer_.size() - offset_; }
    bool wait_readable(int timeout_ms) const {
        // Bytes that OpenSSL has already decrypted no longer show on the socket, so poll alone
        // could wait for data that is there.
        if (ssl_ != nullptr && SSL_pending(ssl_) > 0) {
            return true;
        }
        pollfd p{sock_, POLLIN, 0};
        return ::poll(&p, 1, timeout_ms) > 0;
    }
    // Refills the buffer from its start and discards what it held, so it may be called only when
    // buffered() is 0. Both callers check that first.
    ssize_t fill() {
        if (!ok_) {
            return -1;
        }
        buffer_.resize(16384);
        offset_ = 0;
        ssize_t n = ssl_ != nullptr ? SSL_read(ssl_, buffer_.data(), static_cast<int>(buffer_.size()))
                                    : ::recv(sock_, buffer_.data(), buffer_.size(), 0);
        // Shrinks to the bytes received. After an error or end of stream the buffer is empty, so
        // buffered() is 0 and not 16384.
        buffer_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return n;
    }
    void address(bool local, std::string& ip, int& port) const {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        int r = local ? getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len)
                      : getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len);
        char text[INET_ADDRSTRLEN] = {};
        // On failure ip and port keep the values the caller passed in. Only IPv4 is handled, which
        // fits a server bound to 127.0.0.1.
        if (r == 0 && inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) != nullptr) {
            ip = text;
            port = ntohs(addr.sin_port);
        }
    }

    int sock_;
    SSL* ssl_ = nullptr;
    bool ok_ = true;
    // Received bytes; those before offset_ have been handed out, those from offset_ on are still
    // unread.
    std::string buffer_;
    std::size_t offset_ = 0;
    std::string recorded_;
};

// The connection the current server thread is serving; the request handler runs on that thread.
thread_local Connection* current_connection = nullptr;
thread_local int current_connection_number = 0;

// Request line and header lines as they came, from the recorded head.
void parse_head(const std::string& head, RecordedRequest& out) {
    out.head = head;
    std::size_t pos = 0;
    bool first = true;
    while (pos < head.size()) {
        std::size_t end = head.find('\n', pos);
        if (end == std::string::npos) {
            end = head.size();
        }
        std::string line = head.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            if (first) {
                continue;  // blank lines before a request line are allowed
            }
            break;
        }
        if (first) {
            first = false;
            // The target lies between the first and the last space, so one that wrongly holds a
            // blank is still kept whole: "GET /a b HTTP/1.1" gives "/a b". With fewer than two
            // spaces target and version stay empty.
            std::size_t sp1 = line.find(' ');
            std::size_t sp2 = line.rfind(' ');
            out.method = line.substr(0, sp1);
            if (sp1 != std::string::npos && sp2 > sp1) {
                out.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
                out.version = line.substr(sp2 + 1);
            }
            continue;
        }
        std::size_t colon = line.find(':');
        // A line without a colon is kept as a name with an empty value, so a test can still see
        // it.
        if (colon == std::string::npos) {
            out.headers.emplace_back(line, "");
        } else {
            out.headers.emplace_back(line.substr(0, colon), trim(std::string_view(line).substr(colon + 1)));
        }
    }
    // Only the first '?' splits, and nothing is decoded: "/x?a=1?b" gives path "/x" and query
    // "a=1?b".
    std::size_t question = out.target.find('?');
    out.path = out.target.substr(0, question);
    out.query = question == std::string::npos ? "" : out.target.substr(question + 1);
}

std::string read_body(Connection& conn, const RecordedRequest& request) {
    // Chunked coding is looked at first, so a Content-Length sent along with it is ignored.
    if (iequals(request.header("Transfer-Encoding"), "chunked")) {
        std::string body;
        while (true) {
            std::string size_line = conn.read_line();
            if (size_line.empty()) {
                break;
            }
            // strtoul stops at the first character that is no hex digit, which skips a chunk
            // extension and the line end: "1a;x=1" gives 26. A line without a number gives 0 and
            // ends the body.
            std::size_t size = std::strtoul(size_line.c_str(), nullptr, 16);
            if (size == 0) {
                while (true) {  // trailers up to the empty line
                    std::string trailer = conn.read_line();
                    if (trailer.empty() || trailer == "\r\n" || trailer == "\n") {
                        break;
                    }
                }
                break;
            }
            body += conn.read_exact(size);
            // This line break belongs to the chunk. Left unread, it would be taken for the next
            // size line, parse as 0 and cut the body short.
            conn.read_line();  // CR LF after the chunk
        }
        return body;
    }
    if (request.has_header("Content-Length")) {
        return conn.read_exact(std::strtoull(request.header("Content-Length").c_str(), nullptr, 10));
    }
    // Without a stated length there is no body. Trying to read one would block on a kept-alive
    // connection until the socket timeout.
    return {};
}

}  // namespace

void remove_certificate_dir() {
    if (const CertificateDir* dir = g_certificate_dir.load()) {
        dir->remove();
    }
}

// ---- RecordedRequest ---------------------------------------------------------------------

std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) {
            return value;
        }
    }
    return {};
}

bool RecordedRequest::has_header(std::string_view name) const { return header_count(name) > 0; }

std::size_t RecordedRequest::header_count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); }));
}

// Names in the order and spelling received, with repeated headers listed once per occurrence.
std::vector<std::string> RecordedRequest::header_names() const {
    std::vector<std::string> names;
    for (const auto& h : headers) {
        names.push_back(h.first);
    }
    return names;
}

// ---- the server --------------------------------------------------------------------------

class LoopbackServer::Impl final : public httplib::Server {
public:
    Impl(LoopbackServer& owner, SSL_CTX* tls, int threads) : owner_(owner), tls_(tls) {
        // A connection keeps its pool thread for as long as it stays open, idle time included, so
        // the thread count limits how many connections are served at once. The library takes over
        // the returned pool.
        new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
        set_pre_routing_handler([this](const httplib::Request&, httplib::Response& res) {
            handle(res);
            // Handled tells the library that the response is complete, so its own routing, and the
            // body reading that goes with it, is skipped.
            return HandlerResponse::Handled;
        });
    }
    ~Impl() override {
        if (tls_ != nullptr) {
            SSL_CTX_free(tls_);
        }
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Set by the owner's destructor and polled by the worker threads while they wait for a request
    // or sit out a delay.
    std::atomic<bool> stopping{false};

    // The server library listens with a backlog of five, fixed when Debian built it: a burst of
    // connections (ten collectors starting their requests in flight at once) overflows it and the
    // kernel drops SYNs, which clients retry only a second later. Listening again on the bound
    // socket widens the queue.
    void widen_backlog() { ::listen(svr_sock_, 512); }

private:
    // Replaces the library's own connection loop so that requests are read through a recording
    // stream, and keeps connections alive without a request count limit.
    bool process_and_close_socket(socket_t sock) override {
        int number = ++owner_.connections_;
        {
            Connection conn(sock, tls_);
            current_connection = &conn;
            current_connection_number = number;
            for (int served = 0; conn.ok() && conn.wait_for_request(stopping); ++served) {
                if (served > 0 && owner_.close_after_answer_.load()) {
                    break;  // closed with the request unread
                }
                conn.start_recording();
                bool connection_closed = false;
                const bool answered = process_request(conn, false, connection_closed, [](httplib::Request&) {});
                if (!answered || connection_closed || !conn.ok()) {
                    break;
                }
            }
            current_connection = nullptr;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return true;
    }

    // Runs after the library has read the head and before it reads a body: the body is read here,
    // whatever the method, so TRACE, CONNECT and bodies on GET are served like the rest.
    void handle(httplib::Response& res) {
        Connection& conn = *current_connection;
        RecordedRequest request;
        parse_head(conn.recorded(), request);
        request.connection = current_connection_number;
        request.body = read_body(conn, request);
        // Recorded before the answer is worked out, so handler and observer already find the
        // request in requests(). wait_for_requests can therefore return before the client has its
        // reply.
        owner_.record(request);
        Reply reply = owner_.answer(request);
        auto until = std::chrono::steady_clock::now() + reply.delay;
        // Sleeps in steps of at most 20 ms, so a long delay does not hold up shutdown. A delay of
        // 50 ms takes about 20, 20 and 10.
        while (std::chrono::steady_clock::now() < until && !stopping.load()) {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                until - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
        }
        // The delay has already passed here, so a dropped request can also hang for a while before
        // the connection breaks.
        if (reply.drop || stopping.load()) {
            conn.drop();
            return;
        }
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) {
            // The library's header container allows repeated names, so several Set-Cookie lines
            // all go out.
            res.headers.emplace(name, value);
        }
        res.body = std::move(reply.body);
    }

    LoopbackServer& owner_;
    SSL_CTX* tls_;
};

namespace {

// The caller owns the returned context; here Impl takes it and frees it in its destructor. The
// checks stop at the first failing step, so a null context never reaches the file loading.
SSL_CTX* make_tls_context(const TestCertificate& cert) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_use_certificate_file(ctx, cert.cert_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, cert.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        fail_openssl("loopback TLS context");
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    return ctx;
}

}  // namespace

LoopbackServer::LoopbackServer(Scheme scheme, int threads) : scheme_(scheme) {
    SSL_CTX* tls = nullptr;
    if (scheme_ == Scheme::https) {
        const TestCertificate& cert = test_certificate();
        ca_file_ = cert.cert_file;
        tls = make_tls_context(cert);
    }
    // A thread count below 1 is raised to 1, since a pool without threads would accept connections
    // and serve none.
    impl_ = std::make_unique<Impl>(*this, tls, std::max(1, threads));
    // The system picks a free port, so several servers can run side by side. Failure is reported
    // before the thread is started, so there is none to join.
    port_ = impl_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("loopback server cannot bind 127.0.0.1");
    }
    // Needs the socket that the bind above created, and has to come before clients learn the port.
    impl_->widen_backlog();
    thread_ = std::thread([this] { impl_->listen_after_bind(); });
    // Returns only once the library's accept loop runs, so a destructor that follows at once stops
    // a running server.
    while (!impl_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

LoopbackServer::~LoopbackServer() {
    // The flag comes first so that workers waiting for a request or in a delay leave their loops;
    // stop() then ends the accept loop and join waits for the listening thread.
    impl_->stopping = true;
    impl_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void LoopbackServer::on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    // Setting the same method and path again replaces the script. The path is matched exactly and
    // without its query, so "/x" also answers "/x?a=1".
    scripts_[{method, path}] = std::move(handler);
}

void LoopbackServer::on(const std::string& method, const std::string& path, Reply fixed) {
    // The stored reply is copied for each request, so serving it once does not use it up.
    on(method, path, [fixed = std::move(fixed)](const RecordedRequest&) { return fixed; });
}

void LoopbackServer::set_fallback(Handler handler) {
    std::lock_guard lock(mutex_);
    // Asked when no script matches. An empty handler brings back the built-in 404.
    fallback_ = std::move(handler);
}

void LoopbackServer::set_observer(std::function<void(const RecordedRequest&)> observer) {
    std::lock_guard lock(mutex_);
    // An empty function switches observing off. A request already being answered may still call
    // the old observer, as answer works on a copy.
    observer_ = std::move(observer);
}

std::string LoopbackServer::base_url() const {
    return std::string(scheme_ == Scheme::https ? "https://" : "http://") + host_port();
}

std::string LoopbackServer::url(std::string_view target) const { return base_url() + std::string(target); }

std::string LoopbackServer::host_port() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_.copy();
}

void LoopbackServer::keep_every_request() {
    std::lock_guard lock(mutex_);
    requests_.keep_every();
}

void LoopbackServer::keep_recent_requests(std::size_t n) {
    std::lock_guard lock(mutex_);
    requests_.keep_recent(n);
}

void LoopbackServer::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

bool LoopbackServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return recorded_.wait_for(lock, timeout, [&] { return requests_.count() >= n; });
}

// ca_file_ is filled only for an https server, so the call is meant for that scheme.
void LoopbackServer::trust_certificate() const { qm::set_http_ca_file_for_tests(ca_file_.string()); }

void LoopbackServer::record(const RecordedRequest& request) {
    {
        std::lock_guard lock(mutex_);
        requests_.add(request);
    }
    recorded_.notify_all();
}

Reply LoopbackServer::answer(const RecordedRequest& request) {
    // Copies of handler and observer are taken under the lock and called after it, so a script may
    // be replaced while the old one runs. Handlers run on worker threads, possibly several at
    // once, and must guard state they share.
    Handler handler;
    std::function<void(const RecordedRequest&)> observer;
    {
        std::lock_guard lock(mutex_);
        observer = observer_;
        auto it = scripts_.find({request.method, request.path});
        // A HEAD is answered by the GET script, as servers do.
        if (it == scripts_.end() && request.method == "HEAD") {
            it = scripts_.find({"GET", request.path});
        }
        if (it != scripts_.end()) {
            handler = it->second;
        } else {
            handler = fallback_;
        }
    }
    try {
        // Outside the lock: an observer may set scripts or read the requests.
        if (observer) {
            observer(request);
        }
        if (!handler) {
            return Reply{.status = 404, .body = "no script for " + request.method + " " + request.path};
        }
        return handler(request);
    } catch (const std::exception& e) {
        // An exception from handler or observer becomes a 500 with its message as the body, so a
        // failing script shows up at the client and does not end the worker thread.
        return Reply{.status = 500, .body = e.what()};
    }
}

int closed_loopback_port() {
    // A port the system hands out for a socket that is bound and never listens, closed again.
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still 0 at the bind, which makes the system choose one; getsockname then
    // writes the chosen port back into addr. The steps stop at the first failure.
    const bool bound = sock >= 0 && ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    if (sock >= 0) {
        ::close(sock);
    }
    if (!bound) {
        throw std::runtime_error("cannot take a port on 127.0.0.1");
    }
    // Connecting to this port is refused as long as no other program takes it in the meantime, so
    // it is best used soon. The number is converted from network byte order.
    return ntohs(addr.sin_port);
}

}  // namespace qm::sandbox
