// The sandbox on its own: the settings it writes, how its samples change from step to step, the
// list that changes by itself, and the captcha it draws and accepts.
#include "sandbox/sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "base/settings_by_name.h"
#include "net/encoding.h"
#include "net/http_fetch.h"
#include "net/http_tls.h"
#include "net/json_doc.h"
#include "sandbox/chinesean_standin.h"
#include "sandbox/tctask_standin.h"
#include "sources/platforms.h"
#include "standins/test_paths.h"

namespace qm {
namespace {
using sandbox::ChineseanStandin;
using sandbox::TctaskStandin;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Keeps the list's order, so comparing two results compares the order of the surveys as well as
// which ones are there.
std::vector<std::string> ids(const std::vector<sandbox::SampleSurvey>& surveys) {
    std::vector<std::string> list;
    for (const sandbox::SampleSurvey& s : surveys) {
        list.push_back(s.id);
    }
    return list;
}

class SandboxTest : public ::testing::Test {
protected:
    // The last argument 1 overwrites a value already in the environment; without it a developer's
    // own config directory would be used instead of the temporary one.
    void SetUp() override { ::setenv("XDG_CONFIG_HOME", (root_.path() / "config").c_str(), 1); }
    // Runs after tests that never set a CA file too, so what trust_certificate set up for one test
    // does not reach the next.
    void TearDown() override { set_http_ca_file_for_tests(""); }

