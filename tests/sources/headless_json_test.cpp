// The runner's --json output as a script reads it, the program run as a subprocess: every line of
// stdout one JSON object with its time, platform and event, each kind of event with its members,
// bytes that are not UTF-8 as U+FFFD, and no journal prefix on a line even where the journal reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/settings_by_name.h"
#include "sources/platforms.h"
#include "standins/program_run.h"
#include "standins/test_paths.h"
#include "support/headless_tctask.h"

namespace qm {
namespace {
using nlohmann::ordered_json;
using test::lines_of;
using ::testing::HasSubstr;

constexpr auto kRunBound = std::chrono::seconds(120);

// Every line of out parsed, each checked for what every event carries; by event kind.
std::map<std::string, std::vector<ordered_json>> events_of(const std::string& out) {
    static const std::set<std::string> kinds = {"row", "label", "log", "summary", "ended", "captcha", "dry_run"};
    static const std::regex iso_time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
    std::map<std::string, std::vector<ordered_json>> events;
    for (const std::string& line : lines_of(out)) {
        ordered_json event = ordered_json::parse(line, nullptr, false);
        if (!event.is_object()) {
            ADD_FAILURE() << "not a JSON object: " << line;
            continue;
        }
        auto it = event.begin();
        EXPECT_EQ(it.key(), "time") << line;
        EXPECT_TRUE(event["time"].is_string() && std::regex_match(event["time"].get<std::string>(), iso_time)) << line;
        EXPECT_EQ((++it).key(), "platform") << line;
        EXPECT_TRUE(event["platform"].is_null() ||
                    (event["platform"].is_string() && find_platform(event["platform"].get<std::string>())))
            << line;
        EXPECT_EQ((++it).key(), "event") << line;
        const std::string kind = event.value("event", "");
        EXPECT_TRUE(kinds.count(kind)) << line;
        events[kind].push_back(std::move(event));
    }
    return events;
}

std::vector<ordered_json> of_platform(const std::vector<ordered_json>& events, const std::string& platform) {
    std::vector<ordered_json> found;
    for (const ordered_json& e : events) {
        if (e["platform"] == platform) {
            found.push_back(e);
        }
    }
    return found;
}

class HeadlessJson : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(test::quenmarkv_path())) << "build quenmarkv first";
        ::setenv("XDG_CONFIG_HOME", (root_.path() / "config").c_str(), 1);
    }

    test::TempDir root_;
};

