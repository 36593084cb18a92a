#include "sandbox/sandbox.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <iterator>

#include "base/data_dir.h"
#include "base/settings.h"
#include "net/encoding.h"
#include "sources/platforms.h"

namespace qm::sandbox {

namespace {

constexpr int kSiteConnections = 192;
constexpr const char* kSiteKey = "sandbox-key";
constexpr std::size_t kFewestSurveys = 8;
constexpr std::size_t kMostSurveys = 16;
constexpr int kStartingSurveys = 12;
constexpr std::size_t kMeeduoPageSize = 6;

// Every account the sandbox's platforms accept, by the platform's runner name and the settings key
// of the page box it goes in. The section comes from the platform's own description.
struct Account {
    std::string_view platform;
    std::string_view key;
    std::string_view value;
};
constexpr Account kAccounts[] = {
    {"chinesean", "账号", "sandbox_publisher"},
    {"chinesean", "密码", "sandbox-pass"},
    {"chinesean", "网站ID", "5001"},
    {"jisiba", "id", "10086"},
    {"jisiba", "key", "jisiba-sandbox-key"},
    {"liujinbao", "keys", "liujinbao-sandbox-keys"},
    {"liujinbao", "secret", "liujinbao-sandbox-secret"},
    {"wenjuanji", "id", "2001"},
    {"paneland", "mid", "m1001"},
    {"ttdiaocha", "账号", "sandbox_tt"},
    {"ttdiaocha", "密码", "sandbox-pass"},
    {"tctask", "coopid", "coop-sandbox"},
    {"marketcube", "SubscriberID", "4321"},
    {"marketcube", "AccessKey", "marketcube-sandbox-key"},
    {"dianwenjuan", "账号", "sandbox_dwj"},
    {"dianwenjuan", "密码", "sandbox-pass"},
    {"meeduo", "账号", "sandbox@meeduo.example"},
    {"meeduo", "密码", "sandbox-pass"},
};

// nullptr when the sandbox has no value for that box.
const std::string_view* account_value(std::string_view platform, std::string_view key) {
    for (const Account& a : kAccounts) {
        if (a.platform == platform && a.key == key) {
            return &a.value;
        }
    }
    return nullptr;
}

std::string account(std::string_view platform, std::string_view key) {
    const std::string_view* value = account_value(platform, key);
    return value != nullptr ? std::string(*value) : std::string();
}

// The first id of each platform's samples and the letters it writes before the number.
struct IdForm {
    std::string_view platform;
    std::string_view prefix;
    int first;
};
constexpr IdForm kIdForms[] = {
    {"chinesean", "", 1201}, {"jisiba", "", 3301},   {"liujinbao", "LJ", 2041}, {"wenjuanji", "", 8812},
    {"paneland", "PL", 1001}, {"ttdiaocha", "", 10231}, {"tctask", "", 53017},   {"marketcube", "", 90001},
    {"dianwenjuan", "D", 2301}, {"meeduo", "M", 5001},
};

const IdForm& id_form(std::string_view platform) {
    for (const IdForm& form : kIdForms) {
        if (form.platform == platform) {
            return form;
        }
    }
    return kIdForms[0];
}

constexpr std::string_view kTopics[] = {
    "家庭消费习惯调查",   "智能手机使用体验",   "新能源汽车购买意向", "网上购物满意度调查", "咖啡饮用习惯调研",
    "旅游出行计划调研",   "健身与运动习惯",     "外卖平台使用情况",   "短视频观看习惯",     "母婴用品购买调查",
    "信用卡使用体验",     "护肤品品牌认知",     "家用电器更换计划",   "在线教育课程评价",   "宠物食品选购调查",
    "电影观影偏好",       "早餐饮食习惯",       "运动鞋品牌偏好",     "理财产品认知调查",   "社区团购使用体验",
    "空气净化器需求调研", "白酒消费场景调查",   "奶茶口味偏好",       "手机游戏付费习惯",   "居家办公体验",
    "商业保险认知调查",   "二手车交易调查",     "电动牙刷使用体验",   "图书阅读习惯",       "共享单车出行调查",
    "家庭装修计划",       "零食购买渠道调查",   "智能音箱使用情况",   "洗发水新品测试",     "快递服务满意度",
    "汽车保养习惯",       "婚庆消费调查",       "考研备考情况调查",   "户外露营装备调研",   "乳制品饮用习惯",
};

constexpr std::string_view kAudiences[] = {
    "18-45岁城市居民", "25-40岁已婚女性", "有车一族",     "在校大学生",   "企业白领",       "一二线城市家庭",
    "35岁以上男性",    "新手父母",        "养宠人士",     "经常网购的消费者", "健身爱好者", "中小企业主",
};

constexpr double kPrices[] = {1.5, 2, 2.5, 3, 3.5, 4, 5, 6, 8, 10, 12, 15, 20};

template <typename T, std::size_t N>
const T& pick(Sandbox::Random& random, const T (&items)[N]) {
    return items[random.below(static_cast<int>(N))];
}

std::string two_decimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// "12", "2.5", "3.25": the way a price is typed.
std::string plain_number(double value) {
    std::string text = two_decimals(value);
    while (text.back() == '0') {
        text.pop_back();
    }
    if (text.back() == '.') {
        text.pop_back();
    }
    return text;
}

std::string number_of(const std::string& id) {
    std::string digits;
    std::copy_if(id.begin(), id.end(), std::back_inserter(digits), [](char c) { return c >= '0' && c <= '9'; });
    return digits;
}

int id_number(const SampleSurvey& s) { return std::atoi(number_of(s.id).c_str()); }

std::string end_date(const std::string& start) {
    // "2024-06-03" -> "2024-07-03": a month to answer.
    return start.substr(0, 5) + "07" + start.substr(7);
}

SampleSurvey new_survey(Sandbox::Random& random, int& next_id, std::string_view prefix,
                        const std::vector<SampleSurvey>& live) {
    SampleSurvey s;
    s.id = std::string(prefix) + std::to_string(next_id++);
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
    std::snprintf(date, sizeof date, "2024-06-%02d", random.between(1, 28));
    s.start_date = date;
    return s;
}

// What the website's categories are, and which one each platform's tasks go in.
const std::vector<std::pair<int, std::string>>& site_categories() {
    static const std::vector<std::pair<int, std::string>> categories{
        {1, "生活消费"}, {2, "市场调研"}, {3, "数码科技"}, {4, "汽车出行"}, {5, "医疗健康"}, {6, "品牌测试"}};
    return categories;
}

// "[TC]", the platform's title tag; the platform's name when it has none.
std::string naming_prefix(const PlatformDescriptor& platform) {
    return platform.title_tag.empty() ? std::string(platform.display_name) : std::string(platform.title_tag);
}

}  // namespace

std::uint64_t Sandbox::Random::next() {
    // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int Sandbox::Random::below(int n) { return n <= 0 ? 0 : static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

int Sandbox::Random::between(int low, int high) { return low + below(high - low + 1); }

const std::vector<std::string>& Sandbox::platforms() {
    static const std::vector<std::string> names{"chinesean", "jisiba",     "liujinbao",   "wenjuanji", "paneland",
                                                "ttdiaocha", "tctask",     "marketcube", "dianwenjuan", "meeduo"};
    return names;
}

Sandbox::Sandbox(SandboxOptions options)
    : options_(options),
      codes_(options.seed * 0x5851F42D4C957F2Dull + 12345),
      // Ten collectors keep up to 16 requests each in flight on kept-alive connections.
      website_(kSiteKey, LoopbackServer::Scheme::http, kSiteConnections),
      chinesean_(ChineseanAccount{account("chinesean", "账号"), account("chinesean", "密码"),
                                  account("chinesean", "网站ID")}),
      jisiba_(account("jisiba", "id"), account("jisiba", "key")),
      liujinbao_(account("liujinbao", "keys"), account("liujinbao", "secret")),
      wenjuanji_(account("wenjuanji", "id")),
      paneland_(account("paneland", "mid")),
      ttdiaocha_(TtdiaochaAccount{account("ttdiaocha", "账号"), account("ttdiaocha", "密码")}),
      tctask_(account("tctask", "coopid")),
      marketcube_(account("marketcube", "SubscriberID"), account("marketcube", "AccessKey")),
      dianwenjuan_(DianwenjuanAccount{account("dianwenjuan", "账号"), account("dianwenjuan", "密码")}),
      meeduo_(MeeduoAccount{account("meeduo", "账号"), account("meeduo", "密码")}) {
    std::vector<std::pair<int, std::string>> categories;
    for (const auto& [id, name] : site_categories()) {
        categories.emplace_back(id, utf8_to_ansi(name));
    }
    website_.set_categories(categories);
    website_.set_task_page(true);
    chinesean_.set_captcha_format(CaptchaFormat::bmp);

    std::lock_guard lock(mutex_);
    std::uint64_t n = 0;
    for (const std::string& platform : platforms()) {
        Samples s;
        s.random = Random(options_.seed * 1000003ull + ++n * 7919ull);
        s.next_id = id_form(platform).first;
        for (int i = 0; i < kStartingSurveys; ++i) {
            s.live.push_back(new_survey(s.random, s.next_id, id_form(platform).prefix, s.live));
        }
        offer(platform, s);
        samples_.emplace(platform, std::move(s));
    }
    watch_lists();
}

Sandbox::~Sandbox() = default;

void Sandbox::trust_certificate() const { chinesean_.trust_certificate(); }

const std::filesystem::path& Sandbox::ca_file() const { return chinesean_.server().ca_file(); }

std::string Sandbox::website_url() const { return "http://" + website_.domain() + "/"; }

void Sandbox::set_captcha_listener(std::function<void(const std::string&)> listener) {
    std::lock_guard lock(mutex_);
    captcha_listener_ = std::move(listener);
}

std::vector<SampleSurvey> Sandbox::surveys(std::string_view platform) const {
    std::lock_guard lock(mutex_);
    auto it = samples_.find(platform);
    return it == samples_.end() ? std::vector<SampleSurvey>() : it->second.live;
}

void Sandbox::advance() {
    for (const std::string& platform : platforms()) {
        advance(platform);
    }
}

void Sandbox::advance(std::string_view platform) {
    std::lock_guard lock(mutex_);
    auto it = samples_.find(platform);
    if (it != samples_.end()) {
        step(it->first, it->second);
        offer(it->first, it->second);
    }
}

void Sandbox::step(const std::string& platform, Samples& s) {
    Random& r = s.random;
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
            s.live.push_back(new_survey(r, s.next_id, id_form(platform).prefix, s.live));
        }
    }
}

