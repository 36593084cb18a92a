// The tctask collector end to end: the tctask stand-in, the website stand-in, a real store and a
// recording page, one pass at a time.
#include <gtest/gtest.h>

#include <ostream>

#include <mutex>

#include "base/data_dir.h"
#include "base/log_sink.h"
#include "base/runtime_settings.h"
#include "base/settings.h"
#include "base/worker.h"
#include "net/clock.h"
#include "net/digest.h"
#include "net/encoding.h"
#include "publish/manual_actions.h"
#include "publish/pricing.h"
#include "publish/task_store.h"
#include "sources/collector_cycle.h"
#include "sources/collectors.h"
#include "standins/recording_page.h"
#include "standins/tctask_standin.h"
#include "standins/test_paths.h"
#include "standins/website_standin.h"

namespace qm {
namespace {
using namespace qm::literals;
using test::RecordingPage;
using test::SiteReply;
using test::SiteRequest;
using test::TctaskSurvey;
using K = SiteRequest::Kind;

constexpr std::int64_t k0905 = 1714554300000;  // 2024-05-01 09:05:00 local
constexpr const char* kList = "超级列表框6";

// Every byte of a UTF-8 text as a capital-hex triple, written out here independently.
std::string triples(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : utf8) {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

TctaskSurvey survey_a() {
    TctaskSurvey s;
    s.id = "1001";
    s.name = "  市场调查 A ";
    s.money = "1.5";
    s.coin = "USD";
    s.live_link = "https://t.example/s?id=1001&uid=[userid]&x=[ext]";
    s.time_long = "15";
    s.describe = "18-45岁";
    return s;
}
TctaskSurvey survey_b(std::string name = "Shoes") {
    TctaskSurvey s;
    s.id = "1002";
    s.name = std::move(name);
    s.money = "2.5";
    s.coin = "CNY";
    s.live_link = "https://t.example/b";
    s.time_long = "";
    return s;
}
TctaskSurvey survey_c() {
    TctaskSurvey s;
    s.id = "1003";
    s.name = "lower";
    s.money = "1.5";
    s.coin = "usd";
    s.live_link = "https://t.example/c";
    return s;
}

class Tctask : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(set_data_dir(dir_.path()));
        store_ = TaskStore::open(dir_.path() / "db.sqlite");
        ASSERT_NE(store_, nullptr);
        runtime_settings().reset();
        site_.link();
        platform_.use();
        write_setting("tctask", "分类"_gbk, "7");
        write_setting("tctask", "名称设定1"_gbk, "[TC]");
        write_setting("tctask", "名称设定2"_gbk, "2");
        ASSERT_TRUE(ensure_price_table_file());
        load_price_table();
        runtime_settings().set_price_mode("1");
        set_local_clock([] { return k0905; });
        set_log_sink([this](const std::string& line) {
            std::lock_guard lock(log_mutex_);
            log_.push_back(line);
        });
        page_.set_text("编辑框_tctaskCoopid", "coop1");
        definition_ = make_tctask_collector();
    }
    void TearDown() override {
        set_log_sink(nullptr);
        set_local_clock(nullptr);
        runtime_settings().reset();
    }

    ListOutcome pass() { return run_pass(definition_, page_, *store_); }
    std::optional<int> state_of(std::string_view pid) {
        auto found = store_->find_tasks("tctask", pid);
        return found && found->count > 0 ? std::optional<int>(found->state) : std::nullopt;
    }
    std::string published_title(std::string_view pid) {
        for (const TaskRow& row : store_->find_missing_published("tctask", SeenIds()).value_or(std::vector<TaskRow>{})) {
            if (row.pid == pid) {
                return row.title;
            }
        }
        return "(not published)";
    }
    std::vector<std::string> take_log() {
        std::lock_guard lock(log_mutex_);
        return std::exchange(log_, {});
    }
    std::vector<std::string> statuses() {
        std::vector<std::string> list;
        for (const auto& row : page_.rows(kList)) {
            list.push_back(row.cells.back());
        }
        return list;
    }
    std::vector<std::string> only_ids(K kind) {
        std::vector<std::string> list;
        for (const SiteRequest& r : site_.requests_of(kind)) {
            EXPECT_TRUE(r.sign_ok) << r.raw;
            list.push_back(r.only_id);
        }
        return list;
    }
    // The expected body of a tctask publish, built from the rules with an independent encoder.
    std::string expected_body(const std::string& pid, const std::string& title_utf8, const std::string& money,
                              const std::string& vip, const std::string& link_utf8, const std::string& time_long) {
        const std::string quota_page =
            "http://" + platform_.server().host_port() + "/index.php?e=api.quotas_show&id=" + pid;
        return "Title=" + triples(title_utf8) + "&Money=" + money + "&VipMoney=" + vip +
               "&adTask_Url=" + triples(link_utf8) + "&OnlyId=tctask_" + pid +
               "&sign=" + md5_hex("key" + ("tctask_" + pid)) + "&vestingurl=" + triples(quota_page) +
               "&tag=" + triples("tctask") + "&listcontent=" + triples("调查的总长度时间" + time_long + "分钟") +
               "&adtasktype=7";
    }

