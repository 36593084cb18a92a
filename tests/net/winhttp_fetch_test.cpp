// winhttp_fetch against real loopback servers.
#include "net/winhttp_fetch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/http_tls.h"
#include "sandbox/loopback_server.h"

namespace qm {
namespace {

using sandbox::LoopbackServer;
using sandbox::RecordedRequest;
using sandbox::Reply;
using ::testing::ElementsAre;

// The User-Agent value expected when the caller's header block names none; it is compared in full,
// so a change to the default has to be made here too.
constexpr const char* kAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// googletest builds a new fixture object for each test, so every test starts with its own server
// and request log. Paths a test does not register are answered by the fallback, which is why many
// tests below fetch paths they never set up.
class WinHttpFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.set_fallback([](const RecordedRequest&) { return Reply{.body = "ok"}; });
    }
    // Uses EXPECT because an ASSERT cannot stand in a function that returns a value; the empty
    // record keeps back() off an empty vector. The log is only read, so a test that fetches again
    // must call clear_requests() before it asks for the one request.
    RecordedRequest only_request() {
        auto all = server.requests();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? RecordedRequest{} : all.back();
    }
    LoopbackServer server;
};

// An expected value of nullopt is distinct from four equal defaults: it stands for no timeouts
// given at all.
struct TimeoutCase {
    int seconds;
    std::optional<WinHttpTimeouts> expected;
};