void Sandbox::offer(const std::string& platform, const Samples& samples) {
    const std::vector<SampleSurvey>& live = samples.live;
    if (platform == "chinesean") {
        std::vector<ChineseanProgram> programs;
        for (const SampleSurvey& s : live) {
            ChineseanCurrency currency{plain_number(s.price), "CNY"};
            if (id_number(s) % 4 == 2) {
                currency = {two_decimals(s.price / 6.0), "USD"};
            } else if (id_number(s) % 4 == 3) {
                currency = {two_decimals(s.price / 0.8), "HKD"};
            }
            programs.push_back({.id = s.id,
                                .name = s.name,
                                .url = "https://track.chinesean.example/click?pid=" + s.id + "&wid=5001",
                                .currencies = {currency},
                                .description = s.audience + "，约" + std::to_string(s.minutes) + "分钟",
                                .logo = "https://img.chinesean.example/logo/" + s.id + ".png"});
        }
        chinesean_.set_programs(std::move(programs));
    } else if (platform == "jisiba") {
        std::vector<JisibaSurvey> surveys;
        for (const SampleSurvey& s : live) {
            surveys.push_back({.project_id = s.id,
                               .project_name = s.name,
                               .price = two_decimals(s.price),
                               .quota = JsonField::number(std::to_string(s.quota))});
        }
        jisiba_.set_surveys(surveys);
    } else if (platform == "liujinbao") {
        std::vector<LiujinbaoSurvey> surveys;
        for (const SampleSurvey& s : live) {
            surveys.push_back({.pno = s.id,
                               .name = s.name,
                               .money = two_decimals(s.price),
                               .url = "http://survey.liujinbao.example/go?pno=" + s.id + "&u=",
                               .num = JsonField::number(std::to_string(s.quota))});
        }
        liujinbao_.set_surveys(surveys);
    } else if (platform == "wenjuanji") {
        std::vector<WenjuanjiSurvey> surveys;
        for (const SampleSurvey& s : live) {
            surveys.push_back({.id = s.id,
                               .name = s.name,
                               .price = plain_number(s.price),
                               .url = "http://www.wenjuanji.example/s/" + s.id + "?uid="});
        }
        wenjuanji_.set_surveys(surveys);
    } else if (platform == "paneland") {
        static const char* kDevices[] = {"PC", "Mobile", "PC/Mobile"};
        std::vector<PanelandSurvey> surveys;
        for (const SampleSurvey& s : live) {
            surveys.push_back({.cpi = two_decimals(s.price),
                               .url = "http://survey.paneland.example/entry?pno=" + s.id + "&uid=[uid]",
                               .pno = s.id,
                               .title = s.name,
                               .description = "面向" + s.audience + "，",
                               .loi = std::to_string(s.minutes) + "M",
                               .device_type = kDevices[id_number(s) % 3],
                               .market = "CN",
                               .start = s.start_date});
        }
        paneland_.set_surveys(surveys);
    } else if (platform == "ttdiaocha") {
        std::vector<TtdiaochaOffer> offers;
        for (const SampleSurvey& s : live) {
            TtdiaochaOffer o;
            o.oid = s.id;
            o.name = s.name;
            o.diaocha_id = "DC" + s.id;
            o.price = std::to_string(std::lround(s.price * 100));
            offers.push_back(std::move(o));
        }
        ttdiaocha_.set_offers(std::move(offers));
    } else if (platform == "tctask") {
        std::vector<TctaskSurvey> surveys;
        for (const SampleSurvey& s : live) {
            const bool dollars = id_number(s) % 3 == 0;
            surveys.push_back({.id = s.id,
                               .name = s.name,
                               .money = dollars ? two_decimals(s.price / 6.0) : plain_number(s.price),
                               .coin = dollars ? "USD" : "CNY",
                               .live_link = "https://s.tctask.example/start?sid=" + s.id + "&uid=[userid]",
                               .time_long = std::to_string(s.minutes),
                               .live_date = s.start_date,
                               .ir = std::to_string(s.incidence),
                               .describe = s.audience,
                               .country = "CN-zh"});
        }
        tctask_.set_surveys(std::move(surveys));
    } else if (platform == "marketcube") {
        std::vector<MarketcubeSurvey> surveys;
        for (const SampleSurvey& s : live) {
            surveys.push_back({.survey_id = JsonField::number(s.id),
                               .cpi = JsonField::number(two_decimals(s.price / 6.5)),
                               .live_link = "https://s.marketcube.example/start?sid=[#scid#]&mid=[#scid2#]&sv=" + s.id,
                               .total_remaining = JsonField::number(std::to_string(s.quota)),
                               .language_id = JsonField::number(id_number(s) % 4 == 0 ? "3" : "1"),
                               .ir = JsonField::number(std::to_string(s.incidence)),
                               .loi = JsonField::number(std::to_string(s.minutes)),
                               .update_time_stamp = s.start_date + "T09:00:00"});
        }
        marketcube_.set_surveys(surveys);
    } else if (platform == "dianwenjuan") {
        // Two panels, the surveys dealt between them.
        std::vector<DianwenjuanPanel> panels{{.web_id = "8001", .projects = {}}, {.web_id = "8002", .projects = {}}};
        for (std::size_t i = 0; i < live.size(); ++i) {
            const SampleSurvey& s = live[i];
            const std::string number = number_of(s.id);
            panels[i % 2].projects.push_back(
                {.date = s.start_date,
                 .number = s.id,
                 .name = s.name,
                 .link = "http://www.dianwenjuan.example/s/" + number + "?uid=#userID#",
                 .price = plain_number(s.price),
                 .pid = number,
                 .requirements = {"面向" + s.audience, "约" + std::to_string(s.minutes) + "分钟，每人限答一次"}});
        }
        dianwenjuan_.set_panels(std::move(panels));
    } else if (platform == "meeduo") {
        static const char* kCategories[] = {"调查", "测试", "访谈"};
        static const char* kRegions[] = {"全国", "北京", "上海", "广东"};
        std::vector<std::vector<MeeduoActivity>> pages;
        for (std::size_t i = 0; i < live.size(); ++i) {
            const SampleSurvey& s = live[i];
            if (i % kMeeduoPageSize == 0) {
                pages.emplace_back();
            }
            MeeduoActivity a;
            a.number = s.id;
            a.category = kCategories[id_number(s) % 3];
            a.name = s.name;
            a.region = kRegions[id_number(s) % 4];
            a.price = plain_number(s.price) + " 元";
            a.start_date = s.start_date;
            a.end_date = end_date(s.start_date);
            a.aid = number_of(s.id);
            a.requirements = "面向" + s.audience + "<br />               &nbsp;&nbsp;约" + std::to_string(s.minutes) +
                             "分钟，请用电脑作答";
            pages.back().push_back(std::move(a));
        }
        meeduo_.set_pages(std::move(pages));
    }
}

