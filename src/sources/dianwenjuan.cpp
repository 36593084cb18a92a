// The dianwenjuan collector: scrapes the web panel after a login and keeps its own record file instead of table task.
//
// The login (once per start) answers with the panel's cookie; the panel page is read with that
// cookie text, the project lists and detail pages with the HTTP layer's own store, which the login
// filled. Every project listed is handed over as an offer; the record-file publisher publishes it
// by address and records it, and pauses the recorded projects the pass did not list.
#include <algorithm>
#include <optional>

#include "base/log_sink.h"
#include "base/setting_keys.h"
#include "net/escapes.h"
#include "net/text_helpers.h"
#include "publish/pricing.h"
#include "sources/platform.h"
#include "sources/platform_addresses.h"
#include "sources/platform_http.h"
#include "sources/platform_session.h"

namespace qm {

namespace {

constexpr InputKey kAccount{SettingKey::dianwenjuan_account};
constexpr InputKey kPassword{SettingKey::dianwenjuan_password};

// One project row as cut from a project list page: from its date cell to its price cell.
struct ProjectRow {
    std::string text;
    std::string pid;  // of its detail page; "" when the row holds none
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The position of the next date cell at or after from: "<td>" and a year from 2010 to 2099.
std::size_t find_date_cell(std::string_view page, std::size_t from) {
    for (;;) {
        const std::size_t at = find_text(page, "<td>20", from, true);
        if (at == std::string_view::npos || at + 8 > page.size()) {
            return std::string_view::npos;
        }
        if (page[at + 6] >= '1' && page[at + 6] <= '9' && is_digit(page[at + 7])) {
            return at;
        }
        from = at + 4;
    }
}

std::string first_pid(std::string_view text) {
    std::vector<std::string> pids;
    split_pieces(text, "aspx?Pid=", "\"", pids);
    return pids.empty() ? std::string() : pids.front();
}

// Every row of the page, each running from "<td>" + year to the next "￥</td>", with the detail
// page id its own detail link gives. A page whose rows carry no detail link of their own gives
// the i-th detail link of the page to the i-th row.
std::vector<ProjectRow> project_rows(std::string_view page) {
    static const std::string kRowEnd = "￥</td>";
    std::vector<ProjectRow> rows;
    for (std::size_t pos = 0;;) {
        const std::size_t at = find_date_cell(page, pos);
        if (at == std::string_view::npos) {
            break;
        }
        const std::size_t inner = at + 8;
        const std::size_t end = find_text(page, kRowEnd, inner, true);
        if (end == std::string_view::npos) {
            break;
        }
        ProjectRow row;
        row.text = std::string(page.substr(at, 8)) + trim_blanks(page.substr(inner, end - inner)) + kRowEnd;
        row.pid = first_pid(row.text);
        rows.push_back(std::move(row));
        pos = end;
    }
    const bool own_links = std::any_of(rows.begin(), rows.end(), [](const ProjectRow& r) { return !r.pid.empty(); });
    if (!own_links) {
        std::vector<std::string> pids;
        split_pieces(page, "aspx?Pid=", "\"", pids);
        for (std::size_t i = 0; i < rows.size() && i < pids.size(); ++i) {
            rows[i].pid = pids[i];
        }
    }
    return rows;
}

std::vector<std::string> split_crlf(std::string_view text) {
    std::vector<std::string> lines;
    for (std::size_t from = 0;;) {
        const std::size_t end = text.find("\r\n", from);
        lines.emplace_back(text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
        if (end == std::string_view::npos) {
            return lines;
        }
        from = end + 2;
    }
}

// A line of a row without its cell tags and currency sign.
std::string cleaned(std::string_view line, std::vector<std::pair<std::string, std::string>> more = {}) {
    std::vector<std::pair<std::string, std::string>> pairs{{"<td>", ""}, {"</td>", ""}, {"￥", ""}};
    pairs.insert(pairs.end(), more.begin(), more.end());
    return replace_multiple(trim_blanks(line), pairs);
}

std::string title_attribute(std::string_view line) { return text_between(line, "<td title=\"", "\""); }

// The requirements paragraphs of a detail page, as one line.
std::string requirements(std::string_view detail) {
    static const std::string kEnd = "</p>\r\n" + std::string(36, ' ') + "</div>";
    static const std::string kIndent(40, ' ');
    std::string text = text_between(detail, "项目要求", kEnd);
    text =
        trim_blanks(replace_multiple(text, {{"</p>", ""}, {"<br />", " "}, {"<p>", ""}, {"</p>", ""}, {"</div>", ""}}));
    text = replace_all(replace_all(text, kIndent, ""), "\r\n", "");
    return trim_blanks(text);
}

class DianwenjuanCollector final : public PlatformCollector {
public:
    explicit DianwenjuanCollector(PlatformSession& session) : session_(session) {}

    StepResult start(CollectorIo& io) override {
        write_setting(SettingKey::dianwenjuan_account, io.input(kAccount));
        write_setting(SettingKey::dianwenjuan_password, io.input(kPassword));
        io.say(CollectorPhase::LoggingIn);
        log_in(io);
        return StepResult::done();
    }

    StepResult read(CollectorIo& io, OfferSink& sink) override {
        const std::string base = platform_address("dianwenjuan");
        if (!logged_in_) {
            // The start's login got no usable answer: there is no login to read the panel with yet.
            io.say(CollectorPhase::LoggingIn);
            log_in(io);
            if (!logged_in_) {
                return StepResult::skipped("登录" + login_failure_ + "，本轮不暂停");
            }
            io.say(CollectorPhase::Reading);
        }
        const HttpResponse panel = fetch_platform({.url = base + "/panel.aspx", .cookies = session_.cookies()});
        session_.set_cookies(panel.cookies);
        if (!panel.ok()) {
            return StepResult::skipped("面板页" + failure_reason(panel));
        }
        std::vector<std::string> web_ids;
        split_pieces(answer_page_text(panel), "data-card=\"", "\"", web_ids);
        if (web_ids.empty()) {
            // A refused or lost login shows the login page: no panel, and no list to pause by.
            return StepResult::skipped("面板页没有面板（登录未成功或已失效），本轮不暂停");
        }
        ListPages read_pages;
        for (const std::string& web_id : web_ids) {
            if (sink.stopping()) {
                return StepResult::skipped({});
            }
            if (!read_pages.take()) {
                return StepResult::skipped(page_cap_reason());
            }
            const HttpResponse list = fetch_platform({.url = base + "/ProjectList.aspx?webID=" + escape_value(web_id)});
            if (!list.ok()) {
                return StepResult::skipped("项目列表 " + web_id + " " + failure_reason(list) + "，本轮不暂停");
            }
            for (const ProjectRow& row : project_rows(answer_page_text(list))) {
                if (sink.stopping()) {
                    return StepResult::skipped({});
                }
                if (std::optional<StepResult> end = hand_over(base, row, sink)) {
                    return *end;
                }
            }
        }
        return StepResult::done();
    }

    std::vector<std::string> details(const SurveyOffer& offer) const override {
        std::vector<std::string> values;
        values.reserve(offer.details.size() + 1);
        values.push_back(offer.title);
        values.insert(values.end(), offer.details.begin(), offer.details.end());
        return values;
    }

private:
    // One row: its project with the requirements of its detail page, to the sink. What the pass
    // comes to when it ends here (the sink is done, or the detail page came back with an error);
    // nullopt to read on.
    static std::optional<StepResult> hand_over(const std::string& base, const ProjectRow& row, OfferSink& sink) {
        std::optional<SurveyOffer> offer = read_row(row);
        if (!offer) {
            return std::nullopt;
        }
        if (!is_plain_survey_id(offer->pid)) {
            // Such a number would not stay one line of the record file: shown, never sent,
            // recorded or compared.
            log_line("【跳过】点问卷 " + invalid_survey_id_reason() + "：" + escape_value(offer->pid) + "\r\n");
            offer->pid.clear();
            return handed(sink.hold(std::move(*offer), invalid_survey_id_reason()));
        }
        const HttpResponse detail = fetch_platform({.url = base + "/ProjectDetail.aspx?Pid=" + escape_value(row.pid)});
        if (!detail.ok()) {
            return StepResult::skipped("项目详情 " + row.pid + " " + failure_reason(detail) + "，本轮不暂停");
        }
        const std::string wanted = requirements(answer_page_text(detail));
        offer->fields.set(PublishKey::listcontent, wanted);
        offer->details.back() = wanted;
        return handed(sink.offer(std::move(*offer)));
    }

    // The sink's answer as hand_over gives it: false ends the pass (the program is closing).
    static std::optional<StepResult> handed(bool go_on) {
        return go_on ? std::nullopt : std::optional<StepResult>(StepResult::done());
    }

    void log_in(const CollectorIo& io) {
        const std::string body =
            "uname=" + escape_value(io.input(kAccount)) + "&password=" + escape_value(io.input(kPassword));
        // No cookie text of ours: the HTTP layer's store keeps the login for the project pages,
        // and the answer's cookies start the panel's cookie text.
        const HttpResponse answer =
            fetch_platform({.url = platform_address("dianwenjuan") + "/Ashx/HService.ashx?action=lg&r=",
                            .method = HttpMethod::Post,
                            .post_text = body});
        session_.set_cookies(answer.cookies);
        // The answer is not examined further: a refused login shows as a panel page without panels.
        logged_in_ = answer.ok();
        login_failure_ = logged_in_ ? std::string() : failure_reason(answer);
    }

    // The project of one row, its requirements still empty; nullopt for a row that is not a whole
    // project (fewer than six lines, no number, no detail page id).
    static std::optional<SurveyOffer> read_row(const ProjectRow& row) {
        const std::vector<std::string> lines = split_crlf(row.text);
        if (lines.size() < 6 || row.pid.empty()) {
            return std::nullopt;
        }
        SurveyOffer offer;
        offer.pid = cleaned(lines[1]);
        if (offer.pid.empty()) {
            return std::nullopt;
        }
        offer.name = remove_control_chars(title_attribute(cleaned(lines[2])));
        offer.start_link = title_attribute(cleaned(lines[3], {{"#userID#", "{userID}"}}));
        const std::string price = cleaned(lines[5]);
        offer.source_price = static_cast<float>(text_to_number(price));
        offer.details = {price, cleaned(lines[0]), offer.start_link, {}};
        return offer;
    }

    PlatformSession& session_;
    bool logged_in_ = false;     // the login got a usable answer (whether it took is seen on the panel page)
    std::string login_failure_;  // why it did not
};

std::unique_ptr<PlatformCollector> make_collector(PlatformSession& session) {
    return std::make_unique<DianwenjuanCollector>(session);
}

PlatformDescriptor describe() {
    using K = PublishKey;
    PlatformDescriptor d;
    d.platform = "dianwenjuan";
    d.source_key = "dwj";
    d.display_name = "点问卷";
    d.settings_section = "点问卷";

    d.inputs = {{.key = kAccount, .caption = "账号:"}, {.key = kPassword, .caption = "密码:", .secret = true}};
    // The collector never ends on a failure.
    d.list = {.details = {"项目标题", "价格", "开始日期", "链接", "项目攻略"}};
    d.has_manual_actions = false;
    d.title_tag = "[D]";

    d.key_order = {K::Title,    K::Money, K::VipMoney,    K::adTask_Url, K::OnlyId,
                   K::OverTime, K::sign,  K::listcontent, K::tag};
    d.publisher = PublisherKind::RecordFile;
    d.row_timing = RowTiming::BeforePublish;
    d.make_collector = &make_collector;
    return d;
}

}  // namespace

const PlatformDescriptor& dianwenjuan_platform() {
    static const PlatformDescriptor descriptor = describe();
    return descriptor;
}

}  // namespace qm
