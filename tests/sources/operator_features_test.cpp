// What an operator running collectors all day relies on, through the real cycle: the pause brake,
// the audit log, run now, clear start errors and the dry run.
#include <gtest/gtest.h>

#include <ostream>
#include <thread>

#include "base/audit_log.h"
#include "base/runtime_settings.h"
#include "base/settings_by_name.h"
#include "base/worker.h"
#include "net/digest.h"
#include "net/encoding.h"
#include "publish/manual_actions.h"
#include "publish/task_store.h"
#include "sandbox/tctask_standin.h"
#include "sources/collectors.h"
#include "sources/platforms.h"
#include "standins/collector_fixture.h"
#include "support/headless_tctask.h"

namespace qm {
namespace {
using sandbox::SiteRequest;
using sandbox::TctaskSurvey;
using K = SiteRequest::Kind;

std::vector<TctaskSurvey> surveys(int from, int to) {
    std::vector<TctaskSurvey> list;
    for (int i = from; i < to; ++i) {
        TctaskSurvey s;
        s.id = std::to_string(100 + i);
        s.name = "Survey " + s.id;
        s.live_link = "https://t.example/" + s.id;
        list.push_back(s);
    }
    return list;
}

class OperatorFeatures : public test::CollectorFixture {
protected:
    void SetUp() override {
        CollectorFixture::SetUp();
        platform_.use();
        inputs_.set(SettingKey::tctask_coopid, "coop1");
    }
    // Covers the requests since the last site_.clear(), so clear the site before the pass whose
    // pauses are to be counted.
    std::vector<std::string> paused() { return only_ids(K::Pause); }

