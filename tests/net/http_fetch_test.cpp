// http_fetch against real loopback servers: what goes on the wire, what comes back.
#include "net/http_fetch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "net/cookie_store.h"
#include "net/http_tls.h"
#include "sandbox/loopback_server.h"

namespace qm {
namespace {

using sandbox::LoopbackServer;
using sandbox::RecordedRequest;
using sandbox::Reply;
using ::testing::ElementsAre;

// Compared whole with the User-Agent header of a call that names no agent of its own, so a change
// to the default text in http_fetch has to be made here as well.
constexpr const char* kAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// Header names after the two libcurl always puts first (Host, and User-Agent when it carries the agent).
std::vector<std::string> names_after_host(const RecordedRequest& r) {
    // The match is exact in case: a header sent as "user-agent" would stay in the list and fail
    // the ElementsAre checks that use it.
    std::vector<std::string> names = r.header_names();
    std::erase_if(names, [](const std::string& n) { return n == "Host" || n == "User-Agent"; });
    return names;
}

class HttpFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The cookie store is shared by the whole process and outlives the fixture. A cookie left
        // by one test would otherwise turn up as a Cookie header in the next, in calls that pass
        // no cookies.
        clear_http_cookie_store();
        // Answers the paths a test has not set with server.on(), so a test can ask for a path such
        // as /m or /list without a route and still get a body.
        server.set_fallback([](const RecordedRequest&) { return Reply{.body = "ok"}; });
    }
    // Uses EXPECT_EQ because ASSERT_EQ cannot stand in a function that returns a value. With no
    // request recorded it returns a blank one, so the test fails on its field checks instead of
    // calling back() on an empty vector.
    RecordedRequest only_request() {
        auto all = server.requests();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? RecordedRequest{} : all.back();
    }
    // googletest builds a new fixture object for each test, so routes and recorded requests start
    // afresh and indexes into requests() count from that test's first call.
    LoopbackServer server;
};

// One row: the value given to http_fetch and the exact method word expected on the request line.
struct MethodCase {
    HttpMethod method;
    const char* sent;
};

class HttpFetchMethodTest : public HttpFetchTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(HttpFetchMethodTest, SendsTheMethodOfTheTable) {
    std::string body = http_fetch({.url = server.url("/m"), .method = GetParam().method}).body;
    const RecordedRequest r = only_request();
    EXPECT_EQ(r.method, GetParam().sent);
    // Holds for CONNECT too, whose usual target is host:port; here the method word goes out with
    // the path of the url, like the others.
    EXPECT_EQ(r.target, "/m");
    // An answer to HEAD carries no body, so the fallback's "ok" does not reach the caller there.
    if (std::string(GetParam().sent) != "HEAD") {
        EXPECT_EQ(body, "ok");
    }
}

// The last two rows cast plain numbers to the enum: 9 and -1 are expected to go out as GET rather
// than fail the call.
INSTANTIATE_TEST_SUITE_P(
    AllMethods, HttpFetchMethodTest,
    ::testing::Values(MethodCase{HttpMethod::Get, "GET"}, MethodCase{HttpMethod::Post, "POST"},
                      MethodCase{HttpMethod::Head, "HEAD"}, MethodCase{HttpMethod::Put, "PUT"},
                      MethodCase{HttpMethod::Options, "OPTIONS"}, MethodCase{HttpMethod::Delete, "DELETE"},
                      MethodCase{HttpMethod::Trace, "TRACE"}, MethodCase{HttpMethod::Connect, "CONNECT"},
                      MethodCase{static_cast<HttpMethod>(9), "GET"}, MethodCase{static_cast<HttpMethod>(-1), "GET"}));

