// The chinesean collector: a captcha login, then the program list every minute with a join per program.
//
// One cookie jar (the platform's session) is shared by the captcha, the login and the joins; the
// captcha may be fetched by the window while the collector runs. Every write of the jar goes
// through this file, under one lock: a request's write-back steps aside when a captcha replaced
// the jar while it ran, so the cookies of the picture last shown are the ones later joins carry.
#include <mutex>

#include "base/setting_keys.h"
#include "net/encoding.h"
#include "net/json_doc.h"
#include "net/text_helpers.h"
#include "net/winhttp_fetch.h"
#include "publish/pricing.h"
#include "sources/platform.h"
#include "sources/platform_addresses.h"
#include "sources/platform_http.h"
#include "sources/platform_session.h"

namespace qm {

namespace {

constexpr InputKey kAccount{SettingKey::chinesean_account};
constexpr InputKey kPassword{SettingKey::chinesean_password};
constexpr InputKey kWebsite{SettingKey::chinesean_website_id};
constexpr int kListTimeoutSeconds = 60;

std::mutex g_jar_mutex;      // every write of the jar
std::mutex g_captcha_mutex;  // one captcha at a time, so the jar is always the last picture's

std::string base_address() { return platform_address("chinesean"); }

// A request carrying a copy of the jar; what the answer sets is merged into the jar, unless the
// jar was replaced (a new captcha) while the request ran.
HttpResponse fetch_with_jar(PlatformSession& session, HttpRequest request) {
    const std::string before = session.cookies();
    request.cookies = before;
    HttpResponse answer = fetch_platform(request);
    std::lock_guard lock(g_jar_mutex);
    if (session.cookies() == before) {
        session.set_cookies(answer.cookies);
    }
    return answer;
}

// The captcha picture: the jar is emptied, the request carries no cookies (neither ours nor the
// HTTP layer's store), and the cookies its answer sets become the jar.
std::string fetch_captcha(PlatformSession& session) {
    std::lock_guard captcha(g_captcha_mutex);
    {
        std::lock_guard lock(g_jar_mutex);
        session.set_cookies({});
    }
    const HttpResponse answer = fetch_platform(
        {.url = base_address() + "/affiliate/code?w=52&h=20", .cookies = std::string(), .merge_cookies = false});
    std::lock_guard lock(g_jar_mutex);
    session.set_cookies(answer.cookies);
    return answer.body;
}

const std::vector<std::string>& brand_words() {
    static const std::vector<std::string> words{"中国", "CPA", "爱调研", "iPanel", "ZSW",    "KuRunData", "Paneland",
                                                "TTDC", "GMO", "集思网", "Ipsos",  "Toluna", "CPS"};
    return words;
}

// The commission in yuan: USD times 6, HKD times 0.8 (codes exactly as written), others unchanged.
std::string commission_in_yuan(const std::string& commission, const std::string& currency) {
    const auto amount = static_cast<float>(text_to_number(commission));
    if (currency == "USD") {
        return decimal_text(amount * 6.0f);
    }
    if (currency == "HKD") {
        return decimal_text(amount * 0.8f);
    }
    return commission;
}

class ChineseanCollector final : public PlatformCollector {
public:
    explicit ChineseanCollector(PlatformSession& session) : session_(session) { doc_.prepare(); }

    StepResult start(CollectorIo& io) override {
        static const std::string kLoginFailed = "登陆失败，账号/密码/验证码错误！";
        io.say(CollectorPhase::LoggingIn);
        // The window's operator fetched the captcha by focusing its box; without a window the
        // observer fetches it now and asks for the code.
        const std::optional<std::string> code = io.ask_code([this] { return fetch_captcha(session_); });
        if (!code || code->empty()) {
            return StepResult::failed(kLoginFailed);
        }
        const std::string account = io.input(kAccount);
        const std::string password = io.input(kPassword);
        const HttpResponse answer = fetch_with_jar(
            session_, {.url = base_address() + "/affiliate/signIn_submit.do",
                       .method = HttpMethod::Post,
                       .post_text = "username=" + escape_value(account) + "&password=" + escape_value(password) +
                                    "&verificationCode=" + escape_value(*code) + "&x=56&y=18"});
        if (!contains_text(utf8_within_gbk(answer.body), "欢迎您")) {
            return StepResult::failed(kLoginFailed);
        }
        write_setting(SettingKey::chinesean_account, account);
        write_setting(SettingKey::chinesean_password, password);
        return StepResult::done();
    }

    StepResult read(CollectorIo& io, OfferSink& sink) override { return read_list(io, sink); }

