// The start-up sequence in a fresh data directory, 保存 and its round trip, the https box, the
// pricing-mode radio buttons, select_combo_by_value, and the price list with its three buttons.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>

#include "app/main_window_form.h"
#include "app/platform_forms.h"
#include "app/price_list.h"
#include "app/qt_text.h"
#include "app/settings_page.h"
#include "base/settings_by_name.h"
#include "net/encoding.h"
#include "sources/platforms.h"
#include "window_fixture.h"

namespace qm::test {
namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

// Tests of loading write the settings file before open_window(), because the boxes are filled
// while the window starts. The other tests drive the real widgets by object name and then compare
// three places that can differ: the widget, the stored file, and runtime_settings(), which the
// running program works with.
class StartUpTest : public WindowTest {
protected:
    QString box(const char* name) { return find<QLineEdit>(name)->text(); }
    void click(const char* name) { find<QAbstractButton>(name)->click(); }
    std::vector<QString> messages() { return take_recorded_messages(); }
};

TEST_F(StartUpTest, FirstStartInAnEmptyDirectory) {
    open_window();
    ASSERT_TRUE(started_);
    EXPECT_EQ(window_->windowTitle(), u("Quenmarkv1.0.24 - Talvori（") + QString::fromUtf8(kMakerAddress) + u("）"));
    EXPECT_TRUE(std::filesystem::exists(file("db.sqlite")));
    ASSERT_TRUE(std::filesystem::exists(file("配置.ini")));
    // The settings file is created without any content, so the default states checked below come
    // from the program and the form, not from stored values.
    EXPECT_EQ(read_file_bytes(file("配置.ini")), "");
    EXPECT_EQ(read_file_bytes(file("价格区间配置.txt")), "1|2|1|1.5\r\n2|3|2|2.5");

    for (QLineEdit* edit : window_->findChildren<QLineEdit*>()) {
        // A QSpinBox holds an inner QLineEdit that findChildren also returns. It shows the box's
        // number, such as 4 for the requests in flight, and would fail the check for empty text.
        if (qobject_cast<QSpinBox*>(edit->parentWidget()) == nullptr) {
            EXPECT_TRUE(edit->text().isEmpty()) << edit->objectName().toStdString();
        }
    }
    // The sending settings show their defaults: no brake, four requests in flight.
    EXPECT_FALSE(find<QCheckBox>("选择框_暂停保护")->isChecked());
    EXPECT_EQ(find<QSpinBox>("编辑框_并发")->value(), 4);
    EXPECT_TRUE(find<QRadioButton>("单选框_价格配置1")->isChecked());
    EXPECT_FALSE(find<QRadioButton>("单选框_价格配置2")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("选择框1")->isChecked());
    EXPECT_EQ(window_->runtime_settings().site_scheme(), "http://");
    // The first pricing button is checked above, yet the runtime mode is empty: the button shows a
    // fallback, while the mode is the stored text, which an empty file does not have.
    EXPECT_EQ(window_->runtime_settings().price_mode(), "");
    EXPECT_EQ(window_->runtime_settings().site_link().domain, "");
    for (const PlatformDescriptor* platform : platforms_on_settings_page()) {
        const std::string combo_name(form_of(*platform).settings.category_combo);
        auto* combo = find<QComboBox>(combo_name.c_str());
        ASSERT_EQ(combo->count(), 1) << combo_name;
        EXPECT_EQ(combo->itemText(0), u("未指定"));
        EXPECT_EQ(combo->itemData(0).toInt(), 0);
        // No selection (-1) is a different state from 未指定 at index 0. Saving depends on the
        // difference: it leaves the stored category alone in the first state and writes 0 in the
        // second.
        EXPECT_EQ(combo->currentIndex(), -1);
        // An empty file stores no mode: 0, which is 问卷ID.
        EXPECT_EQ(
            find<QComboBox>(("组合框_名称设定2_" + std::string(platform->settings_section)).c_str())->currentText(),
            u("问卷ID"));
    }
    EXPECT_TRUE(find<QLabel>("标签_数据目录")->text().contains(QString::fromStdString(dir_.path().string())));
    // The price table is loaded on a worker and then shown.
    auto* prices = find<QTreeWidget>("超级列表框3");
    // This has to be an ASSERT: topLevelItem(1) returns null while the row is missing, and the
    // next lines dereference it.
    ASSERT_TRUE(wait_until([&] { return prices->topLevelItemCount() == 2; }));
    // Column 0 is a running number starting at 1, and the four fields of a price line follow it.
    // The second line, 2|3|2|2.5, therefore has its last field in column 4.
    EXPECT_EQ(prices->topLevelItem(1)->text(0), u("2"));
    EXPECT_EQ(prices->topLevelItem(1)->text(4), u("2.5"));
    EXPECT_TRUE(messages().empty());
}

TEST_F(StartUpTest, StoreThatCannotBeOpenedEndsTheStartBeforeAnyFileIsMade) {
    // A directory where the store file should be: it cannot be opened as a database.
    std::filesystem::create_directory(file("db.sqlite"));
    open_window();
    EXPECT_FALSE(started_);
    EXPECT_EQ(messages(), std::vector<QString>{u("连接数据库失败！")});
    EXPECT_FALSE(std::filesystem::exists(file("配置.ini")));
    EXPECT_FALSE(std::filesystem::exists(file("价格区间配置.txt")));
}

TEST_F(StartUpTest, LoadsEveryBoxFromTheSettingsFile) {
    ASSERT_TRUE(set_data_dir(dir_.path()));
    write_setting("tctask", "coopid", "c-9");
    write_setting("通信", "域名", "site.example");
    write_setting("通信", "密匙", "k 1");
    write_setting("中岸", "网站ID", "w7");
    write_setting("中岸", "密码", "密码一");
    write_setting("流金宝", "secret", "s3");
    write_setting("发布价格配置", "利润", "12.50");
    write_setting("发布价格配置", "类型", "2");
    write_setting("集思吧", "保留利润vip", "3");
    write_setting("问卷集", "名称设定1", "W");
    write_setting("问卷集", "名称设定2", "2");
    write_setting("meeduo", "名称设定2", "9");
    write_setting("通信", "https", "1");
    write_setting("paneland", "mid", "m1");
    open_window();
    ASSERT_TRUE(started_);
    EXPECT_EQ(box("编辑框_tctaskCoopid"), u("c-9"));
    EXPECT_EQ(box("编辑框_网站域名"), u("site.example"));
    EXPECT_EQ(box("编辑框_通信密匙"), u("k 1"));
    EXPECT_EQ(box("编辑框_中岸网站ID"), u("w7"));
    EXPECT_EQ(box("编辑框_中岸密码"), u("密码一"));
    EXPECT_EQ(box("编辑框_流金宝secret"), u("s3"));
    // Loading shows the stored text as it is. 12.50 keeps its final zero, which a conversion
    // through a number could drop.
    EXPECT_EQ(box("编辑框_保留利润"), u("12.50"));
    EXPECT_EQ(box("编辑框_保留利润vip_集思吧"), u("3"));
    EXPECT_EQ(box("编辑框_名称设定1_问卷集"), u("W"));
    EXPECT_EQ(box("编辑框_paneland_mid"), u("m1"));
    // The stored number chooses the naming mode: 0 is 问卷ID, 1 is 问卷名称 and 2 is 名称+ID.
    EXPECT_EQ(find<QComboBox>("组合框_名称设定2_问卷集")->currentText(), u("名称+ID"));
    // A stored number that matches no item keeps the form's state: nothing selected.
    EXPECT_EQ(find<QComboBox>("组合框_名称设定2_meeduo")->currentIndex(), -1);
    EXPECT_TRUE(find<QRadioButton>("单选框_价格配置2")->isChecked());
    EXPECT_EQ(window_->runtime_settings().price_mode(), "2");
    EXPECT_TRUE(find<QCheckBox>("选择框1")->isChecked());
    EXPECT_EQ(window_->runtime_settings().site_scheme(), "https://");
    // The boxes are filled, but the site is linked only by 登录.
    EXPECT_EQ(window_->runtime_settings().site_link().domain, "");
}

TEST_F(StartUpTest, PricingModeOnlyFromExactTexts) {
    struct Case {
        const char* stored;
        bool percentage;
    };
    // Only the exact text 2 checks the second button. The text 1 with a leading space and the
    // unknown 3 end up on the first button just as a plain 1 does, so the button cannot tell these
    // apart, but the runtime mode can.
    for (const Case c : {Case{"1", false}, Case{"2", true}, Case{" 1", false}, Case{"3", false}}) {
        SCOPED_TRACE(c.stored);
        write_setting("发布价格配置", "类型", c.stored);
        // The new text is written before this point because a window reads it when it starts. The
        // previous round's window was already shut down at the end of that round and is destroyed
        // here, before its successor opens.
        window_.reset();
        open_window();
        EXPECT_EQ(find<QRadioButton>("单选框_价格配置2")->isChecked(), c.percentage);
        EXPECT_EQ(find<QRadioButton>("单选框_价格配置1")->isChecked(), !c.percentage);
        // Taken from the file as it stands, not from the radio buttons.
        EXPECT_EQ(window_->runtime_settings().price_mode(), c.stored);
        window_->shut_down();
        reset_shutdown();
    }
}

TEST_F(StartUpTest, SaveWritesTheSettingsAndAReopenedWindowShowsThem) {
    open_window();
    find<QRadioButton>("单选框_价格配置2")->setChecked(true);
    find<QLineEdit>("编辑框_保留利润")->setText(u("12.345"));
    // This text and the one for 中岸 below are not numbers. Saving accepts them without an error
    // message and stores zero in their place.
    find<QLineEdit>("编辑框_保留利润vip")->setText(u("abc"));
    find<QLineEdit>("编辑框_保留利润_中岸")->setText(u("30"));
    find<QLineEdit>("编辑框_保留利润vip_中岸")->setText(u("letters"));
    find<QLineEdit>("编辑框_名称设定1_tctask")->setText(u(" TC "));
    find<QComboBox>("组合框_名称设定2_tctask")->setCurrentIndex(1);
    click("按钮_软件配置");
    EXPECT_EQ(messages(), std::vector<QString>{u("保存成功！")});

    const std::string pricing = "发布价格配置";
    EXPECT_EQ(read_setting(pricing, "类型"), "2");
    EXPECT_EQ(window_->runtime_settings().price_mode(), "2");
    // The expected text comes from two_decimal_text, so the test does not fix how 12.345, which
    // has no exact binary form, is rounded to two decimals.
    EXPECT_EQ(read_setting(pricing, "利润"), two_decimal_text(12.345));
    EXPECT_EQ(read_setting(pricing, "利润vip"), two_decimal_text(0));
    // The global profit is stored as 利润 in the pricing section, but a platform's own profit is
    // stored as 保留利润 in that platform's section.
    EXPECT_EQ(read_setting("中岸", "保留利润"), two_decimal_text(30));
    EXPECT_EQ(read_setting("中岸", "保留利润vip"), two_decimal_text(0));
    // This box was never filled in. An empty box is saved as zero too, so after one save the key
    // exists with a number.
    EXPECT_EQ(read_setting("paneland", "保留利润"), two_decimal_text(0));
    EXPECT_EQ(read_setting("tctask", "名称设定1"), " TC ");
    EXPECT_EQ(read_setting("tctask", "名称设定2"), "1");
    EXPECT_EQ(read_setting("meeduo", "名称设定2"), "0");
    // The per-platform boxes show what was stored; the global ones keep what was typed.
    EXPECT_EQ(box("编辑框_保留利润vip_中岸"), to_qstring(two_decimal_text(0)));
    EXPECT_EQ(box("编辑框_保留利润"), u("12.345"));

    // The order matters for a reopening within one process: shut the window down, clear the
    // shut-down state, destroy the window, and only then open the next one.
    window_->shut_down();
    reset_shutdown();
    window_.reset();
    open_window();
    EXPECT_TRUE(find<QRadioButton>("单选框_价格配置2")->isChecked());
    // The reopened window reads the file, so the global box now shows the two-decimal text in
    // place of the typed 12.345.
    EXPECT_EQ(box("编辑框_保留利润"), to_qstring(two_decimal_text(12.345)));
    EXPECT_EQ(box("编辑框_保留利润_中岸"), to_qstring(two_decimal_text(30)));
    EXPECT_EQ(box("编辑框_名称设定1_tctask"), u(" TC "));
    EXPECT_EQ(find<QComboBox>("组合框_名称设定2_tctask")->currentText(), u("问卷名称"));
}

TEST_F(StartUpTest, SaveBeforeLinkingKeepsTheStoredCategories) {
    // Category 7 has no item to match at start-up, because an unlinked window's combo offers only
    // 未指定 with value 0.
    write_setting("tctask", "分类", "7");
    open_window();
    click("按钮_软件配置");
    // The combo shows no selection before 登录: its binding is not overwritten.
    EXPECT_EQ(read_setting("tctask", "分类"), "7");
    // Picking 未指定 by hand is a real choice, unlike the empty selection before it, so the next save
    // replaces 7 with 0.
    find<QComboBox>("组合框2")->setCurrentIndex(0);
    click("按钮_软件配置");
    EXPECT_EQ(read_setting("tctask", "分类"), "0");
}

TEST_F(StartUpTest, HttpsBoxStoresTheChoiceForTheNextStart) {
    open_window();
    // The box starts unchecked, so the first click turns it on. The choice is stored by the click
    // itself, without pressing 保存.
    click("选择框1");
    EXPECT_EQ(read_setting("通信", "https"), "1");
    // The running window keeps the scheme it started with; the stored 1 takes effect when a window
    // next loads the file.
    EXPECT_EQ(window_->runtime_settings().site_scheme(), "http://");
    click("选择框1");
    EXPECT_EQ(read_setting("通信", "https"), "0");
}

TEST_F(StartUpTest, SelectComboByValueKeepsTheLastMatch) {
    open_window();
    QComboBox combo;
    // By index the values are 0, 5, 5, 0, 7. Having 0 and 5 twice each is what reveals whether the
    // first or the last match wins.
    const std::vector<std::pair<const char*, int>> items = {{"未指定", 0}, {"A", 5}, {"B", 5}, {"C", 0}, {"D", 7}};
    struct Case {
        const char* stored;  // nullptr: key missing
        int start_index;
        int expected;
    };
    const Case cases[] = {
        {"5", -1, 2},      // both items with 5 match: the later one stays selected
        {"7", 1, 4},       //
        {nullptr, -1, 3},  // missing: 0, the last item with 0
        {"abc", -1, 3},    // not a number: 0
        {"9", 1, 1},       // no match: the selection is left as it was
        {"9", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(missing)");
        combo.clear();
        for (const auto& [text, value] : items) {
            combo.addItem(u(text), value);
        }
        // This must come after the items are added: Qt selects index 0 by itself when an empty
        // combo box receives its first item, which would spoil the cases that start at -1.
        combo.setCurrentIndex(c.start_index);
        // The missing-key case needs a section that is never written, because tctask still holds
        // the value from the round before.
        const std::string section = c.stored ? "tctask" : "没有";
        if (c.stored) {
            write_setting(SettingKey::category, section, c.stored);
        }
        select_combo_by_value(combo, SettingKey::category, section);
        EXPECT_EQ(combo.currentIndex(), c.expected);
    }
}

TEST_F(StartUpTest, PriceListButtons) {
    open_window();
    auto* prices = find<QTreeWidget>("超级列表框3");
    ASSERT_TRUE(wait_until([&] { return prices->topLevelItemCount() == 2; }));

    // The lines cover the parser's edge cases. 5|6|7 has too few fields and is dropped, 5|6|7|8|9
    // keeps its first four, the blank line is ignored, and the last line counts without a line end
    // and keeps its leading space. Six lines thus give four rows.
    write_file_bytes(file("价格区间配置.txt"), "1|2|1|1.5\r\n5|6|7\r\n3|4|2|2.5\r\n5|6|7|8|9\r\n\r\n 9|10|3|4");
    click("按钮2");
    // The old list has two rows and the new one four, so the count shows when the reloaded list
    // has arrived.
    ASSERT_TRUE(wait_until([&] { return prices->topLevelItemCount() == 4; }));
    // The first column numbers the accepted rows, not the lines of the file: 3|4|2|2.5 is the
    // third line but row 2.
    const std::vector<QStringList> expected = {{"1", "1", "2", "1", "1.5"},
                                               {"2", "3", "4", "2", "2.5"},
                                               {"3", "5", "6", "7", "8"},
                                               {"4", " 9", "10", "3", "4"}};
    for (int row = 0; row < 4; ++row) {
        QStringList cells;
        for (int column = 0; column < 5; ++column) {
            cells << prices->topLevelItem(row)->text(column);
        }
        EXPECT_EQ(cells, expected[static_cast<std::size_t>(row)]) << row;
    }

    // messages() is read here for the first time in this test, so the single expected text also
    // shows that the reload reported nothing about the line it dropped.
    click("按钮3");
    EXPECT_EQ(messages(),
              std::vector<QString>{u("1.如果设置为（3|4|2|2.5）\r\n表示下限3元，上限4元，发布价格2元，VIP2.5元\r\n"
                                     "2.如果采集到的任务价格为3.2元\r\n3.那么发布到网站的价格为2元，VIP价格为2.5元")});
}

}  // namespace
}  // namespace qm::test
