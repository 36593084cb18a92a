// All ten collectors at once against stand-ins of all ten platforms: side by side on one store and
// one settings file, each writing only its own section; and, in the process, with the operator's
// resend and exclude racing them from another thread (the thread sanitizer's preset runs this too).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <thread>

#include "base/data_dir.h"
#include "base/profile_file.h"
#include "base/runtime_settings.h"
#include "base/settings_by_name.h"
#include "base/worker.h"
#include "net/encoding.h"
#include "publish/manual_actions.h"
#include "publish/pricing.h"
#include "publish/task_store.h"
#include "sandbox/chinesean_standin.h"
#include "sandbox/jisiba_standin.h"
#include "sandbox/liujinbao_standin.h"
#include "sandbox/marketcube_standin.h"
#include "sandbox/paneland_standin.h"
#include "sandbox/sandbox.h"
#include "sandbox/tctask_standin.h"
#include "sandbox/ttdiaocha_standin.h"
#include "sandbox/wenjuanji_standin.h"
#include "sources/collectors.h"
#include "sources/platform_session.h"
#include "sources/platforms.h"
#include "standins/collector_fixture.h"
#include "standins/program_run.h"
#include "standins/recording_observer.h"
#include "standins/test_paths.h"

namespace qm {
namespace {
using sandbox::SiteRequest;

// Every section of the settings file with its keys and values as read (secrets decrypted).
std::map<std::string, std::map<std::string, std::string>> settings_as_read(const std::filesystem::path& file) {
    // Uses rewrite_values as a walk over the entries: the callback notes each one and returns
    // nullopt, and the parsed copy is never saved. The values come from read_setting, so file must
    // be the one in the data directory in use, and what gets compared is the plain value, not its
    // stored form.
    std::map<std::string, std::map<std::string, std::string>> sections;
    ProfileFile profile = ProfileFile::parse(test::read_file_bytes(file));
    profile.rewrite_values([&](std::string_view section, std::string_view key, std::string_view) {
        sections[std::string(section)][std::string(key)] = read_setting(section, key);
        return std::nullopt;
    });
    return sections;
}

// The platform is the part of the id before the first underscore: "tctask_501" gives "tctask". An
// id without one would go in whole. The sign is checked on every recorded request, pauses
// included.
std::set<std::string> platforms_published(const sandbox::WebsiteStandin& site) {
    std::set<std::string> prefixes;
    for (const SiteRequest& r : site.requests()) {
        EXPECT_TRUE(r.sign_ok) << r.raw;
        if (r.kind == SiteRequest::Kind::Publish || r.kind == SiteRequest::Kind::PublishByAddress) {
            prefixes.insert(r.only_id.substr(0, r.only_id.find('_')));
        }
    }
    return prefixes;
}

// These are the prefixes of the published ids, not the address keys in the settings, where
// ttdiaocha and dianwenjuan stand for ttdc and dwj.
const std::set<std::string> kAllPrefixes{"chinesean", "jisiba", "liujinbao",  "wenjuanji", "paneland",
                                         "ttdc",      "tctask", "marketcube", "dwj",       "meeduo"};

class AllPlatforms : public ::testing::Test {
protected:
    explicit AllPlatforms(sandbox::SandboxOptions options = {.seed = 7, .advance_on_list = true}) : sandbox_(options) {}

    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (root_.path() / "config").c_str(), 1);
        reset_shutdown();
        data_ = root_.path() / "data";
        sandbox_.website().keep_every_request();  // every publish is looked at, not the last few hundred
        ASSERT_TRUE(sandbox_.write_settings(data_));
        sandbox_.trust_certificate();
    }
    void TearDown() override { reset_shutdown(); }

    // Links the site and loads the prices as the runner does at start, and gives every collector
    // the inputs the settings hold, as the window's boxes show them; the sandbox's captcha is
    // answered by observer.
    void set_up_in_process(test::KeyedInputs& inputs, test::RecordingObserver& observer) {
        ensure_price_table_file();
        load_price_table();
        settings_.set_site_link({read_setting("通信", "域名"), read_setting("通信", "密匙")});
        settings_.set_price_mode(read_setting("发布价格配置", "类型"));
        for (const PlatformDescriptor* d : all_platforms()) {
            for (const InputSpec& input : d->inputs) {
                if (!input.key.empty() && input.kind == InputKind::Text) {
                    inputs.set(input.key, read_setting(input.key.setting()));
                }
            }
        }
        inputs.set(kSiteDomainInput, read_setting("通信", "域名"));
        inputs.set(kSiteKeyInput, read_setting("通信", "密匙"));
        observer.set_code_answer(std::nullopt);
        sandbox_.set_captcha_listener([&observer](const std::string& c) { observer.set_code_answer(c); });
    }

