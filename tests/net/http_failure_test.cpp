// How requests of both clients fail, end early and are cut off: the failure kind each way of
// failing gives, the default time-out from the environment, and cancelling every request.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "net/http_fetch.h"
#include "net/http_transfer.h"
#include "net/request_cancel.h"
#include "net/winhttp_fetch.h"
#include "sandbox/loopback_server.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using sandbox::LoopbackServer;
using sandbox::Reply;

// One of the two clients, called with the caller's time-out (0: none of its own).
struct Client {
    const char* name;
    // Gives the body; outcome holds the whole response.
    std::function<std::string(const std::string& url, std::chrono::milliseconds timeout, HttpResponse& outcome)> fetch;
};

const Client kHttpFetch{"http_fetch",
                        [](const std::string& url, std::chrono::milliseconds timeout, HttpResponse& outcome) {
                            outcome = http_fetch({.url = url, .timeout = timeout});
                            return outcome.body;
                        }};
// winhttp_fetch counts its time-out in whole seconds; any time-out here becomes its shortest, 1 s.
const Client kWinHttpFetch{"winhttp_fetch",
                           [](const std::string& url, std::chrono::milliseconds timeout, HttpResponse& outcome) {
                               outcome = winhttp_fetch({.url = url, .timeout_seconds = timeout.count() > 0 ? 1 : 0});
                               return outcome.body;
                           }};

std::string client_name(const ::testing::TestParamInfo<Client>& info) { return info.param.name; }
void PrintTo(const Client& client, std::ostream* out) { *out << client.name; }

// A reply the tests never wait for: the server ends it when it is destroyed.
const Reply kSilent{.body = "late", .delay = 30s};

// ---- the failure kinds -------------------------------------------------------------------

// Where the request goes: the server, a port nothing listens on, the server over TLS with a
// certificate nobody trusts, a name that cannot be resolved.
enum class Peer { Server, ClosedPort, UntrustedTls, UnknownHost };

