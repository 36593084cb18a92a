/*
 * Turns a source price into the publish and VIP price under each price mode, and checks where the
 * inputs come from. The settings file and the price table in use are gathered into a
 * SurveySettings snapshot, compute_publish_price works from that snapshot alone, and the number
 * helpers fix how its results are written. The data directory and the table in use are shared by
 * the whole process, so a test sets the directory before it touches a file, and one that replaces
 * the table puts an empty one back at its end.
 */
#include "publish/pricing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/data_dir.h"
#include "base/settings_by_name.h"
#include "net/encoding.h"
#include "standins/test_paths.h"

namespace qm {
namespace {

// The four percentages of a snapshot, as stored: the platform's own, then every platform's.
struct Percentages {
    // Kept as text because empty, "0" and a tiny value all have to be told from a real percentage;
    // {} leaves all four unset.
    std::string own, own_vip, profit, profit_vip;
};

// Mode "1" looks the price up in the table and ignores percent; mode "2" takes a percentage off
// and ignores table. With other modes both are filled in to show that neither is used.
struct PriceCase {
    const char* what;
    const char* mode;   // 类型 as kept
    std::string table;  // the price-range file's text
    Percentages percent;
    float price;
    const char* publish;  // which = 1
    const char* vip;      // which = 2
};

std::ostream& operator<<(std::ostream& out, const PriceCase& c) { return out << c.what; }

// Two rows, 1 to 2 and 2 to 3, with no line end after the last, so a case that adds a row has to
// start it with CR LF.
const std::string kDefault = kDefaultPriceTableText;
// The platform's pair differs from the global pair, so a result shows which was used: 10 less 30%
// is 7.00, less the global 10% it would be 9.00.
const Percentages kPercent{"30", "20", "10", "50"};

// Parses the case's own table into the snapshot, so these cases do not depend on the table in use.
SurveySettings settings_of(const PriceCase& c) {
    return SurveySettings{.price_mode = c.mode,
                          .price_table = std::make_shared<const PriceTable>(parse_price_table(c.table)),
                          .profit = c.percent.profit,
                          .profit_vip = c.percent.profit_vip,
                          .own_profit = c.percent.own,
                          .own_profit_vip = c.percent.own_vip};
}

class ComputePublishPrice : public ::testing::TestWithParam<PriceCase> {};

TEST_P(ComputePublishPrice, PublishAndVipPrice) {
    const PriceCase& c = GetParam();
    const SurveySettings settings = settings_of(c);
    // The selector picks the column of the matching row in mode 1 and the percentage in mode 2.
    EXPECT_EQ(compute_publish_price(c.price, 1, settings), c.publish);
    EXPECT_EQ(compute_publish_price(c.price, 2, settings), c.vip);
    // Any other selector publishes the source price.
    EXPECT_EQ(compute_publish_price(c.price, 3, settings), decimal_text(c.price));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComputePublishPrice,
    ::testing::Values(
        PriceCase{"range: upper bound inclusive", "1", kDefault, {}, 2.0f, "1", "1.5"},
        PriceCase{"range: lower bound inclusive", "1", kDefault, {}, 1.0f, "1", "1.5"},
        PriceCase{"range: second row", "1", kDefault, {}, 2.5f, "2", "2.5"},
        PriceCase{"range: second row upper bound", "1", kDefault, {}, 3.0f, "2", "2.5"},
        PriceCase{"range: below every row", "1", kDefault, {}, 0.5f, "0.5", "0.5"},
        PriceCase{"range: above every row", "1", kDefault, {}, 3.2f, "3.2", "3.2"},
        PriceCase{"range: the help text's row", "1", kDefault + "\r\n3|4|2|2.5", {}, 3.2f, "2", "2.5"},
        // 0.1 as a double lies below 0.1f: only a single-precision comparison matches this row.
        PriceCase{"range: bounds compared as floats", "1", "0|0.1|5|6", {}, 0.1f, "5", "6"},
        PriceCase{"range: result rounded to two places", "1", "0|9|1.005|2.50", {}, 1.0f, "1.01", "2.5"},
        PriceCase{"range: unreadable fields count as 0", "1", "x|9|abc|1.999", {}, 1.0f, "0", "2"},
        PriceCase{"range: first matching row wins", "1", "0|9|1|1\r\n0|9|2|2", {}, 1.0f, "1", "1"},
        PriceCase{"range: no table", "1", "", {}, 1.0f, "1", "1"},
        PriceCase{"percentage: platform values", "2", kDefault, kPercent, 10.0f, "7.00", "8.00"},
        PriceCase{"percentage: global values", "2", kDefault, {"", "", "10", "50"}, 10.0f, "9.00", "5.00"},
        PriceCase{"percentage: platform 0 falls back", "2", kDefault, {"0", "", "10", "50"}, 10.0f, "9.00", "5.00"},
        PriceCase{"percentage: 5e-8 counts as not set",
                  "2",
                  kDefault,
                  {"0.00000005", "-0.00000005", "10", "50"},
                  10.0f,
                  "9.00",
                  "5.00"},
        PriceCase{
            "percentage: 2e-7 counts as set", "2", kDefault, {"0.0000002", "", "10", "50"}, 10.0f, "10.00", "5.00"},
        PriceCase{"percentage: negative and over 100", "2", kDefault, {"-10", "150", "", ""}, 10.0f, "11.00", "-5.00"},
        // 3.3f x 15 / 100 in double gives 2.8049999..., in float arithmetic 2.805 (which would round up).
        PriceCase{"percentage: computed in double", "2", kDefault, {"15", "", "", ""}, 3.3f, "2.80", "3.30"},
        PriceCase{"percentage: nothing set", "2", kDefault, {}, 3.2f, "3.20", "3.20"},
        PriceCase{"no mode", "", kDefault, kPercent, 3.2f, "3.2", "3.2"},
        PriceCase{"a blank before the mode is no mode", " 1", kDefault, kPercent, 2.0f, "2", "2"},
        PriceCase{"an unknown mode", "3", kDefault, kPercent, 2.0f, "2", "2"}));

// What a survey is priced and named by comes from the platform's section and the global section
// of 配置.ini (names compared without regard to case), the table in use, and 类型 as given; a
// second read sees what was saved in between.
TEST(SurveySettingsFile, ReadFromThePlatformSectionAndTheGlobalOne) {
    test::TempDir dir;
    ASSERT_TRUE(set_data_dir(dir.path()));
    // The file is stored in the ANSI code page, hence the conversion. 类型=2 contradicts the mode
    // passed below, 利润vip is in lower case, and 集思吧 holds values that would show up if sections
    // were mixed.
    test::write_file_bytes(data_file(kSettingsFileName),
                           utf8_to_ansi("[中岸]\r\n保留利润=30\r\n保留利润VIP=20\r\n名称设定1= [W] \r\n名称设定2=1\r\n"
                                        "分类=7\r\n[发布价格配置]\r\n类型=2\r\n利润=10\r\n利润vip=50\r\n"
                                        "[集思吧]\r\n保留利润=99\r\n名称设定1=JS\r\n"));
    set_price_table(parse_price_table("1|2|3|4"));
    const SurveySettings s = read_survey_settings("中岸", "1");
    EXPECT_EQ(s.price_mode, "1");  // as kept, not as the file says
    ASSERT_NE(s.price_table, nullptr);
    // Compares pointers: the snapshot shares the table object in use instead of holding a copy of
    // it.
    EXPECT_EQ(s.price_table, current_price_table());
    EXPECT_EQ(s.own_profit, "30");
    EXPECT_EQ(s.own_profit_vip, "20");
    EXPECT_EQ(s.profit, "10");
    EXPECT_EQ(s.profit_vip, "50");
    EXPECT_EQ(s.name_prefix, " [W] ");  // exactly as stored
    EXPECT_EQ(s.name_form, "1");
    EXPECT_EQ(s.category, "7");

    // This platform has no section, so its own values come back empty while the global percentage
    // still applies.
    const SurveySettings other = read_survey_settings("meeduo", "");
    EXPECT_EQ(other.own_profit, "");  // other sections do not count
    EXPECT_EQ(other.name_prefix, "");
    EXPECT_EQ(other.profit, "10");

    ASSERT_TRUE(write_setting("中岸", "名称设定1", "ZA"));
    EXPECT_EQ(read_survey_settings("中岸", "1").name_prefix, "ZA");
    // The file has no such section yet; writing creates it, and the read finds it under another
    // case.
    ASSERT_TRUE(write_setting("TCtask", "名称设定2", "2"));
    EXPECT_EQ(read_survey_settings("tctask", "1").name_form, "2");
    set_price_table({});
}

TEST(NumberForms, DecimalText) {
    // The text is the shortest that reads back as the same float, never with an exponent: 3.2f is
    // about 3.2000000477 as a double, yet gives "3.2". Negative zero loses its sign.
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
    // Halves round away from zero, judged by the number's short decimal form: 2.675 is stored
    // slightly below that value and still gives 2.68, while 12.344999 stays at 12.34. A negative
    // number that rounds to zero loses its minus sign.
    const std::vector<std::pair<double, const char*>> cases = {
        {7, "7.00"},         {12.345, "12.35"}, {2.675, "2.68"}, {0.125, "0.13"}, {-0.001, "0.00"},
        {-1.005, "-1.01"},   {9.995, "10.00"},  {0, "0.00"},     {0.5, "0.50"},   {1e20, "100000000000000000000.00"},
        {12.344999, "12.34"}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(two_decimal_text(value), text) << value;
    }
}

TEST(NumberForms, TextToNumber) {
    // The longest leading number counts and the rest is ignored, so "30%" is 30 and "1e" is 1. A
    // leading blank is not skipped, "0x10" stops after its 0, and words such as "nan" or a value
    // too large for a double give 0.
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
    // Eight pieces between CR LFs make five rows: the three-field row, the empty line and nothing
    // else drop out except by the same rule of needing four fields. A fifth field is ignored.
    const PriceTable table =
        parse_price_table("1|2|1|1.5\r\n5|6|7\r\n5|6|7|8|9\r\n\r\n 1 | 2|3|4\r\na|b|c|d\ne|f\r\n\x81\x7C|2|3|4");
    // Stops the test here on a wrong count, since the indexing below would run past the end.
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
    // Had the trail byte 7C been taken for a separator, this field would not be "2".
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
    // Exact equality: group and others get no permission at all.
    EXPECT_EQ(std::filesystem::status(data_file(kPriceTableFileName)).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Differs from the defaults, so an overwrite by the next call would show.
    test::write_file_bytes(data_file(kPriceTableFileName), "3|4|2|2.5");
    ASSERT_TRUE(ensure_price_table_file());  // an existing file is kept
    EXPECT_EQ(test::read_file_bytes(data_file(kPriceTableFileName)), "3|4|2|2.5");

    int notified = 0;
    // The callback holds a reference to the local counter, so it has to be removed before the test
    // ends; removing it right after one load also keeps the later loads out of the count.
    on_price_table_changed([&] { ++notified; });
    load_price_table();
    on_price_table_changed({});
    EXPECT_EQ(notified, 1);
    ASSERT_EQ(current_price_table()->size(), 1u);
    EXPECT_EQ(current_price_table()->front().publish, "2");

    // A file over the cap is not read (更新 then says so): the table in use stays.
    std::string huge = "1|9|5|6\r\n";
    // The filler has no separator and no CR LF, so it forms one row that is dropped. The first row
    // alone counts, and its publish price of 5 tells a fresh read from the kept table's 2.
    huge.resize(kPriceTableFileCap + 1, 'x');
    test::write_file_bytes(data_file(kPriceTableFileName), huge);
    EXPECT_FALSE(load_price_table());
    ASSERT_EQ(current_price_table()->size(), 1u);
    EXPECT_EQ(current_price_table()->front().publish, "2");
    // One byte shorter is exactly the cap, which is still accepted.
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
    // Only the directory is made, so the link below points to a file that does not exist yet.
    std::filesystem::create_directories(kept.parent_path());
    std::filesystem::create_symlink(kept, data_file(kPriceTableFileName));
    ASSERT_TRUE(ensure_price_table_file());
    // Writing a new file over the link's own name would leave a regular file here and nothing at
    // the target.
    EXPECT_TRUE(std::filesystem::is_symlink(data_file(kPriceTableFileName)));
    EXPECT_EQ(test::read_file_bytes(kept), "1|2|1|1.5\r\n2|3|2|2.5");
    ASSERT_TRUE(load_price_table());
    EXPECT_EQ(current_price_table()->size(), 2u);
    set_price_table({});
}

TEST(PriceTableFile, APriceDuringAReloadSeesAWholeTable) {
    // Only the last row of either table covers 2.5, giving "2" or "3". An empty or half-filled
    // table would miss it and let the source price "2.5" through.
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
        // The snapshot's shared pointer keeps its table alive while the other thread puts a new
        // one in use.
        const SurveySettings settings{.price_mode = "1", .price_table = current_price_table()};
        const std::string price = compute_publish_price(2.5f, 1, settings);
        if (price != "2" && price != "3") {
            ++fallbacks;
        }
    }
    // The reloader loops until it sees this, so it has to come before the join; the join in turn
    // comes before the final reset, which a running reloader could overwrite.
    stop = true;
    reloader.join();
    EXPECT_EQ(fallbacks, 0);
    set_price_table({});
}

}  // namespace
}  // namespace qm