    std::vector<std::string> details(const SurveyOffer& offer) const override {
        std::vector<std::string> values{offer.title};
        values.insert(values.end(), offer.details.begin(), offer.details.end());
        values.push_back(offer.publish_price);
        values.push_back(offer.vip_price);
        return values;
    }

private:
    StepResult read_list(CollectorIo& io, OfferSink& sink) {
        static const std::pair<const char*, const char*> kErrorAnswers[] = {
            {"[missing websiteId]", "网站ID错误！"},
            {"[invalid login]", "登陆失败，账号或密码错误！"},
            {"[Api is not available for the website, missing websiteId]",
             "您的网站未开通API使用权限，请联系中岸客服申请！"},
        };
        const std::string& website = io.input(kWebsite);
        const std::string base = base_address();
        const HttpResponse answer =
            winhttp_fetch({.url = base + "/api/programInfo.do?publisher=" + escape_value(io.input(kAccount)) +
                                  "&password=" + escape_value(io.input(kPassword)) +
                                  "&websiteId=" + escape_value(website) + "&output=json&programType=cpa&regionId=168",
                           .timeout_seconds = kListTimeoutSeconds});
        if (!answer.ok()) {
            // No answer, or an error status: nothing refused and no list to tell the missing by.
            return StepResult::skipped(failure_reason(answer));
        }
        const std::string text = utf8_within_gbk(answer.body);
        for (const auto& [error, message] : kErrorAnswers) {
            if (text == error) {
                return StepResult::failed(utf8_within_gbk(message));
            }
        }
        write_setting(SettingKey::chinesean_website_id, website);
        if (!doc_.parse(text) || !is_json_array(doc_, "data")) {
            // Not the program list: without it nothing can be told missing.
            return StepResult::skipped(unreadable_answer_reason());
        }
        const std::string join = base + "/affiliate/joinprogram.do?wId=" + escape_value(website) + "&pId=";
        const JsonNode programs = doc_.node("data");
        if (lists_no_offer(programs, [](const JsonNode& e) { return read_offer(e); })) {
            return StepResult::skipped(unreadable_answer_reason());
        }
        const std::size_t count = programs.size();
        for (std::size_t i = 0; i < count; ++i) {
            const JsonNode element = programs.at(i);
            SurveyOffer offer = read_offer(element);
            if (sink.stopping()) {
                break;
            }
            if (!is_json_object(element) || offer.pid.empty()) {
                // Nothing to join or to know the program by.
                if (!sink.hold(std::move(offer), no_survey_id_reason())) {
                    break;
                }
                continue;
            }
            // Joining is the platform's business; its answer is not looked at.
            fetch_with_jar(session_, {.url = join + escape_value(offer.pid), .no_redirect = true});
            if (!sink.offer(std::move(offer))) {
                break;
            }
        }
        return StepResult::done();
    }

    static SurveyOffer read_offer(const JsonNode& element) {
        auto member = [&](const char* name) { return element.member(name).text(); };

        SurveyOffer offer;
        offer.pid = member("ProgramID");
        // The brand words are removed whatever their letter case, one word after the other.
        static const std::vector<std::string> kNothing(brand_words().size());
        const std::string named = member("Offer_Name(SC)") + " " + offer.pid;
        offer.name = trim_blanks(replace_pairs(named, brand_words(), kNothing));
        offer.start_link = member("Url") + "&mId={userid}";

        const JsonNode first_currency = element.member("Currencys").at(0);
        const std::string commission = first_currency.member("Commission").text();
        const std::string currency = first_currency.member("Currency").text();
        const std::string in_yuan = commission_in_yuan(commission, currency);
        offer.source_price = static_cast<float>(text_to_number(in_yuan));

        const std::string description = member("Description(SC)");
        offer.fields.set(PublishKey::OverTime, "");
        offer.fields.set(PublishKey::listcontent, description);
        offer.fields.set(PublishKey::icon, member("ProgramLogo"));
        offer.details = {in_yuan, commission + currency, description};
        return offer;
    }

    PlatformSession& session_;
    JsonDoc doc_;  // one document for the collector's life, parsed anew at every pass
};

std::unique_ptr<PlatformCollector> make_collector(PlatformSession& session) {
    return std::make_unique<ChineseanCollector>(session);
}

PlatformDescriptor describe() {
    using K = PublishKey;
    PlatformDescriptor d;
    d.platform = "chinesean";
    d.source_key = "chinesean";
    d.display_name = "中岸";
    d.settings_section = "中岸";

    // The captcha's code is no input: the operator reads it from the picture at each start.
    d.inputs = {{.key = kAccount, .caption = "账号:"},
                {.key = kPassword, .caption = "密码:", .secret = true},
                {.key = kWebsite, .caption = "网站ID:"}};
    d.list = {.details = {"名称", "原价", "币种", "描述", "发布价格", "发布价格vip"}};
    d.title_tag = "[Z]";

    d.key_order = {K::Title, K::Money,       K::VipMoney, K::adTask_Url, K::OnlyId, K::OverTime,
                   K::sign,  K::listcontent, K::tag,      K::adtasktype, K::icon};
    d.make_collector = &make_collector;
    d.fetch_picture = &fetch_captcha;
    return d;
}

}  // namespace

const PlatformDescriptor& chinesean_platform() {
    static const PlatformDescriptor descriptor = describe();
    return descriptor;
}

}  // namespace qm
