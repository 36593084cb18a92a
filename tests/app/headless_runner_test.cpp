// The headless runner as a subprocess against the stand-ins: it must send what the window's path
// (the same collector driven through a page) sends, and tell a failed collector by its exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>

#include "base/data_dir.h"
#include "base/runtime_settings.h"
#include "base/settings_by_name.h"
#include "net/encoding.h"
#include "publish/pricing.h"
#include "publish/task_store.h"
#include "sandbox/jisiba_standin.h"
#include "sandbox/liujinbao_standin.h"
#include "sandbox/marketcube_standin.h"
#include "sandbox/paneland_standin.h"
#include "sandbox/tctask_standin.h"
#include "sandbox/website_standin.h"
#include "sandbox/wenjuanji_standin.h"
#include "sources/collectors.h"
#include "standins/form_collector_fixture.h"
#include "standins/headless_program.h"
#include "standins/program_run.h"
#include "standins/recording_page.h"
#include "standins/test_paths.h"

namespace qm {
namespace {
using sandbox::SiteRequest;
using sandbox::TctaskSurvey;

// What the site received, in sorted order: with several requests in flight they arrive in any.
std::vector<std::pair<SiteRequest::Kind, std::string>> sent(const sandbox::WebsiteStandin& site) {
    std::vector<std::pair<SiteRequest::Kind, std::string>> list;
    for (const SiteRequest& r : site.requests()) {
        list.emplace_back(r.kind, r.raw);
    }
    std::sort(list.begin(), list.end());
    return list;
}

class HeadlessRunner : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(test::quenmarkv_path()))
            << "build quenmarkv first: " << test::quenmarkv_path();
        ::setenv("XDG_CONFIG_HOME", (root_.path() / "config").c_str(), 1);
        TctaskSurvey a;
        a.id = "501";
        a.name = "家庭消费";
        a.money = "1.5";
        a.coin = "USD";
        a.live_link = "https://t.example/s?id=501&u=[userid]";
        TctaskSurvey b;
        b.id = "502";
        b.name = "Cars";
        b.money = "2";
        b.live_link = "https://t.example/s?id=502";
        platform_.set_surveys({a, b});
    }

    // The settings the operator would have saved, in a fresh data directory.
    std::filesystem::path make_data_dir(const std::string& name) {
        const std::filesystem::path dir = root_.path() / name;
        EXPECT_TRUE(set_data_dir(dir));
        write_setting("通信", "域名", site_.domain());
        write_setting("通信", "密匙", site_.key());
        write_setting("发布价格配置", "类型", "1");
        write_setting("tctask", "coopid", "coop9");
        write_setting("tctask", "国家", "2");
        write_setting("tctask", "分类", "4");
        write_setting("tctask", "名称设定1", "[TC]");
        write_setting("tctask", "名称设定2", "1");
        platform_.use();
        return dir;
    }

    test::HeadlessRun run(const std::filesystem::path& data_dir,
                          const std::string& extra = "--once --platforms tctask") {
        return test::run_headless_program(data_dir, extra, root_.path());
    }

    test::TempDir root_;
    sandbox::WebsiteStandin site_{"密钥k"};
    sandbox::TctaskStandin platform_{"coop9"};
};

