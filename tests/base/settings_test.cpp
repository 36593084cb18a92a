#include "base/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/data_dir.h"
#include "base/secrets.h"
#include "base/settings_by_name.h"
#include "net/encoding.h"
#include "standins/test_paths.h"

namespace qm {
namespace {
using namespace qm::literals;
using test::read_file_bytes;
using test::write_file_bytes;

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(set_data_dir(dir_.path() / "data"));
        // Secrets use a key under this test's own directory, never the user's real one.
        ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    }
    std::filesystem::path ini() const { return data_file(kSettingsFileName); }
    // The file is GBK; the tests read and write it as the texts it holds.
    std::string on_disk() const { return ansi_to_utf8(read_file_bytes(ini())); }
    void write_ini(std::string_view text) const { write_file_bytes(ini(), utf8_to_ansi(text)); }

    test::TempDir dir_;
};

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

TEST_F(SettingsTest, MissingFileSectionOrKeyReadsEmpty) {
    EXPECT_EQ(read_setting("通信", "域名"), "");
    write_ini("[通信]\r\n域名=a.example\r\n");
    EXPECT_EQ(read_setting("通信", "https"), "");
    EXPECT_EQ(read_setting("中岸", "域名"), "");
    EXPECT_EQ(read_setting("通信", "域名"), "a.example");
}

TEST_F(SettingsTest, NamesIgnoreAsciiCaseAndFileIsGbkWithCrLf) {
    ASSERT_TRUE(write_setting("发布价格配置", "利润vip", "20.00"));
    EXPECT_EQ(read_setting("发布价格配置", "利润VIP"), "20.00");
    ASSERT_TRUE(write_setting("MarketCube", "subscriberid", "77"));
    ASSERT_TRUE(write_setting("marketcube", "SubscriberID", "78"));
    EXPECT_EQ(read_setting("MARKETCUBE", "SUBSCRIBERID"), "78");
    // One section and one key each: the second write replaced the first in its line.
    EXPECT_EQ(read_file_bytes(ini()),
              utf8_to_ansi("[发布价格配置]\r\n利润vip=20.00\r\n[MarketCube]\r\nsubscriberid=78\r\n"));
}

TEST_F(SettingsTest, DoubleByteCharactersAreNeverFolded) {
    // In the file, 丂 and 丏 are 81 41 and 81 61, whose trail bytes look like 'A' and 'a'; 乗 is
    // 81 5D, whose trail byte looks like ']'.
    const std::string upper = ansi_to_utf8("\x81\x41");
    const std::string lower = ansi_to_utf8("\x81\x61");
    const std::string bracket = ansi_to_utf8("\x81\x5D");
    ASSERT_TRUE(write_setting("s", upper, "upper"));
    ASSERT_TRUE(write_setting("s", lower, "lower"));
    ASSERT_TRUE(write_setting(bracket, "k", "bracket"));
    EXPECT_EQ(read_file_bytes(ini()), "[s]\r\n\x81\x41=upper\r\n\x81\x61=lower\r\n[\x81\x5D]\r\nk=bracket\r\n");
    EXPECT_EQ(read_setting("s", upper), "upper");
    EXPECT_EQ(read_setting("s", lower), "lower");
    EXPECT_EQ(read_setting(bracket, "k"), "bracket");
    EXPECT_EQ(read_setting("\x81", "k"), "");
}

TEST_F(SettingsTest, EditsKeepEveryOtherLineAsItWas) {
    const std::string original =
        "; operator's notes\r\n"
        "orphan=before any section\r\n"
        "[通信]\r\n"
        "域名 = a.example\r\n"
        "junk line without equals\r\n"
        "Https=0\r\n"
        "\r\n"
        "[中岸]\n"
        "账号= spaced value \r\n"
        "[tctask]\r\n"
        "coopid=5";
    write_ini(original);
    EXPECT_EQ(read_setting("通信", "域名"), " a.example");  // values are taken as they stand
    EXPECT_EQ(read_setting("中岸", "账号"), " spaced value ");
    EXPECT_EQ(read_setting("tctask", "coopid"), "5");
    EXPECT_EQ(read_setting("通信", "orphan"), "");

    ASSERT_TRUE(write_setting("通信", "https", "1"));
    ASSERT_TRUE(write_setting("通信", "新键", "v"));
    ASSERT_TRUE(write_setting("tctask", "国家", "26"));
    ASSERT_TRUE(write_setting("问卷集", "id", "app"));
    EXPECT_EQ(on_disk(),
              "; operator's notes\r\n"
              "orphan=before any section\r\n"
              "[通信]\r\n"
              "域名 = a.example\r\n"
              "junk line without equals\r\n"
              "Https=1\r\n"
              "新键=v\r\n"
              "\r\n"
              "[中岸]\n"
              "账号= spaced value \r\n"
              "[tctask]\r\n"
              "coopid=5\r\n"
              "国家=26\r\n"
              "[问卷集]\r\n"
              "id=app\r\n");
}

