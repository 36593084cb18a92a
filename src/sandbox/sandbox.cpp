#include "sandbox/sandbox.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/data_dir.h"
#include "base/setting_keys.h"
#include "net/encoding.h"
#include "sources/platform_addresses.h"
#include "sources/platforms.h"

namespace qm::sandbox {

namespace {

constexpr int kSiteConnections = 192;
constexpr const char* kSiteKey = "sandbox-key";
constexpr std::size_t kFewestSurveys = 8;
constexpr std::size_t kMostSurveys = 16;
constexpr int kStartingSurveys = 12;
// The vanished surveys that may still come back: the most recent ones; an older one stays away, so
// that a sandbox stepping for days holds no list that grows.
constexpr std::size_t kGoneSurveys = 64;
// The requests each server keeps: a try-out reads none of them (the website's page shows its tasks),
// and a few show what arrived last to whoever looks from a debugger or a test.
constexpr std::size_t kTryOutRequests = 32;

constexpr std::string_view kTopics[] = {
    "家庭消费习惯调查",   "智能手机使用体验", "新能源汽车购买意向", "网上购物满意度调查", "咖啡饮用习惯调研",
    "旅游出行计划调研",   "健身与运动习惯",   "外卖平台使用情况",   "短视频观看习惯",     "母婴用品购买调查",
    "信用卡使用体验",     "护肤品品牌认知",   "家用电器更换计划",   "在线教育课程评价",   "宠物食品选购调查",
    "电影观影偏好",       "早餐饮食习惯",     "运动鞋品牌偏好",     "理财产品认知调查",   "社区团购使用体验",
    "空气净化器需求调研", "白酒消费场景调查", "奶茶口味偏好",       "手机游戏付费习惯",   "居家办公体验",
    "商业保险认知调查",   "二手车交易调查",   "电动牙刷使用体验",   "图书阅读习惯",       "共享单车出行调查",
    "家庭装修计划",       "零食购买渠道调查", "智能音箱使用情况",   "洗发水新品测试",     "快递服务满意度",
    "汽车保养习惯",       "婚庆消费调查",     "考研备考情况调查",   "户外露营装备调研",   "乳制品饮用习惯",
};

constexpr std::string_view kAudiences[] = {
    "18-45岁城市居民", "25-40岁已婚女性", "有车一族", "在校大学生",       "企业白领",   "一二线城市家庭",
    "35岁以上男性",    "新手父母",        "养宠人士", "经常网购的消费者", "健身爱好者", "中小企业主",
};

constexpr double kPrices[] = {1.5, 2, 2.5, 3, 3.5, 4, 5, 6, 8, 10, 12, 15, 20};

template <typename T, std::size_t N>
const T& pick(Sandbox::Random& random, const T (&items)[N]) {
    return items[random.below(static_cast<int>(N))];
}

// next_id only grows, so a new survey never reuses an id. The draws come from one stream in a
// fixed order; adding or moving one changes the platform's later surveys for a given seed.
SampleSurvey new_survey(Sandbox::Random& random, int& next_id, std::string_view prefix,
                        const std::vector<SampleSurvey>& live) {
    SampleSurvey s;
    s.id = std::string(prefix) + std::to_string(next_id++);
    // Looks for a title that is not live. With at most 15 of the 40 taken, eight tries nearly
    // always find one; otherwise the last title is kept although taken, so the loop ends.
    for (int tries = 0; tries < 8; ++tries) {
        s.name = std::string(pick(random, kTopics));
        const bool taken =
            std::any_of(live.begin(), live.end(), [&](const SampleSurvey& other) { return other.name == s.name; });
        if (!taken) {
            break;
        }
    }
    s.price = pick(random, kPrices);
    s.quota = random.between(3, 40) * 10;
    s.minutes = random.between(5, 30);
    s.incidence = random.between(15, 85);
    s.audience = std::string(pick(random, kAudiences));
    char date[16];
    // Days stop at 28, which exists in every month.
    std::snprintf(date, sizeof date, "2024-06-%02d", random.between(1, 28));
    s.start_date = date;
    return s;
}

// What the website's categories are, and which one each platform's tasks go in.
const std::vector<std::pair<int, std::string>>& site_categories() {
    static const std::vector<std::pair<int, std::string>> categories{{1, "生活消费"}, {2, "市场调研"}, {3, "数码科技"},
                                                                     {4, "汽车出行"}, {5, "医疗健康"}, {6, "品牌测试"}};
    return categories;
}

// "[TC]", the platform's title tag; the platform's name when it has none.
std::string naming_prefix(const PlatformDescriptor& platform) {
    return platform.title_tag.empty() ? std::string(platform.display_name) : std::string(platform.title_tag);
}

// Values UTF-8.
bool put_key(FixedSettingKey key, std::string_view value) { return write_setting(key, value); }
bool put_platform_key(PlatformSettingKey key, std::string_view section, std::string_view value) {
    return write_setting(key, section, value);
}

// Percentages: a task pays its members 70% of what the platform pays, 80% to VIP members.
bool write_pricing() {
    bool ok = put_key(SettingKey::price_mode, "2");
    // The write stands left of && so that it runs even when ok is already false; the other way
    // round, one failure would skip the later writes.
    ok = put_key(SettingKey::profit, "30.00") && ok;
    ok = put_key(SettingKey::profit_vip, "20.00") && ok;
    return ok;
}

// What each stand-in asks of the settings beyond its addresses and its account.
bool write_standin_settings() {
    bool ok = true;
    for (const StandinEntry* entry : sandbox_standins()) {
        for (const SettingValue& setting : entry->settings) {
            ok = put_key(setting.key, setting.value) && ok;
        }
    }
    return ok;
}

// Titles "[TC] 家庭消费习惯调查", and a category on the website for every platform.
bool write_naming() {
    bool ok = true;
    const auto& categories = site_categories();
    std::size_t n = 0;
    for (const PlatformDescriptor* platform : platforms_on_settings_page()) {
        const std::string section(platform->settings_section);
        ok = put_platform_key(SettingKey::category, section,
                              std::to_string(categories[n++ % categories.size()].first)) &&
             ok;
        ok = put_platform_key(SettingKey::name_prefix, section, naming_prefix(*platform)) && ok;
        ok = put_platform_key(SettingKey::name_form, section, "1") && ok;
    }
    return ok;
}

}  // namespace

// Unsigned arithmetic wraps by definition, so a seed gives the same sequence on every machine.
std::uint64_t Sandbox::Random::next() {
    // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The result lies in 0 to n - 1: a draw of 17 with n = 5 gives 2. For n of zero or less it is 0
// and no draw is used up.
int Sandbox::Random::below(int n) { return n <= 0 ? 0 : static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

// Both ends are included: between(5, 30) is 5 + below(26). With high under low the result is low.
int Sandbox::Random::between(int low, int high) { return low + below(high - low + 1); }

const std::vector<std::string>& Sandbox::platforms() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const StandinEntry* entry : sandbox_standins()) {
            list.emplace_back(entry->platform);
        }
        return list;
    }();
    return names;
}