struct FailureCase {
    const char* name;
    Reply reply;             // what the server does
    std::size_t filler = 0;  // a body of this many bytes instead of the reply's own
    Peer peer = Peer::Server;
    std::chrono::milliseconds timeout{0};
    HttpFailure expected;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailureKindTest : public ::testing::TestWithParam<std::tuple<Client, FailureCase>> {};

TEST_P(FailureKindTest, OutcomeTellsHowTheRequestEnded) {
    const auto& [client, c] = GetParam();
    LoopbackServer server(c.peer == Peer::UntrustedTls ? LoopbackServer::Scheme::https : LoopbackServer::Scheme::http);
    Reply reply = c.reply;
    if (c.filler > 0) {
        reply.body.assign(c.filler, 'z');
    }
    server.on("GET", "/x", std::move(reply));
    std::string url = server.url("/x");
    if (c.peer == Peer::ClosedPort) {
        url = "http://127.0.0.1:" + std::to_string(sandbox::closed_loopback_port()) + "/x";
    } else if (c.peer == Peer::UnknownHost) {
        url = "http://no-such-host.invalid/x";
    }
    HttpResponse outcome;
    outcome.failure = HttpFailure::Cancelled;  // must be overwritten
    const std::string body = client.fetch(url, c.timeout, outcome);
    EXPECT_EQ(outcome.failure, c.expected) << outcome.error;
    const bool complete = c.expected == HttpFailure::None;
    EXPECT_EQ(outcome.answered(), complete);
    EXPECT_EQ(outcome.error.empty(), complete) << outcome.error;
    if (c.expected == HttpFailure::TooLarge) {
        EXPECT_LE(body.size(), kHttpMaxBodyBytes);
    } else if (!complete) {
        EXPECT_EQ(body, "");
    } else {
        EXPECT_EQ(body.size(), c.filler > 0 ? c.filler : c.reply.body.size());
    }
}

const FailureCase kFailureCases[] = {
    {"Answered", Reply{.status = 404, .body = "missing"}, 0, Peer::Server, 0ms, HttpFailure::None},
    {"AnsweredWithinItsTimeOut", Reply{.body = "soon", .delay = 50ms}, 0, Peer::Server, 5000ms, HttpFailure::None},
    // Nothing of the request left: told apart from a lost answer.
    {"ClosedPort", Reply{}, 0, Peer::ClosedPort, 0ms, HttpFailure::NotSent},
    {"UntrustedCertificate", Reply{}, 0, Peer::UntrustedTls, 0ms, HttpFailure::NotSent},
    {"UnknownHost", Reply{}, 0, Peer::UnknownHost, 0ms, HttpFailure::NotSent},
    // Sent, then the answer lost: the peer may have acted on it.
    {"Dropped", Reply{.drop = true}, 0, Peer::Server, 0ms, HttpFailure::NoAnswer},
    {"SlowerThanItsTimeOut", kSilent, 0, Peer::Server, 100ms, HttpFailure::TimedOut},
    {"OverTheCap", Reply{}, kHttpMaxBodyBytes + 1, Peer::Server, 0ms, HttpFailure::TooLarge},
    {"JustUnderTheCap", Reply{}, kHttpMaxBodyBytes, Peer::Server, 0ms, HttpFailure::None},
};

INSTANTIATE_TEST_SUITE_P(BothClients, FailureKindTest,
                         ::testing::Combine(::testing::Values(kHttpFetch, kWinHttpFetch),
                                            ::testing::ValuesIn(kFailureCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A failure counts as "never sent" only when no byte of the request went out: a time-out after
// the connection was made, or an error after request bytes were written, may have reached the peer.
TEST(NeverSent, OnlyWhenNothingOfTheRequestWentOut) {
    struct Case {
        CURLcode code;
        bool connected;
        curl_off_t request_bytes;
        bool never_sent;
    };
    const Case cases[] = {
        {CURLE_COULDNT_CONNECT, false, 0, true},     {CURLE_PEER_FAILED_VERIFICATION, true, 0, true},
        {CURLE_SSL_CONNECT_ERROR, true, 300, false},  // on a kept-alive connection, after writing
        {CURLE_OPERATION_TIMEDOUT, false, 0, true},   // still connecting
        {CURLE_OPERATION_TIMEDOUT, true, 0, false},  {CURLE_OPERATION_TIMEDOUT, false, 120, false},
        {CURLE_GOT_NOTHING, true, 120, false},       {CURLE_SEND_ERROR, true, 0, false},
        {CURLE_RECV_ERROR, true, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(never_sent(c.code, c.connected, c.request_bytes), c.never_sent)
            << curl_easy_strerror(c.code) << " connected " << c.connected << " bytes " << c.request_bytes;
    }
}

// ---- the default time-out from the environment ---------------------------------------------

TEST(HttpDefaultTimeout, VariableIsAPositiveWholeNumberOfMilliseconds) {
    struct Case {
        const char* text;
        long long ms;
    };
    const Case cases[] = {
        {nullptr, 0},
        {"", 0},
        {"0", 0},
        {"-5", 0},
        {"+5", 0},
        {" 250", 0},
        {"250 ", 0},
        {"250ms", 0},
        {"2.5", 0},
        {"1", 1},
        {"250", 250},
        {"86400000", 86400000},
        {"99999999999999999999999", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_http_timeout_ms(c.text).count(), c.ms) << (c.text != nullptr ? c.text : "(absent)");
    }
}

// Sets QUENMARKV_HTTP_TIMEOUT_MS for one test and has the clients read it; restores it after.
class EnvironmentTimeout {
public:
    explicit EnvironmentTimeout(const char* value) {
        if (const char* was = std::getenv(kName)) {
            saved_ = was;
        }
        set(value);
    }
    ~EnvironmentTimeout() { set(saved_ ? saved_->c_str() : nullptr); }
    EnvironmentTimeout(const EnvironmentTimeout&) = delete;
    EnvironmentTimeout& operator=(const EnvironmentTimeout&) = delete;

private:
    static void set(const char* value) {
        if (value != nullptr) {
            setenv(kName, value, 1);
        } else {
            unsetenv(kName);
        }
        reread_http_default_timeout();
    }
    static constexpr const char* kName = "QUENMARKV_HTTP_TIMEOUT_MS";
    std::optional<std::string> saved_;
};

TEST(TransferLimits, OwnTimeOutElseTheDefaultBoundsTheWholeRequestAndConnecting) {
    struct Case {
        const char* environment;
        std::chrono::milliseconds own;
        TransferLimits fallback;
        TransferLimits expected;
    };
    const TransferLimits general{15000, 60000};
    const TransferLimits connect_only{60000, 0};
    const Case cases[] = {
        {nullptr, 0ms, general, general},
        {nullptr, -5ms, general, general},
        {nullptr, 3000ms, general, {3000, 3000}},
        {nullptr, 20000ms, general, {15000, 20000}},
        {nullptr, 120000ms, general, {15000, 120000}},
        {"100", 0ms, general, {100, 100}},
        {"100", 20000ms, general, {15000, 20000}},
        {"junk", 0ms, general, general},
        {nullptr, 0ms, connect_only, connect_only},
        {"100", 0ms, connect_only, {100, 100}},
        {"90000", 0ms, connect_only, {60000, 90000}},
        {"500", 0ms, {0, 0}, {500, 500}},
    };
    for (const Case& c : cases) {
        const EnvironmentTimeout environment(c.environment);
        const TransferLimits got = transfer_limits(c.own, c.fallback);
        EXPECT_EQ(got, c.expected) << (c.environment != nullptr ? c.environment : "(absent)") << ", own "
                                   << c.own.count() << " ms: got " << got.connect_ms << "/" << got.total_ms;
    }
}

class EnvironmentTimeoutTest : public ::testing::TestWithParam<Client> {
protected:
    LoopbackServer server;
};

TEST_P(EnvironmentTimeoutTest, BoundsEveryRequestWithoutATimeOutOfItsOwn) {
    server.on("GET", "/silent", kSilent);
    server.on("GET", "/slowish", Reply{.body = "there", .delay = 300ms});
    const Client& client = GetParam();
    HttpResponse outcome;
    {
        const EnvironmentTimeout bound("100");
        EXPECT_EQ(http_default_timeout(), 100ms);
        EXPECT_EQ(client.fetch(server.url("/silent"), 0ms, outcome), "");
        EXPECT_EQ(outcome.failure, HttpFailure::TimedOut) << outcome.error;
        // A time-out of the request's own wins over the default.
        EXPECT_EQ(client.fetch(server.url("/slowish"), 5000ms, outcome), "there");
        EXPECT_EQ(outcome.failure, HttpFailure::None) << outcome.error;
    }
    {
        const EnvironmentTimeout invalid("soon");
        EXPECT_EQ(http_default_timeout(), 0ms);
        EXPECT_EQ(client.fetch(server.url("/slowish"), 0ms, outcome), "there");
        EXPECT_EQ(outcome.failure, HttpFailure::None) << outcome.error;
    }
}

INSTANTIATE_TEST_SUITE_P(BothClients, EnvironmentTimeoutTest, ::testing::Values(kHttpFetch, kWinHttpFetch),
                         client_name);

// ---- cancelling every request ------------------------------------------------------------

class CancelTest : public ::testing::TestWithParam<Client> {
protected:
    void SetUp() override {
        server.on("GET", "/silent", kSilent);
        server.on("GET", "/ok", Reply{.body = "ok"});
    }
    void TearDown() override { allow_requests(); }
    LoopbackServer server;
};

TEST_P(CancelTest, CutsOffARequestWaitingForASilentServer) {
    const Client& client = GetParam();
    HttpResponse outcome;
    std::string body = "unset";
    std::thread waiting([&] { body = client.fetch(server.url("/silent"), 0ms, outcome); });
    // Once the server holds the request, the client is waiting for the answer.
    EXPECT_TRUE(server.wait_for_requests(1, 10s));
    EXPECT_FALSE(requests_cancelled());
    cancel_all_requests();
    waiting.join();
    EXPECT_TRUE(requests_cancelled());
    EXPECT_EQ(body, "");
    EXPECT_FALSE(outcome.answered());
    EXPECT_EQ(outcome.failure, HttpFailure::Cancelled) << outcome.error;
    EXPECT_FALSE(outcome.error.empty());
}

TEST_P(CancelTest, LaterRequestsFailWithoutBeingSentUntilAllowedAgain) {
    const Client& client = GetParam();
    HttpResponse outcome;
    EXPECT_EQ(client.fetch(server.url("/ok"), 0ms, outcome), "ok");  // leaves a kept connection open
    cancel_all_requests();
    EXPECT_EQ(client.fetch(server.url("/ok"), 0ms, outcome), "");
    EXPECT_EQ(outcome.failure, HttpFailure::Cancelled);
    EXPECT_FALSE(outcome.answered());
    EXPECT_EQ(outcome.status, 0);  // nothing left over from the answered request
    EXPECT_EQ(server.requests().size(), 1u);

    allow_requests();
    EXPECT_FALSE(requests_cancelled());
    EXPECT_EQ(client.fetch(server.url("/ok"), 0ms, outcome), "ok");
    EXPECT_EQ(outcome.failure, HttpFailure::None) << outcome.error;
    EXPECT_EQ(server.requests().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(BothClients, CancelTest, ::testing::Values(kHttpFetch, kWinHttpFetch), client_name);

// A refused request is one that never went out: nothing of an answer, and the caller's cookie
// text stays as it was.
TEST(CancelRefusal, LeavesTheCallersCookiesAlone) {
    LoopbackServer server;
    cancel_all_requests();
    const HttpResponse fetched = http_fetch({.url = server.url("/x"), .cookies = "a=1"});
    const HttpResponse winhttp = winhttp_fetch({.url = server.url("/x"), .cookies = "Cookie: b=2"});
    const HttpResponse without = winhttp_fetch({.url = server.url("/x")});
    allow_requests();
    for (const HttpResponse* refused : {&fetched, &winhttp, &without}) {
        EXPECT_EQ(refused->failure, HttpFailure::Cancelled);
        EXPECT_EQ(refused->status, 0);
        EXPECT_EQ(refused->headers, "");
        EXPECT_EQ(refused->body, "");
    }
    EXPECT_EQ(fetched.cookies, "a=1");
    EXPECT_EQ(winhttp.cookies, "Cookie: b=2");
    EXPECT_EQ(without.cookies, "");
    EXPECT_TRUE(server.requests().empty());
}

// A session's own handle is cut off like the per-thread ones.
TEST(CancelSession, CutsOffARequestOnASession) {
    LoopbackServer server;
    server.on("GET", "/silent", kSilent);
    WinHttpSession session;
    HttpResponse outcome;
    std::thread waiting([&] { outcome = winhttp_fetch({.url = server.url("/silent"), .request_object = &session}); });
    EXPECT_TRUE(server.wait_for_requests(1, 10s));
    cancel_all_requests();
    waiting.join();
    allow_requests();
    EXPECT_EQ(outcome.failure, HttpFailure::Cancelled) << outcome.error;
}

}  // namespace
}  // namespace qm