TEST_F(SettingsTest, LineBreaksInAValueCannotAddKeys) {
    ASSERT_TRUE(write_setting("tctask", "coopid", "5\r\n[通信]\r\n域名=evil"));
    EXPECT_EQ(read_setting("通信", "域名"), "");
    EXPECT_EQ(read_setting("tctask", "coopid"), "5[通信]域名=evil");
}

TEST_F(SettingsTest, ChangesMadeOutsideAreSeenAndFileIsPrivate) {
    ASSERT_TRUE(ensure_settings_file());
    EXPECT_EQ(mode_of(ini()), 0600u);
    ASSERT_TRUE(write_setting("a", "k", "one"));
    EXPECT_EQ(mode_of(ini()), 0600u);
    EXPECT_EQ(read_setting("a", "k"), "one");
    // The operator edits the file by hand: the next read sees it.
    write_ini("[a]\r\nk=edited by hand\r\n");
    EXPECT_EQ(read_setting("a", "k"), "edited by hand");
    ASSERT_TRUE(ensure_settings_file());  // an existing file is left alone
    EXPECT_EQ(read_setting("a", "k"), "edited by hand");
    // A write starts from the file on disk, not from an older copy.
    ASSERT_TRUE(write_setting("a", "j", "two"));
    EXPECT_EQ(on_disk(), "[a]\r\nk=edited by hand\r\nj=two\r\n");
}

// Within a read scope the file is looked at once: an edit by hand shows from the next scope on,
// an edit of our own at once, and a scope on another thread looks for itself.
TEST_F(SettingsTest, AReadScopeLooksAtTheFileOnce) {
    write_ini("[a]\r\nk=one\r\nj=x\r\n");
    {
        const SettingsReadScope scope;
        EXPECT_EQ(read_setting("a", "k"), "one");
        write_ini("[a]\r\nk=two\r\nj=y\r\n");
        EXPECT_EQ(read_setting("a", "j"), "x");
        {
            const SettingsReadScope inner;  // nested: still the outer scope's look
            EXPECT_EQ(read_setting("a", "k"), "one");
        }
        EXPECT_EQ(read_setting("a", "k"), "one");
        std::thread([] { EXPECT_EQ(read_setting("a", "k"), "two"); }).join();
        ASSERT_TRUE(write_setting("a", "m", "mine"));
        EXPECT_EQ(read_setting("a", "m"), "mine");
    }
    write_ini("[a]\r\nk=three\r\n");
    EXPECT_EQ(read_setting("a", "k"), "three");
    const SettingsReadScope next;
    EXPECT_EQ(read_setting("a", "k"), "three");
}

TEST_F(SettingsTest, AFileGrownOverItsCapIsNeitherReadNorWrittenOver) {
    ASSERT_TRUE(write_setting("通信", "域名", "a.example"));
    EXPECT_EQ(read_setting("通信", "域名"), "a.example");
    // Edited outside while the program runs, to one byte over the cap.
    std::string grown = utf8_to_ansi("[通信]\r\n域名=b.example\r\n;");
    grown.resize(kSettingsFileCap + 1, 'x');
    write_file_bytes(ini(), grown);
    EXPECT_EQ(read_setting("通信", "域名"), "a.example");  // the last copy read whole
    EXPECT_FALSE(write_setting("通信", "https", "1"));
    EXPECT_EQ(read_file_bytes(ini()), grown);
    EXPECT_NE(settings_file_problem().find("larger than"), std::string::npos);
    // Back under the cap, it is read again.
    grown.resize(kSettingsFileCap);
    write_file_bytes(ini(), grown);
    EXPECT_EQ(read_setting("通信", "域名"), "b.example");
    EXPECT_TRUE(write_setting("通信", "https", "1"));
}

