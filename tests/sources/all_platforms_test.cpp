// All ten collectors at once against stand-ins of all ten platforms: side by side on one store and
// one settings file, each writing only its own section; and, in the process, with the operator's
// resend and exclude racing them from another thread (the thread sanitizer's preset runs this too).
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "app/platform_forms.h"
#include "base/data_dir.h"
#include "base/profile_file.h"
#include "base/runtime_settings.h"
#include "base/settings_by_name.h"
#include "base/worker.h"
#include "net/encoding.h"
#include "publish/manual_actions.h"
#include "publish/pricing.h"
#include "publish/task_store.h"
#include "sandbox/sandbox.h"
#include "sources/collectors.h"
#include "sources/platforms.h"
#include "standins/collector_fixture.h"
#include "standins/program_run.h"
#include "standins/recording_page.h"
#include "standins/test_paths.h"

namespace qm {
namespace {
using sandbox::SiteRequest;

// Every section of the settings file with its keys and values as read (secrets decrypted).
std::map<std::string, std::map<std::string, std::string>> settings_as_read(const std::filesystem::path& file) {
    std::map<std::string, std::map<std::string, std::string>> sections;
    ProfileFile profile = ProfileFile::parse(test::read_file_bytes(file));
    profile.rewrite_values([&](std::string_view section, std::string_view key, std::string_view) {
        sections[std::string(section)][std::string(key)] = read_setting(section, key);
        return std::nullopt;
    });
    return sections;
}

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

const std::set<std::string> kAllPrefixes{"chinesean", "jisiba", "liujinbao",  "wenjuanji", "paneland",
                                         "ttdc",      "tctask", "marketcube", "dwj",       "meeduo"};

class AllPlatforms : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (root_.path() / "config").c_str(), 1);
        runtime_settings().reset();
        reset_shutdown();
        data_ = root_.path() / "data";
        sandbox_.website().keep_every_request();  // every publish is looked at, not the last few hundred
        ASSERT_TRUE(sandbox_.write_settings(data_));
        sandbox_.trust_certificate();
    }
    void TearDown() override {
        runtime_settings().reset();
        reset_shutdown();
    }

    test::TempDir root_;
    std::filesystem::path data_;
    sandbox::Sandbox sandbox_{{.seed = 7, .advance_on_list = true}};
};

TEST_F(AllPlatforms, TenAtOnceAsTheRunnerRunsThemOnOneStoreAndOneSettingsFile) {
    ASSERT_TRUE(std::filesystem::exists(test::quenmarkv_path()));
    const auto before = settings_as_read(data_ / "配置.ini");
    std::mutex code_mutex;
    std::string code;
    sandbox_.set_captcha_listener([&](const std::string& c) {
        std::lock_guard lock(code_mutex);
        code = c;
    });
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
        program.write_stdin_and_close(code + "\n");
    }
    ASSERT_TRUE(program.wait(std::chrono::seconds(120)));
    EXPECT_EQ(program.exit_code(), 0) << program.err();
    EXPECT_EQ(platforms_published(sandbox_.website()), kAllPrefixes);
    // Each collector wrote only its own section, and what it wrote is what was there.
    EXPECT_EQ(settings_as_read(data_ / "配置.ini"), before);
    auto store = TaskStore::open(data_ / "db.sqlite").value_or(nullptr);
    ASSERT_NE(store, nullptr);
    for (const std::string& key : kAllPrefixes) {
        if (key != "dwj") {
            EXPECT_GT(store->count_published(key).value_or(0), 0u) << key;
        }
    }
}

TEST_F(AllPlatforms, TenAtOnceWithResendAndExcludeRacingThem) {
    ensure_price_table_file();
    load_price_table();
    runtime_settings().set_site_link({read_setting("通信", "域名"), read_setting("通信", "密匙")});
    runtime_settings().set_price_mode(read_setting("发布价格配置", "类型"));
    auto store = TaskStore::open(data_ / "db.sqlite").value_or(nullptr);
    ASSERT_NE(store, nullptr);
    test::RecordingPage page;
    // The window's boxes, as they are filled at start.
    for (const PlatformForm& form : platform_forms()) {
        for (const BoxForm& box : form.boxes) {
            if (!box.input.empty()) {
                page.set_text(box.box, read_setting(box.input.setting()));
            }
        }
    }
    page.set_text("编辑框_网站域名", read_setting("通信", "域名"));
    page.set_text("编辑框_通信密匙", read_setting("通信", "密匙"));
    sandbox_.set_captcha_listener([&](const std::string& c) { page.set_code_answer(c); });

    std::vector<std::thread> collectors;
    std::vector<CollectorEnd> ends(sandbox::Sandbox::platforms().size());
    for (std::size_t i = 0; i < sandbox::Sandbox::platforms().size(); ++i) {
        collectors.emplace_back([&, i] {
            ends[i] = run_collector(sandbox::Sandbox::platforms()[i], page, *store, {.max_passes = 3, .wait = false});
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
                const ManualActionTable table = action_table(*d);
                const int rows = page.row_count(table.list);
                if (rows > 0) {
                    page.set_checked(table.list, static_cast<int>(random() % rows), true);
                }
                if (random() % 2 == 0) {
                    resend_checked(table, page, *store);
                } else {
                    exclude_checked(table, page, *store);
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

}  // namespace
}  // namespace qm
