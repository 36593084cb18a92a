// The settings table against the README's settings reference, and the keys read and written by name.
#include "base/setting_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/data_dir.h"
#include "base/settings_by_name.h"
#include "net/encoding.h"
#include "standins/test_paths.h"

namespace qm {
namespace {
using test::read_file_bytes;
using test::write_file_bytes;

// section ("platform" for a key kept in each platform's section), key, secret
using DocumentedKey = std::tuple<std::string, std::string, bool>;

// Keeps empty pieces, so there is one part more than there are separators, and text without a
// separator comes back whole. The separator must not be empty: it would be found at the same place
// forever.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(separator, at)) != std::string_view::npos;
         at = found + separator.size()) {
        parts.emplace_back(text.substr(at, found - at));
    }
    parts.emplace_back(text.substr(at));
    return parts;
}

// Resumes the search after each closing backtick, so that one is not taken for the next opening
// one. An unpaired backtick at the end stops the scan and adds nothing.
std::vector<std::string> backticked(std::string_view cell) {
    std::vector<std::string> names;
    for (std::size_t open = cell.find('`'); open != std::string_view::npos; open = cell.find('`', open)) {
        const std::size_t close = cell.find('`', open + 1);
        if (close == std::string_view::npos) {
            break;
        }
        names.emplace_back(cell.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return names;
}

// Which of a row's keys its meaning marks "(secret)": the meaning names the keys in their order
// ("chinesean's account, password (secret) and website id").
std::vector<bool> secret_marks(std::string_view meaning, std::size_t keys) {
    std::vector<bool> marks(keys, false);
    if (meaning.find("(secret)") == std::string_view::npos) {
        return marks;
    }
    // With a single key the mark can only belong to that key, so the wording need not be split.
    if (keys == 1) {
        marks[0] = true;
        return marks;
    }
    std::vector<std::string> items;
    // Only the text before the first ';' lists the keys; without one, substr takes it all. The
    // example above splits at ", " into two parts, the second of those at " and " into two more,
    // giving three items and the marks false, true, false.
    for (const std::string& part : split(meaning.substr(0, meaning.find(';')), ", ")) {
        for (const std::string& item : split(part, " and ")) {
            items.push_back(item);
        }
    }
    EXPECT_EQ(items.size(), keys) << "the meaning should name its row's keys in order: " << meaning;
    // The expectation above does not stop the function, so both sizes bound the loop and a badly
    // worded row cannot index past the marks.
    for (std::size_t i = 0; i < items.size() && i < keys; ++i) {
        marks[i] = items[i].find("(secret)") != std::string::npos;
    }
    return marks;
}

struct Readme {
    std::set<DocumentedKey> keys;
    // Keyed without the secret flag, so a default can be looked up even when the two sides
    // disagree on secrecy.
    std::map<std::pair<std::string, std::string>, std::string> defaults;  // the Default cell
};

Readme readme_settings() {
    // Two steps up from the test data directory. A trailing slash in QM_TEST_DATA_DIR would use up
    // one of them.
    const std::filesystem::path path =
        std::filesystem::path(QM_TEST_DATA_DIR).parent_path().parent_path() / "README.md";
    const std::string text = read_file_bytes(path);
    const std::string marker = "| Section | Key | Meaning | Default |\n";
    const std::size_t start = text.find(marker);
    EXPECT_NE(start, std::string::npos) << path << " has no settings reference";
    Readme readme;
    // ASSERT macros return void and cannot be used in a function with a result, hence the separate
    // early return.
    if (start == std::string::npos) {
        return readme;
    }
    const std::size_t end = text.find("\n\n", start + marker.size());
    const std::vector<std::string> lines = split(text.substr(start + marker.size(), end - start - marker.size()), "\n");
    for (std::size_t i = 1; i < lines.size(); ++i) {  // after the header's rule
        // The outer bars stay on the first and last cells: "| `s` | `k` | m | d |" gives "| `s`",
        // "`k`", "m" and "d |". That does no harm, as names are read between backticks and
        // defaults are searched for as substrings.
        std::vector<std::string> cells = split(lines[i], " | ");
        EXPECT_EQ(cells.size(), 4u) << lines[i];
        if (cells.size() != 4) {
            continue;
        }
        const std::vector<std::string> sections = backticked(cells[0]);
        const std::string section = sections.empty() ? "platform" : sections.front();
        const std::vector<std::string> names = backticked(cells[1]);
        const std::vector<bool> secret = secret_marks(cells[2], names.size());
        for (std::size_t k = 0; k < names.size(); ++k) {
            readme.keys.emplace(section, names[k], secret[k]);
            // Every key of a row gets the row's whole Default cell, which is why the table's
            // default is looked for inside it and not compared for equality.
            readme.defaults[{section, names[k]}] = cells[3];
        }
    }
    return readme;
}

TEST(SettingKeysTable, IsTheReadmeSettingsReference) {
    const Readme readme = readme_settings();
    std::set<DocumentedKey> table;
    for (const SettingRow& row : kSettingRows) {
        table.emplace(row.section.empty() ? "platform" : std::string(row.section), std::string(row.name),
                      row.secret != Secret::no);
        // A default the program applies is the one the README gives.
        if (!row.default_value.empty()) {
            // The section is used as it stands, not turned into "platform", so a row with a
            // default must name its section.
            const auto it = readme.defaults.find({std::string(row.section), std::string(row.name)});
            ASSERT_NE(it, readme.defaults.end()) << row.name;
            EXPECT_THAT(it->second, testing::HasSubstr("`" + std::string(row.default_value) + "`")) << row.name;
        }
    }
    EXPECT_GT(readme.keys.size(), 40u);
    // Comparing in both directions tells which side lacks a key. A key whose secret flag alone
    // differs is reported by both loops.
    for (const DocumentedKey& key : table) {
        EXPECT_TRUE(readme.keys.count(key)) << "not in the README as in the table: [" << std::get<0>(key) << "] "
                                            << std::get<1>(key) << (std::get<2>(key) ? " (secret)" : "");
    }
    for (const DocumentedKey& key : readme.keys) {
        EXPECT_TRUE(table.count(key)) << "not in the table as in the README: [" << std::get<0>(key) << "] "
                                      << std::get<1>(key) << (std::get<2>(key) ? " (secret)" : "");
    }
}

TEST(SettingKeysTable, SecretsFollowTheRows) {
    for (const SettingRow& row : kSettingRows) {
        // A row with an empty section applies to each platform's section, so one platform is
        // enough to try it.
        const std::string section(row.section.empty() ? std::string_view("tctask") : row.section);
        EXPECT_EQ(is_secret_setting(section, row.name), row.secret != Secret::no) << row.name;
    }
    // A password is sealed in whichever section holds it; the other secrets only in their own.
    EXPECT_TRUE(is_secret_setting("新平台", "密码"));
    EXPECT_TRUE(is_secret_setting("TCTASK", "密码"));
    EXPECT_FALSE(is_secret_setting("tctask", "密匙"));
    EXPECT_FALSE(is_secret_setting("meeduo", "secret"));
    EXPECT_FALSE(is_secret_setting("流金宝", "AccessKey"));
}

// Gives each test an empty data directory and its own config directory, so no settings file exists
// at the start and the sealing key stays inside the TempDir.
class SettingKeysFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(set_data_dir(dir_.path() / "data"));
        ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    }
    test::TempDir dir_;
};

