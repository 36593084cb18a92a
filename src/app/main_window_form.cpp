#include "app/main_window_form.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/log_pane.h"
#include "app/platform_forms.h"
#include "app/stats_page.h"
#include "app/window_layout.h"
#include "base/send_settings.h"
#include "sources/platforms.h"

namespace qm {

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
                 const std::vector<std::pair<std::string, int>>& items, int selected = -1) {
    auto* widget = make<QComboBox>(parent, name, x, y, w, h);
    for (const auto& [text, value] : items) {
        widget->addItem(QString::fromStdString(text), value);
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
    widget->header()->setDefaultSectionSize(std::max(40, (w - 24) / std::max(1, static_cast<int>(labels.size()))));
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

// A platform's list: the serial number narrow, the survey's title three times as wide as the other
// columns, which share what is left; titles are what the operator reads a list by.
void fit_title_column(QTreeWidget* list, const std::vector<std::string>& headers) {
    static const char* kTitleHeaders[] = {"名称", "项目标题", "项目"};
    const auto title = std::find_if(headers.begin(), headers.end(), [](const std::string& h) {
        return std::find(std::begin(kTitleHeaders), std::end(kTitleHeaders), h) != std::end(kTitleHeaders);
    });
    if (title == headers.end() || headers.size() < 3) {
        return;
    }
    constexpr int kSerialWidth = 44;
    const int shares = static_cast<int>(headers.size()) - 1 + 2;  // the title counts three
    const int share = std::max(40, (list->width() - 24 - kSerialWidth) / shares);
    list->setColumnWidth(0, kSerialWidth);
    for (int i = 1; i < static_cast<int>(headers.size()); ++i) {
        list->setColumnWidth(i, i == static_cast<int>(title - headers.begin()) ? 3 * share : share);
    }
}

// The input a box holds, from the platform's descriptor; nullptr for a box without one.
const InputSpec* input_of(const PlatformDescriptor& platform, const BoxForm& box) {
    for (const InputSpec& input : platform.inputs) {
        if (!box.input.empty() && input.key == box.input) {
            return &input;
        }
    }
    return nullptr;
}

void build_platform_page(QWidget* page, const PlatformDescriptor& platform) {
    const PlatformForm& form = form_of(platform);
    if (!form.time_label.empty()) {
        label(page, std::string(form.time_label).c_str(), "", 8, 40, 100, 16);
    }
    int x = 116;
    for (const BoxForm& box : form.boxes) {
        const InputSpec* input = input_of(platform, box);
        const std::string caption_text(input != nullptr ? input->caption : box.caption);
        QLabel* caption = label(page, std::string(box.caption_label).c_str(), caption_text.c_str(), x, 40, 10, 16);
        const int caption_width = caption->fontMetrics().horizontalAdvance(caption->text()) + 4;
        caption->resize(caption_width, 16);
        x += caption_width;
        edit(page, std::string(box.box).c_str(), x, 36, box.width, 24, input != nullptr && input->secret);
        x += box.width + 10;
        if (box.box == form.code_box && !form.picture_box.empty()) {
            auto* picture = make<QLabel>(page, std::string(form.picture_box).c_str(), x, 36, 72, 24);
            picture->setFrameShape(QFrame::Box);
            picture->setScaledContents(true);
            x += 72 + 10;
        }
    }
    for (const ComboForm& spec : form.combos) {
        std::vector<std::pair<std::string, int>> items;
        for (const ComboItemForm& item : spec.items) {
            items.emplace_back(std::string(item.text), item.value);
        }
        combo(page, std::string(spec.combo).c_str(), spec.x, spec.y, spec.width, spec.height, items, spec.selected);
    }
    button(page, std::string(form.start_button).c_str(), "启动", 950, 36, 50, 24);
    label(page, nullptr, "操作：", 1006, 40, 33, 16);
    button(page, std::string(form.resend_button).c_str(), "重发", 1039, 36, 50, 24);
    button(page, std::string(form.exclude_button).c_str(), "排除", 1094, 36, 50, 24);
    const std::vector<std::string_view> names = list_headers(platform);
    std::vector<std::string> header_texts(names.begin(), names.end());
    std::vector<const char*> headers;
    headers.reserve(header_texts.size());
    for (const std::string& header : header_texts) {
        headers.push_back(header.c_str());
    }
    QTreeWidget* list =
        report_list(page, std::string(form.list).c_str(), 5, form.list_top, 1140, 514 - form.list_top, headers, true);
    fit_title_column(list, header_texts);
    set_growth(list, kGrowWidth | kGrowHeight);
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

std::string section_control(const char* prefix, const std::string& section) { return std::string(prefix) + section; }

void build_pricing_page(QWidget* page) {
    auto* percentage = make<QRadioButton>(page, "单选框_价格配置2", 15, 32, 520, 20);
    percentage->setText(u("百分比定价（接口如果不设置，会优先调用全局设置）"));
    profit_group(page, "分组框6", "全局默认", 15, 59, "编辑框_保留利润", "编辑框_保留利润vip");
    for (const PlatformDescriptor* platform : platforms_on_settings_page()) {
        const SettingsGroupsForm& spec = form_of(*platform).settings;
        const std::string section(platform->settings_section);
        const std::string box = section_control("编辑框_保留利润_", section);
        const std::string vip_box = section_control("编辑框_保留利润vip_", section);
        profit_group(page, std::string(spec.pricing_group).c_str(), std::string(spec.caption).c_str(), spec.pricing_x,
                     spec.pricing_y, box.c_str(), vip_box.c_str());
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
    for (const PlatformDescriptor* platform : platforms_on_settings_page()) {
        const SettingsGroupsForm& spec = form_of(*platform).settings;
        QGroupBox* frame = group(page, std::string(spec.category_group).c_str(), std::string(spec.caption).c_str(),
                                 spec.category_x, 52, 76, 44);
        // The site's category names are longer than the narrow box: its tooltip and its open list show
        // them whole (window_layout.h).
        combo(frame, std::string(spec.category_combo).c_str(), 4, 17, 68, 22, {});
    }
}

void build_naming_page(QWidget* page) {
    label(page, nullptr, "问卷名称设定", 16, 32, 200, 16);
    for (const PlatformDescriptor* platform : platforms_on_settings_page()) {
        const SettingsGroupsForm& spec = form_of(*platform).settings;
        const std::string section(platform->settings_section);
        QGroupBox* frame = group(page, std::string(spec.naming_group).c_str(), naming_caption(*platform).c_str(),
                                 spec.naming_x, spec.naming_y, 118, 44);
        edit(frame, section_control("编辑框_名称设定1_", section).c_str(), 5, 17, 30, 21);
        label(frame, nullptr, "+", 38, 20, 8, 16);
        // 66 rather than 60 wide: "问卷ID" and "名称+ID" must show whole beside the drop-down arrow.
        combo(frame, section_control("组合框_名称设定2_", section).c_str(), 47, 17, 66, 21,
              {{"问卷ID", 0}, {"问卷名称", 1}, {"名称+ID", 2}});
    }
}

void build_settings_page(QWidget* page) {
    auto* inner = make<QTabWidget>(page, "高级选择夹2", 8, 47, 960, 408);
    const char* captions[kSettingsInnerPages] = {"问卷定价", "绑定网站分类", "问卷名称设定"};
    void (*builders[kSettingsInnerPages])(QWidget*) = {build_pricing_page, build_category_page, build_naming_page};
    for (int i = 0; i < kSettingsInnerPages; ++i) {
        auto* sub = new QWidget();
        builders[i](sub);
        inner->addTab(sub, u(captions[i]));
    }
    place_pages(inner);
    set_growth(inner, kGrowWidth);

    set_growth(button(page, "按钮_软件配置", "保存", 868, 468, 100, 30), kFollowRightEdge);
    QGroupBox* login = group(page, "分组框2", "登录", 989, 63, 152, 230);
    set_growth(login, kFollowRightEdge);
    label(login, nullptr, "网站域名", 10, 22, 130, 16);
    edit(login, "编辑框_网站域名", 10, 40, 130, 24);
    label(login, nullptr, "通信密匙", 10, 134, 130, 16);
    edit(login, "编辑框_通信密匙", 10, 152, 130, 24, true);
    button(login, "按钮_通信", "登录", 10, 184, 130, 32);
    // Grown from one row to three: the https box, the pause brake and the requests in flight.
    QGroupBox* sending = group(page, "分组框3", "发送设置", 989, 303, 152, 92);
    set_growth(sending, kFollowRightEdge);
    auto* https = make<QCheckBox>(sending, "选择框1", 10, 18, 130, 20);
    https->setText(u("启用https"));
    auto* brake = make<QCheckBox>(sending, "选择框_暂停保护", 10, 42, 130, 20);
    brake->setText(u("暂停保护"));
    brake->setToolTip(u("一轮要暂停超过一半（且至少5个）已发布任务时，本轮不暂停"));
    label(sending, "标签_并发", "并发", 10, 68, 40, 16);
    auto* in_flight = make<QSpinBox>(sending, "编辑框_并发", 52, 65, 60, 22);
    in_flight->setRange(1, kMaxRequestsInFlight);
    in_flight->setValue(kDefaultRequestsInFlight);
    in_flight->setToolTip(u("同时发往网站的请求数（1 为逐个发送）"));
    // Where the program keeps its files; filled at start.
    auto* where = label(page, "标签_数据目录", "", 8, 474, 850, 20);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    set_growth(where, kGrowWidth);
    // Shown in a sandbox run only: opens the sandbox website's page of the tasks it got.
    QPushButton* sandbox = button(page, "按钮_沙盒网站", "沙盒网站", 758, 468, 100, 30);
    sandbox->hide();
    set_growth(sandbox, kFollowRightEdge);
}

// The column right of the splitter: the update link, the log's filter and the log pane.
QWidget* build_log_column(QWidget* parent) {
    auto* side = make<QWidget>(parent, "日志栏", kLogLeft, 0, kLogWidth, kTabsHeight);
    side->setMinimumWidth(kLogMinimumWidth);
    auto* log = new LogView(side, kLogPaneLines);
    log->setObjectName(u("日志"));
    log->setGeometry(0, kLogTop, kLogWidth, kLogHeight);
    auto* filter =
        make<QComboBox>(side, "组合框_日志筛选", kLogFilterLeft, kLogFilterTop, kLogFilterWidth, kLogFilterHeight);
    log->attach_filter(filter);
    auto* update = make<QLabel>(side, "超级链接框2", 0, 6, 60, 20);
    update->setTextFormat(Qt::RichText);
    update->setText(QStringLiteral("<a href=\"update\">%1</a>").arg(u("有新版本")));
    update->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    update->hide();
    return side;
}

}  // namespace

void build_main_form(QWidget* window) {
    window->setGeometry(kWindowLeft, kWindowTop, kWindowWidth, kWindowHeight);
    QSize minimum(kFormMinimumWidth, kFormMinimumHeight);
    if (const QScreen* screen = window->screen()) {
        minimum = minimum.boundedTo(screen->availableGeometry().size());
    }
    window->setMinimumSize(minimum);
    // Group captions sit on the frame line, as on the operator's original form, so the small
    // groups of the settings page keep their whole height for their boxes.
    window->setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 7px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 6px; padding: 0 2px; }"));

    // A window smaller than the form's minimum (a small screen) scrolls it; at or above it, the form
    // fills the window exactly.
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(window);
    scroll->setObjectName(u("滚动区"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto* form = new QWidget();
    form->setObjectName(u("窗体"));
    form->setMinimumSize(kFormMinimumWidth, kFormMinimumHeight);
    form->resize(kWindowWidth, kWindowHeight);

    auto* splitter = make<QSplitter>(form, "分隔条", 0, 0, kLogPaneRight, kTabsHeight);
    splitter->setHandleWidth(kSplitterHandle);
    splitter->setChildrenCollapsible(false);
    auto* tabs = make<QTabWidget>(splitter, "高级选择夹1", 0, 0, kTabsWidth, kTabsHeight);
    // Every control of every page stays whole: the pages never get narrower than the form's.
    tabs->setMinimumSize(kTabsWidth, kTabsHeight);
    auto* settings = new QWidget();
    build_settings_page(settings);
    tabs->addTab(settings, u("设置"));
    for (const PlatformDescriptor* platform : all_platforms()) {
        auto* page = new QWidget();
        build_platform_page(page, *platform);
        const std::string_view tab = form_of(*platform).tab;
        tabs->addTab(page, QString::fromUtf8(tab.data(), static_cast<int>(tab.size())));
    }
    place_pages(tabs);
    // After the platform pages, so every page keeps its number; it lays itself out.
    tabs->addTab(new StatsPage(), u("统计"));
    QWidget* side = build_log_column(splitter);
    splitter->addWidget(tabs);
    splitter->addWidget(side);
    // The pages take what the window grows by; the log pane keeps the width the operator gave it.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setSizes({kTabsWidth, kLogWidth});
    tabs->setGeometry(0, 0, kTabsWidth, kTabsHeight);
    side->setGeometry(kLogLeft, 0, kLogWidth, kTabsHeight);
    // The pass in progress on the current page ("tctask 发布中 350/2000"); empty between passes.
    auto* status = make<QLabel>(form, "状态栏", kStatusLeft, kStatusTop, kStatusWidth, kStatusHeight);
    status->setTextFormat(Qt::PlainText);
    scroll->setWidget(form);
    install_form_layout(form);
}

}  // namespace qm
