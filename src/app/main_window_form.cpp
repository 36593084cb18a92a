#include "app/main_window_form.h"

#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <utility>
#include <vector>

namespace qm {

const std::array<PlatformControls, 10> kPlatformControls = {{
    {"tctask", "tctask", "tctask", "按钮_启动_tctask", "按钮_重发_tctask", "按钮_排除_tctask", "超级列表框6"},
    {"meeduo", "meeduo", "meeduo", "按钮_启动_meeduo", "按钮_重发_meeduo", "按钮_排除_meeduo", "超级列表框1"},
    {"点问卷", "dianwenjuan", nullptr, "按钮_启动_点问卷", "按钮_重发_点问卷", "按钮_排除_点问卷", "超级列表框2"},
    {"天天调查", "ttdiaocha", "ttdc", "按钮_启动_天天调查", "按钮_重发_天天调查", "按钮_排除_天天调查", "超级列表框4"},
    {"中岸", "chinesean", "chinesean", "按钮_启动_中岸", "按钮_重发_中岸", "按钮_排除_中岸", "超级列表框5"},
    {"流金宝", "liujinbao", "liujinbao", "按钮_启动_流金宝", "按钮_重发_流金宝", "按钮_排除_流金宝", "超级列表框7"},
    {"marketcube", "marketcube", "marketcube", "按钮_启动_marketcube", "按钮_重发_marketcube", "按钮_排除_marketcube",
     "超级列表框8"},
    {"问卷集", "wenjuanji", "wenjuanji", "按钮_启动_问卷集", "按钮_重发_问卷集", "按钮_排除_问卷集", "超级列表框9"},
    {"集思吧", "jisiba", "jisiba", "按钮_启动_集思吧", "按钮_重发_集思吧", "按钮_排除_集思吧", "超级列表框10"},
    {"paneland", "paneland", "paneland", "按钮_启动_paneland", "按钮_重发_paneland", "按钮_排除_paneland",
     "超级列表框11"},
}};

const std::array<CategoryBinding, 9> kCategoryBindings = {{
    {"tctask", "组合框2"},
    {"meeduo", "组合框7"},
    {"点问卷", "组合框8"},
    {"天天调查", "组合框3"},
    {"中岸", "组合框6"},
    {"流金宝", "组合框9"},
    {"问卷集", "组合框4"},
    {"集思吧", "组合框5"},
    {"paneland", "组合框10"},
}};

namespace {

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

template <class W>
W* make(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* widget = new W(parent);
    if (name != nullptr) {
        widget->setObjectName(u(name));
    }
    widget->setGeometry(x, y, w, h);
    return widget;
}

QLabel* label(QWidget* parent, const char* name, const char* caption, int x, int y, int w, int h) {
    auto* widget = make<QLabel>(parent, name, x, y, w, h);
    widget->setText(u(caption));
    return widget;
}

QLineEdit* edit(QWidget* parent, const char* name, int x, int y, int w, int h, bool secret = false) {
    auto* widget = make<QLineEdit>(parent, name, x, y, w, h);
    if (secret) {
        // Passwords, keys and secrets are never shown in clear.
        widget->setEchoMode(QLineEdit::Password);
    }
    return widget;
}

QPushButton* button(QWidget* parent, const char* name, const char* caption, int x, int y, int w, int h) {
    auto* widget = make<QPushButton>(parent, name, x, y, w, h);
    widget->setText(u(caption));
    return widget;
}

QGroupBox* group(QWidget* parent, const char* name, const char* caption, int x, int y, int w, int h) {
    auto* widget = make<QGroupBox>(parent, name, x, y, w, h);
    widget->setTitle(u(caption));
    return widget;
}

// Items with their item values; the form shows no selection unless selected >= 0.
QComboBox* combo(QWidget* parent, const char* name, int x, int y, int w, int h,
                 const std::vector<std::pair<const char*, int>>& items, int selected = -1) {
    auto* widget = make<QComboBox>(parent, name, x, y, w, h);
    for (const auto& [text, value] : items) {
        widget->addItem(u(text), value);
    }
    widget->setCurrentIndex(selected);
    return widget;
}

// A report list: one column per header, and with checkable set a tick box in column 0 of every row.
QTreeWidget* report_list(QWidget* parent, const char* name, int x, int y, int w, int h,
                         const std::vector<const char*>& headers, bool checkable) {
    auto* widget = make<QTreeWidget>(parent, name, x, y, w, h);
    QStringList labels;
    for (const char* header : headers) {
        labels << u(header);
    }
    widget->setColumnCount(static_cast<int>(labels.size()));
    widget->setHeaderLabels(labels);
    widget->setRootIsDecorated(false);
    widget->setUniformRowHeights(true);
    widget->setAllColumnsShowFocus(true);
    widget->setSelectionMode(QAbstractItemView::ExtendedSelection);
    widget->header()->setStretchLastSection(true);
    widget->header()->setMinimumSectionSize(20);
    widget->header()->setDefaultSectionSize(std::max(40, (w - 24) / std::max<int>(1, labels.size())));
    if (!checkable) {
        // The small price list shows its rows, not a scroll bar over them.
        widget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    widget->setProperty("checkable", checkable);
    return widget;
}

// The form's coordinates inside a tab control count from the control's own top-left corner, tab
// row included; Qt places a page below the tab row. This is where a page starts.
QPoint tab_contents_offset(QTabWidget* tabs) {
    QStyleOptionTabWidgetFrame option;
    option.initFrom(tabs);
    option.rect = QRect(QPoint(0, 0), tabs->size());
    option.shape = tabs->tabBar()->shape();
    option.tabBarSize = tabs->tabBar()->sizeHint();
    option.lineWidth = tabs->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, tabs);
    const QRect contents = tabs->style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, tabs);
    return contents.topLeft();
}

// Moves the children of every page of tabs from form coordinates to page coordinates.
void place_pages(QTabWidget* tabs) {
    const QPoint offset = tab_contents_offset(tabs);
    for (int i = 0; i < tabs->count(); ++i) {
        for (QObject* object : tabs->widget(i)->children()) {
            if (auto* child = qobject_cast<QWidget*>(object)) {
                child->move(child->pos() - offset);
            }
        }
    }
}

struct Credential {
    const char* label_name;
    const char* caption;
    const char* box_name;
    int box_width;
    bool secret;
};

struct PlatformForm {
    const char* status;  // nullptr: the page has no status label
    std::vector<Credential> credentials;
    int list_top;
    std::vector<const char*> headers;
};

void build_platform_page(QWidget* page, const PlatformControls& names, const PlatformForm& form) {
    if (form.status != nullptr) {
        label(page, form.status, "", 8, 40, 100, 16);
    }
    int x = 116;
    for (const Credential& credential : form.credentials) {
        QLabel* caption = label(page, credential.label_name, credential.caption, x, 40, 10, 16);
        const int caption_width = caption->fontMetrics().horizontalAdvance(caption->text()) + 4;
        caption->resize(caption_width, 16);
        x += caption_width;
        edit(page, credential.box_name, x, 36, credential.box_width, 24, credential.secret);
        x += credential.box_width + 10;
        if (std::string_view(credential.box_name) == "编辑框_中岸验证码") {
            auto* picture = make<QLabel>(page, "图片框_中岸验证码", x, 36, 72, 24);
            picture->setFrameShape(QFrame::Box);
            picture->setScaledContents(true);
            x += 72 + 10;
        }
    }
    if (std::string_view(names.platform) == "tctask") {
        // The country whose surveys are requested; not saved, 中国 at every start.
        combo(page, "组合框1", 744, 37, 100, 20,
              {{"英国", 1}, {"法国", 2}, {"美国", 3}, {"加拿大", 5}, {"印度", 6}, {"德国", 7}, {"巴西", 8},
               {"俄罗斯", 25}, {"中国", 26}, {"日本", 30}},
              8);
    }
    button(page, names.start, "启动", 950, 36, 50, 24);
    label(page, nullptr, "操作：", 1006, 40, 33, 16);
    button(page, names.resend, "重发", 1039, 36, 50, 24);
    button(page, names.exclude, "排除", 1094, 36, 50, 24);
    report_list(page, names.list, 5, form.list_top, 1140, 514 - form.list_top, form.headers, true);
}

std::vector<PlatformForm> platform_forms() {
    return {
        {"标签28",
         {{"标签21", "coopid:", "编辑框_tctaskCoopid", 150, false}},
         72,
         {"N", "调查ID", "名称", "原价", "上线时间", "IR", "调查用时", "描述", "国家语言", "发布价格", "发布价格VIP",
          "发布状态"}},
        {"标签_meeduo更新时间",
         {{"标签1", "账号：", "编辑框_meeduo账号", 160, false}, {"标签2", "密码：", "编辑框_meeduo密码", 120, true}},
         64,
         {"N", "项目编号", "类别", "项目", "地区", "单价", "开始日期", "结束日期", "aid", "攻略", "返回"}},
        {nullptr,
         {{"标签4", "账号:", "编辑框_获取账号1", 140, false}, {"标签3", "密码:", "编辑框_获取密码1", 120, true}},
         64,
         {"序号", "项目编号", "项目标题", "价格", "开始日期", "链接", "项目攻略"}},
        {"标签33",
         {{"标签8", "账号:", "编辑框_天天账号", 140, false}, {"标签9", "密码:", "编辑框_天天密码", 120, true}},
         64,
         {"序号", "项目ID", "项目标题", "调查ID", "价格", "发布价格", "VIP价格", "发布状态"}},
        {"标签27",
         {{"标签11", "账号:", "编辑框_中岸账号", 120, false},
          {"标签12", "密码:", "编辑框_中岸密码", 110, true},
          {"标签13", "网站ID:", "编辑框_中岸网站ID", 90, false},
          {"标签14", "验证码:", "编辑框_中岸验证码", 70, false}},
         64,
         {"序号", "ID", "名称", "原价", "币种", "描述", "发布价格", "发布价格vip", "发布状态"}},
        {"标签32",
         {{"标签29", "keys:", "编辑框_流金宝keys", 180, false}, {"标签30", "secret:", "编辑框_流金宝secret", 180, true}},
         64,
         {"序号", "项目编号", "项目标题", "价格", "发布价格", "VIP价格", "配额", "发布状态"}},
        {"标签37",
         {{"标签34", "SubscriberID:", "编辑框_marketcube_id", 140, false},
          {"标签35", "AccessKey:", "编辑框_marketcube_key", 180, true}},
         64,
         {"序号", "项目编号", "项目标题", "价格", "发布价格", "VIP价格", "IR", "配额", "完成时间", "UpdateTimeStamp",
          "国家", "发布状态"}},
        {"标签38",
         {{"标签19", "app_id:", "编辑框_问卷集_id", 268, false}},
         64,
         {"序号", "项目编号", "项目标题", "价格", "发布价格", "VIP价格", "发布状态"}},
        {"标签42",
         {{"标签39", "渠道ID:", "编辑框_集思吧_id", 140, false}, {"标签40", "Key:", "编辑框_集思吧_key", 180, true}},
         64,
         {"序号", "项目编号", "项目标题", "价格", "发布价格", "VIP价格", "数量", "发布状态"}},
        {"标签63",
         {{"标签62", "MID：", "编辑框_paneland_mid", 200, false}},
         64,
         {"序号", "项目编号", "项目标题", "调查用时", "适用平台", "地区", "开始日期", "发布状态"}},
    };
}

// One group of the pricing page: 保留利润 [box] %  VIP利润 [box] %, laid out by the captions' widths
// so the row fits the group's 250 pixels in whatever font the desktop gives.
void profit_group(QWidget* page, const char* group_name, const char* caption, int x, int y, const char* box,
                  const char* vip_box) {
    QGroupBox* frame = group(page, group_name, caption, x, y, 250, 40);
    int left = 4;
    auto caption_label = [&](const char* text) {
        QLabel* item = label(frame, nullptr, text, left, 18, 10, 16);
        const int width = item->fontMetrics().horizontalAdvance(item->text()) + 1;
        item->resize(width, 16);
        left += width;
    };
    auto box_at = [&](const char* name) {
        edit(frame, name, left, 15, 60, 21);
        left += 61;
    };
    caption_label("保留利润");
    box_at(box);
    caption_label("%");
    caption_label(" VIP利润");
    box_at(vip_box);
    caption_label("%");
}

std::string section_control(const char* prefix, const char* section) { return std::string(prefix) + section; }

void build_pricing_page(QWidget* page) {
    auto* percentage =
        make<QRadioButton>(page, "单选框_价格配置2", 15, 32, 520, 20);
    percentage->setText(u("百分比定价（接口如果不设置，会优先调用全局设置）"));
    profit_group(page, "分组框6", "全局默认", 15, 59, "编辑框_保留利润", "编辑框_保留利润vip");
    struct Placed {
        const char* group;
        const char* caption;
        const char* section;
        int x, y;
    };
    const Placed groups[] = {
        {"分组框12", "点问卷", "点问卷", 15, 103},   {"分组框9", "流金宝", "流金宝", 14, 147},
        {"分组框1", "paneland", "paneland", 14, 192}, {"分组框7", "TCtask", "tctask", 271, 59},
        {"分组框11", "天天调查", "天天调查", 271, 103}, {"分组框8", "问卷集", "问卷集", 271, 147},
        {"分组框4", "Meeduo", "meeduo", 527, 59},     {"分组框10", "中岸", "中岸", 527, 103},
        {"分组框13", "集思吧", "集思吧", 525, 147},
    };
    for (const Placed& placed : groups) {
        const std::string box = section_control("编辑框_保留利润_", placed.section);
        const std::string vip_box = section_control("编辑框_保留利润vip_", placed.section);
        profit_group(page, placed.group, placed.caption, placed.x, placed.y, box.c_str(), vip_box.c_str());
    }
    auto* range = make<QRadioButton>(page, "单选框_价格配置1", 16, 306, 100, 20);
    range->setText(u("区间定价"));
    range->setChecked(true);
    button(page, "按钮2", "更新", 260, 305, 40, 20);
    button(page, "按钮1", "修改", 308, 305, 40, 20);
    button(page, "按钮3", "说明", 356, 305, 40, 20);
    report_list(page, "超级列表框3", 16, 331, 380, 60, {"序号", "价格下限", "价格上限", "发布价格", "Vip价格"}, false);
}

void build_category_page(QWidget* page) {
    label(page, nullptr, "绑定网站分类", 16, 32, 200, 16);
    struct Placed {
        const char* group;
        const char* caption;
        const char* combo;
        int x;
    };
    const Placed groups[] = {
        {"分组框14", "TCtask", "组合框2", 16},    {"分组框18", "Meeduo", "组合框7", 96},
        {"分组框17", "点问卷", "组合框8", 176},   {"分组框19", "天天调查", "组合框3", 256},
        {"分组框15", "中岸", "组合框6", 336},     {"分组框16", "流金宝", "组合框9", 416},
        {"分组框5", "问卷集", "组合框4", 496},    {"分组框20", "集思吧", "组合框5", 576},
        {"分组框24", "paneland", "组合框10", 656},
    };
    for (const Placed& placed : groups) {
        QGroupBox* frame = group(page, placed.group, placed.caption, placed.x, 52, 76, 44);
        QComboBox* categories = combo(frame, placed.combo, 4, 17, 68, 22, {});
        // The site's category names are longer than the narrow box: the open list shows them whole.
        categories->view()->setMinimumWidth(180);
    }
}

void build_naming_page(QWidget* page) {
    label(page, nullptr, "问卷名称设定", 16, 32, 200, 16);
    struct Placed {
        const char* group;
        const char* caption;
        const char* section;
        int x, y;
    };
    const Placed groups[] = {
        {"分组框27", "TCtask [TC]", "tctask", 16, 52},   {"分组框21", "Meeduo [M]", "meeduo", 136, 52},
        {"分组框22", "点问卷 [D]", "点问卷", 256, 52},   {"分组框29", "天天调查 [T]", "天天调查", 376, 52},
        {"分组框28", "中岸 [Z]", "中岸", 496, 52},       {"分组框26", "流金宝 [P]", "流金宝", 616, 52},
        {"分组框25", "问卷集 [W]", "问卷集", 736, 52},   {"分组框23", "集思吧 [JS]", "集思吧", 16, 101},
        {"分组框30", "paneland [PL]", "paneland", 136, 101},
    };
    for (const Placed& placed : groups) {
        QGroupBox* frame = group(page, placed.group, placed.caption, placed.x, placed.y, 118, 44);
        edit(frame, section_control("编辑框_名称设定1_", placed.section).c_str(), 5, 17, 30, 21);
        label(frame, nullptr, "+", 38, 20, 8, 16);
        // 66 rather than 60 wide: "问卷ID" and "名称+ID" must show whole beside the drop-down arrow.
        combo(frame, section_control("组合框_名称设定2_", placed.section).c_str(), 47, 17, 66, 21,
              {{"问卷ID", 0}, {"问卷名称", 1}, {"名称+ID", 2}});
    }
}

void build_settings_page(QWidget* page) {
    auto* inner = make<QTabWidget>(page, "高级选择夹2", 8, 47, 960, 408);
    const char* captions[] = {"问卷定价", "绑定网站分类", "问卷名称设定"};
    void (*builders[])(QWidget*) = {build_pricing_page, build_category_page, build_naming_page};
    for (int i = 0; i < 3; ++i) {
        auto* sub = new QWidget();
        builders[i](sub);
        inner->addTab(sub, u(captions[i]));
    }
    place_pages(inner);

    button(page, "按钮_软件配置", "保存", 868, 468, 100, 30);
    QGroupBox* login = group(page, "分组框2", "登录", 989, 63, 152, 230);
    label(login, nullptr, "网站域名", 10, 22, 130, 16);
    edit(login, "编辑框_网站域名", 10, 40, 130, 24);
    label(login, nullptr, "通信密匙", 10, 134, 130, 16);
    edit(login, "编辑框_通信密匙", 10, 152, 130, 24, true);
    button(login, "按钮_通信", "登录", 10, 184, 130, 32);
    QGroupBox* sending = group(page, "分组框3", "发送设置", 989, 303, 152, 44);
    auto* https = make<QCheckBox>(sending, "选择框1", 10, 18, 130, 20);
    https->setText(u("启用https"));
    // Where the program keeps its files; filled at start.
    auto* where = label(page, "标签_数据目录", "", 8, 474, 850, 20);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

}  // namespace

void build_main_form(QWidget* window) {
    window->setGeometry(kWindowLeft, kWindowTop, kWindowWidth, kWindowHeight);
    window->setFixedSize(kWindowWidth, kWindowHeight);
    // Group captions sit on the frame line, as on the operator's original form, so the small
    // groups of the settings page keep their whole height for their boxes.
    window->setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 7px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 6px; padding: 0 2px; }"));

    auto* tabs = make<QTabWidget>(window, "高级选择夹1", 0, 0, 1150, 520);
    auto* settings = new QWidget();
    build_settings_page(settings);
    tabs->addTab(settings, u("设置"));
    const std::vector<PlatformForm> forms = platform_forms();
    for (std::size_t i = 0; i < kPlatformControls.size(); ++i) {
        auto* page = new QWidget();
        build_platform_page(page, kPlatformControls[i], forms[i]);
        tabs->addTab(page, u(kPlatformControls[i].tab));
    }
    place_pages(tabs);

    auto* log = make<QPlainTextEdit>(window, "日志", 1160, 31, 197, 485);
    log->setReadOnly(true);
    log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    auto* update = make<QLabel>(window, "超级链接框2", 1160, 6, 60, 20);
    update->setTextFormat(Qt::RichText);
    update->setText(QStringLiteral("<a href=\"update\">%1</a>").arg(u("有新版本")));
    update->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    update->hide();
}

}  // namespace qm
