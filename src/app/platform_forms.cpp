#include "app/platform_forms.h"

#include <algorithm>
#include <mutex>

#include "app/page.h"
#include "net/clock.h"
#include "net/encoding.h"
#include "sources/collector_cycle.h"
#include "sources/platforms.h"

namespace qm {

namespace {

// One entry per platform, in the order of the window's pages: a table, long as the pages are many.
std::vector<PlatformForm> make_forms() {
    std::vector<PlatformForm> forms;
    forms.push_back({
        .platform = "tctask",
        .tab = "tctask",
        .start_button = "按钮_启动_tctask",
        .resend_button = "按钮_重发_tctask",
        .exclude_button = "按钮_排除_tctask",
        .time_label = "标签28",
        .boxes = {{.input = {SettingKey::tctask_coopid},
                   .caption_label = "标签21",
                   .box = "编辑框_tctaskCoopid",
                   .width = 150}},
        .combos = {{.input = {SettingKey::tctask_country},
                    .combo = "组合框1",
                    .x = 744,
                    .y = 37,
                    .items = {{"英国", 1},
                              {"法国", 2},
                              {"美国", 3},
                              {"加拿大", 5},
                              {"印度", 6},
                              {"德国", 7},
                              {"巴西", 8},
                              {"俄罗斯", 25},
                              {"中国", 26},
                              {"日本", 30}},
                    .selected = 8}},
        .list = "超级列表框6",
        .serial_header = "N",
        .pid_header = "调查ID",
        .status_header = "发布状态",
        .list_top = 72,
        .start_controls = {"按钮_启动_tctask", "编辑框_tctaskCoopid", "标签21"},
        .controls_back_on_failure = true,
        .exclude_clears_check = true,
        .settings = {.caption = "TCtask",
                     .pricing_group = "分组框7",
                     .pricing_x = 271,
                     .pricing_y = 59,
                     .category_group = "分组框14",
                     .category_combo = "组合框2",
                     .category_x = 16,
                     .naming_group = "分组框27",
                     .naming_x = 16,
                     .naming_y = 52},
    });
    forms.push_back({
        .platform = "meeduo",
        .tab = "meeduo",
        .start_button = "按钮_启动_meeduo",
        .resend_button = "按钮_重发_meeduo",
        .exclude_button = "按钮_排除_meeduo",
        .time_label = "标签_meeduo更新时间",
        .boxes = {{.input = {SettingKey::meeduo_account},
                   .caption_label = "标签1",
                   .box = "编辑框_meeduo账号",
                   .width = 160},
                  {.input = {SettingKey::meeduo_password},
                   .caption_label = "标签2",
                   .box = "编辑框_meeduo密码",
                   .width = 120}},
        .list = "超级列表框1",
        .serial_header = "N",
        .pid_header = "项目编号",
        .status_header = "返回",
        .start_controls = {"编辑框_meeduo账号", "编辑框_meeduo密码", "按钮_启动_meeduo", "标签1", "标签2"},
        .controls_back_on_failure = true,
        .failure_order = FailureOrder::MessageFirst,
        .exclude_clears_check = true,
        .time_rule = TimeLabelRule::AfterLogin,
        .settings = {.caption = "Meeduo",
                     .pricing_group = "分组框4",
                     .pricing_x = 527,
                     .pricing_y = 59,
                     .category_group = "分组框18",
                     .category_combo = "组合框7",
                     .category_x = 96,
                     .naming_group = "分组框21",
                     .naming_x = 136,
                     .naming_y = 52},
    });
    forms.push_back({
        .platform = "dianwenjuan",
        .tab = "点问卷",
        .start_button = "按钮_启动_点问卷",
        .resend_button = "按钮_重发_点问卷",
        .exclude_button = "按钮_排除_点问卷",
        .boxes = {{.input = {SettingKey::dianwenjuan_account},
                   .caption_label = "标签4",
                   .box = "编辑框_获取账号1",
                   .width = 140},
                  {.input = {SettingKey::dianwenjuan_password},
                   .caption_label = "标签3",
                   .box = "编辑框_获取密码1",
                   .width = 120}},
        .list = "超级列表框2",
        .serial_header = "序号",
        .pid_header = "项目编号",
        .start_clears_list = true,
        .time_rule = TimeLabelRule::Never,
        .settings = {.caption = "点问卷",
                     .pricing_group = "分组框12",
                     .pricing_x = 15,
                     .pricing_y = 103,
                     .category_group = "分组框17",
                     .category_combo = "组合框8",
                     .category_x = 176,
                     .naming_group = "分组框22",
                     .naming_x = 256,
                     .naming_y = 52},
    });
    forms.push_back({
        .platform = "ttdiaocha",
        .tab = "天天调查",
        .start_button = "按钮_启动_天天调查",
        .resend_button = "按钮_重发_天天调查",
        .exclude_button = "按钮_排除_天天调查",
        .time_label = "标签33",
        .boxes = {{.input = {SettingKey::ttdiaocha_account},
                   .caption_label = "标签8",
                   .box = "编辑框_天天账号",
                   .width = 140},
                  {.input = {SettingKey::ttdiaocha_password},
                   .caption_label = "标签9",
                   .box = "编辑框_天天密码",
                   .width = 120}},
        .list = "超级列表框4",
        .serial_header = "序号",
        .pid_header = "项目ID",
        .status_header = "发布状态",
        .resend_clears_check = true,
        .exclude_clears_check = true,
        .settings = {.caption = "天天调查",
                     .pricing_group = "分组框11",
                     .pricing_x = 271,
                     .pricing_y = 103,
                     .category_group = "分组框19",
                     .category_combo = "组合框3",
                     .category_x = 256,
                     .naming_group = "分组框29",
                     .naming_x = 376,
                     .naming_y = 52},
    });
    forms.push_back({
        .platform = "chinesean",
        .tab = "中岸",
        .start_button = "按钮_启动_中岸",
        .resend_button = "按钮_重发_中岸",
        .exclude_button = "按钮_排除_中岸",
        .time_label = "标签27",
        .boxes = {{.input = {SettingKey::chinesean_account},
                   .caption_label = "标签11",
                   .box = "编辑框_中岸账号",
                   .width = 120},
                  {.input = {SettingKey::chinesean_password},
                   .caption_label = "标签12",
                   .box = "编辑框_中岸密码",
                   .width = 110},
                  {.input = {SettingKey::chinesean_website_id},
                   .caption_label = "标签13",
                   .box = "编辑框_中岸网站ID",
                   .width = 90},
                  {.caption_label = "标签14", .box = "编辑框_中岸验证码", .width = 70, .caption = "验证码:"}},
        .code_box = "编辑框_中岸验证码",
        .picture_box = "图片框_中岸验证码",
        .list = "超级列表框5",
        .serial_header = "序号",
        .pid_header = "ID",
        .status_header = "发布状态",
        .start_controls = {"编辑框_中岸密码", "编辑框_中岸账号", "编辑框_中岸验证码", "标签11", "标签12", "标签13",
                           "标签14", "图片框_中岸验证码", "编辑框_中岸网站ID", "按钮_启动_中岸"},
        .controls_away = ControlsAway::AfterLogin,
        .start_button_disables = true,
        .controls_back_on_failure = true,
        .resend_clears_check = true,
        .reading_text = "获取数据中...",
        .settings = {.caption = "中岸",
                     .pricing_group = "分组框10",
                     .pricing_x = 527,
                     .pricing_y = 103,
                     .category_group = "分组框15",
                     .category_combo = "组合框6",
                     .category_x = 336,
                     .naming_group = "分组框28",
                     .naming_x = 496,
                     .naming_y = 52},
    });
    forms.push_back({
        .platform = "liujinbao",
        .tab = "流金宝",
        .start_button = "按钮_启动_流金宝",
        .resend_button = "按钮_重发_流金宝",
        .exclude_button = "按钮_排除_流金宝",
        .time_label = "标签32",
        .boxes = {{.input = {SettingKey::liujinbao_keys},
                   .caption_label = "标签29",
                   .box = "编辑框_流金宝keys",
                   .width = 180},
                  {.input = {SettingKey::liujinbao_secret},
                   .caption_label = "标签30",
                   .box = "编辑框_流金宝secret",
                   .width = 180}},
        .list = "超级列表框7",
        .serial_header = "序号",
        .pid_header = "项目编号",
        .status_header = "发布状态",
        // The start button is disabled rather than hidden.
        .start_controls = {"标签29", "标签30", "编辑框_流金宝keys", "编辑框_流金宝secret"},
        .start_button_disables = true,
        .controls_back_on_failure = true,
        .failure_order = FailureOrder::MessageFirst,
        .resend_clears_check = true,
        .exclude_clears_check = true,
        .settings = {.caption = "流金宝",
                     .pricing_group = "分组框9",
                     .pricing_x = 14,
                     .pricing_y = 147,
                     .category_group = "分组框16",
                     .category_combo = "组合框9",
                     .category_x = 416,
                     .naming_group = "分组框26",
                     .naming_x = 616,
                     .naming_y = 52},
    });
    forms.push_back({
        .platform = "marketcube",
        .tab = "marketcube",
        .start_button = "按钮_启动_marketcube",
        .resend_button = "按钮_重发_marketcube",
        .exclude_button = "按钮_排除_marketcube",
        .time_label = "标签37",
        .boxes = {{.input = {SettingKey::marketcube_subscriber_id},
                   .caption_label = "标签34",
                   .box = "编辑框_marketcube_id"},
                  {.input = {SettingKey::marketcube_access_key},
                   .caption_label = "标签35",
                   .box = "编辑框_marketcube_key",
                   .width = 180}},
        .list = "超级列表框8",
        .serial_header = "序号",
        .pid_header = "项目编号",
        .status_header = "发布状态",
        .start_controls = {"按钮_启动_marketcube", "编辑框_marketcube_id", "编辑框_marketcube_key", "标签34", "标签35"},
        .exclude_clears_check = true,
    });
    forms.push_back({
        .platform = "wenjuanji",
        .tab = "问卷集",
        .start_button = "按钮_启动_问卷集",
        .resend_button = "按钮_重发_问卷集",
        .exclude_button = "按钮_排除_问卷集",
        .time_label = "标签38",
        .boxes =
            {{.input = {SettingKey::wenjuanji_id}, .caption_label = "标签19", .box = "编辑框_问卷集_id", .width = 268}},
        .list = "超级列表框9",
        .serial_header = "序号",
        .pid_header = "项目编号",
        .status_header = "发布状态",
        .start_controls = {"按钮_启动_问卷集", "编辑框_问卷集_id", "标签19"},
        .exclude_clears_check = true,
        .starting_text = "获取数据中",
        .settings = {.caption = "问卷集",
                     .pricing_group = "分组框8",
                     .pricing_x = 271,
                     .pricing_y = 147,
                     .category_group = "分组框5",
                     .category_combo = "组合框4",
                     .category_x = 496,
                     .naming_group = "分组框25",
                     .naming_x = 736,
                     .naming_y = 52},
    });
    forms.push_back({
        .platform = "jisiba",
        .tab = "集思吧",
        .start_button = "按钮_启动_集思吧",
        .resend_button = "按钮_重发_集思吧",
        .exclude_button = "按钮_排除_集思吧",
        .time_label = "标签42",
        .boxes =
            {{.input = {SettingKey::jisiba_id}, .caption_label = "标签39", .box = "编辑框_集思吧_id"},
             {.input = {SettingKey::jisiba_key}, .caption_label = "标签40", .box = "编辑框_集思吧_key", .width = 180}},
        .list = "超级列表框10",
        .serial_header = "序号",
        .pid_header = "项目编号",
        .status_header = "发布状态",
        .start_controls = {"按钮_启动_集思吧", "编辑框_集思吧_id", "编辑框_集思吧_key", "标签40", "标签39"},
        .exclude_clears_check = true,
        .starting_text = "获取数据中",
        .settings = {.caption = "集思吧",
                     .pricing_group = "分组框13",
                     .pricing_x = 525,
                     .pricing_y = 147,
                     .category_group = "分组框20",
                     .category_combo = "组合框5",
                     .category_x = 576,
                     .naming_group = "分组框23",
                     .naming_x = 16,
                     .naming_y = 101},
    });
    forms.push_back({
        .platform = "paneland",
        .tab = "paneland",
        .start_button = "按钮_启动_paneland",
        .resend_button = "按钮_重发_paneland",
        .exclude_button = "按钮_排除_paneland",
        .time_label = "标签63",
        .boxes = {{.input = {SettingKey::paneland_mid},
                   .caption_label = "标签62",
                   .box = "编辑框_paneland_mid",
                   .width = 200}},
        .list = "超级列表框11",
        .serial_header = "序号",
        .pid_header = "项目编号",
        .status_header = "发布状态",
        .start_controls = {"按钮_启动_paneland", "编辑框_paneland_mid", "标签62"},
        .resend_clears_check = true,
        .settings = {.caption = "paneland",
                     .pricing_group = "分组框1",
                     .pricing_x = 14,
                     .pricing_y = 192,
                     .category_group = "分组框24",
                     .category_combo = "组合框10",
                     .category_x = 656,
                     .naming_group = "分组框30",
                     .naming_x = 136,
                     .naming_y = 101},
    });
    return forms;
}

// The settings page's own boxes a collector's input may name (marketcube links the site from them).
struct SettingsPageBox {
    InputKey input;
    // Views a string literal in the table below, so it stays valid for the whole run.
    std::string_view box;
};
constexpr SettingsPageBox kSettingsPageBoxes[] = {
    {{SettingKey::site_domain}, "编辑框_网站域名"},
    {{SettingKey::site_key}, "编辑框_通信密匙"},
};

}  // namespace

// The static local is built once, even if several threads make the first call together. Nothing
// changes the vector afterwards, so references and pointers to its entries stay valid until the
// program exits.
const std::vector<PlatformForm>& platform_forms() {
    static const std::vector<PlatformForm> forms = make_forms();
    return forms;
}

// Compares the whole name, case included, and returns null when no entry has it. The result points
// into the static table, so the caller does not own it.
const PlatformForm* find_form(std::string_view platform) {
    // The loop variable must stay a reference: with a copy, the returned address would dangle.
    for (const PlatformForm& form : platform_forms()) {
        if (form.platform == platform) {
            return &form;
        }
    }
    return nullptr;
}

// For callers that read fields without a null check. A platform without a form gets one shared
// default form, whose names are empty, where find_form would return null.
const PlatformForm& form_of(const PlatformDescriptor& platform) {
    static const PlatformForm kNone{};
    const PlatformForm* form = find_form(platform.platform);
    return form != nullptr ? *form : kNone;
}

// An empty result means that the key has no box on the settings page; take_inputs relies on this
// to tell a missing control from a found one.
std::string_view settings_page_box(InputKey input) {
    for (const SettingsPageBox& entry : kSettingsPageBoxes) {
        if (entry.input == input) {
            return entry.box;
        }
    }
    return {};
}

std::vector<std::string_view> list_headers(const PlatformDescriptor& platform) {
    const PlatformForm& form = form_of(platform);
    std::vector<std::string_view> headers{form.serial_header, form.pid_header};
    headers.insert(headers.end(), platform.list.details.begin(), platform.list.details.end());
    if (!form.status_header.empty()) {
        headers.push_back(form.status_header);
    }
    return headers;
}

int status_column(const PlatformDescriptor& platform) {
    return form_of(platform).status_header.empty() ? -1 : static_cast<int>(platform.list.details.size()) + 2;
}

// The space is added even when the caption is empty. For tctask the result is "TCtask", a space
// and the descriptor's title tag.
std::string naming_caption(const PlatformDescriptor& platform) {
    return std::string(form_of(platform).settings.caption) + " " + std::string(platform.title_tag);
}

ManualActionTable action_table(const PlatformDescriptor& platform) {
    const PlatformForm& form = form_of(platform);
    return {.source_key = platform.source_key,
            .list = form.list,
            .status_column = status_column(platform),
            .resend_clears_check = form.resend_clears_check,
            .exclude_clears_check = form.exclude_clears_check};
}

std::string update_time_text() {
    const LocalClockParts now = local_clock_parts();
    return "更新时间 " + std::to_string(now.hour) + ":" + std::to_string(now.minute);
}

TimeLabelFollower::Track& TimeLabelFollower::track(std::string_view platform) {
    for (Track& t : tracks_) {
        if (t.platform == platform) {
            return t;
        }
    }
    return tracks_.emplace_back(Track{.platform = std::string(platform)});
}

LabelChange TimeLabelFollower::on_state(const PlatformForm& form, const CollectorState& state) {
    if (form.time_label.empty()) {
        return {};
    }
    std::lock_guard lock(mutex_);
    Track& t = track(form.platform);
    switch (state.phase) {
        case CollectorPhase::Starting:
            t.logging_in = false;
            t.list_read = false;
            if (!form.starting_text.empty()) {
                return {LabelChange::Kind::Show, std::string(form.starting_text)};
            }
            return {};
        case CollectorPhase::LoggingIn:
            t.logging_in = true;
            return {};
        case CollectorPhase::Reading:
            t.list_read = false;
            if (form.time_rule == TimeLabelRule::AfterLogin && std::exchange(t.logging_in, false)) {
                return {LabelChange::Kind::Show, update_time_text()};
            }
            if (!form.reading_text.empty()) {
                return {LabelChange::Kind::Show, std::string(form.reading_text)};
            }
            return {};
        case CollectorPhase::Publishing:
            t.list_read = true;
            return {};
        default:
            return {};
    }
}

LabelChange TimeLabelFollower::on_pass_ended(const PlatformForm& form, PassOutcome outcome) {
    if (form.time_label.empty()) {
        return {};
    }
    std::lock_guard lock(mutex_);
    Track& t = track(form.platform);
    t.logging_in = false;
    if (outcome == PassOutcome::Listed && form.time_rule == TimeLabelRule::AfterPass) {
        return {LabelChange::Kind::Show, update_time_text()};
    }
    // A pass that read no list keeps the text of the last one that did; a failure, which ends the
    // collector, leaves the label saying it was reading.
    const bool read_nothing = outcome == PassOutcome::Skipped || outcome == PassOutcome::Stopped;
    if (read_nothing && !form.reading_text.empty() && !t.list_read) {
        return {LabelChange::Kind::Restore};
    }
    return {};
}

// Looks in the cache first, so the descriptor is asked for a name once per platform. The lock
// covers both the search and the insertion, otherwise two threads could add the same platform
// twice.
std::string FormPage::display_of(std::string_view platform) {
    std::lock_guard lock(mutex_);
    for (const auto& [name, display] : display_names_) {
        if (name == platform) {
            return display;
        }
    }
    // A platform outside the registry (a test's) goes by its name.
    const PlatformDescriptor* d = find_platform(platform);
    std::string display = d != nullptr ? d->display_name_text() : std::string(platform);
    // The returned string is copied out before the lock is released, so later insertions into the
    // cache cannot affect the caller.
    return display_names_.emplace_back(std::string(platform), std::move(display)).second;
}

std::vector<std::string> survey_row_cells(const PlatformDescriptor& platform, int serial, const SurveyReport& report) {
    std::vector<std::string> cells;
    cells.reserve(report.details.size() + 3);
    cells.push_back(std::to_string(serial));
    cells.push_back(report.pid);
    for (const SurveyDetail& detail : report.details) {
        cells.push_back(detail.value);
    }
    if (!form_of(platform).status_header.empty()) {
        cells.push_back(report.status);
    }
    return cells;
}

void RowNumbers::restart(std::string_view platform) {
    std::lock_guard lock(mutex_);
    for (auto& [name, last] : numbers_) {
        if (name == platform) {
            last = 0;
            return;
        }
    }
    numbers_.emplace_back(std::string(platform), 0);
}

int RowNumbers::next(std::string_view platform) {
    std::lock_guard lock(mutex_);
    for (auto& [name, last] : numbers_) {
        if (name == platform) {
            return ++last;
        }
    }
    numbers_.emplace_back(std::string(platform), 1);
    return 1;
}

const PlatformDescriptor* FormPage::descriptor(std::string_view platform) const {
    for (const PlatformDescriptor* extra : extra_platforms_) {
        if (extra->platform == platform) {
            return extra;
        }
    }
    return find_platform(platform);
}

// An extra form hides a table entry with the same platform name, because extra_ is searched first.
// Its pointers are dereferenced unchecked, so each must be non-null and outlive the lookups.
const PlatformForm* FormPage::form(std::string_view platform) const {
    for (const PlatformForm* extra : extra_) {
        if (extra->platform == platform) {
            return extra;
        }
    }
    return find_form(platform);
}

// An unknown platform and a form without a list both give an empty view.
std::string_view FormPage::list_of(std::string_view platform) const {
    const PlatformForm* f = form(platform);
    return f != nullptr ? f->list : std::string_view();
}

// Finds the control for each requested input and stores its current value under the input's key.
// Candidates are tried from the general to the specific, and a later match replaces an earlier
// one: settings page box, then the form's boxes, then its combos.
InputSnapshot FormPage::take_inputs(std::string_view platform, const std::vector<InputSpec>& inputs) {
    InputSnapshot snapshot;
    const PlatformForm* f = form(platform);
    for (const InputSpec& input : inputs) {
        // This is the starting value, kept if the form has no control of its own for the key. For
        // site_domain on marketcube no box matches below, so 编辑框_网站域名 is read.
        std::string_view control = settings_page_box(input.key);
        if (f != nullptr) {
            for (const BoxForm& box : f->boxes) {
                if (box.input == input.key) {
                    control = box.box;
                }
            }
            for (const ComboForm& combo : f->combos) {
                if (combo.input == input.key) {
                    control = combo.combo;
                }
            }
        }
        // A key without a control is left out of the snapshot instead of being stored as empty
        // text.
        if (control.empty()) {
            continue;
        }
        // A choice is stored as decimal text, so a combo value of 26 becomes "26". The input's
        // fallback goes along to combo_value; other kinds store the control's text as it is.
        snapshot.set(input.key, input.kind == InputKind::Choice
                                    ? std::to_string(page_.combo_value(control, input.fallback))
                                    : page_.text(control));
    }
    return snapshot;
}

namespace {

enum class StartControls {
    Shown,   // the operator may start the collector again
    Hidden,  // the collector runs: its start controls are out of the way
    Busy,    // the start is under way (a login): the start button is not to be pressed again
};

void show_start_controls(Page& page, const PlatformForm& f, StartControls state) {
    if (state != StartControls::Shown && (f.start_button_disables || state == StartControls::Busy)) {
        page.set_enabled(f.start_button, false);
    }
    if (state == StartControls::Busy) {
        return;
    }
    for (std::string_view control : f.start_controls) {
        page.set_visible(control, state == StartControls::Shown);
    }
    if (state == StartControls::Shown && f.start_button_disables) {
        page.set_enabled(f.start_button, true);
    }
}

}  // namespace

FormPage::ControlsTrack& FormPage::controls_track(std::string_view platform) {
    for (ControlsTrack& t : controls_) {
        if (t.platform == platform) {
            return t;
        }
    }
    return controls_.emplace_back(ControlsTrack{.platform = std::string(platform)});
}

void FormPage::on_collector_state(std::string_view platform, const CollectorState& state) {
    const PlatformForm* f = form(platform);
    if (f == nullptr) {
        return;
    }
    switch (state.phase) {
        case CollectorPhase::Starting: {
            const bool at_start = f->controls_away == ControlsAway::AtStart;
            {
                std::lock_guard lock(mutex_);
                ControlsTrack& t = controls_track(platform);
                t.away = true;
                t.hide_at_pass = !at_start;
            }
            show_start_controls(page_, *f, at_start ? StartControls::Hidden : StartControls::Busy);
            break;
        }
        case CollectorPhase::Stopped: {
            {
                std::lock_guard lock(mutex_);
                controls_track(platform) = ControlsTrack{.platform = std::string(platform)};
            }
            show_start_controls(page_, *f, StartControls::Shown);
            break;
        }
        case CollectorPhase::Ended: {
            // Only controls that were put away come back (a start refused for a missing input
            // left them as they were).
            bool back = false;
            if (state.end == CollectorEnd::Failed && f->controls_back_on_failure) {
                std::lock_guard lock(mutex_);
                ControlsTrack& t = controls_track(platform);
                back = t.away;
                t = ControlsTrack{.platform = std::string(platform)};
            }
            if (back && f->failure_order == FailureOrder::ControlsFirst) {
                show_start_controls(page_, *f, StartControls::Shown);
            }
            if (!state.message.empty()) {
                page_.show_failure(display_of(platform), state.message);
            }
            if (back && f->failure_order == FailureOrder::MessageFirst) {
                show_start_controls(page_, *f, StartControls::Shown);
            }
            break;
        }
        default:
            break;
    }
    apply(*f, labels_.on_state(*f, state));
}

void FormPage::apply(const PlatformForm& f, const LabelChange& change) {
    if (change.kind == LabelChange::Kind::None) {
        return;
    }
    std::string before = change.kind == LabelChange::Kind::Show ? page_.text(f.time_label) : std::string();
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(label_before_.begin(), label_before_.end(),
                               [&](const auto& entry) { return entry.first == f.platform; });
        if (it == label_before_.end()) {
            it = label_before_.insert(label_before_.end(), {std::string(f.platform), std::string()});
        }
        if (change.kind == LabelChange::Kind::Show) {
            it->second = before;  // copied: clang-tidy cannot tell that below it is read only when not moved
        } else {
            before = it->second;
        }
    }
    page_.set_text(f.time_label, change.kind == LabelChange::Kind::Show ? change.text : before);
}

