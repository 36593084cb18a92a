// The ttdiaocha collector: logs in once to the JSONP interface, then cuts the offers out of each answer.
//
// The answers are not parsed as JSON: each offer object is cut out between "{" and the "null},"
// that closes it, and its fields between their markers. The login's cookies and token live in the
// platform's session. Both answers are read as the text they are (answer_text: by their charset,
// else UTF-8 when their bytes are, else GBK); what the offers spell as \u escapes is decoded.
#include <algorithm>
#include <cmath>

#include "base/setting_keys.h"
#include "net/answer_text.h"
#include "net/encoding.h"
#include "net/escapes.h"
#include "net/text_helpers.h"
#include "publish/pricing.h"
#include "sources/platform.h"
#include "sources/platform_addresses.h"
#include "sources/platform_http.h"
#include "sources/platform_session.h"

namespace qm {

namespace {

constexpr InputKey kAccount{SettingKey::ttdiaocha_account};
constexpr InputKey kPassword{SettingKey::ttdiaocha_password};
constexpr const char* kApiPath = "/api/Public/ttdiaocha/";

class TtdiaochaCollector final : public PlatformCollector {
public:
    explicit TtdiaochaCollector(PlatformSession& session) : session_(session) {}

    StepResult start(CollectorIo& io) override {
        write_setting(SettingKey::ttdiaocha_account, io.input(kAccount));
        write_setting(SettingKey::ttdiaocha_password, io.input(kPassword));
        io.say(CollectorPhase::LoggingIn);
        return log_in(io);
    }

    StepResult read(CollectorIo& io, OfferSink& sink) override {
        if (!logged_in_) {
            // The last login got no usable answer: it is tried again before the list.
            io.say(CollectorPhase::LoggingIn);
            StepResult login = log_in(io);
            if (login.kind != StepResult::Kind::Done || !logged_in_) {
                return login;
            }
            io.say(CollectorPhase::Reading);
        }
        const std::string stamp1 = millisecond_stamp();
        const std::string stamp2 = millisecond_stamp();
        const HttpResponse answer =
            fetch_platform({.url = platform_address("ttdiaocha") + kApiPath +
                                   "?service=HackOffers.getOids&status=published&callback=jQuery21401683270569977361_" +
                                   stamp1 + "&_=" + stamp2,
                            .cookies = session_.cookies()});
        session_.set_cookies(answer.cookies);
        if (!answer.ok()) {
            return StepResult::skipped(failure_reason(answer));
        }

        static constexpr std::string_view kDataStart = "\"data\":[";
        static constexpr std::string_view kDataEnd = "],\"msg\":\"\"}";
        const std::string body = answer_text(answer);
        const std::size_t open = body.find(kDataStart);
        const std::size_t from = open == std::string::npos ? open : open + kDataStart.size();
        const std::size_t close = open == std::string::npos ? open : body.find(kDataEnd, from);
        if (close == std::string::npos) {
            // No list (an expired login, an error): nothing can be told missing.
            return StepResult::skipped("平台应答中没有问卷列表");
        }
        // The last object of the array is closed by "null}" and the "]": given the comma the others
        // have, it is cut like them.
        const std::string data = body.substr(from, close - from) + ",";
        std::vector<std::string> pieces;
        split_pieces(data, "{", "null},", pieces);

        const std::string token = session_.token();
        const std::string start_page = platform_address("ttdiaocha_partner") + "/start.php?oid=";
        const auto is_offer = [&](const std::string& piece) {
            return !read_offer(piece, start_page, token).pid.empty();
        };
        if (!trim_blanks(std::string_view(body).substr(from, close - from)).empty() &&
            std::none_of(pieces.begin(), pieces.end(), is_offer)) {
            // A list that holds something, but not one offer with its number, is no list to pause by.
            return StepResult::skipped(unreadable_answer_reason());
        }
        for (const std::string& piece : pieces) {
            SurveyOffer offer = read_offer(piece, start_page, token);
            const bool handed =
                offer.pid.empty() ? sink.hold(std::move(offer), no_survey_id_reason()) : sink.offer(std::move(offer));
            if (!handed) {
                break;
            }
        }
        return StepResult::done();
    }

