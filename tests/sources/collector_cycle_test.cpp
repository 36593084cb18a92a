// The rules of the collector cycle, once for every platform: a scripted platform (no HTTP of its
// own) hands its offers to the real cycle, which publishes through the real publishers to the
// website stand-in and the real store.
#include "sources/collector_cycle.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>

#include "base/data_dir.h"
#include "base/settings_by_name.h"
#include "base/worker.h"
#include "net/encoding.h"
#include "publish/task_store.h"
#include "standins/collector_fixture.h"

namespace qm {
namespace {
using sandbox::SiteRequest;

// One survey the scripted platform hands over. The pid is enough, since read() derives the name
// and the link from it.
struct ScriptedOffer {
    std::string pid{};
    std::string hold{};  // non-empty: handed over on hold with this reason
};

// What one read() does. A default Script hands over no offers and reports Done, which stands for a
// list read to its end and found empty; with Skipped or Failed, text becomes the reason.
struct Script {
    StepResult::Kind kind = StepResult::Kind::Done;
    std::string text{};
    std::vector<ScriptedOffer> offers{};
    // The default -1 means no closing, because the count of handed offers starts at 0 and only
    // grows. A value takes effect only if another offer follows it: with two offers, 1 closes
    // before the second, while 2 would do nothing.
    int close_after = -1;  // the program closes after this many offers were handed over
};

// What the collector's observers were told, in order: rows (with the number of site requests made
// by then), the answers to surveys offered as rows before they were sent, the pauses of the missing
// and the collector's states.
class Timeline final : public PassObserver {
public:
    // Keeps a reference to the site, so the site has to outlive the timeline.
    explicit Timeline(sandbox::WebsiteStandin& site) : site_(site) {}

    void on_survey(std::string_view, const SurveyReport& report) override {
        const std::string kind = report.request == SurveyRequest::Pause ? "pause "
                                 : lists_survey(report)                 ? "row "
                                                                        : "answer ";
        events.push_back(kind + report.pid + " @" + std::to_string(site_.requests().size()));
    }
    void on_collector_state(std::string_view, const CollectorState& state) override {
        events.push_back(test::state_name(state));
    }

    std::vector<std::string> events;

private:
    sandbox::WebsiteStandin& site_;
};

class ScriptedPlatform final : public PlatformCollector {
public:
    explicit ScriptedPlatform(Script script) : script_(std::move(script)) {}

    StepResult start(CollectorIo&) override { return StepResult::done(); }

    // Hands the offers over in script order and then reports the scripted result. An early stop by
    // the sink still reaches that return, so a pass closed halfway ends in Done here and the cycle
    // itself has to turn it into Stopped.
    StepResult read(CollectorIo&, OfferSink& sink) override {
        int handed = 0;
        for (const ScriptedOffer& scripted : script_.offers) {
            // Checked before the offer is built, so the shutdown falls between two offers: with
            // close_after = 1, "a" is handed over in full and the request is already standing when
            // "b" reaches the sink.
            if (handed == script_.close_after) {
                request_shutdown();
            }
            SurveyOffer offer;
            // The title and the publish and VIP prices are left unset; by the time columns() shows
            // them the cycle has filled them in. For pid "stopped" the row reads "Survey stopped",
            // "1" and "1.5" from this name and the source price 1.5.
            offer.pid = scripted.pid;
            offer.name = "Survey " + scripted.pid;
            offer.source_price = 1.5f;
            offer.start_link = "https://p.example/" + scripted.pid + "?u={userid}";
            // Only one branch runs, so the offer is moved from once. Both calls answer whether to
            // go on, and that answer has to be obeyed for offers on hold too.
            const bool go_on =
                scripted.hold.empty() ? sink.offer(std::move(offer)) : sink.hold(std::move(offer), scripted.hold);
            if (!go_on) {
                break;
            }
            // Counts only offers after which the sink wanted more; the one that made it stop is
            // left out.
            ++handed;
        }
        // Done carries no text, so a script's text has meaning only for the other two kinds.
        if (script_.kind == StepResult::Kind::Done) {
            return StepResult::done();
        }
        const std::string text = script_.text;
        return script_.kind == StepResult::Kind::Skipped ? StepResult::skipped(text) : StepResult::failed(text);
    }