    test::TempDir root_;
};

TEST_F(SandboxTest, SettingsPointEveryAddressAndBoxAtTheSandbox) {
    sandbox::Sandbox sandbox;
    const std::filesystem::path dir = root_.path() / "data";
    ASSERT_TRUE(sandbox.write_settings(dir));

    const std::string file = test::read_file_bytes(dir / "配置.ini");
    EXPECT_THAT(file, HasSubstr(utf8_to_ansi("[通信]\r\n")));  // GBK with CR LF, as the program writes it
    // Passwords and keys protected.
    EXPECT_THAT(file, Not(HasSubstr("sandbox-pass")));
    EXPECT_THAT(file, Not(HasSubstr("-key\r\n")));
    EXPECT_THAT(file, Not(HasSubstr("-secret\r\n")));
    EXPECT_EQ(read_setting("通信", "域名"), sandbox.website().domain());
    EXPECT_EQ(read_setting("通信", "密匙"), sandbox.site_key());
    for (const char* key : {"jisiba", "liujinbao", "wenjuanji", "paneland", "ttdiaocha", "ttdiaocha_partner", "tctask",
                            "marketcube", "dianwenjuan", "meeduo"}) {
        EXPECT_THAT(read_setting("平台地址", key), StartsWith("http://127.0.0.1:")) << key;
    }
    EXPECT_EQ(read_setting("平台地址", "chinesean"), sandbox.standin<ChineseanStandin>().base_url());
    EXPECT_THAT(sandbox.standin<ChineseanStandin>().base_url(), StartsWith("https://127.0.0.1:"));

    // Every box a collector needs is filled; every platform of the settings page has a category
    // the website offers and a naming rule.
    for (const PlatformDescriptor* platform : all_platforms()) {
        for (const InputSpec& input : platform->inputs) {
            if (input.required) {
                EXPECT_FALSE(read_setting(input.key.setting()).empty())
                    << platform->platform << " " << setting_row(input.key.setting().key).name;
            }
        }
    }
    for (const PlatformDescriptor* platform : platforms_on_settings_page()) {
        const std::string section(platform->settings_section);
        const int category = std::atoi(read_setting(section, "分类").c_str());
        EXPECT_GE(category, 1) << platform->platform;
        EXPECT_LE(category, 6) << platform->platform;
        EXPECT_THAT(read_setting(section, "名称设定1"), StartsWith("[")) << platform->platform;
        EXPECT_EQ(read_setting(section, "名称设定2"), "1") << platform->platform;
    }
    EXPECT_EQ(read_setting("发布价格配置", "类型"), "2");
}

// Every platform has its stand-in, in the platforms' page order, each with samples of its own id form.
TEST_F(SandboxTest, RunsOneStandinForEveryPlatformInPageOrder) {
    std::vector<std::string> names;
    for (const PlatformDescriptor* platform : all_platforms()) {
        names.emplace_back(platform->platform);
    }
    // Vectors are compared, so the same names in another order would fail.
    EXPECT_EQ(sandbox::Sandbox::platforms(), names);

    sandbox::Sandbox sandbox;
    std::set<std::string> first_ids;
    for (const std::string& platform : sandbox::Sandbox::platforms()) {
        // The assert must precede front() on the next line, which is undefined on an empty list.
        ASSERT_EQ(sandbox.surveys(platform).size(), 12u) << platform;
        first_ids.insert(sandbox.surveys(platform).front().id);
    }
    // A set drops duplicates: its size reaches the number of platforms only when no two of them
    // start with the same id.
    EXPECT_EQ(first_ids.size(), names.size());
    // An unknown platform name gives an empty list, not a failure.
    EXPECT_TRUE(sandbox.surveys("nosuch").empty());
}

TEST_F(SandboxTest, EachStepSomeSurveysVanishNewOnesAppearAndQuotasMove) {
    sandbox::Sandbox sandbox({.seed = 7});
    // Same seed as the first sandbox and advanced in step with it, so the two must agree after
    // each step. The third has another seed and is never advanced.
    sandbox::Sandbox twin({.seed = 7});
    sandbox::Sandbox other({.seed = 8});
    for (const std::string& platform : sandbox::Sandbox::platforms()) {
        SCOPED_TRACE(platform);
        // auto makes a copy whatever surveys returns, so before still holds the old state once
        // advance has changed the sandbox.
        const auto before = sandbox.surveys(platform);
        ASSERT_EQ(before.size(), 12u);
        EXPECT_NE(ids(before), std::vector<std::string>()) << "no sample";
        sandbox.advance(platform);
        const auto after = sandbox.surveys(platform);

        int vanished = 0;
        int quotas_moved = 0;
        for (const sandbox::SampleSurvey& old : before) {
            // Matched by id and not by position, because a survey that vanishes shifts those after
            // it. An old survey is then either gone, kept with another quota, or kept with the
            // same one.
            const auto kept = std::find_if(after.begin(), after.end(), [&](const auto& s) { return s.id == old.id; });
            if (kept == after.end()) {
                ++vanished;
            } else if (kept->quota != old.quota) {
                ++quotas_moved;
            }
        }
        const auto before_ids = ids(before);
        // Counts ids in after that before lacks. With 12 surveys before, two gone and three new,
        // after would hold 13 and this count would be 3.
        const int appeared = static_cast<int>(std::count_if(after.begin(), after.end(), [&](const auto& s) {
            return std::find(before_ids.begin(), before_ids.end(), s.id) == before_ids.end();
        }));
        EXPECT_GE(vanished, 1);
        EXPECT_GE(appeared, 1);
        EXPECT_GE(quotas_moved, 1);

        // Deterministic from the seed alone; another seed gives other surveys.
        twin.advance(platform);
        const auto twin_after = twin.surveys(platform);
        // Equal id lists have equal lengths, which is what lets the loop below index twin_after by
        // the size of after.
        ASSERT_EQ(ids(twin_after), ids(after));
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(twin_after[i].name, after[i].name);
            EXPECT_EQ(twin_after[i].quota, after[i].quota);
            EXPECT_EQ(twin_after[i].price, after[i].price);
        }
        std::vector<std::string> names;
        std::vector<std::string> other_names;
        for (const auto& s : before) {
            names.push_back(s.name);
        }
        for (const auto& s : other.surveys(platform)) {
            other_names.push_back(s.name);
        }
        // Compares two starting lists: before was taken ahead of this platform's first step, and
        // other has made no step.
        EXPECT_NE(other_names, names);
    }
    // Over many steps the lists stay a dozen or so long, ids never repeat within a list, and a
    // vanished survey may come back under its own id.
    bool came_back = false;
    std::set<std::string> ever_gone;
    // Continues from the state the loop above left, so jisiba has already made one step here.
    for (int step = 0; step < 40; ++step) {
        const auto before = ids(sandbox.surveys("jisiba"));
        sandbox.advance();
        const auto list = sandbox.surveys("jisiba");
        // The bounds leave four surveys on either side of the starting twelve.
        EXPECT_GE(list.size(), 8u);
        EXPECT_LE(list.size(), 16u);
        const auto now = ids(list);
        EXPECT_EQ(std::set<std::string>(now.begin(), now.end()).size(), now.size());
        for (const std::string& id : now) {
            // An id counts as returned when it is listed now, was missing one step earlier and had
            // vanished at some step before. An id present after step 3, gone at step 4 and listed
            // again at step 6 enters ever_gone at step 4 and counts at step 6.
            came_back =
                came_back || (ever_gone.count(id) > 0 && std::find(before.begin(), before.end(), id) == before.end());
        }
        for (const std::string& id : before) {
            if (std::find(now.begin(), now.end(), id) == now.end()) {
                // Ids are not taken out again when they return; the test against before keeps a
                // survey that merely stays listed from counting as a return.
                ever_gone.insert(id);
            }
        }
    }
    EXPECT_TRUE(came_back);
}

// The ids of a tctask list answer.
std::vector<std::string> listed_ids(const std::string& body) {
    JsonDoc doc;
    doc.prepare();
    EXPECT_TRUE(doc.parse_utf8(body)) << body;
    std::vector<std::string> list;
    // A body that does not parse is reported above, but the function still goes on to build a list
    // from the document; the caller's comparison then shows what was missing.
    for (int i = 0; i < doc.count("Surveys"); ++i) {
        list.push_back(doc.get_text("Surveys[" + std::to_string(i) + "].SurveyId"));
    }
    return list;
}

TEST_F(SandboxTest, ListsAdvanceByThemselvesFromTheSecondRequestOnWhenAsked) {
    sandbox::Sandbox still;
    sandbox::Sandbox moving({.advance_on_list = true});
    const std::string path = "/GetSurveys/coop-sandbox/26";
    // Must be read ahead of the first request, since requests are what move this sandbox's list.
    const auto start = ids(moving.surveys("tctask"));
    EXPECT_EQ(listed_ids(http_fetch({.url = moving.standin<TctaskStandin>().base_url() + path}).body), start);
    const auto second = listed_ids(http_fetch({.url = moving.standin<TctaskStandin>().base_url() + path}).body);
    EXPECT_NE(second, start);
    // Holds only if the list moves before the second answer is built. Were it moved after
    // answering, surveys() would already be one step ahead of what was served.
    EXPECT_EQ(second, ids(moving.surveys("tctask")));
    // Only the platform asked changes.
    EXPECT_EQ(ids(moving.surveys("jisiba")), ids(still.surveys("jisiba")));

    // Asked twice as well: without the option, the second answer is still the starting list.
    EXPECT_EQ(listed_ids(http_fetch({.url = still.standin<TctaskStandin>().base_url() + path}).body),
              ids(still.surveys("tctask")));
    EXPECT_EQ(listed_ids(http_fetch({.url = still.standin<TctaskStandin>().base_url() + path}).body),
              ids(still.surveys("tctask")));
}

TEST_F(SandboxTest, CaptchaIsABitmapOfTheCodeTheListenerIsToldAndTheLoginTakesIt) {
    sandbox::Sandbox sandbox;
    sandbox.trust_certificate();
    std::vector<std::string> told;
    sandbox.set_captcha_listener([&told](const std::string& code) { told.push_back(code); });

    // Sends no cookies and merges none in, so captcha.cookies holds just what this answer set.
    const HttpResponse captcha =
        http_fetch({.url = sandbox.standin<ChineseanStandin>().base_url() + "/affiliate/code?w=52&h=20",
                    .cookies = "",
                    .merge_cookies = false});
    const std::string& picture = captcha.body;
    const std::string jar = captcha.cookies;
    // One fetch draws one code, so the listener is called once. The assert also guards told[0]
    // below.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_THAT(told[0], ::testing::MatchesRegex("[0-9]{4}"));
    EXPECT_EQ(told[0], sandbox.standin<ChineseanStandin>().captcha_code());
    EXPECT_THAT(picture, StartsWith("BM"));
    // The picture depends on the code and the format alone, so drawing it again must give the same
    // bytes.
    EXPECT_EQ(picture, sandbox::chinesean_captcha_image(told[0], sandbox::CaptchaFormat::bmp));

    const sandbox::ChineseanAccount account = sandbox.standin<ChineseanStandin>().account();
    // The login sends back the cookies from the captcha's answer, which tie the code to the
    // session it was drawn for. Account and password go into the body unescaped, which works while
    // they hold no reserved characters.
    const std::string welcome =
        http_fetch({.url = sandbox.standin<ChineseanStandin>().base_url() + "/affiliate/signIn_submit.do",
                    .method = HttpMethod::Post,
                    .post_text = "username=" + account.account + "&password=" + account.password +
                                 "&verificationCode=" + told[0] + "&x=56&y=18",
                    .cookies = jar})
            .body;
    EXPECT_THAT(welcome, HasSubstr("欢迎您"));
}

}  // namespace
}  // namespace qm