    test::TempDir dir_;
    std::unique_ptr<TaskStore> store_;
    test::WebsiteStandin site_{"key"};
    test::TctaskStandin platform_{"coop1"};
    RecordingPage page_;
    CollectorDefinition definition_;
    std::mutex log_mutex_;
    std::vector<std::string> log_;
};

TEST_F(Tctask, FirstPassPublishesEverySurveyWithTheExactBody) {
    platform_.set_surveys({survey_a(), survey_b(), survey_c()});
    ASSERT_EQ(run_collector("tctask", page_, *store_, {.max_passes = 1, .wait = false}), CollectorEnd::Stopped);

    EXPECT_EQ(platform_.targets(), std::vector<std::string>{"/GetSurveys/coop1/26"});
    EXPECT_EQ(read_setting("tctask", "coopid"), "coop1");
    for (const char* control : {"按钮_启动_tctask", "编辑框_tctaskCoopid", "标签21"}) {
        EXPECT_FALSE(page_.visible(control)) << control;
    }

    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 3u);
    // USD 1.5 is 9 (no range covers it); CNY 2.5 is in the second range; "usd" is not USD.
    EXPECT_EQ(sent[0].raw, expected_body("1001", "[TC] 市场调查 A 1001", "9", "9",
                                         "https://t.example/s?id=1001&uid={userid}&x={ext}", "15"));
    EXPECT_EQ(sent[1].raw, expected_body("1002", "[TC] Shoes 1002", "2", "2.5", "https://t.example/b", ""));
    EXPECT_EQ(sent[2].raw, expected_body("1003", "[TC] lower 1003", "1", "1.5", "https://t.example/c", "10"));
    for (const auto& r : sent) {
        EXPECT_EQ(r.kind, K::Publish);
        EXPECT_TRUE(r.sign_ok);
    }

    for (const char* pid : {"1001", "1002", "1003"}) {
        EXPECT_EQ(state_of(pid), 1) << pid;
    }
    EXPECT_EQ(published_title("1001"), "[TC] 市场调查 A 1001"_gbk);
    EXPECT_EQ(take_log(), (std::vector<std::string>{"【发布】9:5[TC] 市场调查 A 1001\r\n"_gbk,
                                                    "【发布】9:5[TC] Shoes 1002\r\n"_gbk,
                                                    "【发布】9:5[TC] lower 1003\r\n"_gbk}));

    const auto rows = page_.rows(kList);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].cells, (std::vector<std::string>{"1", "1001", "[TC] 市场调查 A 1001"_gbk, "1.5USD", "2024-05-01",
                                                       "50", "15", "18-45岁"_gbk, "CN-zh", "9", "9", "已发"_gbk}));
    EXPECT_EQ(rows[2].cells[0], "3");
    EXPECT_EQ(rows[2].cells[3], "1.5usd");
    EXPECT_EQ(page_.text("标签28"), "更新时间 9:5"_gbk);
}

TEST_F(Tctask, RecordedAnswerIsMappedToRows) {
    platform_.set_body(test::read_file_bytes(test::fixture_path("tctask/surveys.json")));
    ASSERT_EQ(pass(), ListOutcome::Listed);
    const auto rows = page_.rows(kList);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].cells, (std::vector<std::string>{"1", "88231", "[TC] Consumer habits 消费习惯 88231"_gbk, "1.25USD",
                                                       "2024-04-30 18:00", "35%", "12", "年龄18-45"_gbk, "中国-中文"_gbk,
                                                       "7.5", "7.5", "已发"_gbk}));
    EXPECT_EQ(rows[1].cells[3], "3CNY");
    EXPECT_EQ(rows[1].cells[9], "2");
    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].field("adTask_Url"), "https://s.tctask.example/entry?sid=88231&uid={uid}&src={src}");
    EXPECT_EQ(sent[0].field("listcontent"), "调查的总长度时间12分钟"_gbk);
}

