#include "publish/pricing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/data_dir.h"
#include "base/runtime_settings.h"
#include "net/encoding.h"
#include "standins/test_paths.h"

namespace qm {
namespace {

struct PriceCase {
    const char* what;
    const char* mode;   // price_mode as stored
    std::string table;  // the price-range file's text
    std::string ini;    // 配置.ini, UTF-8 here
    float price;
    std::string section;  // UTF-8
    const char* publish;  // which = 1
    const char* vip;      // which = 2
};

std::ostream& operator<<(std::ostream& out, const PriceCase& c) { return out << c.what; }

const std::string kDefault = kDefaultPriceTableText;
const std::string kPercent = "[中岸]\r\n保留利润=30\r\n保留利润vip=20\r\n[发布价格配置]\r\n利润=10\r\n利润vip=50\r\n";

class ComputePublishPrice : public ::testing::TestWithParam<PriceCase> {
protected:
    void TearDown() override {
        runtime_settings().reset();
        set_price_table({});
    }
    test::TempDir dir_;
};

TEST_P(ComputePublishPrice, PublishAndVipPrice) {
    const PriceCase& c = GetParam();
    ASSERT_TRUE(set_data_dir(dir_.path()));
    test::write_file_bytes(data_file(kSettingsFileName), utf8_to_ansi(c.ini));
    test::write_file_bytes(data_file(kPriceTableFileName), c.table);
    load_price_table();
    runtime_settings().set_price_mode(c.mode);
    const std::string section = c.section;
    EXPECT_EQ(compute_publish_price(c.price, 1, section), c.publish);
    EXPECT_EQ(compute_publish_price(c.price, 2, section), c.vip);
    // Any other selector publishes the source price.
    EXPECT_EQ(compute_publish_price(c.price, 3, section), decimal_text(c.price));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComputePublishPrice,
    ::testing::Values(
        PriceCase{"range: upper bound inclusive", "1", kDefault, "", 2.0f, "中岸", "1", "1.5"},
        PriceCase{"range: lower bound inclusive", "1", kDefault, "", 1.0f, "中岸", "1", "1.5"},
        PriceCase{"range: second row", "1", kDefault, "", 2.5f, "中岸", "2", "2.5"},
        PriceCase{"range: second row upper bound", "1", kDefault, "", 3.0f, "中岸", "2", "2.5"},
        PriceCase{"range: below every row", "1", kDefault, "", 0.5f, "中岸", "0.5", "0.5"},
        PriceCase{"range: above every row", "1", kDefault, "", 3.2f, "中岸", "3.2", "3.2"},
        PriceCase{"range: the help text's row", "1", kDefault + "\r\n3|4|2|2.5", "", 3.2f, "中岸", "2", "2.5"},
        // 0.1 as a double lies below 0.1f: only a single-precision comparison matches this row.
        PriceCase{"range: bounds compared as floats", "1", "0|0.1|5|6", "", 0.1f, "tctask", "5", "6"},
        PriceCase{"range: result rounded to two places", "1", "0|9|1.005|2.50", "", 1.0f, "tctask", "1.01", "2.5"},
        PriceCase{"range: unreadable fields count as 0", "1", "x|9|abc|1.999", "", 1.0f, "tctask", "0", "2"},
        PriceCase{"range: first matching row wins", "1", "0|9|1|1\r\n0|9|2|2", "", 1.0f, "tctask", "1", "1"},
        PriceCase{"percentage: platform values", "2", kDefault, kPercent, 10.0f, "中岸", "7.00", "8.00"},
        PriceCase{"percentage: global values, vip key in another case", "2", kDefault, kPercent, 10.0f, "meeduo",
                  "9.00", "5.00"},
        PriceCase{"percentage: platform 0 falls back", "2", kDefault,
                  "[tctask]\r\n保留利润=0\r\n保留利润vip=\r\n" + kPercent, 10.0f, "tctask", "9.00", "5.00"},
        PriceCase{"percentage: 5e-8 counts as not set", "2", kDefault,
                  "[tctask]\r\n保留利润=0.00000005\r\n保留利润vip=-0.00000005\r\n" + kPercent, 10.0f, "tctask", "9.00",
                  "5.00"},
        PriceCase{"percentage: 2e-7 counts as set", "2", kDefault, "[tctask]\r\n保留利润=0.0000002\r\n" + kPercent,
                  10.0f, "tctask", "10.00", "5.00"},
        PriceCase{"percentage: negative and over 100", "2", kDefault, "[tctask]\r\n保留利润=-10\r\n保留利润vip=150\r\n",
                  10.0f, "tctask", "11.00", "-5.00"},
        // 3.3f x 15 / 100 in double gives 2.8049999..., in float arithmetic 2.805 (which would round up).
        PriceCase{"percentage: computed in double", "2", kDefault, "[tctask]\r\n保留利润=15\r\n", 3.3f, "tctask",
                  "2.80", "3.30"},
        PriceCase{"percentage: nothing set", "2", kDefault, "", 3.2f, "tctask", "3.20", "3.20"},
        PriceCase{"no mode", "", kDefault, kPercent, 3.2f, "中岸", "3.2", "3.2"},
        PriceCase{"a blank before the mode is no mode", " 1", kDefault, kPercent, 2.0f, "中岸", "2", "2"},
        PriceCase{"an unknown mode", "3", kDefault, kPercent, 2.0f, "中岸", "2", "2"}));

TEST(NumberForms, DecimalText) {
    const std::vector<std::pair<float, const char*>> cases = {{2.0f, "2"},          {2.5f, "2.5"},
                                                              {3.2f, "3.2"},        {0.1f, "0.1"},
                                                              {1e-7f, "0.0000001"}, {1e10f, "10000000000"},
                                                              {-0.0f, "0"},         {123456.79f, "123456.79"},
                                                              {-1.25f, "-1.25"},    {16777216.0f, "16777216"}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(decimal_text(value), text) << value;
    }
}

TEST(NumberForms, TwoDecimalText) {
    const std::vector<std::pair<double, const char*>> cases = {
        {7, "7.00"},         {12.345, "12.35"}, {2.675, "2.68"}, {0.125, "0.13"}, {-0.001, "0.00"},
        {-1.005, "-1.01"},   {9.995, "10.00"},  {0, "0.00"},     {0.5, "0.50"},   {1e20, "100000000000000000000.00"},
        {12.344999, "12.34"}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(two_decimal_text(value), text) << value;
    }
}

TEST(NumberForms, TextToNumber) {
    const std::vector<std::pair<const char*, double>> cases = {{"1.5", 1.5},
                                                               {"-10", -10},
                                                               {"+3", 3},
                                                               {"30%", 30},
                                                               {".5", 0.5},
                                                               {"1.", 1},
                                                               {"2e1", 20},
                                                               {"1e", 1},
                                                               {" 1", 0},
                                                               {"", 0},
                                                               {"abc", 0},
                                                               {"-", 0},
                                                               {"nan", 0},
                                                               {"inf", 0},
                                                               {"0x10", 0},
                                                               {"1e999", 0},
                                                               {"0.00000005", 0.00000005},
                                                               {"12.30元", 12.3}};
    for (const auto& [text, value] : cases) {
        EXPECT_DOUBLE_EQ(text_to_number(text), value) << '"' << text << '"';
    }
}

TEST(PriceTableFile, ParsedByItsRules) {
    const PriceTable table =
        parse_price_table("1|2|1|1.5\r\n5|6|7\r\n5|6|7|8|9\r\n\r\n 1 | 2|3|4\r\na|b|c|d\ne|f\r\n\x81\x7C|2|3|4");
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[0].lower, "1");
    EXPECT_EQ(table[0].vip, "1.5");
    EXPECT_EQ(table[1].lower, "5");
    EXPECT_EQ(table[1].vip, "8");
    EXPECT_EQ(table[2].lower, " 1 ");  // fields are not trimmed
    EXPECT_EQ(table[2].upper, " 2");
    EXPECT_EQ(table[3].vip, "d\ne");  // only CR LF ends a row
    // "\x81\x7C" is one double-byte character whose trail byte looks like '|'; it reads as UTF-8.
    EXPECT_EQ(table[4].lower, ansi_to_utf8("\x81\x7C"));
    EXPECT_EQ(table[4].upper, "2");
    EXPECT_TRUE(parse_price_table("").empty());
}

TEST(PriceTableFile, CreatedWithTheDefaultsAndLoadedFromTheDataDirectory) {
    test::TempDir dir;
    ASSERT_TRUE(set_data_dir(dir.path()));
    load_price_table();  // no file yet: an empty table
    EXPECT_TRUE(current_price_table()->empty());

    ASSERT_TRUE(ensure_price_table_file());
    EXPECT_EQ(test::read_file_bytes(data_file(kPriceTableFileName)), "1|2|1|1.5\r\n2|3|2|2.5");
    EXPECT_EQ(std::filesystem::status(data_file(kPriceTableFileName)).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    test::write_file_bytes(data_file(kPriceTableFileName), "3|4|2|2.5");
    ASSERT_TRUE(ensure_price_table_file());  // an existing file is kept
    EXPECT_EQ(test::read_file_bytes(data_file(kPriceTableFileName)), "3|4|2|2.5");

    int notified = 0;
    on_price_table_changed([&] { ++notified; });
    load_price_table();
    on_price_table_changed({});
    EXPECT_EQ(notified, 1);
    ASSERT_EQ(current_price_table()->size(), 1u);
    EXPECT_EQ(current_price_table()->front().publish, "2");

    // A file over the cap is not read (更新 then says so): the table in use stays.
    std::string huge = "1|9|5|6\r\n";
    huge.resize(kPriceTableFileCap + 1, 'x');
    test::write_file_bytes(data_file(kPriceTableFileName), huge);
    EXPECT_FALSE(load_price_table());
    ASSERT_EQ(current_price_table()->size(), 1u);
    EXPECT_EQ(current_price_table()->front().publish, "2");
    huge.resize(kPriceTableFileCap);
    test::write_file_bytes(data_file(kPriceTableFileName), huge);
    EXPECT_TRUE(load_price_table());
    EXPECT_EQ(current_price_table()->front().publish, "5");
    set_price_table({});
}

TEST(PriceTableFile, ALinkToATableNotMadeYetGetsTheDefaultsThroughIt) {
    test::TempDir dir;
    ASSERT_TRUE(set_data_dir(dir.path() / "data"));
    const std::filesystem::path kept = dir.path() / "kept" / "prices.txt";
    std::filesystem::create_directories(kept.parent_path());
    std::filesystem::create_symlink(kept, data_file(kPriceTableFileName));
    ASSERT_TRUE(ensure_price_table_file());
    EXPECT_TRUE(std::filesystem::is_symlink(data_file(kPriceTableFileName)));
    EXPECT_EQ(test::read_file_bytes(kept), "1|2|1|1.5\r\n2|3|2|2.5");
    ASSERT_TRUE(load_price_table());
    EXPECT_EQ(current_price_table()->size(), 2u);
    set_price_table({});
}

TEST(PriceTableFile, APriceDuringAReloadSeesAWholeTable) {
    runtime_settings().set_price_mode("1");
    const PriceTable first = parse_price_table("0|1|9|9\r\n1|2|9|9\r\n2|3|2|2.5");
    const PriceTable second = parse_price_table("0|1|8|8\r\n1|2|8|8\r\n2|3|3|3.5");
    set_price_table(first);
    std::atomic<bool> stop{false};
    std::thread reloader([&] {
        for (int i = 0; !stop; ++i) {
            set_price_table(i % 2 == 0 ? second : first);
        }
    });
    int fallbacks = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string price = compute_publish_price(2.5f, 1, "tctask");
        if (price != "2" && price != "3") {
            ++fallbacks;
        }
    }
    stop = true;
    reloader.join();
    EXPECT_EQ(fallbacks, 0);
    runtime_settings().reset();
    set_price_table({});
}

}  // namespace
}  // namespace qm