TEST_F(HttpFetchTest, PlainGetCarriesTheDefaultHeadersInOrder) {
    // "%2050" is %20 followed by the digits 50. Decoding it would put a space in the target and
    // encoding it again would send %252050; the query has to arrive unchanged.
    const std::string url = server.url("/list?page=1&size=%2050");
    EXPECT_EQ(http_fetch({.url = url}).body, "ok");
    const RecordedRequest r = only_request();
    EXPECT_EQ(r.target, "/list?page=1&size=%2050");
    EXPECT_EQ(r.header("Host"), server.host_port());
    EXPECT_EQ(r.header("User-Agent"), kAgent);
    // ElementsAre checks order and completeness, so an extra header, say Accept-Encoding or
    // Cookie, fails here just as a missing one does.
    EXPECT_THAT(names_after_host(r), ElementsAre("Accept", "Referer", "Accept-Language"));
    EXPECT_EQ(r.header("Accept"), "*/*");
    // With no Referer from the caller, the request's own address is sent, query included.
    EXPECT_EQ(r.header("Referer"), url);
    EXPECT_EQ(r.header("Accept-Language"), "zh-cn");
    // libcurl has an Accept default of its own, so a count is needed to show that the header goes
    // out once.
    EXPECT_EQ(r.header_count("Accept"), 1u);
    EXPECT_EQ(r.body, "");
}

TEST_F(HttpFetchTest, PostWithEmptyBodyCarriesTheFormContentType) {
    http_fetch({.url = server.url("/p"), .method = HttpMethod::Post});
    const RecordedRequest r = only_request();
    EXPECT_EQ(r.method, "POST");
    EXPECT_THAT(names_after_host(r),
                ElementsAre("Accept", "Referer", "Accept-Language", "Content-Type", "Content-Length"));
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.header("Content-Length"), "0");
    EXPECT_FALSE(r.has_header("Expect"));
    EXPECT_EQ(r.body, "");
}

TEST_F(HttpFetchTest, BodyRulesPerMethod) {
    // A GET never sends post_text.
    http_fetch({.url = server.url("/g"), .post_text = "a=1"});
    // post_bytes wins over post_text, also for methods other than POST, and a large body goes at once.
    const std::string big(3000, 'x');
    http_fetch({.url = server.url("/u"), .method = HttpMethod::Put, .post_text = "ignored", .post_bytes = big});
    http_fetch({.url = server.url("/p"), .method = HttpMethod::Post, .post_text = "k=%E4%B8%AD"});
    auto all = server.requests();
    // ASSERT ends the test here if a request is missing, because the indexed reads below would run
    // past the end of the vector.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].body, "");
    // The GET drops post_text without a trace: no length or type is left to announce a body that
    // does not follow.
    EXPECT_FALSE(all[0].has_header("Content-Length"));
    EXPECT_FALSE(all[0].has_header("Content-Type"));
    EXPECT_EQ(all[1].method, "PUT");
    EXPECT_EQ(all[1].body, big);
    EXPECT_FALSE(all[1].has_header("Content-Type"));  // only POST gets the form type
    // libcurl can send "Expect: 100-continue" ahead of a larger body and wait for the server's
    // go-ahead. Without the header the 3000 bytes follow the headers with no such pause.
    EXPECT_FALSE(all[1].has_header("Expect"));
    // The text is taken as already encoded; a second encoding would turn %E4 into %25E4.
    EXPECT_EQ(all[2].body, "k=%E4%B8%AD");
}

TEST_F(HttpFetchTest, CallerHeadersAreNormalisedAndWinOverDefaults) {
    // Three rules meet here. Each part of a name between hyphens gets a capital, the line without
    // a colon is dropped, and a default is added only where the caller gave none. That is why
    // Referer and Accept-Language follow the caller's three headers while Accept and User-Agent
    // are not added again.
    http_fetch({.url = server.url("/h"),
                .headers = "x-requested-with: XMLHttpRequest\r\nbad line\r\nuser-agent: Agent/2\r\naccept: text/html"});
    http_fetch({.url = server.url("/h"), .headers = "x-requested-with: XMLHttpRequest", .fix_header_case = false});
    auto all = server.requests();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_THAT(all[0].header_names(),
                ElementsAre("Host", "X-Requested-With", "User-Agent", "Accept", "Referer", "Accept-Language"));
    EXPECT_EQ(all[0].header("User-Agent"), "Agent/2");
    EXPECT_EQ(all[0].header("Accept"), "text/html");
    EXPECT_EQ(all[0].header_count("User-Agent"), 1u);
    // Host and the default User-Agent take places 0 and 1, so the caller's first header is at 2.
    // In the first call the caller's own agent stays in its place among the caller's headers
    // instead.
    EXPECT_EQ(all[1].header_names()[2], "x-requested-with");
}

