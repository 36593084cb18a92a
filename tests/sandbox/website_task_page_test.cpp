// The website stand-in keeps the tasks it confirmed, as a website would, and shows them at its root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/digest.h"
#include "net/encoding.h"
#include "net/http_fetch.h"
#include "publish/site_protocol.h"
#include "sandbox/website_standin.h"

namespace qm {
namespace {
using ::testing::HasSubstr;
using ::testing::Not;

class WebsiteTaskPage : public ::testing::Test {
protected:
    // A publish body as the program sends it; sign_key "" signs with the site's own key.
    std::string publish(const std::string& only_id, std::string_view title, std::string_view tag,
                        const std::string& extra = "", const std::string& sign_key = "k3y") {
        // The sign covers the key and the id, not the title or the prices. For tctask_1 it is the
        // MD5 of "k3ytctask_1". The id goes into the body unescaped, so callers must pass plain
        // ids.
        const std::string body = "Title=" + escape_value(title) + "&Money=2.10&VipMoney=2.40&adTask_Url=" +
                                 escape_value("https://s.example/?u={userid}") + "&OnlyId=" + only_id +
                                 "&sign=" + md5_hex(sign_key + only_id) + "&tag=" + escape_value(tag) + extra;
        return http_fetch({.url = "http://" + site_.domain() + "/?type=QtaskCOLL",
                           .method = HttpMethod::Post,
                           .post_text = body})
            .body;
    }
    // A pause is a plain GET carrying the id and its sign, always signed with the key that site_
    // is built with.
    std::string pause(const std::string& only_id) {
        return http_fetch({.url = "http://" + site_.domain() + "/?type=QtaskPause&onlyId=" + only_id +
                                  "&sign=" + md5_hex("k3y" + only_id)})
            .body;
    }

    // The key must equal the literal in the two helpers above, or their requests would come back
    // as "sign error".
    sandbox::WebsiteStandin site_{"k3y"};
};

TEST_F(WebsiteTaskPage, KeepsWhatItConfirmedAndShowsItEscapedAtItsRoot) {
    // Without this the root address is handled like an interface request, as the second test
    // shows.
    site_.set_task_page(true);
    // The title holds the five characters that HTML needs escaped: less-than, greater-than,
    // ampersand, double quote and apostrophe.
    EXPECT_EQ(publish("tctask_1", "家庭<消费>&\"调查\"'", "tctask"), "ok");
    EXPECT_EQ(publish("jisiba_7", "饮料调查", "集思吧", "&number=100"), "ok");
    // Publishing a confirmed id again updates its task and adds none: the number goes from 100 to
    // 80 and the count of publishes to 2.
    EXPECT_EQ(publish("jisiba_7", "饮料调查", "集思吧", "&number=80&replacernumber=true"), "ok");
    EXPECT_EQ(pause("tctask_1"), "ok");
    // Neither a wrong sign nor a refused publish leaves a task.
    EXPECT_EQ(publish("tctask_2", "签名不对", "tctask", "", "other-key"), "sign error");
    // The answer is set for this one id and must be in place before the publish below. The request
    // is signed correctly, so the refusal comes from the scripted answer alone.
    site_.answer_publish_for("tctask_3", {.text = "数据错误"});
    EXPECT_EQ(publish("tctask_3", "被拒绝", "tctask"), "数据错误");

    const auto tasks = site_.tasks();
    // Five publishes were sent and three confirmed, two of them for jisiba_7, which leaves two
    // tasks in the order they first arrived.
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].only_id, "tctask_1");
    EXPECT_EQ(tasks[0].platform, "tctask");
    // Stored as sent; the escaping happens when the page is built, not when the task is kept.
    EXPECT_EQ(tasks[0].title, "家庭<消费>&\"调查\"'");
    EXPECT_TRUE(tasks[0].paused);
    EXPECT_EQ(tasks[1].platform, "集思吧");
    EXPECT_EQ(tasks[1].number, "80");
    EXPECT_EQ(tasks[1].publishes, 2);
    EXPECT_FALSE(tasks[1].paused);

    // Taken just ahead of the page fetch, so the later comparison measures that fetch and nothing
    // else.
    const std::size_t recorded = site_.requests().size();
    const HttpResponse answer = http_fetch({.url = "http://" + site_.domain() + "/"});
    const std::string& page = answer.body;
    EXPECT_EQ(answer.status, 200);
    EXPECT_THAT(answer.headers, HasSubstr("text/html; charset=utf-8"));
    EXPECT_EQ(site_.requests().size(), recorded);  // a look at the page is no interface request
    EXPECT_EQ(page, site_.task_page());
    EXPECT_THAT(page, HasSubstr("<meta charset=\"utf-8\">"));
    EXPECT_THAT(page, HasSubstr("<meta http-equiv=\"refresh\" content=\"5\">"));
    // Each special character has become an entity, the apostrophe included, so a title cannot add
    // markup to the page.
    EXPECT_THAT(page, HasSubstr("<td>家庭&lt;消费&gt;&amp;&quot;调查&quot;&#39;</td>"));
    EXPECT_THAT(page, Not(HasSubstr("<消费>")));
    EXPECT_THAT(page, HasSubstr("<tr class=\"paused\"><td>tctask</td><td>tctask_1</td>"));
    // The row shows the number of the latest publish, 80, and the state of a task that was not
    // paused.
    EXPECT_THAT(page, HasSubstr("<td>集思吧</td><td>jisiba_7</td><td>饮料调查</td><td class=\"num\">2.10</td>"
                                "<td class=\"num\">2.40</td><td class=\"num\">80</td><td class=\"live\">发布中</td>"));
    // Counts tctask_2, whose sign was wrong. tctask_3 was signed properly and then refused, so it
    // is not in this number.
    EXPECT_THAT(page, HasSubstr("签名错误的请求 1 个"));
}

TEST_F(WebsiteTaskPage, WithoutThePageTheRootIsAnUnsignedRequest) {
    // The same GET that shows the page above carries no sign, so with the page off it is refused,
    // yet still recorded, as a request of kind Other.
    EXPECT_EQ(http_fetch({.url = "http://" + site_.domain() + "/"}).body, "sign error");
    ASSERT_EQ(site_.requests().size(), 1u);
    EXPECT_EQ(site_.requests()[0].kind, sandbox::SiteRequest::Kind::Other);
    // The page can be built directly even while the site does not serve it; with no tasks it says
    // so.
    EXPECT_THAT(site_.task_page(), HasSubstr("还没有收到任务"));
}

}  // namespace
}  // namespace qm