void FormPage::on_pass_started(std::string_view platform) {
    rows_.restart(platform);
    const PlatformForm* f = form(platform);
    if (f == nullptr) {
        return;
    }
    bool hide = false;
    {
        std::lock_guard lock(mutex_);
        hide = std::exchange(controls_track(platform).hide_at_pass, false);
    }
    if (hide) {
        // The start has logged in: its controls go out of the way before the pass's list.
        show_start_controls(page_, *f, StartControls::Hidden);
    }
    page_.clear_rows(f->list);
}

// Progress is addressed by the list's control name, while the text carries the display name.
void FormPage::on_pass_progress(std::string_view platform, int listed, int expected) {
    if (const PlatformForm* f = form(platform)) {
        page_.show_pass_progress(f->list, pass_progress_text(display_of(platform), listed, expected));
    }
}

void FormPage::on_survey(std::string_view platform, const SurveyReport& report) {
    const PlatformForm* f = form(platform);
    const PlatformDescriptor* d = descriptor(platform);
    if (f != nullptr && d != nullptr && lists_survey(report)) {
        page_.add_row(f->list, survey_row_cells(*d, rows_.next(platform), report));
    }
}

void FormPage::on_pass_ended(std::string_view platform, PassOutcome outcome, const PassSummary& summary) {
    const PlatformForm* f = form(platform);
    if (f == nullptr) {
        return;
    }
    apply(*f, labels_.on_pass_ended(*f, outcome));
    // The time label's tooltip carries the counts of the last pass that has a summary.
    if ((outcome == PassOutcome::Listed || outcome == PassOutcome::Skipped) && !f->time_label.empty()) {
        page_.set_tooltip(f->time_label, summary_text(display_of(platform), summary));
    }
    page_.show_pass_progress(f->list, "");
}

// Returns no value for a platform without a form, and fetch_picture is then not called. Otherwise
// the page's answer is passed on unchanged.
std::optional<std::string> FormPage::ask_code(std::string_view platform,
                                              const std::function<std::string()>& fetch_picture) {
    const PlatformForm* f = form(platform);
    if (f == nullptr) {
        return std::nullopt;
    }
    // The box names are not checked here, so a form without a code box passes empty names to the
    // page.
    return page_.ask_code(f->code_box, f->picture_box, fetch_picture);
}

}  // namespace qm