    std::vector<std::string> details(const SurveyOffer& offer) const override {
        return {offer.title, offer.publish_price, offer.vip_price};
    }

private:
    Script script_;
};

PlatformDescriptor scripted_platform() {
    using K = PublishKey;
    PlatformDescriptor d;
    d.platform = "scripted";
    d.source_key = "scripted";
    d.display_name = "scripted";
    d.settings_section = "scripted";
    d.list = {.details = {"名称", "发布价格", "VIP价格"}};
    d.key_order = {K::Title, K::Money, K::VipMoney, K::adTask_Url, K::OnlyId, K::sign, K::tag};
    return d;
}

class ScriptedFixture : public test::CollectorFixture {
protected:
    // The scripted platform; a test may change it before its pass.
    PlatformDescriptor scripted_ = scripted_platform();
};

void no_status_column(PlatformDescriptor& d) { d.row_timing = RowTiming::BeforePublish; }

// A record as it stands before the pass. The cases show what the numbers mean for an unmarked row:
// 1 is live, skipped when offered and paused when missing; 2 is stopped and 0 is to be sent again,
// both published when offered and counted as updates; 3 is excluded, neither published nor paused.
struct StoredRow {
    std::string pid{};
    int state = 1;
    // Marks a request whose answer was lost. A marked row is acted on whatever its state: when
    // offered it is published again even if live, when missing it is paused even if stopped. After
    // such a pause states 1 and 2 end as 2, while 0 stays 0.
    Pending pending = Pending::None;
};

struct CycleCase {
    std::string name{};
    std::function<void(PlatformDescriptor&)> tweak{};
    std::vector<StoredRow> before{};  // stored before the pass
    std::string record_file{};        // the record file before the pass
    std::string site_answer = "ok";
    Script script{};
    PassOutcome outcome = PassOutcome::Listed;
    std::vector<std::string> site{};                    // "Publish scripted_a", "Pause scripted_old", ...
    std::vector<std::string> events{};                  // what the observers heard, in order
    std::map<std::string, std::optional<int>> after{};  // states after the pass
    std::map<std::string, Pending> marks_after{};       // marks after the pass (unnamed: none)
    std::string record_file_after{};
    std::vector<std::string> summary{};                    // the pass's summary line, "用时*秒" for its time
    std::map<std::string, std::string> publish_answers{};  // by OnlyId, over site_answer
    std::vector<std::string> dropped{};                    // OnlyIds whose publish gets no answer
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace.
// Failure messages then show the case name instead of the raw bytes of the struct.
void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.name; }

// Names a request for the expected lists. A kind not handled here becomes "Other" and so fails the
// comparison instead of going unnoticed.
std::string kind_name(SiteRequest::Kind kind) {
    switch (kind) {
        case SiteRequest::Kind::Publish:
            return "Publish";
        case SiteRequest::Kind::QuotaUpdate:
            return "Quota";
        case SiteRequest::Kind::PublishByAddress:
            return "ByAddress";
        case SiteRequest::Kind::Pause:
            return "Pause";
        default:
            return "Other";
    }
}

class CycleRules : public ScriptedFixture, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(CycleRules, OnePass) {
    const CycleCase& c = GetParam();
    PlatformDescriptor& platform = scripted_;
    if (c.tweak) {
        c.tweak(platform);
    }
    for (const StoredRow& row : c.before) {
        ASSERT_TRUE(store_->insert_task(row.pid, "scripted", "Old " + row.pid));
        ASSERT_TRUE(store_->set_task_state("scripted", row.pid, static_cast<TaskState>(row.state), row.pending));
    }
    const std::filesystem::path record = data_file(kDianwenjuanRecordFileName);
    if (!c.record_file.empty()) {
        test::write_file_bytes(record, c.record_file);
    }
    site_.answer_publish({c.site_answer});
    for (const auto& [only_id, answer] : c.publish_answers) {
        site_.answer_publish_for(only_id, {answer});
    }
    for (const std::string& only_id : c.dropped) {
        site_.answer_publish_for(only_id, {.text = "", .drop = true});
    }

    Timeline timeline(site_);
    events_.add(&timeline);
    test::CollectorRun run(platform, std::make_unique<ScriptedPlatform>(c.script), events_, inputs_, *store_,
                           settings_);
    EXPECT_EQ(run.pass(), c.outcome);
    reset_shutdown();