TEST(WinHttpTimeouts, ValueGivesTheFourTimeouts) {
    // A default-built request supplies the value a caller gets by leaving timeout_seconds out, so
    // the first case pins that default together with the conversion. Positive seconds become
    // milliseconds, 60 giving 60000 four times; 0 and -5 fall back to 15000, and only -1 gives
    // nullopt.
    const WinHttpRequest unset;
    const std::vector<TimeoutCase> cases = {
        {unset.timeout_seconds, WinHttpTimeouts{15000, 15000, 15000, 15000}},
        {0, WinHttpTimeouts{15000, 15000, 15000, 15000}},
        {-5, WinHttpTimeouts{15000, 15000, 15000, 15000}},
        {-1, std::nullopt},
        {1, WinHttpTimeouts{1000, 1000, 1000, 1000}},
        {60, WinHttpTimeouts{60000, 60000, 60000, 60000}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(winhttp_timeouts(c.seconds), c.expected) << c.seconds;
    }
}

TEST_F(WinHttpFetchTest, TimeoutEndsASlowAnswerAndMinusOneKeepsTheDefaults) {
    // The delays are picked around the one-second limit. 2500 ms clearly exceeds it, and 1500 ms
    // would exceed it too, so the second fetch can only succeed if -1 is not handled as a
    // one-second limit.
    server.on("GET", "/slow", Reply{.body = "late", .delay = std::chrono::milliseconds(2500)});
    server.on("GET", "/bit-slow", Reply{.body = "late", .delay = std::chrono::milliseconds(1500)});
    const HttpResponse slow = winhttp_fetch({.url = server.url("/slow"), .timeout_seconds = 1});
    // A timeout is reported through the response, with status 0 and an empty body, and not by an
    // exception.
    EXPECT_EQ(slow.body, "");
    EXPECT_EQ(slow.status, 0);
    EXPECT_FALSE(slow.answered());
    const HttpResponse bit_slow = winhttp_fetch({.url = server.url("/bit-slow"), .timeout_seconds = -1});
    EXPECT_EQ(bit_slow.body, "late");
    EXPECT_EQ(bit_slow.status, 200);
}

// Header order is part of the contract: after Host come the caller's lines in their own order with
// normalized names, then the defaults still missing. The caller's lower-case accept therefore
// suppresses the default Accept, while Referer falls back to the request's own URL.
TEST_F(WinHttpFetchTest, DefaultHeadersAreSetOnceEachAfterTheCallersOwn) {
    const std::string url = server.url("/list?a=1");
    winhttp_fetch({.url = url, .timeout_seconds = 60});
    winhttp_fetch(
        {.url = url, .method = HttpMethod::Post, .headers = "x-requested-with: XMLHttpRequest\r\naccept: text/html"});
    auto all = server.requests();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_THAT(all[0].header_names(), ElementsAre("Host", "Accept", "Referer", "Accept-Language", "User-Agent"));
    EXPECT_EQ(all[0].header("Accept"), "*/*");
    EXPECT_EQ(all[0].header("Referer"), url);
    EXPECT_EQ(all[0].header("Accept-Language"), "zh-cn");
    EXPECT_EQ(all[0].header("User-Agent"), kAgent);
    EXPECT_EQ(all[0].target, "/list?a=1");
    // A POST without a body still announces a length of 0 and the form content type, both after
    // the defaults.
    EXPECT_THAT(all[1].header_names(), ElementsAre("Host", "X-Requested-With", "Accept", "Referer", "Accept-Language",
                                                   "User-Agent", "Content-Type", "Content-Length"));
    EXPECT_EQ(all[1].header("Accept"), "text/html");
    EXPECT_EQ(all[1].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(all[1].header("Content-Length"), "0");
}

// Only the keep-alive value is dropped; a Connection line asking for close goes out. X-Mark shows
// that the line following the dropped one survives.
TEST_F(WinHttpFetchTest, KeepAliveLineIsLeftOutButCloseIsSent) {
    winhttp_fetch({.url = server.url("/a"), .headers = "Connection: keep-alive\r\nX-Mark: 1"});
    winhttp_fetch({.url = server.url("/b"), .headers = "Connection: close\r\nX-Mark: 2"});
    auto all = server.requests();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_FALSE(all[0].has_header("Connection"));
    EXPECT_EQ(all[0].header("X-Mark"), "1");
    EXPECT_EQ(all[1].header("Connection"), "close");
}

TEST_F(WinHttpFetchTest, CookieTextLosesItsCookiePrefixAndIsMerged) {
    // The attribute path=/ is cut from the stored pair. The pair z=9, sent under the lower-case
    // header name, is expected in neither of the results below.
    server.on("GET", "/c", Reply{.headers = {{"Set-Cookie", "b=2; path=/"}, {"set-cookie", "z=9"}}});
    // New pairs come first and untouched old ones follow, so a=1 merged with the answer's b=2
    // reads "b=2; a=1".
    EXPECT_EQ(winhttp_fetch({.url = server.url("/c"), .cookies = "Cookie: a=1"}).cookies, "b=2; a=1");
    // Has to run before the next fetch, because only_request() accepts exactly one logged request.
    EXPECT_EQ(only_request().header("Cookie"), "a=1");
    EXPECT_EQ(only_request().header_count("Cookie"), 1u);
    // Not merged: only what the answer set.
    EXPECT_EQ(winhttp_fetch({.url = server.url("/c"), .cookies = "Cookie: a=1", .merge_cookies = false}).cookies,
              "b=2");

    // An empty cookie text sends no Cookie header.
    server.clear_requests();
    winhttp_fetch({.url = server.url("/d"), .cookies = ""});
    EXPECT_FALSE(only_request().has_header("Cookie"));
}

TEST_F(WinHttpFetchTest, BodyIsSentForEveryMethod) {
    winhttp_fetch({.url = server.url("/g"), .post_text = "q=1"});
    // When both bodies are given the bytes win over the text. The explicit length 3 keeps the zero
    // byte, which a plain literal conversion would cut at.
    winhttp_fetch({.url = server.url("/d"),
                   .method = HttpMethod::Delete,
                   .post_text = "text",
                   .post_bytes = std::string("b\0y", 3)});
    winhttp_fetch({.url = server.url("/e")});
    auto all = server.requests();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].method, "GET");
    EXPECT_EQ(all[0].body, "q=1");
    EXPECT_FALSE(all[0].has_header("Content-Type"));
    EXPECT_EQ(all[1].method, "DELETE");
    EXPECT_EQ(all[1].body, std::string("b\0y", 3));
    // With no body a GET announces no length, unlike the empty POST above.
    EXPECT_FALSE(all[2].has_header("Content-Length"));
}

TEST_F(WinHttpFetchTest, StatusHeadersAndRedirects) {
    // Both hops set a cookie so the test can tell which answer the result describes. Once the
    // redirect is followed, only the last answer counts: status 201 and t=1, without r=1 from the
    // first hop.
    server.on("GET", "/r", Reply{.status = 302, .headers = {{"Location", "/t"}, {"Set-Cookie", "r=1"}}, .body = "go"});
    server.on("GET", "/t", Reply{.status = 201, .headers = {{"Set-Cookie", "t=1; HttpOnly"}}, .body = "there"});
    const HttpResponse followed = winhttp_fetch({.url = server.url("/r")});
    EXPECT_EQ(followed.body, "there");
    EXPECT_EQ(followed.status, 201);
    EXPECT_EQ(followed.cookies, "t=1");
    // The header text leaves out the status line, and its header lines keep their CR LF ends.
    EXPECT_THAT(followed.headers, ::testing::Not(::testing::HasSubstr("HTTP/1.1")));
    EXPECT_THAT(followed.headers, ::testing::HasSubstr("Set-Cookie: t=1; HttpOnly\r\n"));

    // With no_redirect the 302 itself is the result, including its body, its cookie and a Location
    // left relative as sent.
    const HttpResponse moved = winhttp_fetch({.url = server.url("/r"), .no_redirect = true});
    EXPECT_EQ(moved.body, "go");
    EXPECT_EQ(moved.status, 302);
    EXPECT_EQ(moved.cookies, "r=1");
    EXPECT_THAT(moved.headers, ::testing::HasSubstr("Location: /t\r\n"));
    EXPECT_EQ(moved.redirect_location(), "/t");
}