TEST_F(HttpFetchTest, WithoutCompleteHeadersOnlyTheAgentIsAdded) {
    http_fetch({.url = server.url("/n"), .method = HttpMethod::Post, .post_text = "a=1", .complete_headers = false});
    const RecordedRequest r = only_request();
    // libcurl by itself adds an Accept header, and a form Content-Type to a POST with a body. The
    // exact list shows that neither goes out; the length stays, since the server needs it to read
    // the body.
    EXPECT_THAT(r.header_names(), ElementsAre("Host", "User-Agent", "Content-Length"));
    EXPECT_EQ(r.body, "a=1");
}

TEST_F(HttpFetchTest, AddressWithoutPathAsksForRootAndAQueryWithoutPathIsLost) {
    http_fetch({.url = "http://127.0.0.1:" + std::to_string(server.port())});
    // Covers two rules at once: the scheme may be in capitals, and "?a=1" straight after the port
    // is dropped, so the target is "/" and not "/?a=1".
    http_fetch({.url = "HTTP://127.0.0.1:" + std::to_string(server.port()) + "?a=1"});
    // With no scheme the address is read as plain http, and the part before the colon as the host.
    http_fetch({.url = "127.0.0.1:" + std::to_string(server.port()) + "/x"});
    auto all = server.requests();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].target, "/");
    EXPECT_EQ(all[1].target, "/");
    EXPECT_EQ(all[2].target, "/x");
}

TEST_F(HttpFetchTest, SetCookieLinesGiveReturnedCookies) {
    server.on(
        "GET", "/c",
        Reply{.headers = {{"Set-Cookie", "a=1; path=/"}, {"Set-Cookie", "b=2"}, {"set-cookie", "c=3"}}, .body = "x"});
    const HttpResponse answer = http_fetch({.url = server.url("/c")});
    EXPECT_EQ(answer.body, "x");
    // Attributes after the first semicolon are cut off, and c=3 is absent because its line is
    // spelled "set-cookie": cookies are gathered only from lines with the exact spelling, while
    // header() ignores case.
    EXPECT_EQ(answer.cookies, "a=1; b=2");
    EXPECT_THAT(answer.headers, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(answer.headers, ::testing::HasSubstr("\r\nset-cookie: c=3\r\n"));
    // The block is handed over with the blank line that ends it.
    EXPECT_THAT(answer.headers, ::testing::EndsWith("\r\n\r\n"));
    EXPECT_EQ(answer.header("SET-COOKIE"), "a=1; path=/");  // the first line of that name

    // A response without Set-Cookie sets none.
    EXPECT_EQ(http_fetch({.url = server.url("/none")}).cookies, "");
}

TEST_F(HttpFetchTest, CallerCookiesAreSentAndMerged) {
    server.on("GET", "/m", Reply{.headers = {{"Set-Cookie", "x=2; path=/"}}});
    // The jar is merged by name: x=1 from the caller and x=2 from the answer give one entry with
    // the answer's value.
    EXPECT_EQ(http_fetch({.url = server.url("/m"), .cookies = "x=1"}).cookies, "x=2");
    // Not merged: only what the answer set.
    EXPECT_EQ(http_fetch({.url = server.url("/raw"), .cookies = "Cookie: x=1", .merge_cookies = false}).cookies, "");

    auto all = server.requests();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].header("Cookie"), "x=1");
    EXPECT_EQ(all[1].header("Cookie"), "x=1");
    EXPECT_EQ(all[1].header_count("Cookie"), 1u);
    // The caller's text already began with "Cookie: ". Looking at the raw head shows that the
    // prefix was not sent twice, as in "Cookie: Cookie: x=1".
    EXPECT_THAT(all[1].head, ::testing::HasSubstr("\r\nCookie: x=1\r\n"));
}

TEST_F(HttpFetchTest, OversizedHeaderBlockGivesNoHeadersNoCookiesButTheBody) {
    server.on("GET", "/big",
              Reply{.headers = {{"Set-Cookie", "a=1"}, {"X-Filler", std::string(5000, 'f')}}, .body = "body"});
    // The two fillers bracket the limit on the header block: with 4000 filler bytes it is kept,
    // with 5000 it is dropped whole, including the Set-Cookie line that stands before the filler.
    server.on("GET", "/fits", Reply{.headers = {{"Set-Cookie", "a=1"}, {"X-Filler", std::string(4000, 'f')}}});
    const HttpResponse big = http_fetch({.url = server.url("/big")});
    EXPECT_EQ(big.body, "body");
    EXPECT_EQ(big.headers, "");
    EXPECT_EQ(big.cookies, "");
    const HttpResponse fits = http_fetch({.url = server.url("/fits")});
    EXPECT_EQ(fits.cookies, "a=1");
    EXPECT_GT(fits.headers.size(), 4000u);
}