TEST_F(SettingsTest, ConcurrentWritersLoseNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) {
                const std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
                write_setting("s" + std::to_string(t % 3), key, key);
                read_setting("s0", "k0_0");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < 8; ++t) {
        for (int i = 0; i < 25; ++i) {
            const std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
            EXPECT_EQ(read_setting("S" + std::to_string(t % 3), key), key);
        }
    }
    // Nothing but the file itself is left in the directory.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(data_dir())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST(SecretSettingNames, WhichKeysAreSecret) {
    EXPECT_TRUE(is_secret_setting("通信", "密匙"));
    EXPECT_TRUE(is_secret_setting("天天", "密码"));
    EXPECT_TRUE(is_secret_setting("meeduo", "密码"));
    EXPECT_TRUE(is_secret_setting("流金宝", "Secret"));
    EXPECT_TRUE(is_secret_setting("MarketCube", "accesskey"));
    EXPECT_TRUE(is_secret_setting("集思吧", "KEY"));
    EXPECT_FALSE(is_secret_setting("通信", "域名"));
    EXPECT_FALSE(is_secret_setting("流金宝", "keys"));
    EXPECT_FALSE(is_secret_setting("marketcube", "SubscriberID"));
    EXPECT_FALSE(is_secret_setting("问卷集", "key"));
}

TEST_F(SettingsTest, SecretIsWrittenProtectedAndReadBack) {
    const std::string secret = "s3cr3t-密码";
    ASSERT_TRUE(write_setting("天天", "密码", secret));
    const std::string disk = on_disk();
    EXPECT_EQ(disk.find("s3cr3t"), std::string::npos);
    EXPECT_NE(disk.find("密码=enc:v1:"), std::string::npos);
    EXPECT_EQ(read_setting("天天", "密码"), secret);
    // Two writes of the same secret never give the same text (fresh nonce).
    ASSERT_TRUE(write_setting("天天", "密码", secret));
    EXPECT_NE(on_disk(), disk);
    EXPECT_EQ(read_setting("天天", "密码"), secret);

    EXPECT_EQ(mode_of(secret_key_file()), 0600u);
    EXPECT_EQ(mode_of(secret_key_file().parent_path()), 0700u);
    EXPECT_EQ(std::filesystem::file_size(secret_key_file()), 32u);
}

TEST_F(SettingsTest, PlainSecretReadsAsItIsAndIsProtectedOnTheNextSave) {
    write_ini("[通信]\r\n域名=a.example\r\n密匙=plain-key\r\n");
    EXPECT_EQ(read_setting("通信", "密匙"), "plain-key");
    ASSERT_TRUE(write_setting("通信", "密匙", read_setting("通信", "密匙")));
    EXPECT_EQ(on_disk().find("plain-key"), std::string::npos);
    EXPECT_EQ(read_setting("通信", "密匙"), "plain-key");
    EXPECT_EQ(read_setting("通信", "域名"), "a.example");
}

TEST_F(SettingsTest, AnyWriteSealsEveryPlainSecretInTheFile) {
    write_ini(
        "[通信]\r\n域名=a.example\r\n密匙=plain-key\r\n"
        "[天天]\r\n账号=me\r\n密码=hunter2\r\n密码=hunter2-copy\r\n"
        "[流金宝]\r\nsecret=\r\n");
    ASSERT_TRUE(write_setting("tctask", "coopid", "5"));
    const std::string disk = on_disk();
    for (const char* plain : {"plain-key", "hunter2"}) {
        EXPECT_EQ(disk.find(plain), std::string::npos) << plain;
    }
    EXPECT_NE(disk.find("密匙=enc:v1:"), std::string::npos);
    EXPECT_NE(disk.find("密码=enc:v1:"), std::string::npos);
    EXPECT_NE(disk.find("secret=\r\n"), std::string::npos);  // nothing to hide in an empty value
    EXPECT_TRUE(disk.starts_with("[通信]\r\n域名=a.example\r\n密匙=enc:v1:")) << "other lines stay as they were";
    EXPECT_NE(disk.find("[天天]\r\n账号=me\r\n密码=enc:v1:"), std::string::npos);
    EXPECT_EQ(read_setting("通信", "密匙"), "plain-key");
    EXPECT_EQ(read_setting("天天", "密码"), "hunter2");
    EXPECT_EQ(read_setting("tctask", "coopid"), "5");
    // Sealed values are left as they are by later writes.
    ASSERT_TRUE(write_setting("tctask", "coopid", "6"));
    EXPECT_EQ(on_disk(), disk.substr(0, disk.rfind('5')) + "6\r\n");
}