// A whole sandbox pass of every collector. chinesean's code is asked for (--ask-code) and nobody
// types it (stdin is closed), so it ends; its picture lies in a data directory whose name is not
// UTF-8.
TEST_F(HeadlessJson, AWholeSandboxRunIsOneEventPerLine) {
    const std::filesystem::path data = root_.path() / "数据-\xff";
    test::ProgramRun run(root_.path(),
                         {"--sandbox", "--headless", "--once", "--json", "--ask-code", "--data-dir", data.string()});
    ASSERT_TRUE(run.wait(kRunBound));
    EXPECT_EQ(run.exit_code(), 1) << run.err();
    // stderr says what it says without --json.
    EXPECT_THAT(run.err(), HasSubstr("the captcha is in"));
    EXPECT_THAT(run.err(), HasSubstr("quenmarkv: standard input ended without a captcha code: the code is refused\n"));
    EXPECT_THAT(run.err(), HasSubstr("quenmarkv: 中岸: 登陆失败，账号/密码/验证码错误！\n"));

    auto events = events_of(run.out());
    for (const char* kind : {"row", "label", "log", "summary", "ended", "captcha"}) {
        EXPECT_FALSE(events[kind].empty()) << "no " << kind << " event in\n" << run.out();
    }
    ASSERT_EQ(events["captcha"].size(), 1u);
    EXPECT_EQ(events["captcha"][0]["platform"], "chinesean");
    EXPECT_EQ(events["captcha"][0]["file"], root_.path().string() + "/数据-\uFFFD/chinesean-captcha.bmp");
    ASSERT_EQ(events["ended"].size(), 1u);
    EXPECT_EQ(events["ended"][0]["platform"], "chinesean");
    EXPECT_EQ(events["ended"][0]["message"], "登陆失败，账号/密码/验证码错误！");
    EXPECT_TRUE(events["dry_run"].empty());

    for (const PlatformDescriptor* d : all_platforms()) {
        const std::string platform(d->platform);
        if (platform == "chinesean") {
            continue;
        }
        const std::vector<ordered_json> summaries = of_platform(events["summary"], platform);
        ASSERT_EQ(summaries.size(), 1u) << platform;
        const ordered_json& s = summaries[0];
        for (const char* count : {"listed", "new", "updated", "skipped", "paused", "failed"}) {
            EXPECT_TRUE(s[count].is_number_integer()) << platform << " " << count;
        }
        EXPECT_TRUE(s["seconds"].is_number()) << platform;
        EXPECT_TRUE(s["skip_reason"].is_null()) << platform;
        EXPECT_GT(s["listed"], 0) << platform;
        EXPECT_EQ(s["new"], s["listed"]) << platform;

        // One row per survey listed, its cells by the list's headers in their order, and its status.
        const std::vector<ordered_json> rows = of_platform(events["row"], platform);
        EXPECT_EQ(static_cast<int>(rows.size()), s["listed"].get<int>()) << platform;
        for (const ordered_json& row : rows) {
            std::vector<std::string> headers;
            for (const auto& [header, cell] : row["cells"].items()) {
                headers.push_back(header);
                EXPECT_TRUE(cell.is_string()) << row.dump();
            }
            // The serial and the pid, the platform's own details by their names, then the status,
            // which a list whose rows come before publishing has not.
            const bool has_status = d->row_timing == RowTiming::AfterPublish;
            ASSERT_EQ(headers.size(), d->list.details.size() + (has_status ? 3 : 2)) << row.dump();
            EXPECT_EQ(std::vector<std::string>(headers.begin() + 2, headers.begin() + 2 + d->list.details.size()),
                      std::vector<std::string>(d->list.details.begin(), d->list.details.end()))
                << platform;
            if (!has_status) {
                EXPECT_TRUE(row["status"].is_null()) << row.dump();
            } else {
                EXPECT_EQ(row["status"], "已发") << row.dump();
                EXPECT_EQ(row["cells"][headers.back()], "已发");
            }
        }
        // Its summary line is among the log lines as people read it.
        bool summary_line = false;
        for (const ordered_json& log : of_platform(events["log"], platform)) {
            summary_line = summary_line || log["text"].get<std::string>().rfind(
                                               "【本轮】" + std::string(d->display_name) + " 列出", 0) == 0;
        }
        EXPECT_TRUE(summary_line) << platform;
    }
    bool update_time = false;
    for (const ordered_json& label : events["label"]) {
        EXPECT_TRUE(label["text"].is_string()) << label.dump();
        update_time = update_time || label["text"].get<std::string>().rfind("更新时间 ", 0) == 0;
    }
    EXPECT_TRUE(update_time);
}

// A dry run prints each step it would take as its fields; the journal's stream (stdout and stderr
// both, as under systemd) gets its prefixes on stderr's lines only.
class HeadlessJsonDryRun : public test::HeadlessTctaskTest {};

