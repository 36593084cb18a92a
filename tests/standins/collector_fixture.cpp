/*
 * Sets up the surroundings a collector needs, drives it by hand and turns what it did into short
 * strings that tests can compare. SetUp prepares the data directory, store, site link, prices,
 * clock and log sink; collector() then ties a platform's collector to them, so it has to be called
 * afterwards. Events and log lines flow to the observers, and the sink also sorts each line into
 * summaries or the plain log. The inputs, states and captured lines have their own locks, because
 * a collector may run on another thread than the test. The take functions empty what they return,
 * so a second call shows only what came since.
 */
#include "standins/collector_fixture.h"

#include <cctype>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "base/data_dir.h"
#include "base/log_sink.h"
#include "base/runtime_settings.h"
#include "base/settings.h"
#include "base/worker.h"
#include "net/clock.h"
#include "net/encoding.h"
#include "publish/pricing.h"
#include "sources/platform_session.h"
#include "sources/platforms.h"

namespace qm::test {
using sandbox::SiteRequest;

// context_ is built from *collector_ and *publisher_, so the class has to declare both ahead of
// it: members are initialised in declaration order, whatever the order written here.
CollectorRun::CollectorRun(const PlatformDescriptor& platform, std::unique_ptr<PlatformCollector> collector,
                           PassObserver& events, InputSource& inputs, TaskStore& store, RuntimeSettings& settings)
    : collector_(std::move(collector)), publisher_(make_publisher(platform, store)), context_{platform,    *collector_,
                                                                                              events,      inputs,
                                                                                              *publisher_, settings} {}

namespace {

// Takes every offer and sends nothing.
class CountingSink final : public OfferSink {
public:
    bool offer(SurveyOffer) override {
        ++count;
        return true;
    }
    // A held survey counts like an offered one, so the total covers everything the reading handed
    // over.
    bool hold(SurveyOffer, std::string) override {
        ++count;
        return true;
    }
    bool stopping() const override { return false; }
    int count = 0;
};

}  // namespace

// Calls the collector's read directly with a fresh snapshot of the inputs, so no publisher, store
// or pass outcome is touched. It is the same collector object the passes use, so whatever they
// left in it still applies.
StepResult CollectorRun::read_alone(int* offers) {
    CountingSink sink;
    CollectorIo io(context_.platform.platform, context_.events,
                   context_.inputs.take_inputs(context_.platform.platform, context_.platform.inputs));
    StepResult result = context_.collector.read(io, sink);
    // Callers that want just the result pass no pointer.
    if (offers != nullptr) {
        *offers = sink.count;
    }
    return result;
}

void CollectorFixture::SetUp() {
    // The key of the sealed secrets lives under the user's config directory: the test's own, never
    // the real home's.
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    // The temporary directory has to be in place before the settings and the price file are
    // written below.
    ASSERT_TRUE(set_data_dir(dir_.path()));
    // A failed open becomes a null pointer, which the next line turns into a fatal failure.
    store_ = TaskStore::open(dir_.path() / "db.sqlite").value_or(nullptr);
    ASSERT_NE(store_, nullptr);
    site_.keep_every_request();  // the tests read what the site got, all of it
    // The shutdown request belongs to the whole process, so one left by an earlier test would
    // reach this test's collectors too.
    reset_shutdown();
    site_.link(settings_);
    // One site request after the other, so a test can name the order they reach the site in; the
    // requests-in-flight tests set their own.
    write_setting(SettingKey::requests_in_flight, "1");
    // The directory is new, so the price table file has to be created before it can be loaded.
    ASSERT_TRUE(ensure_price_table_file());
    load_price_table();
    settings_.set_price_mode("1");
    set_local_clock([] { return k0905; });
    // The sink captures this fixture, so TearDown has to remove it before the fixture is
    // destroyed.
    set_log_sink([this](const std::string& line, LogKind kind) {
        static const std::string kSummary = "【本轮】";
        // As in the program, the observers hear every line with its kind.
        events_.on_log_line(log_platform(), line, kind);
        // Locked only after the observers have heard the line, so they never run while log_mutex_
        // is held.
        std::lock_guard lock(log_mutex_);
        // True only for a line that starts with the marker; a line that has it further on goes to
        // the plain log.
        if (line.rfind(kSummary, 0) == 0) {
            summaries_.push_back(std::regex_replace(line, std::regex("\\r\\n$"), ""));
            std::string& last = summaries_.back();
            const std::string took = "用时";
            // Everything after the last "用时" is replaced, since the time differs from run to run:
            // "…用时0.3秒" becomes "…用时*秒".
            if (const auto at = last.rfind(took); at != std::string::npos) {
                last = last.substr(0, at) + took + "*" + "秒";
            }
        } else {
            log_.push_back(line);
        }
    });
}

// The sink, the clock and the shutdown request are global, so they would otherwise carry over into
// the next test, the sink with a pointer to a dead fixture.
void CollectorFixture::TearDown() {
    set_log_sink(nullptr);
    set_local_clock(nullptr);
    reset_shutdown();
}

// Gives null both for an unknown platform and for one without a collector factory, but only the
// unknown one also fails the test.
std::unique_ptr<CollectorRun> CollectorFixture::collector(std::string_view platform) {
    const PlatformDescriptor* d = find_platform(platform);
    EXPECT_NE(d, nullptr) << platform;
    if (d == nullptr || d->make_collector == nullptr) {
        return nullptr;
    }
    PlatformSession& session = platform_session(d->platform);
    // The session is obtained by reference and not owned by this fixture, so it is reset here to
    // drop what an earlier collector left in it.
    session.reset();
    return collector(*d, d->make_collector(session));
}

std::unique_ptr<CollectorRun> CollectorFixture::collector(const PlatformDescriptor& platform,
                                                          std::unique_ptr<PlatformCollector> behaviour) {
    // input_source_ is dereferenced now, so a fixture that takes its inputs from elsewhere has to
    // repoint it before building a collector.
    return std::make_unique<CollectorRun>(platform, std::move(behaviour), events_, *input_source_, *store_, settings_);
}

// A failed lookup and a survey with no stored task both give nullopt; a test cannot tell them
// apart here.
std::optional<int> CollectorFixture::state_of(std::string_view type_name, std::string_view pid) {
    auto found = store_->find_tasks(type_name, pid);
    return found && found->count > 0 ? std::optional<int>(static_cast<int>(found->state)) : std::nullopt;
}

// The caller must have published pid already and cleared the site's requests, as the state and the
// empty request list are checked absolutely. Outcomes and reports are compared against counts
// taken at the start, so earlier passes do not disturb them.
StepResult CollectorFixture::expect_skipped_passes(CollectorRun& run, std::string_view type_name, std::string_view pid,
                                                   std::string_view reason_utf8) {
    const std::string_view platform = run.context().platform.platform;
    const std::size_t passes_before = observer_.outcomes(platform).size();
    const std::size_t reports_before = observer_.reports(platform).size();
    // Drops the states of earlier passes, so the loop below judges just the two skipped ones.
    states_.take(platform);
    EXPECT_EQ(run.pass(), PassOutcome::Skipped);
    EXPECT_EQ(run.pass(), PassOutcome::Skipped);
    EXPECT_TRUE(site_.requests().empty());
    const std::vector<PassOutcome> outcomes = observer_.outcomes(platform);
    // The observer's list keeps growing, so only its tail is compared: after one earlier pass,
    // passes_before is 1 and the slice starts at the second outcome.
    EXPECT_EQ(std::vector<PassOutcome>(outcomes.begin() + static_cast<std::ptrdiff_t>(passes_before), outcomes.end()),
              (std::vector<PassOutcome>{PassOutcome::Skipped, PassOutcome::Skipped}));
    EXPECT_EQ(observer_.reports(platform).size(), reports_before);
    for (const std::string& state : states_.take(platform)) {
        // state_name writes "ended" or "ended: <message>", and testing the beginning catches both.
        EXPECT_EQ(state.rfind("ended", 0), std::string::npos) << state;
    }
    EXPECT_EQ(state_of(type_name, pid), 1);

    // A pass returns only its outcome, so the reason has to come from a separate reading. It comes
    // last, after the checks on requests, outcomes and reports.
    StepResult read = run.read_alone();
    EXPECT_EQ(read.kind, StepResult::Kind::Skipped);
    EXPECT_NE(read.text.find(reason_utf8), std::string::npos) << read.text;
    return read;
}

std::string CollectorFixture::published_title(std::string_view type_name, std::string_view pid) {
    // With no ids given as seen, every published survey of the type counts as missing, so this
    // lists them all. A failed query becomes an empty list and ends in "(not published)".
    for (const TaskRow& row : store_->find_missing_published(type_name, SeenIds()).value_or(std::vector<TaskRow>{})) {
        if (row.pid == pid) {
            return row.title;
        }
    }
    return "(not published)";
}

std::vector<std::string> CollectorFixture::take_log() {
    std::lock_guard lock(log_mutex_);
    // Hands over the lines and leaves an empty list in one step under the lock, so a line logged
    // meanwhile is neither lost nor returned twice.
    return std::exchange(log_, {});
}

std::vector<std::string> CollectorFixture::take_summaries() {
    std::lock_guard lock(log_mutex_);
    return std::exchange(summaries_, {});
}

std::vector<std::string> CollectorFixture::only_ids(SiteRequest::Kind kind) {
    std::vector<std::string> out;
    for (const SiteRequest& r : site_.requests_of(kind)) {
        // A wrong sign fails the test but does not stop the loop, so the id list stays complete
        // for the caller's comparison.
        EXPECT_TRUE(r.sign_ok) << r.raw;
        out.push_back(r.only_id);
    }
    return out;
}

void KeyedInputs::set(InputKey key, std::string value) {
    std::lock_guard lock(mutex_);
    values_.set(key, std::move(value));
}

// Copies only the inputs the platform lists, so a value set under another key never reaches the
// collector. The whole copy is made under the lock, so a concurrent set() falls entirely before or
// after it.
InputSnapshot KeyedInputs::take_inputs(std::string_view, const std::vector<InputSpec>& inputs) {
    std::lock_guard lock(mutex_);
    ++takes_;
    InputSnapshot snapshot;
    for (const InputSpec& input : inputs) {
        snapshot.set(input.key, values_.text(input.key));
    }
    return snapshot;
}

const char* action_name(SurveyAction action) {
    switch (action) {
        case SurveyAction::Offered:
            return "offered";
        case SurveyAction::Published:
            return "published";
        case SurveyAction::Updated:
            return "updated";
        case SurveyAction::LeftAlone:
            return "left alone";
        case SurveyAction::Republished:
            return "republished";
        case SurveyAction::Paused:
            return "paused";
        case SurveyAction::Held:
            return "held";
        case SurveyAction::Refused:
            return "refused";
        case SurveyAction::Unconfirmed:
            return "unconfirmed";
        case SurveyAction::Unrecorded:
            return "unrecorded";
    }
    // Reached only by a value outside the named actions; the switch has no default, so compilers
    // that check for it can point out a new action left without a name.
    return "";
}

namespace {

// What text holds depends on the kind: the target for a redirect, a message for most others. A
// plain status uses just the number, as in "status 500".
std::string failure_text(const SiteFailure& failure) {
    switch (failure.kind) {
        case SiteFailure::Kind::NotSent:
            return "not sent: " + failure.text;
        case SiteFailure::Kind::NoAnswer:
            return "no answer: " + failure.text;
        case SiteFailure::Kind::Status:
            return "status " + std::to_string(failure.status);
        case SiteFailure::Kind::Redirect:
            return "redirect " + std::to_string(failure.status) + " to " + failure.text +
                   (failure.to_https ? " (https)" : "");
        case SiteFailure::Kind::Refused:
            return "refused: " + failure.text;
    }
    return "";
}

}  // namespace

std::string describe(const SurveyReport& report) {
    std::ostringstream price;
    // Streaming gives "4" and "1.5", as the expected lines spell them; std::to_string on a double
    // would write 4.000000.
    price << report.source_price;
    std::string out = report.pid + " | " + report.title + " | " + price.str() + " -> " + report.publish_price + " / " +
                      report.vip_price + " | " + action_name(report.action);
    // The reason appears only for a held survey, directly behind the action, as in "held
    // (reason)"; a site failure is added at the very end, behind the status.
    if (report.action == SurveyAction::Held) {
        out += " (" + report.hold_reason + ")";
    }
    out += " | " + report.status;
    if (report.failure) {
        out += " | " + failure_text(*report.failure);
    }
    return out;
}

std::vector<std::string> describe(const std::vector<SurveyReport>& reports) {
    std::vector<std::string> out;
    out.reserve(reports.size());
    for (const SurveyReport& report : reports) {
        out.push_back(describe(report));
    }
    return out;
}

std::vector<std::string> details(const SurveyReport& report) {
    std::vector<std::string> out;
    out.reserve(report.details.size());
    for (const SurveyDetail& detail : report.details) {
        out.push_back(std::string(detail.name) + "=" + detail.value);
    }
    return out;
}

int KeyedInputs::takes() {
    std::lock_guard lock(mutex_);
    return takes_;
}

std::string triples(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The byte has to be unsigned: as a negative char it would index kHex out of bounds. For E9,
    // the high half 14 gives "E" and the low half 9 gives "9", so "%E9" is written.
    for (unsigned char c : utf8) {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::string plain(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : utf8) {
        // isalnum needs a value in the unsigned char range. In the "C" locale it accepts ASCII
        // letters and digits only, so each byte of a Chinese character becomes a triple: "a&1"
        // gives "a%261".
        if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string state_name(const CollectorState& state) {
    switch (state.phase) {
        case CollectorPhase::NotStarted:
            return "not started";
        case CollectorPhase::Starting:
            return "starting";
        case CollectorPhase::LoggingIn:
            return "logging in";
        case CollectorPhase::Reading:
            return "reading";
        case CollectorPhase::Publishing:
            return "publishing";
        case CollectorPhase::Waiting:
            return "waiting";
        case CollectorPhase::Stopped:
            return "stopped";
        case CollectorPhase::Ended:
            // Only a failure carries its message; any other end reads plainly "ended".
            return state.end == CollectorEnd::Failed ? "ended: " + state.message : "ended";
    }
    return "";
}

void StateRecorder::on_collector_state(std::string_view platform, const CollectorState& state) {
    std::lock_guard lock(mutex_);
    // The state is turned into text on arrival, so nothing has to outlive the call.
    states_.emplace_back(std::string(platform), state_name(state));
}

// Splits the list in two: the platform's states go to the caller and the others stay, both in
// their original order. A test can so drain one platform without losing another's states.
std::vector<std::string> StateRecorder::take(std::string_view platform) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> taken;
    std::vector<std::pair<std::string, std::string>> kept;
    for (auto& [name, state] : states_) {
        if (name == platform) {
            taken.push_back(std::move(state));
        } else {
            kept.emplace_back(std::move(name), std::move(state));
        }
    }
    states_ = std::move(kept);
    return taken;
}

}  // namespace qm::test