TEST_F(SettingKeysFile, KeysAreWrittenWhereTheirSectionAndNameSay) {
    ASSERT_TRUE(write_setting(SettingKey::site_domain, "a.example"));
    // A per-platform key has no section in its row, so the caller passes one; the other two keys
    // take theirs from the table.
    ASSERT_TRUE(write_setting(SettingKey::category, "天天调查", "6"));
    ASSERT_TRUE(write_setting(SettingKey::marketcube_subscriber_id, "77"));
    EXPECT_EQ(read_file_bytes(data_file(kSettingsFileName)),
              utf8_to_ansi("[通信]\r\n域名=a.example\r\n[天天调查]\r\n分类=6\r\n[marketcube]\r\nSubscriberID=77\r\n"));
    EXPECT_EQ(read_setting("通信", "域名"), "a.example");
    EXPECT_EQ(read_setting(SettingKey::category, "天天调查"), "6");
    // Section names must match whole: 天天 is only the beginning of 天天调查 and finds nothing there.
    EXPECT_EQ(read_setting(SettingKey::category, "天天"), "");

    // A hand-edited file in another letter case reads the same.
    write_file_bytes(data_file(kSettingsFileName),
                     utf8_to_ansi("[MarketCube]\r\nsubscriberid=78\r\n[TCTask]\r\n名称设定2=2\r\n"));
    EXPECT_EQ(read_setting(SettingKey::marketcube_subscriber_id), "78");
    EXPECT_EQ(read_setting(SettingKey::name_form, "tctask"), "2");
}

TEST_F(SettingKeysFile, OnlyAMissingKeyReadsAsItsDefault) {
    EXPECT_EQ(read_setting(SettingKey::address_tctask), "https://api.tctask.com");
    EXPECT_EQ(read_setting(SettingKey::site_domain), "");
    // An empty value still counts as present, so from here on the default no longer applies.
    ASSERT_TRUE(write_setting(SettingKey::address_tctask, ""));
    EXPECT_EQ(read_setting(SettingKey::address_tctask), "");
    ASSERT_TRUE(write_setting(SettingKey::address_tctask, "http://127.0.0.1:81"));
    EXPECT_EQ(read_setting(SettingKey::address_tctask), "http://127.0.0.1:81");
}

TEST_F(SettingKeysFile, SecretKeysAreSealed) {
    ASSERT_TRUE(write_setting(SettingKey::meeduo_password, "hunter2"));
    ASSERT_TRUE(write_setting(SettingKey::jisiba_key, "jk"));
    const std::string bytes = read_file_bytes(data_file(kSettingsFileName));
    EXPECT_THAT(bytes, testing::Not(testing::HasSubstr("hunter2")));
    // Searched with its "=" because two letters alone could turn up by chance in the sealed text.
    EXPECT_THAT(bytes, testing::Not(testing::HasSubstr("=jk")));
    EXPECT_EQ(read_setting(SettingKey::meeduo_password), "hunter2");
    EXPECT_EQ(read_setting(SettingKey::jisiba_key), "jk");
    // This key was never written: a missing secret is not reported as an unreadable one.
    EXPECT_FALSE(setting_unreadable(SettingKey::site_key));
}

TEST(SettingKeysTable, FindsRowsByTheirTexts) {
    const SettingRow* row = find_setting_row("平台地址", "TTDIAOCHA_partner");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->key, SettingKey::address_ttdiaocha_partner);
    row = find_setting_row("天天调查", "分类");  // any platform's section
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->key, SettingKey::category);
    EXPECT_EQ(find_setting_row("天天", "id"), nullptr);
    // A known section does not help an unknown name, and the caller gets a null pointer to check.
    EXPECT_EQ(find_setting_row("平台地址", "nowhere"), nullptr);
}

}  // namespace
}  // namespace qm
