// The price-range table and the settings file have a size cap: a larger file is refused at start
// with its name and size, and no collector starts; files up to the cap run as always.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "base/data_dir.h"
#include "support/headless_tctask.h"

namespace qm {
namespace {

constexpr std::uintmax_t kMiB = 1024u * 1024u;

// The file's own text, then a line no reader takes (no four '|' fields, no '=') to reach size.
std::string padded(std::string text, std::uintmax_t size) {
    text += "\r\n;";
    text.resize(static_cast<std::size_t>(size), 'x');
    return text;
}

struct CapCase {
    std::string name;
    const char* file;
    std::uintmax_t size;
    bool refused;
};
void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

class LocalFileCaps : public test::HeadlessTctaskTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(LocalFileCaps, AFileOverItsCapIsRefusedAtStart) {
    sandbox::TctaskSurvey s;
    s.id = "501";
    s.name = "Survey";
    s.money = "2.5";  // the table publishes it at 2
    platform_.set_surveys({s});
    const std::filesystem::path file = data_ / GetParam().file;
    const std::string table = "1|2|1|1.5\r\n2|3|2|2.5";
    const std::string own = std::string(GetParam().file) == kPriceTableFileName ? table : test::read_file_bytes(file);
    test::write_file_bytes(data_ / kPriceTableFileName, table);
    test::write_file_bytes(file, padded(own, GetParam().size));

    auto program = run();
    if (GetParam().refused) {
        EXPECT_EQ(program->exit_code(), 2) << program->err();
        EXPECT_NE(program->err().find(file.string() + " is " + std::to_string(GetParam().size) + " bytes"),
                  std::string::npos)
            << program->err();
        EXPECT_TRUE(site_.requests().empty());
        EXPECT_TRUE(platform_.targets().empty());
        EXPECT_EQ(std::filesystem::file_size(file), GetParam().size);  // left as it was
    } else {
        EXPECT_EQ(program->exit_code(), 0) << program->err();
        const auto tasks = site_.tasks();
        ASSERT_EQ(tasks.size(), 1u) << program->out();
        EXPECT_EQ(tasks[0].money, "2");
    }
}

INSTANTIATE_TEST_SUITE_P(Caps, LocalFileCaps,
                         ::testing::Values(CapCase{"PriceTableOverItsCap", kPriceTableFileName, kMiB + 1, true},
                                           CapCase{"PriceTableAtItsCap", kPriceTableFileName, kMiB, false},
                                           CapCase{"SettingsOverItsCap", kSettingsFileName, 16 * kMiB + 1, true},
                                           CapCase{"SettingsAtItsCap", kSettingsFileName, 16 * kMiB, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qm
