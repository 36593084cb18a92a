// The meeduo collector: logs in at every pass and reads the paged activity table, a link page and a detail page per
// activity.
//
// Every request is a POST. The pre-login request carries the platform's cookie text and gets it
// back merged; the login and every page after it carry no cookie text of ours, so the HTTP layer's
// own store carries the login to the pages, and each answer's cookies replace the cookie text.
#include <charconv>
#include <optional>

#include "base/setting_keys.h"
#include "net/escapes.h"
#include "net/text_helpers.h"
#include "publish/pricing.h"
#include "sources/collector_cycle.h"
#include "sources/platform.h"
#include "sources/platform_addresses.h"
#include "sources/platform_http.h"
#include "sources/platform_session.h"

namespace qm {

namespace {

constexpr InputKey kAccount{SettingKey::meeduo_account};
constexpr InputKey kPassword{SettingKey::meeduo_password};

// The page count of the pager "<span>1/<pages></span>" on the first list page; nullopt without a
// pager (a page that is no list: the login page, an error page).
std::optional<int> page_count(std::string_view first_page) {
    if (find_text(first_page, "<span>1/") == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string text = trim_blanks(text_between(first_page, "<span>1/", "</span>"));
    int count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc() || end == text.data() || count < 0) {
        return std::nullopt;
    }
    return count;
}

// The rows of a list page, each as its cells (a cell with attributes, or an empty one, is not cut).
std::vector<std::vector<std::string>> table_rows(std::string_view page) {
    const std::string table = replace_multiple(text_between(page, "<tbody>", "</tbody>"), {{"\n", ""}, {"\t", ""}});
    std::vector<std::string> rows;
    split_pieces(table, "<tr>", "</tr>", rows);
    std::vector<std::vector<std::string>> cells(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        split_pieces(rows[i], "<td>", "</td>", cells[i]);
    }
    return cells;
}

// The requirements of a detail page, as one line without its markup.
std::string requirements(std::string_view detail) {
    std::string text = remove_control_chars(text_between(detail, "<strong>", "<th >"));
    text = replace_multiple(text, {{"<strong>", ""}, {"</strong>", ""}, {"<br />", ""}, {"</td>", ""}, {"</tr>", ""}});
    // The runs of 8 blanks go before those of 7: 15 blanks all go, 10 keep 2.
    return replace_multiple(
        text, {{"&nbsp;", ""}, {"</span>", ""}, {std::string(8, ' '), ""}, {std::string(7, ' '), ""}, {"<tr>", ""}});
}

class MeeduoCollector final : public PlatformCollector {
public:
    explicit MeeduoCollector(PlatformSession& session) : session_(session) {}

    StepResult start(CollectorIo& io) override {
        write_setting(SettingKey::meeduo_account, io.input(kAccount));
        write_setting(SettingKey::meeduo_password, io.input(kPassword));
        return StepResult::done();
    }

    StepResult read(CollectorIo& io, OfferSink& sink) override {
        const std::string base = platform_address("meeduo");
        // A login at every pass; the list is read once it succeeded.
        io.say(CollectorPhase::LoggingIn);
        if (std::optional<StepResult> refused = log_in(io, sink, base)) {
            return *refused;
        }
        io.say(CollectorPhase::Reading);

        ListPages read_pages;
        read_pages.take();
        const HttpResponse first = post(base + "/activity.mdq");
        if (!first.ok()) {
            return StepResult::skipped("活动列表" + failure_reason(first) + "，本轮不暂停");
        }
        std::string page_text = answer_page_text(first);
        const std::optional<int> pages = page_count(page_text);
        if (!pages) {
            return StepResult::skipped("活动列表没有页码，本轮不暂停");
        }
        if (*pages > kMaxListPages) {
            // A pager past the cap is not read at all: its pages could not all be read this pass.
            return StepResult::skipped(page_cap_reason());
        }
        for (int p = 1; p <= *pages; ++p) {
            if (p > 1) {
                if (sink.stopping()) {
                    return StepResult::skipped({});
                }
                if (!read_pages.take()) {
                    return StepResult::skipped(page_cap_reason());
                }
                const HttpResponse further = post(base + "/activity.mdq?curPage=" + std::to_string(p));
                if (!further.ok()) {
                    return StepResult::skipped("活动列表第" + std::to_string(p) + "页" + failure_reason(further) +
                                               "，本轮不暂停");
                }
                page_text = answer_page_text(further);
            }
            for (const std::vector<std::string>& cells : table_rows(page_text)) {
                if (cells.size() < 8) {
                    continue;  // not a whole activity
                }
                if (sink.stopping()) {
                    return StepResult::skipped({});
                }
                if (std::optional<StepResult> end = hand_over(base, cells, sink)) {
                    return *end;
                }
            }
        }
        return StepResult::done();
    }