void Sandbox::watch_lists() {
    struct Watch {
        LoopbackServer* server;
        std::string platform;
        bool (*is_list)(const RecordedRequest&);
    };
    const Watch watches[] = {
        {&jisiba_.server(), "jisiba", [](const RecordedRequest& r) { return r.path == "/api/partner/getSurveys.php"; }},
        {&liujinbao_.server(), "liujinbao", [](const RecordedRequest& r) { return r.path == "/Home/api/api.html"; }},
        {&wenjuanji_.server(), "wenjuanji", [](const RecordedRequest& r) { return r.path == "/JsonList.aspx"; }},
        {&paneland_.server(), "paneland", [](const RecordedRequest& r) { return r.path == "/MediaJson.php"; }},
        {&ttdiaocha_.server(), "ttdiaocha",
         [](const RecordedRequest& r) { return r.query.find("service=HackOffers.getOids") != std::string::npos; }},
        {&tctask_.server(), "tctask", [](const RecordedRequest& r) { return r.path.rfind("/GetSurveys/", 0) == 0; }},
        {&marketcube_.server(), "marketcube",
         [](const RecordedRequest& r) { return r.path.rfind("/api/Survey/GetSupplierAllocatedSurveys/", 0) == 0; }},
        // A pass starts with the panel page and reads every panel's list after it.
        {&dianwenjuan_.server(), "dianwenjuan", [](const RecordedRequest& r) { return r.path == "/panel.aspx"; }},
        // The first list page (the others carry curPage).
        {&meeduo_.server(), "meeduo",
         [](const RecordedRequest& r) { return r.path == "/activity.mdq" && r.query.empty(); }},
    };
    for (const Watch& w : watches) {
        w.server->set_observer([this, platform = w.platform, is_list = w.is_list](const RecordedRequest& r) {
            if (is_list(r)) {
                list_requested(platform);
            }
        });
    }
    chinesean_.server().set_observer([this](const RecordedRequest& r) {
        if (r.path == "/affiliate/code") {
            captcha_requested();
        } else if (r.path == "/api/programInfo.do") {
            list_requested("chinesean");
        }
    });
}

