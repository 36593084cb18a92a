#include "publish/site_protocol.h"

#include <gtest/gtest.h>

#include <ostream>

#include "net/digest.h"
#include "net/encoding.h"
#include "sandbox/website_standin.h"

namespace qm {
namespace {
using namespace qm::literals;
using sandbox::SiteRequest;
using sandbox::WebsiteStandin;

// The caller's list decides which keys appear and in what order. A key without a value is still
// written as "Money=", not dropped.
TEST(PublishQuery, UnsetKeysArePresentAndEmpty) {
    PublishFields fields;
    fields.set(PublishKey::OnlyId, "jisiba_1");
    using K = PublishKey;
    const std::vector<PublishKey> order{K::Title,  K::Money, K::VipMoney, K::adTask_Url,
                                        K::OnlyId, K::sign,  K::tag,      K::adtasktype};
    EXPECT_EQ(build_publish_query(order, fields),
              "Title=&Money=&VipMoney=&adTask_Url=&OnlyId=jisiba_1&sign=&tag=&adtasktype=");
}

// In the full form even letters are escaped: "a" is 61 and "中" is the three bytes E4 B8 AD. In the
// plain form "&" and "=" become %26 and %3D, so the value "7&Money=0" cannot add a second Money
// parameter. The tag is given its form explicitly in the call.
TEST(PublishQuery, ValuesTakeTheirKeysForm) {
    PublishFields fields;
    fields.set(PublishKey::Title, "ab 中");           // full: every byte of UTF-8
    fields.set(PublishKey::Money, "1.5");             // plain
    fields.set(PublishKey::adtasktype, "7&Money=0");  // plain, reserved bytes escaped
    fields.set(PublishKey::tag, "paneland", ValueForm::Plain);
    EXPECT_EQ(fields.wire(PublishKey::Title), "%61%62%20%E4%B8%AD");
    EXPECT_EQ(fields.wire(PublishKey::Money), "1.5");
    EXPECT_EQ(fields.wire(PublishKey::adtasktype), "7%26Money%3D0");
    EXPECT_EQ(fields.wire(PublishKey::tag), "paneland");
    EXPECT_FALSE(fields.has(PublishKey::icon));
}

// A blank becomes %20 and a plus sign %2B, because form decoding would read a bare "+" as a blank.
TEST(EscapeValue, KeepsPlainBytesAndEscapesTheRest) {
    EXPECT_EQ(escape_value("Az09-._~"), "Az09-._~");
    EXPECT_EQ(escape_value("a&b=c d/e?f#g%h+i"), "a%26b%3Dc%20d%2Fe%3Ff%23g%25h%2Bi");
    EXPECT_EQ(escape_value("中国"), "%E4%B8%AD%E5%9B%BD");
    EXPECT_EQ(escape_value(""), "");
}

// The "ok" inside "booked" does not count, but the separate one after the comma does, so the
// search must go on past a rejected match. Case matters: "OK" confirms nothing. A pause needs the
// whole text to be "ok", without even a blank around it.
TEST(Answers, PublishAndPauseTests) {
    EXPECT_TRUE(publish_confirmed("ok"));
    EXPECT_TRUE(publish_confirmed("task booked, ok then"));
    EXPECT_TRUE(publish_confirmed("任务已更新"));
    EXPECT_FALSE(publish_confirmed("OK"));
    EXPECT_FALSE(publish_confirmed(""));
    EXPECT_FALSE(publish_confirmed("参数错误"));
    // A character whose GBK trail byte is "o" (B0 6F), followed by "k", is not "ok".
    EXPECT_FALSE(answer_says_created(ansi_to_utf8("\xB0\x6Fk")));
    EXPECT_TRUE(answer_says_created(ansi_to_utf8("\xB0\x6Fok")));

    EXPECT_TRUE(pause_confirmed("ok"));
    EXPECT_FALSE(pause_confirmed("ok "));
    EXPECT_FALSE(pause_confirmed(" ok"));
    EXPECT_FALSE(pause_confirmed("okay"));
}

struct AnswerCase {
    std::string name;
    std::string text;
    long status;   // 0: nothing came back
    bool publish;  // confirms a publish
    bool pause;    // confirms a pause
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AnswerTest : public ::testing::TestWithParam<AnswerCase> {};

// The answer is filled in by hand, without a request. Status 0 goes with NoAnswer and any other
// status with no failure, so an error page counts as answered and has to be turned down by its
// status.
TEST_P(AnswerTest, ConfirmsOnlyA2xxAnswerThatSaysSo) {
    const AnswerCase& c = GetParam();
    SiteAnswer answer;
    answer.body = c.text;
    answer.failure = c.status != 0 ? HttpFailure::None : HttpFailure::NoAnswer;
    answer.status = c.status;
    EXPECT_EQ(publish_confirmed(answer), c.publish);
    EXPECT_EQ(pause_confirmed(answer), c.pause);
    // The text-only tests are the same rules without the status.
    if (c.status == 200) {
        EXPECT_EQ(publish_confirmed(c.text), c.publish);
        EXPECT_EQ(pause_confirmed(c.text), c.pause);
    }
}

// A Latin letter next to "ok" spoils the word, as in "token" or "okay"; a digit, a blank,
// punctuation or a Chinese character does not, so "ok1" confirms a publish. The trail byte cases
// show why the text is converted before it is searched: the raw GBK bytes contain the wanted
// sequence, but it starts in the middle of a character.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTest,
    ::testing::Values(
        AnswerCase{"ok", "ok", 200, true, true}, AnswerCase{"ok_201", "ok", 201, true, true},
        AnswerCase{"ok_json", R"({"status":"ok"})", 200, true, false}, AnswerCase{"ok_bang", "ok!", 200, true, false},
        AnswerCase{"ok_trailing_blank", "ok ", 200, true, false}, AnswerCase{"ok_digit_after", "ok1", 200, true, false},
        AnswerCase{"ok_after_chinese", "发布ok", 200, true, false},
        AnswerCase{"ok_before_full_width_comma", "ok，已更新", 200, true, false},
        AnswerCase{"updated", "任务已更新", 200, true, false}, AnswerCase{"upper_case", "OK", 200, false, false},
        AnswerCase{"token", "token", 200, false, false}, AnswerCase{"book", "book", 200, false, false},
        AnswerCase{"invalid_token", "invalid token", 200, false, false}, AnswerCase{"okay", "okay", 200, false, false},
        AnswerCase{"empty", "", 200, false, false}, AnswerCase{"error_text", "参数错误", 200, false, false},
        // "\xB0\x6F" is one character whose trail byte looks like "o".
        AnswerCase{"o_as_trail_byte", ansi_to_utf8("\xB0\x6Fk"), 200, false, false},
        AnswerCase{"ok_after_trail_byte_letter", ansi_to_utf8("\xB0\x6Fok"), 200, true, false},
        // "\xD2\xD1\xB8\xFC\xD0\xC2" is 已更新; here it starts on a trail byte.
        AnswerCase{"updated_on_trail_byte", ansi_to_utf8("\x81\xD2\xD1\xB8\xFC\xD0\xC2"), 200, false, false},
        AnswerCase{"ok_on_error_page", "ok", 500, false, false},
        AnswerCase{"updated_on_error_page", "已更新", 404, false, false},
        AnswerCase{"ok_on_redirect", "ok", 302, false, false}, AnswerCase{"no_answer", "", 0, false, false}),
    [](const auto& info) { return info.param.name; });

// The underscore in "ok_1" ends the word just as a blank would, while "o k" fails because the two
// letters must be adjacent.
TEST(ContainsOkWord, IsTheRuleForARecordFileToo) {
    EXPECT_TRUE(contains_ok_word("result: ok"));
    EXPECT_TRUE(contains_ok_word("ok_1"));
    EXPECT_FALSE(contains_ok_word("booking"));
    EXPECT_FALSE(contains_ok_word("o k"));
}

class SiteRequests : public ::testing::Test {
protected:
    // The key holds a non-ASCII character so that the signature tests notice which encoding of the
    // key is hashed. They expect its GBK bytes, not the UTF-8 of this source.
    WebsiteStandin site_{"k3y密"};
};

TEST_F(SiteRequests, PauseAddressAndSign) {
    const SiteAnswer answer = site_pause(site_.base(), "jisiba_42");
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(answer.body, "ok");
    const auto sent = site_.server().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].target, "/?type=QtaskPause&onlyId=jisiba_42&status=1&sign=" + md5_hex("k3y密"_gbk + "jisiba_42"));
    EXPECT_TRUE(site_.requests()[0].sign_ok);
}