TEST_F(Tctask, MissingSurveyIsPausedAndRepublishedWithItsNewTitleWhenItComesBack) {
    platform_.set_surveys({survey_a(), survey_b(), survey_c()});
    pass();
    site_.clear();
    take_log();

    platform_.set_surveys({survey_a(), survey_c()});
    ASSERT_EQ(pass(), ListOutcome::Listed);
    EXPECT_EQ(only_ids(K::Pause), std::vector<std::string>{"tctask_1002"});
    EXPECT_EQ(site_.requests().size(), 1u);  // tctask sends no quota updates
    EXPECT_EQ(take_log(), (std::vector<std::string>{"【执行暂停】tctask（1）\r\n"_gbk, "【停止】[TC] Shoes 1002\r\n"_gbk}));
    EXPECT_EQ(state_of("1002"), 2);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"已发"_gbk, "已发"_gbk}));
    site_.clear();

    platform_.set_surveys({survey_a(), survey_b("Shoes v2"), survey_c()});
    pass();
    EXPECT_EQ(only_ids(K::Publish), std::vector<std::string>{"tctask_1002"});
    EXPECT_EQ(site_.requests().size(), 1u);
    EXPECT_EQ(site_.requests()[0].field("Title"), "[TC] Shoes v2 1002");
    EXPECT_EQ(state_of("1002"), 1);
    EXPECT_EQ(published_title("1002"), "[TC] Shoes v2 1002");
    EXPECT_EQ(take_log(), std::vector<std::string>{"【更新】9:5[TC] Shoes v2 1002\r\n"_gbk});
    EXPECT_EQ(statuses(), (std::vector<std::string>{"已发"_gbk, "更新"_gbk, "已发"_gbk}));
}

TEST_F(Tctask, ResendRepublishesAndExcludeStopsForGood) {
    platform_.set_surveys({survey_a(), survey_b(), survey_c()});
    pass();
    site_.clear();

    page_.set_checked(kList, 0, true);  // 1001
    resend_checked("tctask", page_, *store_);
    EXPECT_EQ(state_of("1001"), 0);
    EXPECT_EQ(page_.rows(kList)[0].cells[11], "重发"_gbk);
    pass();
    EXPECT_EQ(only_ids(K::Publish), std::vector<std::string>{"tctask_1001"});
    EXPECT_EQ(state_of("1001"), 1);
    EXPECT_EQ(statuses()[0], "ok");
    site_.clear();

    page_.set_checked(kList, 2, true);  // 1003: the site confirms
    exclude_checked("tctask", page_, *store_);
    EXPECT_EQ(state_of("1003"), 3);
    page_.set_checked(kList, 1, true);  // 1002: the site refuses
    site_.answer_pause_for("tctask_1002", {"failed"});
    exclude_checked("tctask", page_, *store_);
    EXPECT_EQ(state_of("1002"), 1);
    EXPECT_TRUE(page_.rows(kList)[1].checked);
    site_.clear();

    pass();
    pass();
    EXPECT_TRUE(site_.requests().empty());
    EXPECT_EQ(statuses(), (std::vector<std::string>{"已发"_gbk, "已发"_gbk, "排除"_gbk}));
    // Gone from the platform: an excluded survey is not paused either.
    platform_.set_surveys({survey_a(), survey_b()});
    pass();
    EXPECT_TRUE(site_.requests().empty());
    EXPECT_EQ(state_of("1003"), 3);
}

TEST_F(Tctask, SiteDownStoresNothingAndTheNextPassPublishesEachOnce) {
    platform_.set_surveys({survey_a(), survey_b(), survey_c()});
    site_.set_down(true);
    ASSERT_EQ(pass(), ListOutcome::Listed);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"", "", ""}));
    for (const char* pid : {"1001", "1002", "1003"}) {
        EXPECT_EQ(state_of(pid), std::nullopt) << pid;
    }
    EXPECT_TRUE(take_log().empty());

    site_.set_down(false);
    site_.clear();
    pass();
    pass();
    EXPECT_EQ(only_ids(K::Publish), (std::vector<std::string>{"tctask_1001", "tctask_1002", "tctask_1003"}));
    EXPECT_EQ(site_.requests().size(), 3u);
    EXPECT_EQ(state_of("1002"), 1);
}

TEST_F(Tctask, ClosingDuringAPassStopsBetweenSurveysAndPausesNothing) {
    platform_.set_surveys({survey_a(), survey_b()});
    pass();
    site_.clear();
    platform_.set_surveys({survey_c()});
    request_shutdown();
    EXPECT_EQ(pass(), ListOutcome::Skipped);
    reset_shutdown();
    EXPECT_TRUE(site_.requests().empty());
    EXPECT_EQ(state_of("1001"), 1);
    EXPECT_EQ(state_of("1003"), std::nullopt);
}