TEST_F(HttpFetchTest, UnreachableHostIsATransportFailure) {
    const std::string url = "http://127.0.0.1:" + std::to_string(sandbox::closed_loopback_port()) + "/x";
    const HttpResponse outcome = http_fetch({.url = url});
    EXPECT_EQ(outcome.body, "");
    EXPECT_EQ(outcome.cookies, "");
    EXPECT_EQ(outcome.headers, "");
    EXPECT_FALSE(outcome.answered());
    EXPECT_FALSE(outcome.ok());
    // Status 0 means that no HTTP answer arrived; the reason is in error.
    EXPECT_EQ(outcome.status, 0);
    EXPECT_FALSE(outcome.error.empty());

    // With the caller's cookies and merging, the answer's cookies are the caller's jar after the merge.
    EXPECT_EQ(http_fetch({.url = url, .cookies = "a=1; b=2"}).cookies, "a=1; b=2");

    // An empty answer that did arrive is not a failure.
    server.on("GET", "/empty", Reply{.status = 204});
    const HttpResponse empty = http_fetch({.url = server.url("/empty")});
    EXPECT_EQ(empty.body, "");
    EXPECT_TRUE(empty.answered());
    EXPECT_TRUE(empty.ok());
    // ok() accepts 204 as well as 200, so an empty body must not be taken as a sign of failure.
    EXPECT_EQ(empty.status, 204);
}

TEST_F(HttpFetchTest, DroppedConnectionIsATransportFailure) {
    // Unlike the closed port above, this server accepts the request and then gives no answer, so
    // the failure comes at a later stage but is reported in the same way.
    server.on("GET", "/drop", Reply{.drop = true});
    const HttpResponse outcome = http_fetch({.url = server.url("/drop")});
    EXPECT_EQ(outcome.body, "");
    EXPECT_FALSE(outcome.answered());
}

TEST_F(HttpFetchTest, StoreCarriesCookiesBetweenCallsWithoutCookies) {
    server.on("GET", "/login", Reply{.headers = {{"Set-Cookie", "sid=abc; path=/"}}});
    server.on("GET", "/own", Reply{.headers = {{"Set-Cookie", "mine=1; path=/"}}});
    // An expiry in the past tells the client to delete the cookie. The later checks expect it to
    // be gone, not kept with an empty value.
    server.on("GET", "/logout",
              Reply{.headers = {{"Set-Cookie", "sid=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/"}}});

    // The caller can still start its own jar from the answer's cookies.
    EXPECT_EQ(http_fetch({.url = server.url("/login")}).cookies, "sid=abc");
    http_fetch({.url = server.url("/next")});
    // A call with its own cookies neither sends the store's nor leaves its own in the store.
    EXPECT_EQ(http_fetch({.url = server.url("/own"), .cookies = ""}).cookies, "mine=1");
    http_fetch({.url = server.url("/after")});
    http_fetch({.url = server.url("/logout")});
    http_fetch({.url = server.url("/gone")});

    // In order: 0 /login, 1 /next, 2 /own, 3 /after, 4 /logout, 5 /gone.
    auto all = server.requests();
    ASSERT_EQ(all.size(), 6u);
    EXPECT_FALSE(all[0].has_header("Cookie"));
    EXPECT_EQ(all[1].header("Cookie"), "sid=abc");
    // An empty cookies field is not the same as one left out: it gives the call a jar of its own,
    // with nothing in it, and shuts out the store.
    EXPECT_FALSE(all[2].has_header("Cookie"));
    EXPECT_EQ(all[3].header("Cookie"), "sid=abc");
    EXPECT_FALSE(all[5].has_header("Cookie"));
    EXPECT_TRUE(http_cookie_store_lines().empty());
}