    std::vector<std::string> details(const SurveyOffer& offer) const override {
        // details: category, region, price, start date, end date, aid, requirements.
        std::vector<std::string> cells;
        cells.reserve(offer.details.size() + 1);
        cells.push_back(offer.details.empty() ? std::string() : offer.details[0]);
        cells.push_back(offer.title);
        if (!offer.details.empty()) {
            cells.insert(cells.end(), offer.details.begin() + 1, offer.details.end());
        }
        return cells;
    }

private:
    // The pre-login visit and the login with the boxes' account, read at every pass. What the pass
    // comes to when it ends here (no answer, a refusal, the program closing); nullopt when logged in.
    std::optional<StepResult> log_in(const CollectorIo& io, const OfferSink& sink, const std::string& base) {
        const HttpResponse visit =
            fetch_platform({.url = base + "/login.mdq", .method = HttpMethod::Post, .cookies = session_.cookies()});
        session_.set_cookies(visit.cookies);
        if (!visit.ok()) {
            // The site could not be reached, or answered with an error: that says nothing about the
            // account. Try again next pass.
            return StepResult::skipped("登录页" + failure_reason(visit));
        }
        if (sink.stopping()) {
            return StepResult::skipped({});
        }
        const HttpResponse login =
            post(base + "/login.mdq", "login_email=" + escape_value(io.input(kAccount)) +
                                          "&login_password=" + escape_value(io.input(kPassword)));
        if (!login.ok()) {
            return StepResult::skipped("登录" + failure_reason(login));
        }
        if (login.body.empty()) {
            return StepResult::skipped("登录" + unreadable_answer_reason());
        }
        // Only a page the site sent as an answer, without the logged-in mark, is a refusal.
        static const std::string kLoggedIn = "可执行项目";
        if (!contains_text(answer_page_text(login), kLoggedIn, true)) {
            return StepResult::failed("meeduo登陆失败！");
        }
        return std::nullopt;
    }

    // A request after the pre-login: the store carries the login; this answer's cookies replace
    // the cookie text.
    HttpResponse post(const std::string& url, std::string body = {}) {
        HttpResponse answer = fetch_platform({.url = url, .method = HttpMethod::Post, .post_text = std::move(body)});
        session_.set_cookies(answer.cookies);
        return answer;
    }

    // One activity: its link page and its detail page, then the sink. What the pass comes to when
    // it ends here (the sink is done, or a page came back with an error); nullopt to read on.
    std::optional<StepResult> hand_over(const std::string& base, const std::vector<std::string>& cells,
                                        OfferSink& sink) {
        auto text = [&](std::size_t i) { return remove_control_chars(cells[i]); };
        SurveyOffer offer;
        offer.pid = text(0);
        if (offer.pid.empty()) {
            return std::nullopt;  // no activity number: nothing to know it by
        }
        offer.name = text(2);
        const std::string price = replace_multiple(text(4), {{" 元", ""}});
        offer.source_price = static_cast<float>(text_to_number(price));
        const std::string aid = text_between(cells[7], "activityDetails.mdq?aid=", "\"");
        offer.details = {text(1), text(3), decimal_text(offer.source_price), text(5), text(6), aid, {}};

        const HttpResponse link_page = post(base + "/activityLink.mdq?aid=" + escape_value(aid));
        if (!link_page.ok()) {
            return StepResult::skipped("链接页" + failure_reason(link_page) + "，本轮不暂停");
        }
        const std::string link =
            trim_blanks(text_between(answer_page_text(link_page), "<span id=\"linkSP\">", "</span>"));
        if (link.empty()) {
            // Without its link the task would send members nowhere: shown, counted as listed, not sent.
            return handed(sink.hold(std::move(offer), "链接读取失败，本轮未发布"));
        }
        offer.start_link = base + "/" + link + "{userid}&pm2={taskid}";
        if (sink.stopping()) {
            return StepResult::done();
        }
        const HttpResponse detail = post(base + "/activityDetails.mdq?aid=" + escape_value(aid));
        if (!detail.ok()) {
            return StepResult::skipped("详情页" + failure_reason(detail) + "，本轮不暂停");
        }
        const std::string wanted = requirements(answer_page_text(detail));
        offer.details.back() = wanted;
        offer.fields.set(PublishKey::listcontent, wanted);
        return handed(sink.offer(std::move(offer)));
    }

    // The sink's answer as hand_over gives it: false ends the pass (the program is closing).
    static std::optional<StepResult> handed(bool go_on) {
        return go_on ? std::nullopt : std::optional<StepResult>(StepResult::done());
    }

    PlatformSession& session_;
};

std::unique_ptr<PlatformCollector> make_collector(PlatformSession& session) {
    return std::make_unique<MeeduoCollector>(session);
}

PlatformDescriptor describe() {
    using K = PublishKey;
    PlatformDescriptor d;
    d.platform = "meeduo";
    d.source_key = "meeduo";
    d.display_name = "meeduo";
    d.settings_section = "meeduo";

    d.inputs = {{.key = kAccount, .caption = "账号："}, {.key = kPassword, .caption = "密码：", .secret = true}};
    d.list = {.details = {"类别", "项目", "地区", "单价", "开始日期", "结束日期", "aid", "攻略"}};
    d.title_tag = "[M]";

    d.key_order = {K::Title,    K::Money, K::VipMoney,    K::adTask_Url, K::OnlyId,
                   K::OverTime, K::sign,  K::listcontent, K::tag,        K::adtasktype};
    d.make_collector = &make_collector;
    return d;
}

}  // namespace

const PlatformDescriptor& meeduo_platform() {
    static const PlatformDescriptor descriptor = describe();
    return descriptor;
}

}  // namespace qm
