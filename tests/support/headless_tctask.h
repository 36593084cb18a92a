#pragma once
// What the tests of the headless runner on tctask share: a fresh data directory holding what an
// operator saves before such a run (the website's domain and key, the price-range mode, tctask's
// coopid), the website and tctask stand-ins, and the program started on it as a subprocess.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/data_dir.h"
#include "base/settings.h"
#include "net/encoding.h"
#include "sandbox/tctask_standin.h"
#include "sandbox/website_standin.h"
#include "standins/program_run.h"
#include "standins/test_paths.h"

namespace qm::test {

class HeadlessTctaskTest : public ::testing::Test {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    explicit HeadlessTctaskTest(const std::string& site_key = "key") : site_(site_key) {}

    void SetUp() override {
        using namespace qm::literals;
        ASSERT_TRUE(std::filesystem::exists(quenmarkv_path())) << "build quenmarkv first: " << quenmarkv_path();
        ::setenv("XDG_CONFIG_HOME", (root_.path() / "config").c_str(), 1);
        ASSERT_TRUE(set_data_dir(data_));
        write_setting(SettingKey::site_domain, site_.domain());
        write_setting(SettingKey::site_key, site_.key());
        write_setting(SettingKey::price_mode, "1");
        write_setting(SettingKey::tctask_coopid, "coop1");
        platform_.use();
    }

    // quenmarkv --headless --once --platforms tctask --data-dir <data_> <extra...>, with env over
    // this process's environment, as user (-1: as this process).
    std::unique_ptr<ProgramRun> start(const std::vector<std::string>& extra = {}, const Environment& env = {},
                                      int user = -1) {
        std::vector<std::string> args{"--headless", "--once", "--platforms", "tctask", "--data-dir", data_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<ProgramRun>(root_.path(), args, env, "", false, user, program_);
    }
    // The same, waited for until it ends (a minute at most).
    std::unique_ptr<ProgramRun> run(const std::vector<std::string>& extra = {}, const Environment& env = {},
                                    int user = -1) {
        auto program = start(extra, env, user);
        EXPECT_TRUE(program->wait(std::chrono::seconds(60)));
        return program;
    }

    TempDir root_;
    std::filesystem::path program_;  // the program start() runs; empty: the one built
    std::filesystem::path data_ = root_.path() / "data";
    sandbox::WebsiteStandin site_;
    sandbox::TctaskStandin platform_{"coop1"};
};

}  // namespace qm::test
