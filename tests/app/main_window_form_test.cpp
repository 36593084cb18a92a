// The fixed form: names, kinds, captions, items, headers, masking.
#include "app/main_window_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include "app/platform_forms.h"
#include "sources/platforms.h"
#include "window_fixture.h"

namespace qm::test {
namespace {

// Object names and captions are written here as UTF-8 literals, and Qt compares them as QString.
QString u(const char* text) { return QString::fromUtf8(text); }

// Each test gets a newly built form on a plain widget that is never shown. What is checked is
// therefore the state the form is built with, before settings or a user touch it.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come first: Qt aborts when a widget is made without an application object.
        qt_application();
        window_ = std::make_unique<QWidget>();
        build_main_form(window_.get());
    }
    // Searches the whole tree below the window by object name. The result is null when the name is
    // missing and also when the widget is of another class, so a null check tests both. The
    // pointer belongs to the window.
    template <class T>
    T* find(const char* name) {
        return window_->findChild<T*>(u(name));
    }
    std::unique_ptr<QWidget> window_;
};

TEST_F(FormTest, WindowSizePositionAndTabsInOrder) {
    EXPECT_EQ(window_->geometry(), QRect(50, 50, 1366, 550));
    auto* tabs = find<QTabWidget>("高级选择夹1");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->geometry(), QRect(0, 0, 1150, 520));
    const char* captions[] = {"设置",   "tctask",     "meeduo", "点问卷", "天天调查", "中岸",
                              "流金宝", "marketcube", "问卷集", "集思吧", "paneland", "统计"};
    // Asserted before the loop, which reads twelve captions by index. The order matters as much as
    // the texts, since code can select a page by its index.
    ASSERT_EQ(tabs->count(), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(tabs->tabText(i), u(captions[i]));
    }
    auto* inner = find<QTabWidget>("高级选择夹2");
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(inner->count(), 3);
    EXPECT_EQ(inner->tabText(0), u("问卷定价"));
    EXPECT_EQ(inner->tabText(1), u("绑定网站分类"));
    EXPECT_EQ(inner->tabText(2), u("问卷名称设定"));
    // The log pane stands in the column right of the splitter; in the form, where it always stood
    // (the window shown is checked in window_layout_test).
    auto* log = find<QPlainTextEdit>("日志");
    // The pane's own position is relative to its direct parent, so its corner is mapped to the
    // form's coordinates first. mapTo needs the form to be an ancestor of the pane.
    EXPECT_EQ(QRect(log->mapTo(find<QWidget>("窗体"), QPoint(0, 0)), log->size()), QRect(1160, 31, 197, 485));
    auto* link = find<QLabel>("超级链接框2");
    ASSERT_NE(link, nullptr);
    // isHidden and not isVisible: in a window never shown no child is visible, whereas isHidden is
    // true for a child only if it was hidden explicitly.
    EXPECT_TRUE(link->isHidden());
    EXPECT_TRUE(link->text().contains(u("有新版本")));
}

// Every report list with its headers; the platform lists tick a box on every row.
TEST_F(FormTest, ReportListsHaveTheirHeaders) {
    struct Case {
        const char* list;
        // The column captions in order, joined by commas; one comparison then covers their number,
        // order and text. This works as long as no caption holds a comma itself.
        const char* headers;
        bool checkable;
    };
    const Case cases[] = {
        {"超级列表框6", "N,调查ID,名称,原价,上线时间,IR,调查用时,描述,国家语言,发布价格,发布价格VIP,发布状态", true},
        {"超级列表框1", "N,项目编号,类别,项目,地区,单价,开始日期,结束日期,aid,攻略,返回", true},
        {"超级列表框2", "序号,项目编号,项目标题,价格,开始日期,链接,项目攻略", true},
        {"超级列表框4", "序号,项目ID,项目标题,调查ID,价格,发布价格,VIP价格,发布状态", true},
        {"超级列表框5", "序号,ID,名称,原价,币种,描述,发布价格,发布价格vip,发布状态", true},
        {"超级列表框7", "序号,项目编号,项目标题,价格,发布价格,VIP价格,配额,发布状态", true},
        {"超级列表框8", "序号,项目编号,项目标题,价格,发布价格,VIP价格,IR,配额,完成时间,UpdateTimeStamp,国家,发布状态",
         true},
        {"超级列表框9", "序号,项目编号,项目标题,价格,发布价格,VIP价格,发布状态", true},
        {"超级列表框10", "序号,项目编号,项目标题,价格,发布价格,VIP价格,数量,发布状态", true},
        {"超级列表框11", "序号,项目编号,项目标题,调查用时,适用平台,地区,开始日期,发布状态", true},
        {"超级列表框3", "序号,价格下限,价格上限,发布价格,Vip价格", false},
    };
    for (const Case& c : cases) {
        // Adds the list's name to a failure inside the loop, where the line number alone would not
        // tell the cases apart.
        SCOPED_TRACE(c.list);
        auto* list = find<QTreeWidget>(c.list);
        ASSERT_NE(list, nullptr);
        QStringList headers;
        for (int i = 0; i < list->columnCount(); ++i) {
            headers << list->headerItem()->text(i);
        }
        EXPECT_EQ(headers.join(','), u(c.headers));
        // A dynamic property that was never set reads as false, so 超级列表框3 passes with the property
        // false or absent, while the others must have it set to true.
        EXPECT_EQ(list->property("checkable").toBool(), c.checkable);
    }
}