    std::vector<std::string> site;
    for (const SiteRequest& r : site_.requests()) {
        EXPECT_TRUE(r.sign_ok) << r.raw;
        site.push_back(kind_name(r.kind) + " " + r.only_id);
    }
    EXPECT_EQ(site, c.site);
    EXPECT_EQ(timeline.events, c.events);
    for (const auto& [pid, state] : c.after) {
        EXPECT_EQ(state_of("scripted", pid), state) << pid;
        const auto found = store_->find_tasks("scripted", pid);
        if (found && found->count > 0) {
            const auto mark = c.marks_after.find(pid);
            EXPECT_EQ(found->pending, mark == c.marks_after.end() ? Pending::None : mark->second) << pid;
        }
    }
    if (!c.record_file_after.empty()) {
        EXPECT_EQ(test::read_file_bytes(record), c.record_file_after);
    }
    std::vector<std::string> summary;
    for (const std::string& line : take_summaries()) {
        summary.push_back(line);
    }
    EXPECT_EQ(summary, c.summary);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CycleRules,
    ::testing::Values(
        CycleCase{.name = "ListReadPublishesEachAtOnceThenPausesTheMissing",
                  .before = {{"old", 1}},
                  .script = {.offers = {{"a"}, {"b"}}},
                  .site = {"Publish scripted_a", "Publish scripted_b", "Pause scripted_old"},
                  .events = {"reading", "row a @1", "row b @2", "publishing", "pause old @3"},
                  .after = {{"a", 1}, {"b", 1}, {"old", 2}},
                  .summary = {"【本轮】scripted 列出2 新发2 更新0 跳过0 暂停1 失败0 用时*秒"}},
        CycleCase{.name = "EmptyListPausesEveryPublishedTask",
                  .before = {{"old", 1}, {"gone", 1}, {"stopped", 2}},
                  .script = {},
                  .site = {"Pause scripted_gone", "Pause scripted_old"},
                  .events = {"reading", "publishing", "pause gone @1", "pause old @2"},
                  .after = {{"old", 2}, {"gone", 2}, {"stopped", 2}},
                  .summary = {"【本轮】scripted 列出0 新发0 更新0 跳过0 暂停2 失败0 用时*秒"}},
        CycleCase{.name = "SkippedPassPublishesAndPausesNothingMoreAndKeepsTheLabel",
                  .before = {{"old", 1}},
                  .script = {.kind = StepResult::Kind::Skipped, .text = "no answer"},
                  .outcome = PassOutcome::Skipped,
                  .events = {"reading"},
                  .after = {{"old", 1}},
                  .summary = {"【本轮】scripted 跳过：no answer"}},
        CycleCase{.name = "FailureEndsTheCollectorWithItsMessage",
                  .before = {{"old", 1}},
                  .script = {.kind = StepResult::Kind::Failed, .text = "平台拒绝"},
                  .outcome = PassOutcome::Failed,
                  .events = {"reading", "ended: 平台拒绝"},
                  .after = {{"old", 1}}},
        CycleCase{.name = "OfferOnHoldIsShownAndSeenButNotSent",
                  .before = {{"a", 1}},
                  .script = {.offers = {{"a", "待审"}, {"b"}, {"c", "待审"}}},
                  .site = {"Publish scripted_b"},
                  .events = {"reading", "row a @0", "row b @1", "row c @1", "publishing"},
                  .after = {{"a", 1}, {"b", 1}, {"c", std::nullopt}},
                  .summary = {"【本轮】scripted 列出3 新发1 更新0 跳过0 暂停0 失败0 用时*秒"}},
        CycleCase{.name = "ClosingBetweenTwoOffersStopsAndPausesNothing",
                  .before = {{"old", 1}},
                  .script = {.offers = {{"a"}, {"b"}}, .close_after = 1},
                  .outcome = PassOutcome::Stopped,
                  .site = {"Publish scripted_a"},
                  .events = {"reading", "row a @1", "publishing"},
                  .after = {{"a", 1}, {"b", std::nullopt}, {"old", 1}}},
        CycleCase{.name = "RowsBeforePublishing",
                  .tweak = no_status_column,
                  .script = {.offers = {{"a"}, {"b"}}},
                  .site = {"Publish scripted_a", "Publish scripted_b"},
                  .events = {"reading", "row a @0", "answer a @1", "row b @1", "answer b @2", "publishing"},
                  .summary = {"【本轮】scripted 列出2 新发2 更新0 跳过0 暂停0 失败0 用时*秒"}},
        CycleCase{
            .name = "EachStateOfTheRecord",
            .before = {{"live", 1}, {"stopped", 2}, {"resend", 0}, {"excluded", 3}, {"gone_excluded", 3}},
            .script = {.offers = {{"live"}, {"stopped"}, {"resend"}, {"excluded"}}},
            .site = {"Publish scripted_stopped", "Publish scripted_resend"},
            .events = {"reading", "row live @0", "row stopped @1", "row resend @2", "row excluded @2", "publishing"},
            .after = {{"live", 1}, {"stopped", 1}, {"resend", 1}, {"excluded", 3}, {"gone_excluded", 3}},
            .summary = {"【本轮】scripted 列出4 新发0 更新2 跳过1 暂停0 失败0 用时*秒"}},
        CycleCase{.name = "CountsOneOfEach",
                  .before = {{"live", 1}, {"stopped", 2}, {"gone", 1}},
                  .script = {.offers = {{"new"}, {"stopped"}, {"live"}, {"refused"}}},
                  .site = {"Publish scripted_new", "Publish scripted_stopped", "Publish scripted_refused",
                           "Pause scripted_gone"},
                  .events = {"reading", "row new @1", "row stopped @2", "row live @2", "row refused @3", "publishing",
                             "pause gone @4"},
                  .after = {{"new", 1}, {"stopped", 1}, {"live", 1}, {"refused", std::nullopt}, {"gone", 2}},
                  .summary = {"【本轮】scripted 列出4 新发1 更新1 跳过1 暂停1 失败1 用时*秒"},
                  .publish_answers = {{"scripted_refused", "参数错误"}}},
        CycleCase{.name = "MarkedRowsOfferedArePublishedAgain",
                  .before = {{"pause_lost", 1, Pending::Pause},
                             {"new_lost", 1, Pending::Publish},
                             {"republish_lost", 2, Pending::Publish},
                             {"resend_lost", 0, Pending::Publish}},
                  .script = {.offers = {{"pause_lost"}, {"new_lost"}, {"republish_lost"}, {"resend_lost"}}},
                  .site = {"Publish scripted_pause_lost", "Publish scripted_new_lost",
                           "Publish scripted_republish_lost", "Publish scripted_resend_lost"},
                  .events = {"reading", "row pause_lost @1", "row new_lost @2", "row republish_lost @3",
                             "row resend_lost @4", "publishing"},
                  .after = {{"pause_lost", 1}, {"new_lost", 1}, {"republish_lost", 1}, {"resend_lost", 1}},
                  .summary = {"【本轮】scripted 列出4 新发1 更新3 跳过0 暂停0 失败0 用时*秒"}},
        CycleCase{.name = "MarkedRowsNotOfferedArePaused",
                  .before = {{"new_lost", 1, Pending::Publish},
                             {"republish_lost", 2, Pending::Publish},
                             {"resend_lost", 0, Pending::Publish},
                             {"pause_lost", 1, Pending::Pause}},
                  .script = {},
                  .site = {"Pause scripted_new_lost", "Pause scripted_pause_lost", "Pause scripted_republish_lost",
                           "Pause scripted_resend_lost"},
                  .events = {"reading", "publishing", "pause new_lost @1", "pause pause_lost @2",
                             "pause republish_lost @3", "pause resend_lost @4"},
                  .after = {{"new_lost", 2}, {"republish_lost", 2}, {"resend_lost", 0}, {"pause_lost", 2}},
                  .summary = {"【本轮】scripted 列出0 新发0 更新0 跳过0 暂停4 失败0 用时*秒"}},
        CycleCase{.name = "ALostAnswerLeavesTheMarkARefusalClearsIt",
                  .before = {{"stopped", 2}},
                  .script = {.offers = {{"lost"}, {"refused"}, {"stopped"}}},
                  .site = {"Publish scripted_lost", "Publish scripted_refused", "Publish scripted_stopped"},
                  .events = {"reading", "row lost @1", "row refused @2", "row stopped @3", "publishing"},
                  .after = {{"lost", 1}, {"refused", std::nullopt}, {"stopped", 2}},
                  .marks_after = {{"lost", Pending::Publish}},
                  .summary = {"【本轮】scripted 列出3 新发0 更新0 跳过0 暂停0 失败3 用时*秒"},
                  .publish_answers = {{"scripted_refused", "invalid token"}, {"scripted_stopped", "参数错误"}},
                  .dropped = {"scripted_lost"}},
        CycleCase{.name = "SiteDownStoresNothing",
                  .site_answer = "",
                  .script = {.offers = {{"a"}}},
                  .site = {"Publish scripted_a"},
                  .events = {"reading", "row a @1", "publishing"},
                  .after = {{"a", std::nullopt}},  // an empty answer is an answer: not kept
                  .summary = {"【本轮】scripted 列出1 新发0 更新0 跳过0 暂停0 失败1 用时*秒"}},
        CycleCase{
            .name = "RecordFilePublisherRecordsOnceAndPausesTheUnlisted",
            .tweak =
                [](PlatformDescriptor& d) {
                    no_status_column(d);
                    d.publisher = PublisherKind::RecordFile;
                },
            .record_file = "old\r\n\r\na\r\n",
            .site_answer = "ok 重复",
            .script = {.offers = {{"a"}, {"b"}}},
            .site = {"ByAddress scripted_a", "ByAddress scripted_b", "Pause scripted_old"},
            .events = {"reading", "row a @0", "answer a @1", "row b @1", "answer b @2", "publishing", "pause old @3"},
            .record_file_after = "old\r\n\r\na\r\nb\r\n",
            // a, recorded before, was sent again and is no new task
            .summary = {"【本轮】scripted 列出2 新发1 更新0 跳过1 暂停1 失败0 用时*秒"}},
        CycleCase{.name = "RecordFilePublisherKeepsWhatTheSiteRefused",
                  .tweak =
                      [](PlatformDescriptor& d) {
                          no_status_column(d);
                          d.publisher = PublisherKind::RecordFile;
                      },
                  .record_file = "a\r\n",
                  .site_answer = "refused",
                  .script = {.offers = {{"b"}}},
                  .site = {"ByAddress scripted_b", "Pause scripted_a"},
                  .events = {"reading", "row b @0", "answer b @1", "publishing", "pause a @2"},
                  .record_file_after = "a\r\n",
                  .summary = {"【本轮】scripted 列出1 新发0 更新0 跳过0 暂停1 失败1 用时*秒"}}),
    [](const auto& info) { return info.param.name; });

class CycleStatuses : public ScriptedFixture {};

// What each state of the record gives as a survey's status, and a stopped survey's new title.
TEST_F(CycleStatuses, ReportsSayWhatThePublishGave) {
    const PlatformDescriptor platform = scripted_platform();
    write_setting("scripted", "名称设定2", "9");  // no mode of its own: the prefix (none) and the name
    for (const auto& [pid, state] :
         std::vector<std::pair<std::string, int>>{{"live", 1}, {"stopped", 2}, {"excluded", 3}}) {
        ASSERT_TRUE(store_->insert_task(pid, "scripted", "Old " + pid));
        ASSERT_TRUE(store_->set_task_state("scripted", pid, static_cast<TaskState>(state)));
    }
    auto run = collector(
        platform, std::make_unique<ScriptedPlatform>(Script{.offers = {{"new"}, {"live"}, {"stopped"}, {"excluded"}}}));
    ASSERT_EQ(run->pass(), PassOutcome::Listed);
    EXPECT_EQ(observer_.statuses("scripted"), (std::vector<std::string>{"已发", "已发", "更新", "排除"}));
    const auto reports = observer_.reports("scripted");
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(test::describe(reports[2]), "stopped | Survey stopped | 1.5 -> 1 / 1.5 | republished | 更新");
    EXPECT_EQ(test::details(reports[2]),
              (std::vector<std::string>{"名称=Survey stopped", "发布价格=1", "VIP价格=1.5"}));
    EXPECT_EQ(published_title("scripted", "stopped"), "Survey stopped");
    EXPECT_EQ(take_log(), (std::vector<std::string>{"【发布】9:5Survey new\r\n", "【更新】9:5Survey stopped\r\n"}));
    EXPECT_EQ(take_summaries(),
              std::vector<std::string>{"【本轮】scripted 列出4 新发1 更新1 跳过1 暂停0 失败0 用时*秒"});
}

// "pid action", then the hold reason or, after a colon, the failure: "no answer", "status 503",
// "redirect 301 <target>", "refused <answer>".
std::string described(const SurveyReport& r) {
    std::string text = r.pid + " " + test::action_name(r.action);
    if (!r.hold_reason.empty()) {
        text += " " + r.hold_reason;
    }
    if (r.failure) {
        text += ":";
        const SiteFailure& f = *r.failure;
        switch (f.kind) {
            case SiteFailure::Kind::NotSent:
                text += " not sent";
                break;
            case SiteFailure::Kind::NoAnswer:
                text += " no answer";
                break;
            case SiteFailure::Kind::Status:
                text += " status " + std::to_string(f.status);
                break;
            case SiteFailure::Kind::Redirect:
                text += " redirect " + std::to_string(f.status) + " " + f.text;
                break;
            case SiteFailure::Kind::Refused:
                text += " refused " + f.text;
                break;
        }
    }
    return text;
}

// A summary line read back as it was written (the 统计 page reads past days' passes from them).
TEST(SummaryLines, ReadBackAsWritten) {
    const std::string listed = summary_text("天天调查", PassSummary{.listed = 3, .published = 1, .seconds = 12.34});
    const std::optional<SummaryLine> read = read_summary_text(listed);
    ASSERT_TRUE(read.has_value()) << listed;
    EXPECT_EQ(read->display_name, "天天调查");
    EXPECT_FALSE(read->skipped);
    EXPECT_DOUBLE_EQ(read->seconds, 12.3);  // as written: to a tenth
    const std::string skipped_line = summary_text("tctask", {.skip_reason = "平台应答不可用"});
    const std::optional<SummaryLine> skipped = read_summary_text(skipped_line);
    ASSERT_TRUE(skipped.has_value());
    EXPECT_EQ(skipped->display_name, "tctask");
    EXPECT_TRUE(skipped->skipped);
    for (const char* other : {"【发布】tctask 用时9秒", "【本轮】tctask 列出1", "【本轮】tctask"}) {
        EXPECT_FALSE(read_summary_text(other).has_value()) << other;
    }
}

class CycleReports : public ScriptedFixture {};

// Each survey of a pass reaches the observers as data: what was done with it and, where its site
// request failed, how; the lines of failed requests and the summary of a pass with failures say
// so by their kind.
TEST_F(CycleReports, EachSurveySaysWhatWasDoneAndHowItsRequestFailed) {
    write_setting("scripted", "名称设定2", "9");  // no mode of its own: the prefix (none) and the name
    for (const auto& [pid, state] :
         std::vector<std::pair<std::string, int>>{{"live", 1}, {"stopped", 2}, {"resend", 0}, {"excluded", 3}}) {
        ASSERT_TRUE(store_->insert_task(pid, "scripted", "Old " + pid));
        ASSERT_TRUE(store_->set_task_state("scripted", pid, static_cast<TaskState>(state)));
    }
    site_.answer_publish({"ok"});
    site_.answer_publish_for("scripted_refused", {"参数错误"});
    site_.answer_publish_for("scripted_lost", {.text = "", .drop = true});
    site_.answer_publish_for("scripted_down", {.text = "busy", .status = 503});
    site_.answer_publish_for("scripted_moved", {.text = "", .status = 301, .location = "http://other.example/"});
    test::RecordingObserver recorder;
    events_.add(&recorder);
    auto run = collector(scripted_, std::make_unique<ScriptedPlatform>(Script{.offers = {{"new"},
                                                                                         {"live"},
                                                                                         {"stopped"},
                                                                                         {"resend"},
                                                                                         {"excluded"},
                                                                                         {"held", "待审"},
                                                                                         {"refused"},
                                                                                         {"lost"},
                                                                                         {"down"},
                                                                                         {"moved"}}}));
    ASSERT_EQ(run->pass(), PassOutcome::Listed);

    std::vector<std::string> said;
    for (const auto& [platform, report] : recorder.reports()) {
        EXPECT_EQ(platform, "scripted");
        said.push_back(described(report));
    }
    EXPECT_EQ(said,
              (std::vector<std::string>{"new published", "live left alone", "stopped republished", "resend updated",
                                        "excluded left alone", "held held 待审", "refused refused: refused 参数错误",
                                        "lost unconfirmed: no answer", "down refused: status 503",
                                        "moved refused: redirect 301 http://other.example/"}));
    // The rest of a report: its prices, and the platform's details by their names.
    const SurveyReport first = recorder.reports().at(0).report;
    EXPECT_EQ(first.title, "Survey new");
    EXPECT_FLOAT_EQ(first.source_price, 1.5f);
    EXPECT_EQ(first.publish_price, "1");
    EXPECT_EQ(first.vip_price, "1.5");
    ASSERT_EQ(first.details.size(), 3u);
    EXPECT_EQ(first.details[0].name, "名称");
    EXPECT_EQ(first.details[0].value, "Survey new");
    EXPECT_EQ(first.details[2].name, "VIP价格");
    EXPECT_EQ(first.details[2].value, "1.5");
    EXPECT_EQ(first.status, "已发");

    std::vector<std::string> failures;
    std::vector<std::string> summaries;
    for (const auto& [text, kind] : recorder.log()) {
        if (kind == LogKind::Failure) {
            failures.push_back(text.substr(0, text.find("：")));
        } else if (kind == LogKind::PassFailures) {
            summaries.push_back(text);
        } else {
            EXPECT_EQ(text.find("失败"), std::string::npos) << text;
        }
    }
    EXPECT_EQ(failures, (std::vector<std::string>{"【发布失败】9:5Survey refused", "【发布失败】9:5Survey lost",
                                                  "【发布失败】9:5Survey down", "【发布失败】9:5Survey moved"}));
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].rfind("【本轮】scripted 列出10 ", 0), 0u) << summaries[0];
}