    sandbox::TctaskStandin platform_{"coop1"};
};

// One row of the brake's rule: with the brake on, a pass is held when gone * 2 > published and
// gone >= 5. Both halves must be true, so 4 of 4 goes through although everything vanished.
struct BrakeCase {
    std::string name;
    bool on;
    int published;  // tasks published by the first pass
    int gone;       // of which this many vanish in the second pass
    bool holds;
};
void PrintTo(const BrakeCase& c, std::ostream* os) { *os << c.name; }

class PauseBrake : public OperatorFeatures, public ::testing::WithParamInterface<BrakeCase> {};

TEST_P(PauseBrake, HoldsOnePassThatWouldPauseMoreThanHalfAndAtLeastFive) {
    const BrakeCase& c = GetParam();
    write_setting("发送设置", "暂停保护", c.on ? "1" : "0");
    auto run = collector("tctask");
    platform_.set_surveys(surveys(0, c.published));
    ASSERT_EQ(run->pass(), PassOutcome::Listed);
    // Drops the publishes and log lines of the first pass; the exact counts below must belong to
    // the second pass alone.
    site_.clear();
    take_log();

    // Removes the lowest ids: for 10 published and 6 gone the list is 106 to 109, and 100 to 105
    // are missing. With gone equal to published the range is empty, which is still a list that was
    // read.
    platform_.set_surveys(surveys(c.gone, c.published));
    ASSERT_EQ(run->pass(), PassOutcome::Listed);
    const auto log = take_log();
    if (c.holds) {
        EXPECT_TRUE(paused().empty());
        ASSERT_EQ(log.size(), 1u);
        // rfind with position 0 can match only at the start, so this is a prefix test: the line
        // must open with the two counts, and whatever follows them is left open.
        EXPECT_EQ(log[0].rfind("【暂停保护】tctask 本轮将暂停" + std::to_string(c.gone) + "个，占已发布" +
                                   std::to_string(c.published) + "个",
                               0),
                  0u)
            << log[0];
        // The next pass pauses those still missing: the brake never holds two passes in a row.
        ASSERT_EQ(run->pass(), PassOutcome::Listed);
    }
    // Both paths meet here with the same total. Without a hold the second pass sent the pauses;
    // with one the third pass did, and a pause sent twice would make the count too high.
    EXPECT_EQ(paused().size(), static_cast<std::size_t>(c.gone));
    for (int i = 0; i < c.gone; ++i) {
        EXPECT_EQ(state_of("tctask", std::to_string(100 + i)), 2);
    }
}

// The rows sit on either side of each limit: 5 of 10 is exactly half and passes, 6 of 10 is held,
// 4 of 4 is one short of five. The same 6 of 10 with the brake off shows that the setting decides.
INSTANTIATE_TEST_SUITE_P(Cases, PauseBrake,
                         ::testing::Values(BrakeCase{"SixOfTenHeld", true, 10, 6, true},
                                           BrakeCase{"OffNeverHolds", false, 10, 6, false},
                                           BrakeCase{"HalfIsNotMoreThanHalf", true, 10, 5, false},
                                           BrakeCase{"FourOfFourAreFewerThanFive", true, 4, 4, false},
                                           BrakeCase{"EverythingGoneIsHeld", true, 7, 7, true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(OperatorFeatures, AuditLogHoldsPublishPauseResendAndExcludeAndNoSecret) {
    // Started before the first pass, because the expected lines include that pass's three
    // publishes.
    ASSERT_TRUE(start_audit_log(dir_.path()));
    auto run = collector("tctask");
    platform_.set_surveys(surveys(0, 3));
    ASSERT_EQ(run->pass(), PassOutcome::Listed);
    (void)resend_pids("tctask", {"100"}, *store_);
    (void)exclude_pids(settings_.site_base(), "tctask", {"101"}, *store_);
    // Only 100 is still listed, and as it was marked for resending it is published again. 101 is
    // missing as well but already excluded, which is why the expected pause line counts 1 and not
    // 2.
    platform_.set_surveys(surveys(0, 1));  // 102 vanishes
    ASSERT_EQ(run->pass(), PassOutcome::Listed);
    // Stopped before the file is read, so the search runs over a finished log.
    stop_audit_log();

    const std::string text = test::read_file_bytes(dir_.path() / "logs" / "2024-05-01.log");
    // Each entry is searched for on its own, so neither the order of the lines nor any text around
    // them is fixed here.
    for (const char* line :
         {"task tctask 100 新→已发 published", "task tctask 100 已发→重发 resent", "task tctask 101 已发→排除 excluded",
          "task tctask 100 重发→已发 published", "task tctask 102 已发→停止 paused", "log 【发布】9:5 100",
          "log 【执行暂停】tctask（1）", "log 【本轮】tctask 列出3 新发3"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    // Site requests carry a signature made with the key. Looking for the key and for the parameter
    // name also catches a request copied whole into the log.
    EXPECT_EQ(text.find(site_.key()), std::string::npos);
    EXPECT_EQ(text.find("sign="), std::string::npos);
}

TEST_F(OperatorFeatures, RunNowEndsTheWaitOfThatCollectorOnly) {
    platform_.set_surveys(surveys(0, 1));
    // Written by the runner thread and read by the test thread, hence atomic.
    std::atomic<bool> done{false};
    std::thread runner([&] {
        // Two passes with waiting on: the second can begin only after the wait between them ends,
        // so the number of platform reads tells whether the collector was woken.
        run_collector("tctask", events_, inputs_, *store_, settings_, {.max_passes = 2, .wait = true});
        done = true;
    });
    // The first pass ran and its collector waits its minute.
    for (int i = 0; i < 500 && platform_.targets().size() < 1; ++i) {
        // Polls for at most 500 times 10 ms, about five seconds, and goes on as soon as the first
        // read is seen.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(platform_.targets().size(), 1u);
    end_wait("jisiba");  // another collector's wait
    // Leaves a collector woken by the wrong name time to read the platform again; without this
    // pause the next check could pass before a second read arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(platform_.targets().size(), 1u);
    end_wait("tctask");
    runner.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(platform_.targets().size(), 2u);
}

struct StartCase {
    std::string name;
    // Runs after SetUp has supplied working values and takes away just one of them, so the message
    // can be traced to that one cause.
    std::function<void(test::KeyedInputs&, RuntimeSettings&)> arrange;
    std::string message;  // UTF-8
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class ClearStartError : public OperatorFeatures, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ClearStartError, SaysWhatIsMissingAndSendsNothing) {
    GetParam().arrange(inputs_, settings_);
    // One pass and no waiting, so a collector that did start would still return and fail the
    // checks instead of hanging the test.
    EXPECT_EQ(run_collector("tctask", events_, inputs_, *store_, settings_, {.max_passes = 1, .wait = false}),
              CollectorEnd::Failed);
    // It never started (its page hides nothing): the operator fixes it and starts.
    EXPECT_EQ(states_.take("tctask"), std::vector<std::string>{"ended: " + GetParam().message});
    EXPECT_TRUE(platform_.targets().empty());
    EXPECT_TRUE(site_.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Settings, ClearStartError,
                         ::testing::Values(StartCase{"EmptyCoopid",
                                                     [](test::KeyedInputs& inputs, RuntimeSettings&) {
                                                         inputs.set(SettingKey::tctask_coopid, "");
                                                     },
                                                     "请填写coopid，采集未启动"},
                                           StartCase{"NoSiteDomain",
                                                     [](test::KeyedInputs&, RuntimeSettings& settings) {
                                                         // The key stays filled in, leaving the empty domain
                                                         // as the only thing to complain about.
                                                         settings.set_site_link({"", "key"});
                                                     },
                                                     "请先填写网站域名并登录，采集未启动"},
                                           StartCase{"NoSiteKey",
                                                     [](test::KeyedInputs&, RuntimeSettings& settings) {
                                                         // Keeps the domain the fixture set, so the start
                                                         // gets past the domain and stops at the key.
                                                         settings.set_site_link({settings.site_link().domain, ""});
                                                     },
                                                     "请先填写通信密匙并登录，采集未启动"}),
                         [](const auto& info) { return info.param.name; });

// A dry run as the operator runs it: the program as a subprocess.
class DryRun : public test::HeadlessTctaskTest {
protected:
    void SetUp() override {
        HeadlessTctaskTest::SetUp();
        write_setting("tctask", "名称设定2", "1");
    }
};

TEST_F(DryRun, SendsNothingWritesNothingAndSaysWhatItWouldDo) {
    platform_.set_surveys(surveys(0, 3));
    // A real run first: the dry run then has stored tasks to compare with and must find one to
    // pause, two to leave alone and two to publish.
    ASSERT_EQ(run({})->exit_code(), 0);    // 100..102 published for real
    platform_.set_surveys(surveys(1, 5));  // 100 gone, 101 and 102 live, 103 and 104 new
    site_.clear();
    // Clears the real run's logs, so a logs directory found afterwards can only come from the dry
    // run.
    std::filesystem::remove_all(data_ / "logs");
    // Maps file name to full contents, so comparing two snapshots finds added, removed and changed
    // files alike. Names beginning with db.sqlite- are left out because merely reading the
    // database can change them; db.sqlite itself is compared.
    const auto snapshot = [&] {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(data_)) {
            if (entry.path().filename().string().find("db.sqlite-") != 0) {  // SQLite's reader side files
                files[entry.path().filename().string()] = test::read_file_bytes(entry.path());
            }
        }
        return files;
    };
    const auto before = snapshot();

    auto program = run({"--dry-run"});
    EXPECT_EQ(program->exit_code(), 0) << program->err();
    EXPECT_TRUE(site_.requests().empty());
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(std::filesystem::exists(data_ / "logs"));
    const std::string out = program->out();
    // Each field by its wire name, its value decoded; the sign is not shown.
    EXPECT_NE(out.find("【演练】tctask 新发 103 Title= Survey 103 Money=1 VipMoney=1.5 "
                       "adTask_Url=https://t.example/103 OnlyId=tctask_103 sign=… "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" listcontent=调查的总长度时间10分钟 "), std::string::npos) << out;
    // This is the value the sign has for 103, the MD5 of the key followed by the OnlyId. The
    // output must show the ellipsis in its place.
    EXPECT_EQ(out.find(md5_hex("key" + std::string("tctask_103"))), std::string::npos);
    EXPECT_EQ(out.find("【演练】tctask 新发 101 "), std::string::npos) << out;  // live: nothing to send
    EXPECT_NE(out.find("【演练】tctask 记录 103 typename=tctask title= Survey 103 state=1\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("【演练】tctask 暂停 100 onlyId=tctask_100 status=1 sign=…\n"), std::string::npos) << out;
    EXPECT_NE(out.find("【演练】tctask 记录 100 typename=tctask state=2\n"), std::string::npos) << out;
    // One read by the real run and one by the dry run; the count is not reset between them.
    EXPECT_EQ(platform_.targets().size(), 2u);  // the platform is read as in a real pass
}

TEST_F(DryRun, CreatesNoStoreWhereThereIsNone) {
    platform_.set_surveys(surveys(0, 1));
    auto program = run({"--dry-run"});
    EXPECT_EQ(program->exit_code(), 0) << program->err();
    EXPECT_FALSE(std::filesystem::exists(data_ / "db.sqlite"));
    EXPECT_TRUE(site_.requests().empty());
    // With no store to consult, 100 counts as new, so the record it would have written is still
    // printed.
    EXPECT_NE(program->out().find("【演练】tctask 记录 100 typename=tctask title= Survey 100 state=1"),
              std::string::npos)
        << program->out();
}

}  // namespace
}  // namespace qm