// The named controls of every page, with their kind and caption.
TEST_F(FormTest, NamedControlsHaveTheirKindAndCaption) {
    struct Case {
        const char* name;
        // Compared with the exact class of the object, so a subclass would fail here although a
        // cast to QPushButton would accept it.
        const char* kind;  // Qt class name
        const char* caption;
    };
    const Case cases[] = {
        {"按钮_软件配置", "QPushButton", "保存"},
        {"按钮_通信", "QPushButton", "登录"},
        {"分组框2", "QGroupBox", "登录"},
        {"分组框3", "QGroupBox", "发送设置"},
        {"选择框1", "QCheckBox", "启用https"},
        {"单选框_价格配置1", "QRadioButton", "区间定价"},
        {"单选框_价格配置2", "QRadioButton", "百分比定价（接口如果不设置，会优先调用全局设置）"},
        {"按钮2", "QPushButton", "更新"},
        {"按钮1", "QPushButton", "修改"},
        {"按钮3", "QPushButton", "说明"},
        {"分组框6", "QGroupBox", "全局默认"},
        {"分组框7", "QGroupBox", "TCtask"},
        {"分组框13", "QGroupBox", "集思吧"},
        {"分组框24", "QGroupBox", "paneland"},
        {"分组框23", "QGroupBox", "集思吧 [JS]"},
        {"分组框30", "QGroupBox", "paneland [PL]"},
        {"标签21", "QLabel", "coopid:"},
        {"标签1", "QLabel", "账号："},
        {"标签2", "QLabel", "密码："},
        {"标签11", "QLabel", "账号:"},
        {"标签12", "QLabel", "密码:"},
        {"标签13", "QLabel", "网站ID:"},
        {"标签14", "QLabel", "验证码:"},
        {"标签62", "QLabel", "MID："},
        {"图片框_中岸验证码", "QLabel", ""},
        {"标签28", "QLabel", ""},
        {"标签_meeduo更新时间", "QLabel", ""},
        {"编辑框_中岸验证码", "QLineEdit", ""},
        {"编辑框_问卷集_id", "QLineEdit", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Looked up as a plain QWidget, so that a control of the wrong kind is still found and
        // reported by its class instead of as missing.
        QWidget* widget = find<QWidget>(c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), c.kind);
        QString caption;
        // QAbstractButton covers push buttons, check boxes and radio buttons alike. Group boxes
        // keep their caption as a title, and for a line edit the content counts, which must be
        // empty at the start.
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            caption = button->text();
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            caption = group->title();
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            caption = label->text();
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            caption = edit->text();
        }
        EXPECT_EQ(caption, u(c.caption));
    }
    // Interval pricing is the choice preset in the form, and https starts switched off.
    EXPECT_TRUE(find<QRadioButton>("单选框_价格配置1")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("选择框1")->isChecked());
    EXPECT_EQ(find<QLineEdit>("编辑框_问卷集_id")->width(), 268);
    EXPECT_EQ(find<QLineEdit>("编辑框_paneland_mid")->width(), 200);
    EXPECT_EQ(find<QLabel>("图片框_中岸验证码")->size(), QSize(72, 24));
}