// Several site requests in flight change nothing but time: the same publish bodies reach the site,
// and the rows, log lines and record states come out as with one request after the other.
struct InFlightCase {
    std::string name;
    // When set, a live survey that is offered again is sent to the site as a quota update instead
    // of being skipped.
    bool quota_update;
};
void PrintTo(const InFlightCase& c, std::ostream* os) { *os << c.name; }

class InFlight : public ScriptedFixture, public ::testing::WithParamInterface<InFlightCase> {
protected:
    struct Result {
        std::vector<std::string> bodies;                // sorted: they arrive in any order
        std::vector<std::vector<std::string>> reports;  // what was done, the status, the title, the prices
        std::vector<std::string> log;
        std::vector<std::string> summary;
        std::map<std::string, std::pair<int, int>> states;  // pid -> (state, pending)
    };

    Result pass_with(int in_flight, const std::filesystem::path& store_file) {
        write_setting("发送设置", "并发", std::to_string(in_flight));
        auto store = TaskStore::open(store_file).value_or(nullptr);
        EXPECT_NE(store, nullptr);
        for (const StoredRow& row : std::vector<StoredRow>{
                 {"live", 1}, {"stopped", 2}, {"resent", 0}, {"excluded", 3}, {"gone", 1}, {"gone2", 1}}) {
            EXPECT_TRUE(store->insert_task(row.pid, "scripted", "Old " + row.pid));
            EXPECT_TRUE(store->set_task_state("scripted", row.pid, static_cast<TaskState>(row.state)));
        }
        PlatformDescriptor platform = scripted_platform();
        platform.quota_update = GetParam().quota_update;
        test::CollectorRun run(platform,
                               std::make_unique<ScriptedPlatform>(Script{.offers = {{"new1"},
                                                                                    {"live"},
                                                                                    {"stopped"},
                                                                                    {"resent"},
                                                                                    {"excluded"},
                                                                                    {"dup"},
                                                                                    {"dup"},
                                                                                    {"dropped"},
                                                                                    {"refused"},
                                                                                    {"new2"}}}),
                               events_, inputs_, *store, settings_);
        site_.clear();
        take_log();
        take_summaries();
        const std::size_t reported_before = recorder_.reports().size();
        EXPECT_EQ(run.pass(), PassOutcome::Listed);

        Result r;
        for (const SiteRequest& request : site_.requests()) {
            r.bodies.push_back(kind_name(request.kind) + " " + request.raw);
        }
        std::sort(r.bodies.begin(), r.bodies.end());
        const std::vector<test::RecordingObserver::Reported> reported = recorder_.reports();
        for (std::size_t i = reported_before; i < reported.size(); ++i) {
            const SurveyReport& report = reported[i].report;
            r.reports.push_back(
                {described(report), report.status, report.title, report.publish_price, report.vip_price});
        }
        r.log = take_log();
        r.summary = take_summaries();
        for (const char* pid :
             {"new1", "live", "stopped", "resent", "excluded", "dup", "dropped", "refused", "new2", "gone", "gone2"}) {
            const auto found = store->find_tasks("scripted", pid);
            EXPECT_TRUE(found.has_value());
            r.states[pid] = found && found->count > 0
                                ? std::make_pair(static_cast<int>(found->state), static_cast<int>(found->pending))
                                : std::make_pair(-1, -1);
        }
        return r;
    }