Sandbox::Sandbox(SandboxOptions options)
    : options_(options),
      codes_(options.seed * 0x5851F42D4C957F2Dull + 12345),
      // Ten collectors keep up to 16 requests each in flight on kept-alive connections.
      website_(kSiteKey, LoopbackServer::Scheme::http, kSiteConnections) {
    std::vector<std::pair<int, std::string>> categories;
    for (const auto& [id, name] : site_categories()) {
        categories.emplace_back(id, name);
    }
    website_.set_categories(categories);
    website_.set_task_page(true);
    website_.keep_recent_requests(kTryOutRequests);

    for (const StandinEntry* entry : sandbox_standins()) {
        Platform& platform = platforms_[std::string(entry->platform)];
        platform.entry = entry;
        platform.standin = entry->make(*entry);
        platform.standin->keep_recent_requests(kTryOutRequests);
    }
    {
        std::lock_guard lock(mutex_);
        for (auto& [name, platform] : platforms_) {
            const SampleIdForm& ids = platform.entry->ids;
            Samples& s = platform.samples;
            s.random = Random(options_.seed * 1000003ull + static_cast<std::uint64_t>(ids.stream) * 7919ull);
            s.next_id = ids.first;
            for (int i = 0; i < kStartingSurveys; ++i) {
                s.live.push_back(new_survey(s.random, s.next_id, ids.prefix, s.live));
            }
            offer(platform);
        }
    }
    for (auto& [name, platform] : platforms_) {
        watch_requests(platform);
    }
}