void Sandbox::list_requested(const std::string& platform) {
    std::lock_guard lock(mutex_);
    auto it = samples_.find(platform);
    if (it == samples_.end()) {
        return;
    }
    if (++it->second.list_requests > 1 && options_.advance_on_list) {
        step(it->first, it->second);
        offer(it->first, it->second);
    }
}

void Sandbox::captcha_requested() {
    std::function<void(const std::string&)> listener;
    std::string code;
    {
        std::lock_guard lock(mutex_);
        code = std::to_string(codes_.between(1000, 9999));
        // The server draws the picture of this code once this returns.
        chinesean_.set_captcha_code(code);
        listener = captcha_listener_;
    }
    if (listener) {
        listener(code);
    }
}

bool Sandbox::write_settings(const std::filesystem::path& data_dir) const {
    if (!set_data_dir(data_dir)) {
        return false;
    }
    bool ok = true;
    auto put = [&ok](std::string_view section, std::string_view key, std::string_view value) {
        ok = write_setting(utf8_to_ansi(section), utf8_to_ansi(key), utf8_to_ansi(value)) && ok;
    };
    put("通信", "域名", website_.domain());
    put("通信", "密匙", kSiteKey);
    put("通信", "https", "0");

    put("平台地址", "chinesean", chinesean_.base_url());
    put("平台地址", "jisiba", jisiba_.base_url());
    put("平台地址", "liujinbao", liujinbao_.base_url());
    put("平台地址", "wenjuanji", wenjuanji_.base_url());
    put("平台地址", "paneland", paneland_.base_url());
    put("平台地址", "ttdiaocha", ttdiaocha_.base_url());
    put("平台地址", "ttdiaocha_partner", ttdiaocha_.partner_base_url());
    put("平台地址", "tctask", tctask_.base_url());
    put("平台地址", "marketcube", marketcube_.base_url());
    put("平台地址", "dianwenjuan", dianwenjuan_.base_url());
    put("平台地址", "meeduo", meeduo_.base_url());

    // Percentages: a task pays its members 70% of what the platform pays, 80% to VIP members.
    put("发布价格配置", "类型", "2");
    put("发布价格配置", "利润", "30.00");
    put("发布价格配置", "利润vip", "20.00");
    put("tctask", "国家", "26");  // 中国

    // Each input the platform's collector needs, where its page keeps it.
    for (const PlatformDescriptor* platform : all_platforms()) {
        for (const InputSpec& input : platform->inputs) {
            if (!input.required) {
                continue;
            }
            const std::string_view* value = account_value(platform->platform, input.key.key);
            if (value == nullptr) {
                ok = false;  // an input this sandbox has no account for
                continue;
            }
            put(input.key.section, input.key.key, *value);
        }
    }
    // Titles "[TC] 家庭消费习惯调查", and a category on the website for every platform.
    const auto& categories = site_categories();
    std::size_t n = 0;
    for (const PlatformDescriptor* platform : platforms_on_settings_page()) {
        const std::string section(platform->display_name);
        put(section, "分类", std::to_string(categories[n++ % categories.size()].first));
        put(section, "名称设定1", naming_prefix(*platform));
        put(section, "名称设定2", "1");
    }
    return ok;
}

}  // namespace qm::sandbox