    void SetUp() override {
        ScriptedFixture::SetUp();
        events_.add(&recorder_);
    }

    test::RecordingObserver recorder_;
};

TEST_P(InFlight, FourAtOnceGiveWhatOneAtATimeGives) {
    // A site across a network, down for some requests (its proxy answers 503) and refusing one.
    // (A dropped connection is not used here: libcurl sends a request again on a fresh connection
    // when a reused one dies before any answer, and which connection is reused depends on timing.)
    site_.set_latency(std::chrono::milliseconds(5));
    site_.answer_publish_for("scripted_dropped", {.text = "", .status = 503});
    site_.answer_publish_for("scripted_refused", {"参数错误"});
    site_.answer_pause_for("scripted_gone2", {.text = "", .status = 503});
    const Result one = pass_with(1, dir_.path() / "one.sqlite");
    const Result four = pass_with(4, dir_.path() / "four.sqlite");
    EXPECT_EQ(four.bodies, one.bodies);
    EXPECT_EQ(four.reports, one.reports);
    EXPECT_EQ(four.log, one.log);
    EXPECT_EQ(four.summary, one.summary);
    EXPECT_EQ(four.states, one.states);
    // The duplicate was handled after the first had been recorded: published once, then live. The
    // pauses of the missing are reported last, the one the site's proxy refused with its failure.
    ASSERT_EQ(one.reports.size(), 12u);
    EXPECT_EQ(one.reports[10][0], "gone paused");
    EXPECT_EQ(one.reports[11][0], "gone2 refused: status 503");
    // The pause step's line and each queued row's line come before any pause's answer.
    ASSERT_GE(one.log.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(one.log.end() - 4, one.log.end()),
              (std::vector<std::string>{"【执行暂停】scripted（2）\r\n", "【停止】Old gone\r\n",
                                        "【停止】Old gone2\r\n", "【暂停失败】9:5Old gone2：网站应答状态 503\r\n"}));
    EXPECT_EQ(one.reports[5][0], "dup published");
    EXPECT_EQ(one.reports[5][1], "已发");
    EXPECT_EQ(one.reports[6][0], GetParam().quota_update ? "dup updated" : "dup left alone");
    EXPECT_EQ(one.reports[6][1], GetParam().quota_update ? "更新配额" : "已发");
    EXPECT_EQ(std::count_if(one.bodies.begin(), one.bodies.end(),
                            [](const std::string& b) { return b.find("OnlyId=scripted_dup&") != std::string::npos; }),
              GetParam().quota_update ? 2 : 1);
}