    std::vector<std::string> details(const SurveyOffer& offer) const override {
        std::vector<std::string> cells{offer.title};
        cells.insert(cells.end(), offer.details.begin(), offer.details.end());
        cells.push_back(offer.publish_price);
        cells.push_back(offer.vip_price);
        return cells;
    }

private:
    // The login with the boxes as they are. An answer outside 2xx (or none) refuses nothing: the
    // next pass logs in again. A usable answer without a token is the platform's refusal.
    StepResult log_in(const CollectorIo& io) {
        const std::string& account = io.input(kAccount);
        const std::string& password = io.input(kPassword);
        const std::string stamp1 = millisecond_stamp();
        const std::string stamp2 = millisecond_stamp();
        // The login starts the session afresh: it carries no cookies, and the cookies its answer
        // sets become the session's.
        const HttpResponse answer = fetch_platform(
            {.url = platform_address("ttdiaocha") + kApiPath +
                    "?service=Hackuser.checkLogin&callback=jQuery21401672553544416021_" + stamp1 +
                    "&username=" + escape_value(account) + "&password=" + escape_value(password) + "&_=" + stamp2,
             .cookies = std::string(),
             .merge_cookies = false});
        if (!answer.ok()) {
            logged_in_ = false;
            return StepResult::skipped("登录" + failure_reason(answer));
        }
        session_.set_cookies(answer.cookies);
        const std::string token = text_between(answer_text(answer), "data\":\"", "\"");
        session_.set_token(token);
        if (token.empty()) {
            return StepResult::failed("天天调查的账号或密码错误！");
        }
        logged_in_ = true;
        return StepResult::done();
    }

    static SurveyOffer read_offer(const std::string& piece, const std::string& start_page, const std::string& token) {
        SurveyOffer offer;
        offer.pid = text_between(piece, "\"oid\":\"", "\",\"name\":\"");
        if (offer.pid.find("\\u") != std::string::npos) {
            // An id written the way the names are (characters beyond ASCII as \u escapes) is the
            // id those escapes spell; any other id stays byte for byte as it came.
            offer.pid = unicode_unescape(offer.pid);
        }
        offer.name = remove_control_chars(unicode_unescape(text_between(piece, "\",\"name\":\"", "\"")));
        // The price comes in hundredths of a yuan, as a whole number.
        const double hundredths = std::trunc(text_to_number(text_between(piece, "\"price\":\"", "\"")));
        offer.source_price = static_cast<float>(hundredths / 100.0);
        offer.start_link = start_page + escape_value(offer.pid) + "&uid=" + escape_value(token) + "&extra={userid}";
        offer.details = {text_between(piece, "\"diaochaId\":\"", "\""), decimal_text(offer.source_price)};
        return offer;
    }

    PlatformSession& session_;
    bool logged_in_ = false;  // the last login's answer was usable and gave a token
};

std::unique_ptr<PlatformCollector> make_collector(PlatformSession& session) {
    return std::make_unique<TtdiaochaCollector>(session);
}

PlatformDescriptor describe() {
    using K = PublishKey;
    PlatformDescriptor d;
    d.platform = "ttdiaocha";
    d.source_key = "ttdc";
    d.display_name = "天天调查";
    d.settings_section = "天天调查";

    d.inputs = {{.key = kAccount, .caption = "账号:"}, {.key = kPassword, .caption = "密码:", .secret = true}};
    d.list = {.details = {"项目标题", "调查ID", "价格", "发布价格", "VIP价格"}};
    d.title_tag = "[T]";

    d.key_order = {K::Title, K::Money, K::VipMoney, K::adTask_Url, K::OnlyId, K::sign, K::tag, K::adtasktype};
    d.make_collector = &make_collector;
    return d;
}

}  // namespace

const PlatformDescriptor& ttdiaocha_platform() {
    static const PlatformDescriptor descriptor = describe();
    return descriptor;
}

}  // namespace qm