Sandbox::~Sandbox() = default;

const HostedStandin* Sandbox::https_standin() const {
    for (const auto& [name, platform] : platforms_) {
        if (!platform.standin->server().ca_file().empty()) {
            return platform.standin.get();
        }
    }
    return nullptr;
}

void Sandbox::trust_certificate() const {
    if (const HostedStandin* standin = https_standin()) {
        standin->server().trust_certificate();
    }
}

const std::filesystem::path& Sandbox::ca_file() const {
    static const std::filesystem::path none;
    const HostedStandin* standin = https_standin();
    return standin != nullptr ? standin->server().ca_file() : none;
}

std::string Sandbox::website_url() const { return "http://" + website_.domain() + "/"; }

void Sandbox::set_captcha_listener(std::function<void(const std::string&)> listener) {
    std::lock_guard lock(mutex_);
    captcha_listener_ = std::move(listener);
}

// Returns a copy, since the live list may change as soon as the lock is released.
std::vector<SampleSurvey> Sandbox::surveys(std::string_view platform) const {
    std::lock_guard lock(mutex_);
    auto it = platforms_.find(platform);
    return it == platforms_.end() ? std::vector<SampleSurvey>() : it->second.samples.live;
}

void Sandbox::advance() {
    for (auto& [name, platform] : platforms_) {
        // Locked per platform, so requests to others can get in between, while step and offer stay
        // under one lock.
        std::lock_guard lock(mutex_);
        step(platform);
        offer(platform);
    }
}

void Sandbox::advance(std::string_view platform) {
    auto it = platforms_.find(platform);
    if (it != platforms_.end()) {
        std::lock_guard lock(mutex_);
        step(it->second);
        offer(it->second);
    }
}

void Sandbox::step(Platform& platform) {
    Samples& s = platform.samples;
    Random& r = s.random;
    if (s.gone.size() > kGoneSurveys) {
        s.gone.erase(s.gone.begin(), s.gone.end() - static_cast<std::ptrdiff_t>(kGoneSurveys));
    }
    // Surveys that vanished before this step may come back in it; one that vanishes now stays away.
    const std::size_t gone_before = s.gone.size();
    for (int vanish = r.between(1, 3); vanish > 0 && s.live.size() > kFewestSurveys; --vanish) {
        const auto at = s.live.begin() + r.below(static_cast<int>(s.live.size()));
        s.gone.push_back(*at);
        s.live.erase(at);
    }
    // Quotas mostly fall as completes come in; now and then the client tops one up. At least one
    // moves every step.
    const int forced = r.below(static_cast<int>(s.live.size()));
    for (int i = 0; i < static_cast<int>(s.live.size()); ++i) {
        SampleSurvey& survey = s.live[static_cast<std::size_t>(i)];
        if (i != forced && r.below(2) == 0) {
            continue;
        }
        if (r.below(5) == 0) {
            survey.quota += r.between(2, 10) * 10;
        } else {
            survey.quota = std::max(1, survey.quota - r.between(1, std::max(1, survey.quota / 5)));
        }
    }
    for (int appear = r.between(1, 3); appear > 0 && s.live.size() < kMostSurveys; --appear) {
        if (gone_before > 0 && r.below(4) == 0) {
            const auto at = s.gone.begin() + r.below(static_cast<int>(gone_before));
            SampleSurvey back = *at;
            s.gone.erase(at);
            back.quota = r.between(3, 40) * 10;
            s.live.push_back(std::move(back));
        } else {
            s.live.push_back(new_survey(r, s.next_id, platform.entry->ids.prefix, s.live));
        }
    }
}