    test::TempDir root_;
    std::filesystem::path data_;
    RuntimeSettings settings_;  // the collectors' site link and 类型, as the runner takes them at start
    // With advance_on_list, a pass after the first meets a changed list, so collectors have new
    // surveys to publish and vanished ones to handle. The fixed seed keeps the surveys themselves
    // the same from run to run.
    sandbox::Sandbox sandbox_{{.seed = 7, .advance_on_list = true}};
};

TEST_F(AllPlatforms, TenAtOnceAsTheRunnerRunsThemOnOneStoreAndOneSettingsFile) {
    ASSERT_TRUE(std::filesystem::exists(test::quenmarkv_path()));
    // Must be read before the program starts, as the reference for what the collectors may not
    // change.
    const auto before = settings_as_read(data_ / "配置.ini");
    // The listener is called while this thread is polling, so the code is shared between threads.
    std::mutex code_mutex;
    std::string code;
    sandbox_.set_captcha_listener([&](const std::string& c) {
        std::lock_guard lock(code_mutex);
        code = c;
    });
    // The program is a process of its own and does not see what trust_certificate did here, so it
    // gets the CA file through its environment. The last argument keeps its standard input open
    // until the code is known.
    test::ProgramRun program(root_.path(), {"--headless", "--once", "--data-dir", data_.string()},
                             {{"SSL_CERT_FILE", sandbox_.ca_file().string()}}, "", true);
    // chinesean asks for its captcha's code while the others already run.
    for (int i = 0; i < 1000; ++i) {
        std::lock_guard lock(code_mutex);
        if (!code.empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard lock(code_mutex);
        ASSERT_FALSE(code.empty()) << program.err() << program.out();
        // The line break completes the code as a line, and closing the input tells the program
        // that nothing more will come.
        program.write_stdin_and_close(code + "\n");
    }
    ASSERT_TRUE(program.wait(std::chrono::seconds(120)));
    EXPECT_EQ(program.exit_code(), 0) << program.err();
    EXPECT_EQ(platforms_published(sandbox_.website()), kAllPrefixes);
    // Each collector wrote only its own section, and what it wrote is what was there.
    EXPECT_EQ(settings_as_read(data_ / "配置.ini"), before);
    // A store that does not open becomes a null pointer, which the next assert catches. It is
    // opened after the program has ended, so the counts are final.
    auto store = TaskStore::open(data_ / "db.sqlite").value_or(nullptr);
    ASSERT_NE(store, nullptr);
    for (const std::string& key : kAllPrefixes) {
        // dwj is left out of the count in the store; that it published is shown by the prefixes
        // the website received.
        if (key != "dwj") {
            EXPECT_GT(store->count_published(key).value_or(0), 0u) << key;
        }
    }
}

TEST_F(AllPlatforms, TenAtOnceWithResendAndExcludeRacingThem) {
    test::KeyedInputs inputs;
    test::RecordingObserver observer;
    set_up_in_process(inputs, observer);
    auto store = TaskStore::open(data_ / "db.sqlite").value_or(nullptr);
    ASSERT_NE(store, nullptr);

    std::vector<std::thread> collectors;
    std::vector<CollectorEnd> ends(sandbox::Sandbox::platforms().size());
    for (std::size_t i = 0; i < sandbox::Sandbox::platforms().size(); ++i) {
        collectors.emplace_back([&, i] {
            ends[i] = run_collector(sandbox::Sandbox::platforms()[i], observer, inputs, *store, settings_,
                                    {.max_passes = 3, .wait = false});
        });
    }
    std::atomic<bool> done{false};
    std::thread operator_thread([&] {
        std::mt19937 random(3);
        while (!done) {
            for (const PlatformDescriptor* d : all_platforms()) {
                if (!d->has_manual_actions) {
                    continue;
                }
                // A survey of its latest pass, as the window's operator picks one its page shows.
                const std::vector<SurveyReport> shown = observer.last_pass(d->platform);
                if (shown.empty()) {
                    continue;
                }
                const std::vector<std::string> pids{shown[random() % shown.size()].pid};
                if (random() % 2 == 0) {
                    (void)resend_pids(d->source_key, pids, *store);
                } else {
                    (void)exclude_pids(settings_.site_base(), d->source_key, pids, *store);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (std::thread& t : collectors) {
        t.join();
    }
    done = true;
    operator_thread.join();
    for (std::size_t i = 0; i < ends.size(); ++i) {
        EXPECT_EQ(ends[i], CollectorEnd::Stopped) << sandbox::Sandbox::platforms()[i];
    }
    EXPECT_EQ(platforms_published(sandbox_.website()), kAllPrefixes);
}

// ---- a list of which no element is a survey -------------------------------------------------

// A JSON platform's list answer whose elements are there but not one of them is a survey: numbers,
// a text, an empty object, objects with an empty or null id, a survey inside a nested list.
struct NoSurveyList {
    std::string platform;
    std::string prefix;  // the OnlyId prefix of its publishes
    std::function<void(sandbox::Sandbox&, std::string)> serve;
    std::string body;
};
void PrintTo(const NoSurveyList& c, std::ostream* os) { *os << c.platform; }

// The elements, for a platform that names its surveys by id.
std::string no_surveys(const std::string& id) {
    return R"(1, 2, "x", {}, {")" + id + R"(": ""}, {")" + id + R"(": null}, [{")" + id + R"(": "7"}])";
}

class NoSurveys : public AllPlatforms, public ::testing::WithParamInterface<NoSurveyList> {
protected:
    NoSurveys() : AllPlatforms({.seed = 7}) {}  // each list stays what the test serves
};

// After a pass that published, such a list skips the pass as unreadable: nothing is published or
// paused (reading it as a list would pause every survey of the last pass).
TEST_P(NoSurveys, SkipsThePassAndPausesNothing) {
    const NoSurveyList& c = GetParam();
    test::KeyedInputs inputs;
    test::RecordingObserver observer;
    set_up_in_process(inputs, observer);
    auto store = TaskStore::open(data_ / "db.sqlite").value_or(nullptr);
    ASSERT_NE(store, nullptr);
    const PlatformDescriptor* platform = find_platform(c.platform);
    ASSERT_NE(platform, nullptr);
    PlatformSession& session = platform_session(c.platform);
    session.reset();
    test::CollectorRun run(*platform, platform->make_collector(session), observer, inputs, *store, settings_);
    ASSERT_EQ(run.start().kind, StepResult::Kind::Done);
    ASSERT_EQ(run.pass(), PassOutcome::Listed);
    const std::size_t published = store->count_published(c.prefix).value_or(0);
    ASSERT_GT(published, 0u);

    sandbox_.website().clear();
    c.serve(sandbox_, c.body);
    EXPECT_EQ(run.pass(), PassOutcome::Skipped);
    EXPECT_TRUE(sandbox_.website().requests().empty());
    EXPECT_EQ(store->count_published(c.prefix).value_or(0), published);
    const StepResult read = run.read_alone();
    EXPECT_EQ(read.kind, StepResult::Kind::Skipped);
    EXPECT_EQ(read.text, "平台应答无法读取");
}

INSTANTIATE_TEST_SUITE_P(
    JsonPlatforms, NoSurveys,
    ::testing::Values(
        NoSurveyList{"tctask", "tctask",
                     [](sandbox::Sandbox& s, std::string b) { s.standin<sandbox::TctaskStandin>().set_body(b); },
                     R"({"Result":{"Success":"true"},"Surveys":[)" + no_surveys("SurveyId") + "]}"},
        NoSurveyList{"marketcube", "marketcube",
                     [](sandbox::Sandbox& s, std::string b) { s.standin<sandbox::MarketcubeStandin>().set_body(b); },
                     R"({"Result":{"Success":true},"Surveys":[)" + no_surveys("SurveyId") + "]}"},
        NoSurveyList{"jisiba", "jisiba",
                     [](sandbox::Sandbox& s, std::string b) { s.standin<sandbox::JisibaStandin>().set_body(b); },
                     R"({"txt":"success","data":[)" + no_surveys("project_id") + "]}"},
        NoSurveyList{"liujinbao", "liujinbao",
                     [](sandbox::Sandbox& s, std::string b) { s.standin<sandbox::LiujinbaoStandin>().set_body(b); },
                     R"({"code":0,"programes":[)" + no_surveys("pno") + "]}"},
        NoSurveyList{"paneland", "paneland",
                     [](sandbox::Sandbox& s, std::string b) { s.standin<sandbox::PanelandStandin>().set_body(b); },
                     "[" + no_surveys("PNO") + "]"},
        NoSurveyList{"wenjuanji", "wenjuanji",
                     [](sandbox::Sandbox& s, std::string b) { s.standin<sandbox::WenjuanjiStandin>().set_body(b); },
                     "[" + no_surveys("id") + "]"},
        NoSurveyList{"chinesean", "chinesean",
                     [](sandbox::Sandbox& s, std::string b) {
                         s.standin<sandbox::ChineseanStandin>().answers().set_body(
                             sandbox::ChineseanStandin::Endpoint::programs, b);
                     },
                     R"({"total":7,"data":[)" + no_surveys("ProgramID") + "]}"},
        // Its answer is cut as text: an offer is an object with its "oid", closed by "null}".
        NoSurveyList{"ttdiaocha", "ttdc",
                     [](sandbox::Sandbox& s, std::string b) {
                         s.standin<sandbox::TtdiaochaStandin>().answers().set_body(
                             sandbox::TtdiaochaStandin::Endpoint::offers, b);
                     },
                     std::string(sandbox::kTtdiaochaOffersCallback) +
                         R"(({"ret":200,"data":[1,2,"x",{},{"oid":"","name":"A","end":null}],"msg":""}))"}),
    [](const auto& info) { return info.param.platform; });

}  // namespace
}  // namespace qm
