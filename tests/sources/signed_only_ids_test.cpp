// Every request to the site that carries a sign, for each of the ten platforms: the sign is md5
// over the key and the OnlyId's bytes exactly as the site receives them, whatever the pid holds.
// Each platform's own descriptor (key order, publisher, quota update, manual actions) drives the
// real cycle, publisher, manual actions and store against the website stand-in; the survey list
// itself is scripted, so that every platform lists the same pids.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/data_dir.h"
#include "base/runtime_settings.h"
#include "base/settings_by_name.h"
#include "net/digest.h"
#include "publish/manual_actions.h"
#include "sources/platforms.h"
#include "standins/collector_fixture.h"

namespace qm {
namespace {
using sandbox::SiteRequest;
using K = SiteRequest::Kind;

// ASCII, characters GBK and UTF-8 write differently, a blank and a '+' (which a form would read
// as a blank).
const std::vector<std::string> kPids{"106", "调查106", "项目7", "A B", "x+y"};

// Lists the pids it is given, each with a quota, and nothing else.
class ListedPids final : public PlatformCollector {
public:
    ListedPids(const PlatformDescriptor& platform, const std::vector<std::string>& pids)
        : platform_(platform), pids_(pids) {}

    StepResult start(CollectorIo&) override { return StepResult::done(); }

    StepResult read(CollectorIo&, OfferSink& sink) override {
        for (const std::string& pid : pids_) {
            SurveyOffer offer;
            offer.pid = pid;
            offer.name = "问卷 " + pid;
            offer.source_price = 2.0f;
            offer.start_link = "https://p.example/s?id=" + pid;
            offer.fields.set(PublishKey::number, "10");
            if (!sink.offer(std::move(offer))) {
                break;
            }
        }
        return StepResult::done();
    }

    // The title, then empty values for the platform's other details.
    std::vector<std::string> details(const SurveyOffer& offer) const override {
        std::vector<std::string> cells(platform_.list.details.size());
        cells.at(0) = offer.title;
        return cells;
    }

private:
    const PlatformDescriptor& platform_;
    const std::vector<std::string>& pids_;
};

class SignedOnlyIds : public test::CollectorFixture, public ::testing::WithParamInterface<const PlatformDescriptor*> {};

TEST_P(SignedOnlyIds, EverySignSignsTheOnlyIdBytesThatAreSent) {
    const PlatformDescriptor& d = *GetParam();
    write_setting(SettingKey::pause_brake, "0");
    test::write_file_bytes(data_file(kDianwenjuanRecordFileName), "");
    // The site's inputs as the operator filled them: a platform that links the site at its start
    // (marketcube) takes its link from them.
    inputs_.set(kSiteDomainInput, site_.domain());
    inputs_.set(kSiteKeyInput, site_.key());
    std::vector<std::string> listed = kPids;
    auto run = collector(d, std::make_unique<ListedPids>(d, listed));
    ASSERT_EQ(run->start().kind, StepResult::Kind::Done);

    // Published; a quota update on the platforms that send one; for the platforms with manual
    // actions, every pid resent and republished, and one excluded; then the rest paused.
    ASSERT_EQ(run->pass(), PassOutcome::Listed);
    ASSERT_EQ(run->pass(), PassOutcome::Listed);
    std::set<std::string> paused_at_end(kPids.begin(), kPids.end());
    if (d.has_manual_actions) {
        (void)resend_pids(d.source_key, kPids, *store_);
        ASSERT_EQ(run->pass(), PassOutcome::Listed);
        (void)exclude_pids(settings_.site_base(), d.source_key, {"项目7"}, *store_);
        paused_at_end.erase("项目7");
    }
    listed.clear();
    ASSERT_EQ(run->pass(), PassOutcome::Listed);

    const std::string prefix = std::string(d.source_key) + "_";
    std::map<K, std::multiset<std::string>> sent;
    for (const SiteRequest& r : site_.requests()) {
        // The OnlyId travels as its UTF-8 bytes, percent-encoded; the sign is md5 over the key and
        // those very bytes, as the site's md5 over what it received computes it.
        const std::string name = r.kind == K::Pause ? "onlyId" : "OnlyId";
        EXPECT_NE(r.raw.find(name + "=" + test::plain(r.only_id) + "&"), std::string::npos) << r.raw;
        EXPECT_EQ(r.field("sign"), md5_hex("key" + r.only_id)) << r.raw;
        EXPECT_TRUE(r.sign_ok) << r.raw;
        EXPECT_EQ(r.only_id.rfind(prefix, 0), 0u) << r.only_id;
        sent[r.kind].insert(r.only_id.substr(prefix.size()));
    }
    const std::multiset<std::string> each(kPids.begin(), kPids.end());
    std::multiset<std::string> published = each;
    if (d.has_manual_actions) {
        published.insert(kPids.begin(), kPids.end());  // republished after the resend
    }
    if (d.publisher == PublisherKind::RecordFile) {
        published.insert(kPids.begin(), kPids.end());  // published by address at every pass that lists it
    }
    std::multiset<std::string> paused(paused_at_end.begin(), paused_at_end.end());
    if (d.has_manual_actions) {
        paused.insert("项目7");
    }
    const K publish = d.publisher == PublisherKind::RecordFile ? K::PublishByAddress : K::Publish;
    EXPECT_EQ(sent[publish], published);
    EXPECT_EQ(sent[K::QuotaUpdate], d.quota_update ? each : std::multiset<std::string>{});
    EXPECT_EQ(sent[K::Pause], paused);
}

INSTANTIATE_TEST_SUITE_P(Platforms, SignedOnlyIds, ::testing::ValuesIn(all_platforms()),
                         [](const auto& info) { return std::string(info.param->platform); });

}  // namespace
}  // namespace qm
