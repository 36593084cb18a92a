#include "standins/collector_fixture.h"

#include <cctype>
#include <cstdlib>
#include <regex>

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

CollectorEnd run_collector(std::string_view platform, RecordingPage& page, TaskStore& store, RuntimeSettings& settings,
                           const CollectorRunOptions& options) {
    FormPage events(page);
    return qm::run_collector(platform, events, events, store, settings, options);
}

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
    bool hold(SurveyOffer, std::string) override {
        ++count;
        return true;
    }
    bool stopping() const override { return false; }
    int count = 0;
};

}  // namespace

StepResult CollectorRun::read_alone(int* offers) {
    CountingSink sink;
    CollectorIo io(context_.platform.platform, context_.events,
                   context_.inputs.take_inputs(context_.platform.platform, context_.platform.inputs));
    StepResult result = context_.collector.read(io, sink);
    if (offers != nullptr) {
        *offers = sink.count;
    }
    return result;
}

void CollectorFixture::SetUp() {
    // The key of the sealed secrets lives under the user's config directory: the test's own, never
    // the real home's.
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    ASSERT_TRUE(set_data_dir(dir_.path()));
    store_ = TaskStore::open(dir_.path() / "db.sqlite").value_or(nullptr);
    ASSERT_NE(store_, nullptr);
    site_.keep_every_request();  // the tests read what the site got, all of it
    reset_shutdown();
    site_.link(settings_);
    // One site request after the other, so a test can name the order they reach the site in; the
    // requests-in-flight tests set their own.
    write_setting(SettingKey::requests_in_flight, "1");
    ASSERT_TRUE(ensure_price_table_file());
    load_price_table();
    settings_.set_price_mode("1");
    set_local_clock([] { return k0905; });
    set_log_sink([this](const std::string& line, LogKind kind) {
        static const std::string kSummary = "【本轮】";
        // As in the program, the observers hear every line with its kind.
        events_.on_log_line(log_platform(), line, kind);
        std::lock_guard lock(log_mutex_);
        if (line.rfind(kSummary, 0) == 0) {
            summaries_.push_back(std::regex_replace(line, std::regex("\\r\\n$"), ""));
            std::string& last = summaries_.back();
            const std::string took = "用时";
            if (const auto at = last.rfind(took); at != std::string::npos) {
                last = last.substr(0, at) + took + "*" + "秒";
            }
        } else {
            log_.push_back(line);
        }
    });
}

void CollectorFixture::TearDown() {
    set_log_sink(nullptr);
    set_local_clock(nullptr);
    reset_shutdown();
}

std::unique_ptr<CollectorRun> CollectorFixture::collector(std::string_view platform) {
    const PlatformDescriptor* d = find_platform(platform);
    EXPECT_NE(d, nullptr) << platform;
    if (d == nullptr || d->make_collector == nullptr) {
        return nullptr;
    }
    PlatformSession& session = platform_session(d->platform);
    session.reset();
    return collector(*d, d->make_collector(session));
}

std::unique_ptr<CollectorRun> CollectorFixture::collector(const PlatformDescriptor& platform,
                                                          std::unique_ptr<PlatformCollector> behaviour) {
    return std::make_unique<CollectorRun>(platform, std::move(behaviour), events_, page_events_, *store_, settings_);
}

std::optional<int> CollectorFixture::state_of(std::string_view type_name, std::string_view pid) {
    auto found = store_->find_tasks(type_name, pid);
    return found && found->count > 0 ? std::optional<int>(static_cast<int>(found->state)) : std::nullopt;
}

StepResult CollectorFixture::expect_skipped_passes(CollectorRun& run, std::string_view list, std::string_view label,
                                                   std::string_view type_name, std::string_view pid,
                                                   std::string_view reason_utf8) {
    const std::string label_before = page_.text(label);
    EXPECT_EQ(run.pass(), PassOutcome::Skipped);
    EXPECT_EQ(run.pass(), PassOutcome::Skipped);
    EXPECT_TRUE(site_.requests().empty());
    EXPECT_TRUE(page_.messages().empty());
    EXPECT_TRUE(page_.rows(list).empty());
    EXPECT_EQ(state_of(type_name, pid), 1);
    EXPECT_EQ(page_.text(label), label_before);

    StepResult read = run.read_alone();
    EXPECT_EQ(read.kind, StepResult::Kind::Skipped);
    EXPECT_NE(read.text.find(reason_utf8), std::string::npos) << read.text;
    return read;
}

std::string CollectorFixture::published_title(std::string_view type_name, std::string_view pid) {
    for (const TaskRow& row : store_->find_missing_published(type_name, SeenIds()).value_or(std::vector<TaskRow>{})) {
        if (row.pid == pid) {
            return row.title;
        }
    }
    return "(not published)";
}

std::vector<std::string> CollectorFixture::take_log() {
    std::lock_guard lock(log_mutex_);
    return std::exchange(log_, {});
}

std::vector<std::string> CollectorFixture::take_summaries() {
    std::lock_guard lock(log_mutex_);
    return std::exchange(summaries_, {});
}

std::vector<std::string> CollectorFixture::statuses(std::string_view list) {
    std::vector<std::string> out;
    for (const auto& row : page_.rows(list)) {
        out.push_back(row.cells.empty() ? std::string() : row.cells.back());
    }
    return out;
}

std::vector<std::string> CollectorFixture::only_ids(SiteRequest::Kind kind) {
    std::vector<std::string> out;
    for (const SiteRequest& r : site_.requests_of(kind)) {
        EXPECT_TRUE(r.sign_ok) << r.raw;
        out.push_back(r.only_id);
    }
    return out;
}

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

std::string plain(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : utf8) {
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
            return state.end == CollectorEnd::Failed ? "ended: " + state.message : "ended";
    }
    return "";
}

void StateRecorder::on_collector_state(std::string_view platform, const CollectorState& state) {
    std::lock_guard lock(mutex_);
    states_.emplace_back(std::string(platform), state_name(state));
}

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