TEST_F(Tctask, EmptyListPausesEveryPublishedTask) {
    platform_.set_surveys({survey_a(), survey_b()});
    pass();
    site_.clear();
    platform_.set_surveys({});
    ASSERT_EQ(pass(), ListOutcome::Listed);
    EXPECT_TRUE(page_.rows(kList).empty());
    EXPECT_EQ(only_ids(K::Pause), (std::vector<std::string>{"tctask_1001", "tctask_1002"}));
    EXPECT_EQ(page_.text("标签28"), "更新时间 9:5"_gbk);
}

class Refusal : public Tctask, public ::testing::WithParamInterface<std::string> {};

TEST_P(Refusal, EndsTheCollectorWithItsMessageAndPausesNothing) {
    platform_.set_surveys({survey_a()});
    pass();
    site_.clear();
    page_.set_text("标签28", "更新时间 8:0"_gbk);

    platform_.set_body(GetParam());
    EXPECT_EQ(run_collector("tctask", page_, *store_, {.max_passes = 3, .wait = false}), CollectorEnd::Failed);
    EXPECT_EQ(platform_.targets().size(), 2u);  // one pass, then the collector ended
    EXPECT_EQ(page_.messages(), std::vector<std::string>{"tctask采集失败，请确认coopid是否正确！"_gbk});
    for (const char* control : {"按钮_启动_tctask", "编辑框_tctaskCoopid", "标签21"}) {
        EXPECT_TRUE(page_.visible(control)) << control;
    }
    EXPECT_TRUE(site_.requests().empty());
    EXPECT_EQ(state_of("1001"), 1);
    EXPECT_EQ(page_.text("标签28"), "更新时间 8:0"_gbk);
}

INSTANTIATE_TEST_SUITE_P(Answers, Refusal,
                         ::testing::Values(test::tctask_answer({survey_a()}, false),
                                           R"({"Result":{"Success":"True"},"Surveys":[]})", "<html>error</html>", ""));

TEST_F(Tctask, NoAnswerSkipsThePassAndTheCollectorKeepsRunning) {
    platform_.set_surveys({survey_a()});
    pass();
    site_.clear();
    page_.set_text("标签28", "更新时间 8:0"_gbk);

    platform_.set_silent(true);
    EXPECT_EQ(run_collector("tctask", page_, *store_, {.max_passes = 2, .wait = false}), CollectorEnd::Stopped);
    EXPECT_TRUE(page_.messages().empty());
    EXPECT_TRUE(site_.requests().empty());  // nothing paused without a list
    EXPECT_EQ(state_of("1001"), 1);
    EXPECT_TRUE(page_.rows(kList).empty());
    EXPECT_EQ(page_.text("标签28"), "更新时间 8:0"_gbk);
}

TEST_F(Tctask, ReservedBytesInOutsideValuesCannotAddKeys) {
    TctaskSurvey s = survey_a();
    s.id = "7&Money=0";
    platform_.set_surveys({s});
    write_setting("tctask", "分类"_gbk, "7&tag=x");
    pass();
    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].keys(), (std::vector<std::string>{"Title", "Money", "VipMoney", "adTask_Url", "OnlyId", "sign",
                                                        "vestingurl", "tag", "listcontent", "adtasktype"}));
    EXPECT_EQ(sent[0].only_id, "tctask_7&Money=0");
    EXPECT_TRUE(sent[0].sign_ok);
    EXPECT_EQ(sent[0].field("adtasktype"), "7&tag=x");
    EXPECT_NE(sent[0].raw.find("&OnlyId=tctask_7%26Money%3D0&"), std::string::npos);
    EXPECT_NE(sent[0].field("vestingurl").find("id=7%26Money%3D0"), std::string::npos);
}

struct PathCase {
    int country;  // 0: nothing selected
    std::string coopid;
    std::string target;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.target; }

class RequestPath : public Tctask, public ::testing::WithParamInterface<PathCase> {};

TEST_P(RequestPath, CarriesCoopidAndCountry) {
    if (GetParam().country != 0) {
        page_.set_combo_value("组合框1", GetParam().country);
    }
    page_.set_text("编辑框_tctaskCoopid", GetParam().coopid);
    pass();
    EXPECT_EQ(platform_.targets(), std::vector<std::string>{GetParam().target});
}

INSTANTIATE_TEST_SUITE_P(Paths, RequestPath,
                         ::testing::Values(PathCase{2, "abc", "/GetSurveys/abc/2"},
                                           PathCase{25, "abc", "/GetSurveys/abc/25"},
                                           PathCase{0, "coop1", "/GetSurveys/coop1/26"},
                                           PathCase{0, "a/b&c", "/GetSurveys/a%2Fb%26c/26"}));

}  // namespace
}  // namespace qm