TEST_F(FormTest, EveryPlatformPageHasItsButtonsAndEveryBoxExists) {
    for (const PlatformDescriptor* platform : all_platforms()) {
        SCOPED_TRACE(platform->platform);
        const PlatformForm& form = form_of(*platform);
        const std::string start(form.start_button), resend(form.resend_button), exclude(form.exclude_button);
        for (const std::string& name : {start, resend, exclude}) {
            auto* button = find<QPushButton>(name.c_str());
            ASSERT_NE(button, nullptr) << name;
            EXPECT_EQ(button->size(), QSize(50, 24));
        }
        EXPECT_EQ(find<QPushButton>(start.c_str())->text(), u("启动"));
        EXPECT_EQ(find<QPushButton>(resend.c_str())->text(), u("重发"));
        EXPECT_EQ(find<QPushButton>(exclude.c_str())->text(), u("排除"));
        for (const BoxForm& box : form.boxes) {
            EXPECT_NE(find<QLineEdit>(std::string(box.box).c_str()), nullptr) << box.box;
        }
    }
    for (const PlatformDescriptor* platform : platforms_on_settings_page()) {
        const std::string s(platform->settings_section);
        SCOPED_TRACE(s);
        EXPECT_NE(find<QComboBox>(std::string(form_of(*platform).settings.category_combo).c_str()), nullptr);
        EXPECT_NE(find<QLineEdit>(("编辑框_保留利润_" + s).c_str()), nullptr);
        EXPECT_NE(find<QLineEdit>(("编辑框_保留利润vip_" + s).c_str()), nullptr);
        EXPECT_NE(find<QLineEdit>(("编辑框_名称设定1_" + s).c_str()), nullptr);
        auto* mode = find<QComboBox>(("组合框_名称设定2_" + s).c_str());
        ASSERT_NE(mode, nullptr);
        ASSERT_EQ(mode->count(), 3);
        EXPECT_EQ(mode->itemText(2), u("名称+ID"));
        EXPECT_EQ(mode->itemData(2).toInt(), 2);
        EXPECT_EQ(mode->currentIndex(), -1);
    }
}

TEST_F(FormTest, CountryComboHasItsValuesAndShowsChina) {
    auto* country = find<QComboBox>("组合框1");
    ASSERT_NE(country, nullptr);
    // The numbers have gaps, 3 being followed by 5 and 8 by 25, so an item's position cannot stand
    // in for its value and each number must be stored with its item.
    const std::vector<std::pair<const char*, int>> expected = {{"英国", 1},  {"法国", 2}, {"美国", 3}, {"加拿大", 5},
                                                               {"印度", 6},  {"德国", 7}, {"巴西", 8}, {"俄罗斯", 25},
                                                               {"中国", 26}, {"日本", 30}};
    ASSERT_EQ(country->count(), static_cast<int>(expected.size()));
    for (int i = 0; i < country->count(); ++i) {
        EXPECT_EQ(country->itemText(i), u(expected[static_cast<std::size_t>(i)].first));
        EXPECT_EQ(country->itemData(i).toInt(), expected[static_cast<std::size_t>(i)].second);
    }
    // China is the ninth item, so it shows only if the form selects it; otherwise the first one,
    // 英国, would.
    EXPECT_EQ(country->currentText(), u("中国"));
}

TEST_F(FormTest, SecretBoxesAreMasked) {
    const char* secrets[] = {"编辑框_通信密匙", "编辑框_meeduo密码",   "编辑框_获取密码1",      "编辑框_天天密码",
                             "编辑框_中岸密码", "编辑框_流金宝secret", "编辑框_marketcube_key", "编辑框_集思吧_key"};
    for (const char* name : secrets) {
        auto* box = find<QLineEdit>(name);
        ASSERT_NE(box, nullptr) << name;
        // The echo mode changes only what is displayed; text() still returns what was typed.
        EXPECT_EQ(box->echoMode(), QLineEdit::Password) << name;
    }
    // The counterpart: an account name and the site's domain stay readable, so a form that masked
    // all its boxes would fail here.
    EXPECT_EQ(find<QLineEdit>("编辑框_meeduo账号")->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(find<QLineEdit>("编辑框_网站域名")->echoMode(), QLineEdit::Normal);
}

}  // namespace
}  // namespace qm::test