TEST_F(WinHttpFetchTest, ProxyCredentialsGoAsBasicHeader) {
    // The loopback server plays the proxy here. The .invalid name cannot resolve, so the request
    // can arrive only through the proxy, and its target is the absolute URL. Basic joins user and
    // password with a colon, and the password's own colon must pass through unchanged.
    winhttp_fetch({.url = "http://panel.example.invalid/list",
                   .proxy = server.host_port(),
                   .proxy_user = "user",
                   .proxy_password = "pa:ss"});
    const RecordedRequest r = only_request();
    EXPECT_EQ(r.target, "http://panel.example.invalid/list");
    EXPECT_EQ(r.header("Proxy-Authorization"), "Basic dXNlcjpwYTpzcw==");
    EXPECT_EQ(r.header_count("Proxy-Authorization"), 1u);

    // Without a proxy the credentials are not used at all.
    server.clear_requests();
    winhttp_fetch({.url = server.url("/direct"), .proxy_user = "user", .proxy_password = "x"});
    EXPECT_FALSE(only_request().has_header("Proxy-Authorization"));
}

// Five fetches are checked by position. Request 1 follows a cookie set without a session, request
// 3 follows one set inside the session, and request 4 shows that the session's cookie does not
// leak into a later fetch without it.
TEST_F(WinHttpFetchTest, NewObjectKeepsNoCookiesAndASessionKeepsItsOwn) {
    server.on("GET", "/set", Reply{.headers = {{"Set-Cookie", "s=1; path=/"}}});
    winhttp_fetch({.url = server.url("/set")});
    winhttp_fetch({.url = server.url("/next")});
    // Passed by address to two fetches, so it must outlive both.
    WinHttpSession session;
    winhttp_fetch({.url = server.url("/set"), .request_object = &session});
    winhttp_fetch({.url = server.url("/next"), .request_object = &session});
    winhttp_fetch({.url = server.url("/next")});
    auto all = server.requests();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_FALSE(all[1].has_header("Cookie"));
    EXPECT_EQ(all[3].header("Cookie"), "s=1");
    EXPECT_FALSE(all[4].has_header("Cookie"));
}

TEST(WinHttpFetchFailure, UnreachableOrUntrustedGivesNothing) {
    // A port nobody listens on makes the connection fail at once instead of waiting for a timeout.
    const std::string url = "http://127.0.0.1:" + std::to_string(sandbox::closed_loopback_port()) + "/x";
    const HttpResponse unreachable = winhttp_fetch({.url = url});
    EXPECT_EQ(unreachable.body, "");
    EXPECT_EQ(unreachable.status, 0);
    EXPECT_EQ(unreachable.headers, "");
    EXPECT_EQ(unreachable.cookies, "");
    // Even when nothing was answered, the caller's cookie text comes back, so storing the result
    // does not lose the cookies already held.
    EXPECT_EQ(winhttp_fetch({.url = url, .cookies = "a=1"}).cookies, "a=1");

    auto server = LoopbackServer::https();
    server.on("GET", "/s", Reply{.body = "secure"});
    // The CA file is set by a free function, outside any request, so the test fixes the starting
    // point here and sets it again at the end for the tests that follow.
    set_http_ca_file_for_tests("");
    const HttpResponse untrusted = winhttp_fetch({.url = server.url("/s")});
    EXPECT_EQ(untrusted.body, "");
    EXPECT_EQ(untrusted.status, 0);
    // The same URL fails before this call and succeeds after it, so trust in the certificate is
    // the one thing that changed.
    server.trust_certificate();
    const HttpResponse trusted = winhttp_fetch({.url = server.url("/s")});
    EXPECT_EQ(trusted.body, "secure");
    EXPECT_EQ(trusted.status, 200);
    set_http_ca_file_for_tests("");
}

}  // namespace
}  // namespace qm
