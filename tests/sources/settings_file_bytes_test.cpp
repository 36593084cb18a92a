// A value of 配置.ini that is not code page 936 text (a lead byte without its trail, a character of
// the user-defined area) keeps its bytes through the program run headless: the site's key signs as
// the bytes the file holds, and the coopid the start writes back is the one the file held.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "net/digest.h"
#include "net/encoding.h"
#include "sandbox/tctask_standin.h"
#include "support/headless_tctask.h"

namespace qm {
namespace {
using namespace qm::literals;
using sandbox::SiteRequest;
using sandbox::TctaskStandin;
using sandbox::TctaskSurvey;

struct FileBytesCase {
    std::string name;
    std::string key;     // 通信/密匙 as the file holds it, in clear as an earlier version wrote it
    std::string coopid;  // tctask/coopid
};
void PrintTo(const FileBytesCase& c, std::ostream* os) { *os << c.name; }

TctaskSurvey survey(const std::string& id) {
    TctaskSurvey s;
    s.id = id;
    s.name = "Survey " + id;
    s.live_link = "https://t.example/" + id;
    return s;
}

class SettingsFileBytes : public test::HeadlessTctaskTest, public ::testing::WithParamInterface<FileBytesCase> {
protected:
    // The site and the platform hold the values as the program reads them.
    SettingsFileBytes() : HeadlessTctaskTest(ansi_file_to_utf8(GetParam().key)) {}

    void SetUp() override {
        HeadlessTctaskTest::SetUp();
        coop_.use();
        std::string file = test::read_file_bytes(data_ / "配置.ini");
        set_value(file, "密匙"_gbk, GetParam().key);
        set_value(file, "coopid", GetParam().coopid);
        test::write_file_bytes(data_ / "配置.ini", file);
    }

    // Replaces the value of the one line of key (keys here are unique across sections).
    static void set_value(std::string& file, const std::string& key, const std::string& value) {
        const std::size_t at = file.find("\n" + key + "=");
        ASSERT_NE(at, std::string::npos) << key;
        const std::size_t begin = at + 1 + key.size() + 1;
        file.replace(begin, file.find("\r\n", begin) - begin, value);
    }

    // The publish requests' signs, each checked against md5 over the key's bytes and the OnlyId.
    void expect_signed_publishes(const std::vector<std::string>& only_ids) {
        const auto sent = site_.requests_of(SiteRequest::Kind::Publish);
        ASSERT_EQ(sent.size(), only_ids.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].only_id, only_ids[i]);
            EXPECT_EQ(sent[i].field("sign"), md5_hex(GetParam().key + only_ids[i]));
            EXPECT_TRUE(sent[i].sign_ok);
        }
    }

    // The platform holds the coopid as the file holds it: a byte that is no character goes on the
    // wire as itself, a character as its UTF-8.
    TctaskStandin coop_{utf8_wire_bytes(ansi_file_to_utf8(GetParam().coopid))};
};

TEST_P(SettingsFileBytes, KeySignsWithTheFileBytesAndTheCoopidIsWrittenBackUnchanged) {
    coop_.set_surveys({survey("101")});
    auto first = run();
    ASSERT_EQ(first->exit_code(), 0) << first->err();
    expect_signed_publishes({"tctask_101"});
    // The start wrote the coopid back, and that write sealed the key: both as the file held them.
    const std::string file = test::read_file_bytes(data_ / "配置.ini");
    EXPECT_NE(file.find("\r\ncoopid=" + GetParam().coopid + "\r\n"), std::string::npos) << file;
    EXPECT_EQ(file.find(GetParam().key), std::string::npos);
    EXPECT_EQ(utf8_to_ansi(read_setting(SettingKey::site_key)), GetParam().key);

    // The next run reads the sealed key and signs with the same bytes.
    site_.clear();
    coop_.set_surveys({survey("101"), survey("102")});
    auto second = run();
    ASSERT_EQ(second->exit_code(), 0) << second->err();
    expect_signed_publishes({"tctask_102"});
    EXPECT_NE(test::read_file_bytes(data_ / "配置.ini").find("\r\ncoopid=" + GetParam().coopid + "\r\n"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Values, SettingsFileBytes,
                         ::testing::Values(FileBytesCase{"LeadByteBeforeASpace", "\x81 key", "c\x81 1"},
                                           FileBytesCase{"UserDefinedArea", "key\xAA\xA1", "a\xAA\xA1"},
                                           FileBytesCase{"PairGlibcLacked", "\xFE\x50key", "c\xFE\x50"},
                                           FileBytesCase{"LeadByteAtTheEnd", "key\x81", "a\xAA\xA1\x81"},
                                           FileBytesCase{"AllTogether", "\x81 \xAA\xA1\xFE\x50k\x81",
                                                         "\xB5\xF7\xFF\x81"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qm