TEST_F(HeadlessRunner, OncePassSendsWhatTheWindowSends) {
    // The window's path: the same collector on a page whose boxes show the saved values.
    make_data_dir("window");
    RuntimeSettings settings;
    site_.link(settings);
    settings.set_price_mode("1");
    ensure_price_table_file();
    load_price_table();
    {
        auto store = TaskStore::open(data_file(kStoreFileName)).value_or(nullptr);
        ASSERT_NE(store, nullptr);
        test::RecordingPage page;
        page.set_text("编辑框_tctaskCoopid", "coop9");
        page.set_combo_value("组合框1", 2);
        ASSERT_EQ(run_collector("tctask", page, *store, settings, {.max_passes = 1, .wait = false}),
                  CollectorEnd::Stopped);
    }
    const auto window_requests = sent(site_);
    const auto window_targets = platform_.targets();
    ASSERT_EQ(window_requests.size(), 2u);
    site_.clear();
    platform_.server().clear_requests();

    const std::filesystem::path dir = make_data_dir("headless");
    const test::HeadlessRun result = run(dir);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(platform_.targets(), window_targets);
    EXPECT_EQ(window_targets, std::vector<std::string>{"/GetSurveys/coop9/2"});
    EXPECT_EQ(sent(site_), window_requests);
    for (const SiteRequest& r : site_.requests()) {
        EXPECT_TRUE(r.sign_ok);
    }
    // Log lines on stdout, in UTF-8, each ended by one LF, and the pass's summary.
    EXPECT_NE(result.out.find("【发布】"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("[TC] 家庭消费\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find('\r'), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("【本轮】tctask 列出2 新发2 更新0 跳过0 暂停0 失败0 用时"), std::string::npos)
        << result.out;
    // Each row and the status label as the window shows them, after the platform's name.
    for (const char* line : {R"(tctask \| [12] \| 501 \| \[TC\] 家庭消费 \| 1\.5USD \| [^\n]* \| 已发\n)",
                             R"(tctask \| [12] \| 502 \| \[TC\] Cars \| [^\n]* \| 已发\n)",
                             R"(tctask = 更新时间 [0-9]{1,2}:[0-9]{1,2}\n)"}) {
        EXPECT_TRUE(std::regex_search(result.out, std::regex(std::string("(^|\n)") + line))) << line << "\n"
                                                                                             << result.out;
    }
    EXPECT_EQ(result.out.find("超级列表框"), std::string::npos) << result.out;

    // The next run finds both recorded: nothing is sent; a survey gone is paused.
    site_.clear();
    TctaskSurvey b;
    b.id = "502";
    b.name = "Cars";
    platform_.set_surveys({b});
    const test::HeadlessRun second = run(dir);
    EXPECT_EQ(second.exit_code, 0) << second.err;
    ASSERT_EQ(site_.requests().size(), 1u);
    EXPECT_EQ(site_.requests()[0].kind, SiteRequest::Kind::Pause);
    EXPECT_EQ(site_.requests()[0].only_id, "tctask_501");
    EXPECT_NE(second.out.find("【执行暂停】tctask（1）"), std::string::npos) << second.out;
}

TEST_F(HeadlessRunner, RefusedCollectorExitsWithOneAndItsMessage) {
    const std::filesystem::path dir = make_data_dir("refused");
    write_setting("tctask", "coopid", "wrong");
    const test::HeadlessRun result = run(dir);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("tctask采集失败，请确认coopid是否正确！"), std::string::npos) << result.err;
    EXPECT_TRUE(site_.requests().empty());
}

TEST_F(HeadlessRunner, UnknownPlatformIsAUsageError) {
    const std::filesystem::path dir = make_data_dir("usage");
    EXPECT_EQ(run(dir, "--once --platforms nosuch").exit_code, 2);
    EXPECT_TRUE(platform_.targets().empty());
}

// A first start on a data directory that is not there yet: it and what it holds are the operator's
// alone, whatever the process's umask lets others have.
TEST_F(HeadlessRunner, ANewDataDirectoryAndEveryFileInItAreTheOperatorsAlone) {
    const std::filesystem::path dir = root_.path() / "new" / "data";
    run(dir, "--once");
    std::vector<std::string> seen;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path() / "new")) {
        const std::filesystem::perms mode = entry.symlink_status().permissions();
        const std::string name = entry.path().lexically_relative(dir).string();
        seen.push_back(name);
        if (entry.is_directory()) {
            EXPECT_EQ(mode, std::filesystem::perms::owner_all) << name;
        } else {
            EXPECT_EQ(mode, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write) << name;
        }
    }
    for (const char* made : {"配置.ini", "价格区间配置.txt", "db.sqlite", "logs", "quenmarkv-tctask.lock"}) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), made), seen.end()) << made;
    }
    EXPECT_EQ(std::filesystem::status(root_.path() / "new").permissions(), std::filesystem::perms::owner_all);
}

// A first run on a data directory without settings: before every collector says what it misses,
// the first line says what is missing first and how to try the program without an account.
TEST_F(HeadlessRunner, AFreshStartSaysFirstThatTheSitesDomainIsEmpty) {
    const std::filesystem::path dir = root_.path() / "fresh";
    const test::HeadlessRun result = run(dir, "--once");
    EXPECT_EQ(result.exit_code, 1);
    const std::vector<std::string> lines = test::lines_of(result.err);
    ASSERT_GE(lines.size(), 3u) << result.err;
    EXPECT_EQ(lines[0], "quenmarkv: created the data directory " + dir.string());
    EXPECT_EQ(lines[1], "quenmarkv: the website's domain (通信/域名 in " + (dir / "配置.ini").string() +
                            ") is empty: nothing can be published until the settings are filled in; --sandbox "
                            "tries the program without any account");
    EXPECT_NE(result.err.find("请填写coopid"), std::string::npos) << result.err;
    // Once the domain is set, the line is not said.
    make_data_dir("set");
    EXPECT_EQ(run(root_.path() / "set").err.find("website's domain"), std::string::npos);
}