// 配置.ini kept elsewhere and linked into the data directory: the link stays and the file it points
// to is the one sealed, so no copy of a secret in clear is left behind there.
TEST_F(SettingsTest, ASettingsFileThatIsALinkIsWrittenThroughIt) {
    const std::filesystem::path kept = dir_.path() / "kept" / "quenmarkv.ini";
    std::filesystem::create_directories(kept.parent_path());
    write_file_bytes(kept, utf8_to_ansi("[通信]\r\n域名=a.example\r\n密匙=plain-key\r\n"));
    std::filesystem::create_symlink(kept, ini());
    EXPECT_EQ(read_setting("通信", "密匙"), "plain-key");
    ASSERT_TRUE(write_setting("tctask", "coopid", "5"));
    EXPECT_TRUE(std::filesystem::is_symlink(ini()));
    EXPECT_EQ(std::filesystem::read_symlink(ini()), kept);
    const std::string disk = ansi_to_utf8(read_file_bytes(kept));
    EXPECT_EQ(disk.find("plain-key"), std::string::npos) << disk;
    EXPECT_NE(disk.find("密匙=enc:v1:"), std::string::npos) << disk;
    EXPECT_NE(disk.find("coopid=5"), std::string::npos) << disk;
    EXPECT_EQ(mode_of(kept), 0600u);
    EXPECT_EQ(read_setting("通信", "密匙"), "plain-key");
    // An edit by hand through the link is seen, as one of the file itself.
    write_file_bytes(kept, utf8_to_ansi("[tctask]\r\ncoopid=7\r\n"));
    EXPECT_EQ(read_setting("tctask", "coopid"), "7");
}

TEST_F(SettingsTest, UndecryptableSecretsReadEmpty) {
    ASSERT_TRUE(write_setting("通信", "密匙", "site-key"));
    const std::string sealed = read_file_bytes(ini()).substr(("[通信]\r\n密匙="_gbk).size());
    const std::string value = sealed.substr(0, sealed.find('\r'));
    ASSERT_TRUE(value.starts_with("enc:v1:"));

    std::string damaged = value;
    damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
    const std::string cases = "[中岸]\r\n密码=" + value + "\r\n" +     // moved to another key
                              "[集思吧]\r\nkey=" + damaged + "\r\n" +  // damaged
                              "[meeduo]\r\n密码=enc:v1:%%%%\r\n" +     // not base64
                              "[流金宝]\r\nsecret=enc:v1:QUJD\r\n" +   // too short
                              "[通信]\r\n密匙=" + value + "\r\n";
    write_ini(cases);
    EXPECT_EQ(read_setting("中岸", "密码"), "");
    EXPECT_EQ(read_setting("集思吧", "key"), "");
    EXPECT_EQ(read_setting("meeduo", "密码"), "");
    EXPECT_EQ(read_setting("流金宝", "secret"), "");
    EXPECT_EQ(read_setting("通信", "密匙"), "site-key");

    // Another user's key: the value stays unreadable.
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "other-user").c_str(), 1);
    EXPECT_EQ(read_setting("通信", "密匙"), "");
}

TEST_F(SettingsTest, KeyFileOpenToOthersIsRefusedAndNothingIsWrittenInClear) {
    const auto config = dir_.path() / "shared-config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    std::filesystem::create_directories(config / "quenmarkv");
    ::chmod((config / "quenmarkv").c_str(), 0700);
    write_file_bytes(secret_key_file(), std::string(32, 'k'));
    ::chmod(secret_key_file().c_str(), 0644);
    EXPECT_FALSE(write_setting("天天", "密码", "hunter2"));
    EXPECT_EQ(on_disk().find("hunter2"), std::string::npos);

    // A link in place of the key file is not followed.
    const auto linked = dir_.path() / "linked-config";
    std::filesystem::create_directories(linked / "quenmarkv");
    ::chmod((linked / "quenmarkv").c_str(), 0700);
    ::setenv("XDG_CONFIG_HOME", linked.c_str(), 1);
    std::filesystem::create_symlink(config / "quenmarkv" / "settings.key", secret_key_file());
    EXPECT_FALSE(write_setting("天天", "密码", "hunter2"));
    EXPECT_EQ(on_disk().find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace qm