TEST_F(SiteRequests, PauseEscapesReservedBytesOfTheOnlyIdButSignsItAsItIs) {
    site_pause(site_.base(), "tctask_7&status=0");
    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].raw, "type=QtaskPause&onlyId=tctask_7%26status%3D0&status=1&sign=" +
                               md5_hex("k3y密"_gbk + "tctask_7&status=0"));
    EXPECT_EQ(sent[0].only_id, "tctask_7&status=0");
    EXPECT_TRUE(sent[0].sign_ok);
}

// The sign covers the OnlyId's bytes as the site receives them (UTF-8, percent-decoded) after the
// key's GBK bytes; an ASCII OnlyId signs as it always has.
TEST_F(SiteRequests, PauseSignsTheOnlyIdBytesThatAreSent) {
    site_pause(site_.base(), "tctask_调查106");
    const auto sent = site_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].raw, "type=QtaskPause&onlyId=tctask_%E8%B0%83%E6%9F%A5106&status=1&sign=" +
                               md5_hex("k3y密"_gbk + "tctask_\xE8\xB0\x83\xE6\x9F\xA5" + "106"));
    EXPECT_EQ(sent[0].only_id, "tctask_调查106");
    EXPECT_TRUE(sent[0].sign_ok);

    PublishFields fields;
    set_signed_only_id(fields, site_.base(), "tctask_调查106");
    EXPECT_EQ(fields.wire(PublishKey::OnlyId), "tctask_%E8%B0%83%E6%9F%A5106");
    EXPECT_EQ(fields.wire(PublishKey::sign), md5_hex("k3y密"_gbk + "tctask_调查106"));
    EXPECT_EQ(site_sign(site_.base(), "tctask_7"), md5_hex("k3y密"_gbk + "tctask_7"));
}

