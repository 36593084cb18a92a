// Requests in flight together on an HttpBatch, against real loopback servers.
#include "net/http_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "net/cookie_store.h"
#include "net/request_cancel.h"
#include "sandbox/loopback_server.h"

namespace qm {
namespace {

using sandbox::LoopbackServer;
using sandbox::RecordedRequest;
using sandbox::Reply;

// Polls until every request started on batch was handed over.
void finish(HttpBatch& batch) {
    while (batch.out() > 0) {
        batch.poll(true);
    }
}

class HttpBatchTest : public ::testing::Test {
protected:
    void SetUp() override { clear_http_cookie_store(); }
    void TearDown() override { allow_requests(); }
    LoopbackServer server;
};

// The server answers none of them until all three are there: they can only all be answered "together"
// when the batch has them out at once.
TEST_F(HttpBatchTest, RequestsAreOutTogetherAndEachGetsItsOwnAnswer) {
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
    server.set_fallback([&](const RecordedRequest& r) {
        std::unique_lock lock(mutex);
        ++count;
        arrived.notify_all();
        const bool together = arrived.wait_for(lock, std::chrono::seconds(10), [&] { return count >= 3; });
        return Reply{.body = r.body + (together ? " together" : " alone")};
    });
    HttpBatch batch(3);
    std::vector<std::string> answers(3);
    for (int i = 0; i < 3; ++i) {
        batch.start({.url = server.url("/p"), .method = HttpMethod::Post, .post_text = "n=" + std::to_string(i)},
                    [&answers, i](HttpResponse response) { answers[i] = response.body; });
    }
    EXPECT_EQ(batch.out(), 3);
    finish(batch);
    EXPECT_EQ(answers, (std::vector<std::string>{"n=0 together", "n=1 together", "n=2 together"}));
    // The slots keep their connections: a second round goes out on the same three.
    server.set_fallback([](const RecordedRequest&) { return Reply{.body = "ok"}; });
    for (int i = 0; i < 3; ++i) {
        batch.start({.url = server.url("/p"), .method = HttpMethod::Post, .post_text = "again"}, [](HttpResponse) {});
        finish(batch);
    }
    const std::vector<RecordedRequest> all = server.requests();
    ASSERT_EQ(all.size(), 6u);
    for (std::size_t i = 3; i < all.size(); ++i) {
        EXPECT_LE(all[i].connection, 3) << "request " << i << " opened a new connection";
        EXPECT_EQ(all[i].body, "again");
    }
}

// Whatever the answer, a batch gives the caller what http_fetch gives for the same request.
TEST_F(HttpBatchTest, AnswersAreWhatHttpFetchGives) {
    server.on("GET", "/missing", Reply{.status = 404, .body = "no such page"});
    server.on("GET", "/moved", Reply{.status = 302, .headers = {{"Location", "/elsewhere"}}});
    server.on("GET", "/cookie", Reply{.headers = {{"Set-Cookie", "sid=7; Path=/"}}, .body = "ok"});
    server.on("GET", "/drop", Reply{.drop = true});
    std::string unreachable;
    {
        const LoopbackServer closed;
        unreachable = closed.url("/x");
    }  // its port is closed now
    const std::vector<HttpRequest> requests = {
        {.url = server.url("/missing")},
        {.url = server.url("/moved"), .no_redirect = true},
        {.url = server.url("/cookie"), .cookies = "a=1"},
        {.url = server.url("/drop")},
        {.url = unreachable},
    };
    for (const HttpRequest& request : requests) {
        SCOPED_TRACE(request.url);
        const HttpResponse direct = http_fetch(request);
        HttpBatch batch(1);
        std::optional<HttpResponse> batched;
        batch.start(request, [&batched](HttpResponse response) { batched = std::move(response); });
        finish(batch);
        ASSERT_TRUE(batched.has_value());
        EXPECT_EQ(batched->status, direct.status);
        EXPECT_EQ(batched->failure, direct.failure);
        EXPECT_EQ(batched->body, direct.body);
        EXPECT_EQ(batched->cookies, direct.cookies);
        EXPECT_EQ(batched->header("Location"), direct.header("Location"));
    }
}

// The caller drives its requests itself; while it is away (reading a slow platform) the batch
// still reads what comes back, so an answer that came in time is no time-out when the caller looks
// again long after the request's time-out.
TEST_F(HttpBatchTest, AnAnswerThatCameWhileTheCallerWasAwayIsNoTimeOut) {
    server.on("GET", "/quick", Reply{.body = "ok"});
    HttpBatch batch(2);
    std::vector<HttpResponse> answers;
    for (int i = 0; i < 2; ++i) {
        batch.start({.url = server.url("/quick"), .timeout = std::chrono::milliseconds(300)},
                    [&answers](HttpResponse response) { answers.push_back(std::move(response)); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    finish(batch);
    ASSERT_EQ(answers.size(), 2u);
    for (const HttpResponse& answer : answers) {
        EXPECT_EQ(answer.failure, HttpFailure::None) << answer.error;
        EXPECT_EQ(answer.body, "ok");
    }
}

TEST_F(HttpBatchTest, CancellingCutsOffWhatIsOutAndRefusesWhatComes) {
    server.on("GET", "/slow", Reply{.body = "late", .delay = std::chrono::seconds(30)});
    HttpBatch batch(2);
    std::optional<HttpResponse> cut;
    batch.start({.url = server.url("/slow")}, [&cut](HttpResponse response) { cut = std::move(response); });
    // Once the server has the request, the program's exit cancels.
    for (int i = 0; i < 500 && server.requests().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(server.requests().size(), 1u);
    cancel_all_requests();
    finish(batch);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->failure, HttpFailure::Cancelled);
    EXPECT_EQ(cut->body, "");

    std::optional<HttpResponse> refused;
    batch.start({.url = server.url("/slow")}, [&refused](HttpResponse response) { refused = std::move(response); });
    finish(batch);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->failure, HttpFailure::Cancelled);
    EXPECT_EQ(server.requests().size(), 1u);  // never sent
}

// ---- connections the site closes ---------------------------------------------------------

// The two ways a request goes: http_fetch on the calling thread's own handles, or a slot of a
// batch with up to four out at once. Both keep their connections between requests.
enum class Way { Fetch, Batch };

class KeptConnections : public HttpBatchTest, public ::testing::WithParamInterface<Way> {
protected:
    // Sends the requests (in order; on the batch up to four out together); their answers in order.
    std::vector<HttpResponse> send(const std::vector<HttpRequest>& requests) {
        std::vector<HttpResponse> answers(requests.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            if (GetParam() == Way::Fetch) {
                answers[i] = http_fetch(requests[i]);
                continue;
            }
            while (batch_.out() >= batch_.capacity()) {
                batch_.poll(true);
            }
            batch_.start(requests[i], [&answers, i](HttpResponse response) { answers[i] = std::move(response); });
        }
        finish(batch_);
        return answers;
    }

    HttpBatch batch_{4};
};

// The site closes every connection after its answer, without saying so, and each close crosses
// the next request on that connection: every request but the first of a connection dies there
// unanswered. Each goes once more on a new connection, so every one is answered, and the site
// takes each exactly once.
TEST_P(KeptConnections, TheSiteClosingEachAfterItsAnswerLosesNoRequest) {
    server.set_close_after_answer(true);
    server.set_fallback([](const RecordedRequest& r) { return Reply{.body = "ok " + r.body}; });
    std::vector<HttpRequest> requests;
    std::vector<std::string> bodies;
    for (int i = 0; i < 60; ++i) {
        bodies.push_back("OnlyId=t_" + std::to_string(i));
        requests.push_back({.url = server.url("/"), .method = HttpMethod::Post, .post_text = bodies.back()});
    }
    const std::vector<HttpResponse> answers = send(requests);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_TRUE(answers[i].ok()) << i << ": " << answers[i].error;
        EXPECT_EQ(answers[i].body, "ok " + bodies[i]);
    }
    std::vector<std::string> taken;
    for (const RecordedRequest& r : server.requests()) {
        taken.push_back(r.body);
    }
    std::sort(taken.begin(), taken.end());
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(taken, bodies);
}

// A request that dies unanswered on a kept connection goes once more, on a new connection, and
// no further; one that died on a connection of its own is not sent again.
TEST_P(KeptConnections, OnlyARequestOnAKeptConnectionGoesOnceMore) {
    server.on("POST", "/ok", Reply{.body = "ok"});
    server.on("POST", "/drop", Reply{.drop = true});
    const HttpRequest drop{.url = server.url("/drop"), .method = HttpMethod::Post, .post_text = "n=1"};
    EXPECT_TRUE(send({{.url = server.url("/ok"), .method = HttpMethod::Post, .post_text = "n=0"}})[0].ok());
    EXPECT_EQ(send({drop})[0].failure, HttpFailure::NoAnswer);
    std::vector<RecordedRequest> sent = server.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].path, "/drop");
    EXPECT_EQ(sent[2].path, "/drop");
    EXPECT_EQ(sent[1].connection, sent[0].connection);
    EXPECT_NE(sent[2].connection, sent[1].connection);

    LoopbackServer fresh;  // its first request opens a connection of its own
    fresh.on("POST", "/drop", Reply{.drop = true});
    const std::vector<HttpResponse> alone =
        send({{.url = fresh.url("/drop"), .method = HttpMethod::Post, .post_text = "n=2"}});
    EXPECT_EQ(alone[0].failure, HttpFailure::NoAnswer);
    EXPECT_EQ(fresh.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(BothWays, KeptConnections, ::testing::Values(Way::Fetch, Way::Batch),
                         [](const auto& info) { return info.param == Way::Fetch ? "HttpFetch" : "Batch"; });

}  // namespace
}  // namespace qm