// One JSON platform as the operator would have set it up: its stand-in (pointed at by 平台地址)
// with one survey, and its boxes saved in its section.
struct JsonPlatformCase {
    const char* platform;
    std::function<std::shared_ptr<void>()> set_up;
    std::string only_id;  // of the one survey published
    std::string secret;   // sent to the platform; must never be printed
};
void PrintTo(const JsonPlatformCase& c, std::ostream* os) { *os << c.platform; }

std::shared_ptr<void> set_up_jisiba() {
    auto p = std::make_shared<sandbox::JisibaStandin>("10086", "jk-secret-1");
    p->use();
    sandbox::JisibaSurvey s;
    s.project_id = "501";
    s.project_name = "饮料调查";
    p->set_surveys({s});
    write_setting("集思吧", "id", "10086");
    write_setting("集思吧", "key", "jk-secret-1");
    return p;
}
std::shared_ptr<void> set_up_liujinbao() {
    auto p = std::make_shared<sandbox::LiujinbaoStandin>("lk", "ls-secret-2");
    p->use();
    sandbox::LiujinbaoSurvey s;
    s.pno = "77";
    s.name = "手机调查";
    s.url = "http://l.example/t?u=";
    p->set_surveys({s});
    write_setting("流金宝", "keys", "lk");
    write_setting("流金宝", "secret", "ls-secret-2");
    return p;
}
std::shared_ptr<void> set_up_wenjuanji() {
    auto p = std::make_shared<sandbox::WenjuanjiStandin>("2001");
    p->use();
    sandbox::WenjuanjiSurvey s;
    s.id = "512";
    s.name = "出行调查";
    s.url = "http://w.example/s?u=";
    p->set_surveys({s});
    write_setting("问卷集", "id", "2001");
    return p;
}
std::shared_ptr<void> set_up_paneland() {
    auto p = std::make_shared<sandbox::PanelandStandin>("m88");
    p->use();
    sandbox::PanelandSurvey s;
    s.url = "http://p.example/s?u=[uid]";
    s.pno = "P9";
    s.title = "旅游";
    p->set_surveys({s});
    write_setting("paneland", "mid", "m88");
    return p;
}
std::shared_ptr<void> set_up_marketcube() {
    auto p = std::make_shared<sandbox::MarketcubeStandin>("4321", "mc-secret-3");
    p->use();
    sandbox::MarketcubeSurvey s;
    s.survey_id = sandbox::JsonField::number("90001");
    s.live_link = "https://m.example/s?u=[#scid2#]";
    p->set_surveys({s});
    write_setting("marketcube", "SubscriberID", "4321");
    write_setting("marketcube", "AccessKey", "mc-secret-3");
    return p;
}

class HeadlessJsonPlatform : public HeadlessRunner, public ::testing::WithParamInterface<JsonPlatformCase> {};

TEST_P(HeadlessJsonPlatform, OncePassPublishesItsSurveyAndExitsZero) {
    const std::filesystem::path dir = make_data_dir(GetParam().platform);
    const std::shared_ptr<void> platform = GetParam().set_up();
    const test::HeadlessRun result = run(dir, std::string("--once --platforms ") + GetParam().platform);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto requests = site_.requests();
    ASSERT_EQ(requests.size(), 1u) << result.out << result.err;
    EXPECT_EQ(requests[0].kind, SiteRequest::Kind::Publish);
    EXPECT_EQ(requests[0].only_id, GetParam().only_id);
    EXPECT_TRUE(requests[0].sign_ok);
    EXPECT_NE(result.out.find("【发布】"), std::string::npos) << result.out;
    if (!GetParam().secret.empty()) {
        EXPECT_EQ(result.out.find(GetParam().secret), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find(GetParam().secret), std::string::npos) << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, HeadlessJsonPlatform,
    ::testing::Values(JsonPlatformCase{"jisiba", set_up_jisiba, "jisiba_501", "jk-secret-1"},
                      JsonPlatformCase{"liujinbao", set_up_liujinbao, "liujinbao_77", "ls-secret-2"},
                      JsonPlatformCase{"wenjuanji", set_up_wenjuanji, "wenjuanji_512", ""},
                      JsonPlatformCase{"paneland", set_up_paneland, "paneland_P9", ""},
                      JsonPlatformCase{"marketcube", set_up_marketcube, "marketcube_90001", "mc-secret-3"}),
    [](const auto& info) { return std::string(info.param.platform); });

}  // namespace
}  // namespace qm