TEST_F(SiteRequests, PublishAndQuotaUpdateBodies) {
    const std::string query = "Title=%61&Money=1&OnlyId=jisiba_1&sign=" + site_sign(site_.base(), "jisiba_1");
    site_publish(site_.base(), query, false);
    site_publish(site_.base(), query, true);
    const auto sent = site_.server().requests();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& r : sent) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/?type=QtaskCOLL");
        EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    }
    EXPECT_EQ(sent[0].body, query);
    EXPECT_EQ(sent[1].body, query + "&replacernumber=true");
    EXPECT_EQ(site_.requests()[1].kind, SiteRequest::Kind::QuotaUpdate);
}

TEST_F(SiteRequests, PublishByAddressIsAGet) {
    site_publish_by_address(site_.base(), "Title=%61&OnlyId=dwj_5&sign=" + site_sign(site_.base(), "dwj_5"));
    const auto sent = site_.server().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].target, "/?type=QtaskCOLL&Title=%61&OnlyId=dwj_5&sign=" + site_sign(site_.base(), "dwj_5"));
}

TEST_F(SiteRequests, AnswerIsConvertedAndSilenceIsToldApart) {
    site_.answer_publish({"已更新"});
    SiteAnswer answer = site_publish(site_.base(), "OnlyId=x_1&sign=" + site_sign(site_.base(), "x_1"));
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(answer.body, "已更新");

    site_.answer_publish({""});
    answer = site_publish(site_.base(), "OnlyId=x_1&sign=" + site_sign(site_.base(), "x_1"));
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(answer.body, "");

    site_.set_down(true);
    answer = site_publish(site_.base(), "OnlyId=x_1&sign=" + site_sign(site_.base(), "x_1"));
    EXPECT_FALSE(answer.answered());
    EXPECT_EQ(answer.body, "");
}

TEST(SiteScheme, HttpsSchemeReachesTheHttpsSite) {
    WebsiteStandin site("key", sandbox::LoopbackServer::Scheme::https);
    site.server().trust_certificate();
    ASSERT_EQ(site.base().scheme, "https://");
    EXPECT_EQ(site_pause(site.base(), "jisiba_42").body, "ok");
    ASSERT_EQ(site.requests().size(), 1u);
    EXPECT_TRUE(site.requests()[0].sign_ok);
}

}  // namespace
}  // namespace qm