TEST_F(HeadlessJsonDryRun, EachStepIsAnEventWithItsFieldsAndNoLineIsPrefixed) {
    const auto surveys = [](int from, int to) {
        std::vector<sandbox::TctaskSurvey> list;
        for (int i = from; i < to; ++i) {
            sandbox::TctaskSurvey s;
            s.id = std::to_string(100 + i);
            s.name = "调查 " + s.id;
            s.live_link = "https://t.example/" + s.id;
            list.push_back(s);
        }
        return list;
    };
    write_setting("tctask", "名称设定1", "[TC]");
    write_setting("tctask", "名称设定2", "1");
    platform_.set_surveys(surveys(0, 2));
    ASSERT_EQ(run({})->exit_code(), 0);  // 100 and 101 published
    platform_.set_surveys(surveys(1, 2));
    ASSERT_EQ(run({})->exit_code(), 0);  // 100 paused
    std::vector<sandbox::TctaskSurvey> offered = surveys(0, 1);
    offered.push_back(surveys(2, 3)[0]);
    platform_.set_surveys(offered);  // 100 back, 101 gone, 102 new
    site_.clear();

    const std::filesystem::path journal = root_.path() / "journal.txt";
    { std::ofstream touch(journal); }
    const std::filesystem::path wrapper = root_.path() / "under-systemd.sh";
    {
        std::ofstream script(wrapper);
        script << "#!/bin/sh\nexec '" << test::quenmarkv_path().string() << "' \"$@\" >>'" << journal.string()
               << "' 2>&1\n";
    }
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    struct stat st {};
    ASSERT_EQ(::stat(journal.c_str(), &st), 0);
    program_ = wrapper;
    // jisiba, without its partner id, ends at its start: a line on stderr and an "ended" event.
    auto program = run({"--dry-run", "--json", "--platforms", "jisiba"},
                       {{"JOURNAL_STREAM", std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)}});
    EXPECT_EQ(program->exit_code(), 1);
    EXPECT_TRUE(site_.requests().empty());

    std::ifstream in(journal);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string out;
    bool stderr_prefixed = false;
    for (const std::string& line : lines_of(text)) {
        if (line.rfind("<3>quenmarkv: 集思吧: ", 0) == 0) {
            stderr_prefixed = true;
        } else {
            out += line + "\n";
        }
    }
    EXPECT_TRUE(stderr_prefixed) << text;
    auto events = events_of(out);
    ASSERT_EQ(events["ended"].size(), 1u) << text;
    EXPECT_EQ(events["ended"][0]["platform"], "jisiba");

    std::vector<std::string> steps;
    for (const ordered_json& step : events["dry_run"]) {
        EXPECT_EQ(step["platform"], "tctask");
        EXPECT_TRUE(step["fields"].is_object());
        steps.push_back(step["action"].get<std::string>() + " " + step["pid"].get<std::string>());
        const ordered_json& fields = step["fields"];
        const std::string pid = step["pid"];
        if (step["action"] == "新发" || step["action"] == "更新") {
            // Every key of the request by its wire name, each value decoded; the sign not shown.
            std::vector<std::string> keys;
            for (const auto& [key, value] : fields.items()) {
                keys.push_back(key);
            }
            EXPECT_THAT(keys, ::testing::ElementsAre("Title", "Money", "VipMoney", "adTask_Url", "OnlyId", "sign",
                                                     "vestingurl", "tag", "listcontent", "adtasktype"));
            EXPECT_EQ(fields["Title"], "[TC] 调查 " + pid);
            EXPECT_EQ(fields["OnlyId"], "tctask_" + pid);
            EXPECT_EQ(fields["adTask_Url"], "https://t.example/" + pid);
            EXPECT_EQ(fields["sign"], "…");
            EXPECT_EQ(fields["listcontent"], "调查的总长度时间10分钟");
        } else if (step["action"] == "暂停") {
            EXPECT_EQ(fields, ordered_json({{"onlyId", "tctask_" + pid}, {"status", "1"}, {"sign", "…"}}));
        } else if (pid == "102") {
            EXPECT_EQ(fields, ordered_json({{"typename", "tctask"}, {"title", "[TC] 调查 102"}, {"state", "1"}}));
        } else {
            EXPECT_EQ(fields, ordered_json({{"typename", "tctask"}, {"state", pid == "100" ? "1" : "2"}}));
        }
    }
    std::sort(steps.begin(), steps.end());
    EXPECT_EQ(steps, (std::vector<std::string>{"新发 102", "暂停 101", "更新 100", "记录 100", "记录 101", "记录 102"}))
        << text;
    // Each step's line for people is a log event too.
    bool said = false;
    for (const ordered_json& log : events["log"]) {
        said = said || log["text"] == "【演练】tctask 暂停 101 onlyId=tctask_101 status=1 sign=…";
    }
    EXPECT_TRUE(said) << text;
}

}  // namespace
}  // namespace qm