// What the collector says it is doing through a whole run: its start, each pass reading and (once
// its list was read) publishing, then its end; a start refused for an empty input says only its end.
TEST_F(ScriptedFixture, ARunSaysItsStatesInOrder) {
    struct Case {
        std::string name;
        StepResult::Kind kind;
        bool input_missing;
        std::vector<std::string> states;
    };
    const std::vector<Case> cases = {
        {"TwoListedPasses",
         StepResult::Kind::Done,
         false,
         {"starting", "reading", "publishing", "reading", "publishing", "ended"}},
        {"TwoSkippedPasses", StepResult::Kind::Skipped, false, {"starting", "reading", "reading", "ended"}},
        {"AFailedPass", StepResult::Kind::Failed, false, {"starting", "reading", "ended: 平台拒绝"}},
        {"AnEmptyInput", StepResult::Kind::Done, true, {"ended: 请填写渠道ID，采集未启动"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlatformDescriptor platform = scripted_platform();
        if (c.input_missing) {
            platform.inputs = {{.key = SettingKey::tctask_coopid, .caption = "渠道ID:"}};
        }
        auto run = collector(platform, std::make_unique<ScriptedPlatform>(Script{.kind = c.kind, .text = "平台拒绝"}));
        run->run({.max_passes = 2, .wait = false});
        EXPECT_EQ(states_.take("scripted"), c.states);
    }
}

INSTANTIATE_TEST_SUITE_P(Platforms, InFlight,
                         ::testing::Values(InFlightCase{"WithoutQuota", false}, InFlightCase{"WithQuota", true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qm