TEST_F(HttpFetchTest, StoreIsSharedBetweenThreadsAndKeepsEveryThreadsCookies) {
    server.set_fallback([](const RecordedRequest& r) {
        // /set/<n> sets cookie c<n>
        if (r.path.rfind("/set/", 0) == 0) {
            return Reply{.headers = {{"Set-Cookie", "c" + r.path.substr(5) + "=1; path=/"}}};
        }
        // Sends the received Cookie header back as the body, so the last call can see what the
        // store held.
        return Reply{.body = r.header("Cookie")};
    });
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it; the rest is captured by reference,
        // which holds since the threads are joined before the test ends.
        threads.emplace_back([&, t] {
            // Repeating the call makes it likelier that updates from different threads overlap.
            for (int i = 0; i < 10; ++i) {
                http_fetch({.url = server.url("/set/" + std::to_string(t))});
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Runs after the joins, so a cookie missing here was lost in the store and not merely late.
    const std::string seen = http_fetch({.url = server.url("/echo")}).body;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_THAT(seen, ::testing::HasSubstr("c" + std::to_string(t) + "=1")) << seen;
    }
}

TEST_F(HttpFetchTest, RedirectsAreFollowedUnlessNoRedirect) {
    server.on(
        "POST", "/login",
        Reply{.status = 302, .headers = {{"Location", "/home"}, {"Set-Cookie", "sid=1; path=/"}}, .body = "moved"});
    server.on("GET", "/home", Reply{.headers = {{"Set-Cookie", "seen=1"}}, .body = "home"});

    const HttpResponse followed =
        http_fetch({.url = server.url("/login"), .method = HttpMethod::Post, .post_text = "u=1", .cookies = ""});
    EXPECT_EQ(followed.body, "home");
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.cookies, "seen=1");  // the final response's cookies
    // Each hop has a header block of its own; the result must hold the last one and not begin with
    // the 302.
    EXPECT_THAT(followed.headers, ::testing::StartsWith("HTTP/1.1 200"));
    EXPECT_EQ(followed.redirect_location(), "");
    auto all = server.requests();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].method, "GET");  // a redirected POST continues as GET
    EXPECT_EQ(all[1].body, "");

    const HttpResponse moved =
        http_fetch({.url = server.url("/login"), .method = HttpMethod::Post, .cookies = "", .no_redirect = true});
    EXPECT_EQ(moved.body, "moved");
    EXPECT_EQ(moved.status, 302);
    EXPECT_EQ(moved.cookies, "sid=1");
    EXPECT_THAT(moved.headers, ::testing::HasSubstr("\r\nLocation: /home\r\n"));
    EXPECT_EQ(moved.redirect_location(), "/home");
    // Two requests from the followed login plus this one: /home was not fetched again.
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(HttpFetchTest, ProxyGetsTheAbsoluteAddress) {
    // Names under .invalid do not resolve, so the request can arrive only if the host name is left
    // to the proxy, here the loopback server.
    http_fetch({.url = "http://survey.example.invalid:8080/x?a=1", .proxy = server.host_port()});
    const RecordedRequest r = only_request();
    EXPECT_EQ(r.target, "http://survey.example.invalid:8080/x?a=1");
    EXPECT_EQ(r.header("Host"), "survey.example.invalid:8080");
}

TEST_F(HttpFetchTest, ConnectionsAreKeptAlive) {
    for (int i = 0; i < 5; ++i) {
        http_fetch({.url = server.url("/k")});
    }
    std::string cookies = "a=1";
    http_fetch({.url = server.url("/k"), .cookies = cookies});
    http_fetch({.url = server.url("/k"), .cookies = cookies});
    auto all = server.requests();
    ASSERT_EQ(all.size(), 7u);
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(all[i].connection, all[0].connection);
    }
    // The calls with cookies are compared only with each other, so they may use a different
    // connection from the five without.
    EXPECT_EQ(all[6].connection, all[5].connection);
}