void Sandbox::offer(Platform& platform) { platform.standin->offer(platform.samples.live); }

void Sandbox::watch_requests(Platform& platform) {
    // The lambda holds this sandbox and a reference to platform, so both must outlive the server's
    // use of it.
    platform.standin->server().set_observer([this, &platform](const RecordedRequest& r) {
        switch (platform.standin->role(r)) {
            case RequestRole::list:
                list_requested(platform);
                break;
            case RequestRole::captcha:
                captcha_requested(platform);
                break;
            case RequestRole::other:
                break;
        }
    });
}

void Sandbox::list_requested(Platform& platform) {
    std::lock_guard lock(mutex_);
    // The first list request brings the counter to 1 and leaves the starting surveys alone; the
    // second makes it 2 and steps. The increment comes first, so requests are counted even with
    // advance_on_list off.
    if (++platform.samples.list_requests > 1 && options_.advance_on_list) {
        step(platform);
        offer(platform);
    }
}

void Sandbox::captcha_requested(Platform& platform) {
    std::function<void(const std::string&)> listener;
    std::string code;
    {
        std::lock_guard lock(mutex_);
        // Always four digits: 1000 + below(9000).
        code = std::to_string(codes_.between(1000, 9999));
        // The server draws the picture of this code once this returns.
        platform.standin->set_captcha_code(code);
        listener = captcha_listener_;
    }
    // Called through a copy after the lock is released, so the listener may itself call methods
    // that take mutex_, such as surveys.
    if (listener) {
        listener(code);
    }
}

bool Sandbox::write_settings(const std::filesystem::path& data_dir) const {
    // Comes before any write; if it fails, no setting is written.
    if (!set_data_dir(data_dir)) {
        return false;
    }
    // Every step is written even after one has failed.
    bool ok = put_key(SettingKey::site_domain, website_.domain());
    ok = put_key(SettingKey::site_key, kSiteKey) && ok;
    // Has to match the http scheme that website_ was built with.
    ok = put_key(SettingKey::site_https, "0") && ok;
    ok = write_addresses() && ok;
    ok = write_pricing() && ok;
    ok = write_standin_settings() && ok;
    ok = write_accounts() && ok;
    ok = write_naming() && ok;
    return ok;
}

bool Sandbox::write_addresses() const {
    bool ok = true;
    for (const StandinEntry* entry : sandbox_standins()) {
        // The result of find is used unchecked because the constructor made a platform for each
        // entry of this same list.
        const HostedStandin& standin = *platforms_.find(entry->platform)->second.standin;
        if (const std::optional<FixedSettingKey> address = platform_address_key(entry->platform)) {
            ok = put_key(*address, standin.server().base_url()) && ok;
        } else {
            ok = false;  // a platform with no address to point at its stand-in
        }
        for (const auto& [key, url] : standin.more_addresses()) {
            ok = put_key(key, url) && ok;
        }
    }
    return ok;
}

bool Sandbox::write_accounts() const {
    bool ok = true;
    for (const PlatformDescriptor* platform : all_platforms()) {
        for (const InputSpec& input : platform->inputs) {
            if (!input.required) {
                continue;
            }
            const auto it = platforms_.find(platform->platform);
            const std::string_view* value =
                it == platforms_.end() ? nullptr : it->second.entry->find_account(input.key.setting());
            if (value == nullptr) {
                ok = false;  // an input this sandbox has no account for
                continue;
            }
            ok = put_key(input.key.setting(), *value) && ok;
        }
    }
    return ok;
}

}  // namespace qm::sandbox