// A handle keeps its set-up for a repeated GET, and for a POST that differs only in its body;
// nothing of one request may leak into the next.
TEST_F(HttpFetchTest, RepeatedRequestsOnAKeptHandleStayExact) {
    const std::string url = server.url("/a");
    http_fetch({.url = url, .headers = "X-Mark: 1"});
    http_fetch({.url = url, .headers = "X-Mark: 1"});
    http_fetch({.url = url, .method = HttpMethod::Post, .post_text = "p=1", .headers = "X-Mark: 1"});
    // Going back to GET right after a POST is where a leftover method, body or length would show.
    http_fetch({.url = url, .headers = "X-Mark: 1"});
    http_fetch({.url = url});
    http_fetch({.url = url, .cookies = "a=1", .merge_cookies = false});
    http_fetch({.url = url, .cookies = "a=2", .merge_cookies = false});
    // The same POST with other bodies, a longer one and a shorter one, then with another header.
    for (const char* body : {"p=1", "p=22222&q=3", "r"}) {
        std::string text = body;  // gone before the next request is made
        http_fetch({.url = url, .method = HttpMethod::Post, .post_text = text, .headers = "X-Mark: 1"});
    }
    http_fetch({.url = url, .method = HttpMethod::Post, .post_text = "s=4", .headers = "X-Mark: 2"});
    auto all = server.requests();
    ASSERT_EQ(all.size(), 11u);
    EXPECT_EQ(all[1].head, all[0].head);
    EXPECT_EQ(all[2].method, "POST");
    EXPECT_EQ(all[2].body, "p=1");
    EXPECT_EQ(all[3].head, all[0].head);  // no method, length or type left over from the POST
    EXPECT_EQ(all[3].body, "");
    EXPECT_FALSE(all[4].has_header("X-Mark"));
    EXPECT_EQ(all[5].header("Cookie"), "a=1");
    EXPECT_EQ(all[6].header("Cookie"), "a=2");
    EXPECT_EQ(all[7].head, all[2].head);
    EXPECT_EQ(all[8].body, "p=22222&q=3");
    // "p=22222&q=3" is 11 bytes. A length kept from "p=1" would cut it to "p=2", and 11 kept for
    // the next body, "r", would promise ten bytes that do not exist.
    EXPECT_EQ(all[8].header("Content-Length"), "11");
    EXPECT_EQ(all[9].body, "r");
    EXPECT_EQ(all[9].header("Content-Length"), "1");
    EXPECT_EQ(all[10].header("X-Mark"), "2");
    EXPECT_EQ(all[10].body, "s=4");
}

TEST_F(HttpFetchTest, AnswerOverTheCapFails) {
    // One byte over the cap, the smallest body that must be refused.
    server.on("GET", "/huge", Reply{.body = std::string(kHttpMaxBodyBytes + 1, 'z')});
    const HttpResponse outcome = http_fetch({.url = server.url("/huge")});
    // The server did reply, yet the call counts as unanswered; failure is what tells this apart
    // from a lost connection.
    EXPECT_FALSE(outcome.answered());
    EXPECT_EQ(outcome.failure, HttpFailure::TooLarge);
    EXPECT_LE(outcome.body.size(), kHttpMaxBodyBytes);
}

// Uses no fixture because it needs an https server, so the cookie store is not cleared first.
TEST(HttpFetchTls, CertificateIsChecked) {
    auto server = LoopbackServer::https();
    server.on("GET", "/s", Reply{.headers = {{"Set-Cookie", "t=1"}}, .body = "secure"});
    // The CA setting is process-wide. It is set before the first call so that the refusal does not
    // depend on earlier tests, and again at the end so that later tests do not inherit the trust
    // given here.
    set_http_ca_file_for_tests("");
    const HttpResponse refused = http_fetch({.url = server.url("/s")});
    EXPECT_EQ(refused.body, "");
    EXPECT_FALSE(refused.answered());
    EXPECT_EQ(refused.cookies, "");

    server.trust_certificate();
    const HttpResponse trusted = http_fetch({.url = server.url("/s")});
    EXPECT_EQ(trusted.body, "secure");
    EXPECT_TRUE(trusted.answered()) << trusted.error;
    EXPECT_EQ(trusted.cookies, "t=1");
    EXPECT_EQ(http_fetch({.url = server.url("/s")}).body, "secure");
    auto all = server.requests();
    // Three calls but two requests: the refused one ended in the handshake, before any HTTP was
    // sent.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].connection, all[0].connection);  // the TLS connection is reused
    set_http_ca_file_for_tests("");
}

}  // namespace
}  // namespace qm
