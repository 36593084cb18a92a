// The JSON platforms' stand-ins, fetched with our own HTTP client and read with our own JSON
// document: what an accepted request gets, what refused credentials get, and the scripted
// failures, one row per request.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "net/digest.h"
#include "net/encoding.h"
#include "net/http_fetch.h"
#include "net/json_doc.h"
#include "sandbox/jisiba_standin.h"
#include "sandbox/liujinbao_standin.h"
#include "sandbox/marketcube_standin.h"
#include "sandbox/paneland_standin.h"
#include "sandbox/wenjuanji_standin.h"
#include "standins/collector_fixture.h"

namespace qm {
namespace {
using sandbox::JsonField;
using test::plain;

constexpr const char* kStamp = "1714554300000";

using Answer = HttpResponse;

Answer get(const std::string& url) { return http_fetch({.url = url}); }

// One expectation about an answer, kept as data so that a table row can list several. The test's
// switch picks the reader by how; path means nothing for body_has, and want holds a count as
// decimal text.
struct Check {
    // text compares the bare value, so the string "501" and the number 502 read alike. json
    // compares the value as JSON writes it, which tells the number 0 from the string "0" (expected
    // as "\"0\"" with its quotes).
    enum class How { text, json, count, body_has };
    How how;
    std::string path;
    std::string want;  // UTF-8
};
Check text_at(std::string path, std::string want) { return {Check::How::text, std::move(path), std::move(want)}; }
Check json_at(std::string path, std::string want) { return {Check::How::json, std::move(path), std::move(want)}; }
// The number is turned into text to fit want; the test converts doc.count() the same way before
// comparing, so 2 is matched as "2".
Check count_at(std::string path, int want) { return {Check::How::count, std::move(path), std::to_string(want)}; }
Check body_has(std::string part) { return {Check::How::body_has, {}, std::move(part)}; }

struct Case {
    // Becomes the test's name as it stands, so it may hold only letters, digits and underscores
    // and must differ from the names of the other rows.
    const char* name;
    std::function<Answer()> run;  // starts its stand-in, scripts it and sends one request
    long status;                  // 0: no answer at all
    std::vector<Check> checks;
};

// GoogleTest prints the parameter through this when a row fails; without it the output would be a
// dump of the struct's bytes. It has to stay in Case's own namespace to be found.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

// ---- jisiba -------------------------------------------------------------------------------

std::vector<sandbox::JisibaSurvey> jisiba_surveys() {
    // The two surveys differ in form on purpose of the checks: the first has a text id and price,
    // the second sends both as numbers and leaves quota out. The first name has quotes to be
    // escaped and outer blanks that must survive.
    return {
        {.project_id = "501", .project_name = " 饮料\"口味\"调查 ", .price = "2.50", .quota = JsonField::number("120")},
        {.project_id = JsonField::number("502"),
         .project_name = "B",
         .price = JsonField::number("3.10"),
         .quota = JsonField::absent()}};
}

std::string jisiba_target(const std::string& id, const std::string& key, const std::string& rand) {
    // The id goes through plain() for the query but enters the digest raw, in the order key, id,
    // rand. Signing the encoded form would break the jisiba_escaped_partner_id row. sign stays
    // last, which the upper-case row relies on.
    return "/api/partner/getSurveys.php?partner_id=" + plain(id) + "&rand=" + rand +
           "&sign=" + md5_hex(key + id + rand);
}

Answer jisiba(const std::string& path_and_query,
              sandbox::LoopbackServer::Scheme scheme = sandbox::LoopbackServer::Scheme::http, std::string id = "10086",
              std::string key = "jisiba-key") {
    sandbox::JisibaStandin standin(std::move(id), std::move(key), scheme);
    if (scheme == sandbox::LoopbackServer::Scheme::https) {
        standin.server().trust_certificate();
    }
    standin.set_surveys(jisiba_surveys());
    return get(standin.base_url() + path_and_query);
}

// 3.10 is looked for in the raw body because reading a number through the document can drop its
// trailing zero, as the paneland row shows with 1.20 and "1.2". The absent quota reads as empty
// JSON text. This list must stay above kCases, which copies it while being initialised.
const std::vector<Check> kJisibaAccepted = {
    text_at("txt", "success"),
    count_at("data", 2),
    text_at("data[0].project_id", "501"),
    text_at("data[0].project_name", " 饮料\"口味\"调查 "),
    text_at("data[0].price", "2.50"),
    text_at("data[0].quota", "120"),
    text_at("data[1].project_id", "502"),
    body_has(R"("price":3.10})"),
    json_at("data[1].quota", ""),
};

// ---- liujinbao ----------------------------------------------------------------------------

Answer liujinbao(const std::string& query, const JsonField& code = JsonField::number("0"),
                 std::string keys = "liujinbao-keys", std::string secret = "liujinbao-secret") {
    sandbox::LiujinbaoStandin standin(std::move(keys), std::move(secret));
    // The code given by the row is sent along with the surveys, which lets liujinbao_code_as_text
    // send "0" as a string while the list itself stays the same.
    standin.set_surveys({{.pno = "77",
                          .name = "手机使用调查",
                          .money = "3.00",
                          .url = "http://l.example/t?id=77&u=",
                          .num = JsonField::number("40")}},
                        code);
    return get(standin.base_url() + "/Home/api/api.html?" + query);
}

// ---- wenjuanji ----------------------------------------------------------------------------

Answer wenjuanji(const std::string& target, int refusal_status = 0, std::string refusal_body = {}) {
    sandbox::WenjuanjiStandin standin("2001");
    // The first survey has a numeric id and a text price, the second the reverse; the accepted row
    // reads both forms with the same text checks.
    standin.set_surveys(
        {{.id = JsonField::number("512"), .name = "出行调查", .price = "4.5", .url = "http://w.example/s?p=512&u="},
         {.id = "513", .name = "B", .price = JsonField::number("1"), .url = "http://w.example/s?p=513&u="}});
    if (refusal_status != 0) {
        standin.set_refusal(refusal_status, std::move(refusal_body));
    }
    return get(standin.base_url() + target);
}

// ---- paneland -----------------------------------------------------------------------------

Answer paneland(const std::string& target) {
    sandbox::PanelandStandin standin("m88");
    // cpi is given as the text 1.20 so the number is written with its last zero; the accepted row
    // looks for exactly those bytes in the body. The two [uid] marks in url are expected back
    // unreplaced.
    standin.set_surveys({{.cpi = JsonField::number("1.20"),
                          .url = "http://p.example/s?u=[uid]&t=[uid]",
                          .pno = "P9",
                          .title = " 家电调查 ",
                          .description = "18-45岁",
                          .loi = "15M",
                          .device_type = "PC,Mobile",
                          .market = "CN",
                          .start = "2024-05-01"}});
    return get(standin.base_url() + target);
}

// ---- marketcube ---------------------------------------------------------------------------

Answer marketcube(const std::string& rest, const JsonField& success = sandbox::kMarketcubeSuccess,
                  sandbox::LoopbackServer::Scheme scheme = sandbox::LoopbackServer::Scheme::http,
                  std::string id = "1001", std::string key = "marketcube-key") {
    sandbox::MarketcubeStandin standin(std::move(id), std::move(key), scheme);
    if (scheme == sandbox::LoopbackServer::Scheme::https) {
        standin.server().trust_certificate();
    }
    standin.set_surveys({{.survey_id = JsonField::number("90001"),
                          .cpi = JsonField::number("0.1"),
                          .live_link = "https://m.example/s?a=[#scid#]&b=[#SCID2#]&c=[#Scid3#]",
                          .total_remaining = JsonField::number("12"),
                          .language_id = JsonField::number("3"),
                          .ir = JsonField::number("40"),
                          .loi = JsonField::number("20"),
                          .update_time_stamp = "2024-05-01T08:30:00"}},
                        success);
    // rest supplies the id and key as path segments, not as query parameters, so a row with
    // special characters has to encode them itself.
    return get(standin.base_url() + "/api/Survey/GetSupplierAllocatedSurveys/" + rest);
}

// Success is read as JSON because its type matters: marketcube_success_as_text expects "\"true\""
// in the same place. Two rows share this list, over http and https, and it must be defined before
// kCases.
const std::vector<Check> kMarketcubeAccepted = {
    json_at("Result.Success", "true"),
    count_at("Surveys", 1),
    text_at("Surveys[0].SurveyId", "90001"),
    text_at("Surveys[0].CPI", "0.1"),
    text_at("Surveys[0].LiveLink", "https://m.example/s?a=[#scid#]&b=[#SCID2#]&c=[#Scid3#]"),
    text_at("Surveys[0].TotalRemaining", "12"),
    text_at("Surveys[0].LanguageId", "3"),
    text_at("Surveys[0].IR", "40"),
    text_at("Surveys[0].LOI", "20"),
    text_at("Surveys[0].UpdateTimeStamp", "2024-05-01T08:30:00"),
};

// ---- the table ------------------------------------------------------------------------------

const Case kCases[] = {
    {"jisiba_accepted", [] { return jisiba(jisiba_target("10086", "jisiba-key", kStamp)); }, 200, kJisibaAccepted},
    {"jisiba_over_https",
     [] { return jisiba(jisiba_target("10086", "jisiba-key", kStamp), sandbox::LoopbackServer::Scheme::https); },
     200,
     {text_at("txt", "success"), count_at("data", 2)}},
    {"jisiba_escaped_partner_id",
     [] {
         return jisiba(jisiba_target("p 1&x=%", "k", kStamp), sandbox::LoopbackServer::Scheme::http, "p 1&x=%", "k");
     },
     200,
     {text_at("txt", "success"), count_at("data", 2)}},
    {"jisiba_sign_of_another_key",
     [] { return jisiba(jisiba_target("10086", "other", kStamp)); },
     200,
     {text_at("txt", "sign error"), count_at("data", 0)}},
    {"jisiba_upper_case_sign",
     [] {
         std::string target = jisiba_target("10086", "jisiba-key", kStamp);
         // The offset of 5 skips "sign=", and as the digest is the last parameter the loop changes
         // nothing else. Only the hex letters a to f change. The row then expects "sign error", so
         // the comparison is case-sensitive.
         for (std::size_t i = target.find("sign=") + 5; i < target.size(); ++i) {
             target[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(target[i])));
         }
         return jisiba(target);
     },
     200,
     {text_at("txt", "sign error")}},
    {"jisiba_unknown_partner",
     [] { return jisiba(jisiba_target("10087", "jisiba-key", kStamp)); },
     200,
     {text_at("txt", "partner_id error"), count_at("data", 0)}},
    {"jisiba_short_stamp",
     [] { return jisiba(jisiba_target("10086", "jisiba-key", "171455430000")); },
     200,
     {text_at("txt", "rand error")}},
    {"jisiba_other_path",
     [] {
         std::string target = jisiba_target("10086", "jisiba-key", kStamp);
         // 27 is the length of "/api/partner/getSurveys.php", and the replacement is just as long,
         // differing only in its small s. The signed query behind it stays valid, so the 404 comes
         // from the path alone.
         return jisiba(target.replace(0, 27, "/api/partner/getsurveys.php"));
     },
     404,
     {}},

    {"liujinbao_accepted",
     [] { return liujinbao("keys=liujinbao-keys&secret=liujinbao-secret&cid=5"); },
     200,
     {json_at("code", "0"), count_at("programes", 1), text_at("programes[0].pno", "77"),
      text_at("programes[0].name", "手机使用调查"), text_at("programes[0].money", "3.00"),
      text_at("programes[0].url", "http://l.example/t?id=77&u="), text_at("programes[0].num", "40")}},
    {"liujinbao_code_as_text",
     [] { return liujinbao("keys=liujinbao-keys&secret=liujinbao-secret&cid=5", JsonField("0")); },
     200,
     {json_at("code", "\"0\""), count_at("programes", 1)}},
    {"liujinbao_escaped_credentials",
     [] {
         return liujinbao("keys=" + plain("a+b c") + "&secret=" + plain("s&=%") + "&cid=5", JsonField::number("0"),
                          "a+b c", "s&=%");
     },
     200,
     {json_at("code", "0"), count_at("programes", 1)}},
    {"liujinbao_wrong_secret",
     [] { return liujinbao("keys=liujinbao-keys&secret=nope&cid=5"); },
     200,
     {json_at("code", "1001"), text_at("msg", "keys或secret错误"), count_at("programes", 0)}},
    {"liujinbao_other_cid",
     [] { return liujinbao("keys=liujinbao-keys&secret=liujinbao-secret&cid=6"); },
     200,
     {json_at("code", "1002")}},

    {"wenjuanji_accepted",
     [] { return wenjuanji("/JsonList.aspx?app_id=2001&user_id=api"); },
     200,
     {count_at("", 2), text_at("[0].id", "512"), text_at("[0].name", "出行调查"), text_at("[0].price", "4.5"),
      text_at("[0].url", "http://w.example/s?p=512&u="), text_at("[1].id", "513"), text_at("[1].price", "1")}},
    {"wenjuanji_unknown_app",
     [] { return wenjuanji("/JsonList.aspx?app_id=2002&user_id=api"); },
     200,
     {count_at("", 0), body_has("[]")}},
    {"wenjuanji_other_user",
     [] { return wenjuanji("/JsonList.aspx?app_id=2001&user_id=web"); },
     200,
     {count_at("", 0)}},
    {"wenjuanji_unknown_app_error_page",
     [] { return wenjuanji("/JsonList.aspx?app_id=2002&user_id=api", 500, sandbox::wenjuanji_error_page()); },
     500,
     {body_has("Runtime Error")}},
    {"wenjuanji_quota_page",
     [] { return wenjuanji("/Quota.aspx?sub_id=43&project_id=512"); },
     200,
     {body_has("项目 512")}},

    {"paneland_accepted",
     [] { return paneland("/MediaJson.php?Mid=m88"); },
     200,
     {count_at("", 1), text_at("[0].CPI", "1.2"), body_has(R"({"CPI":1.20,)"),
      text_at("[0].URL", "http://p.example/s?u=[uid]&t=[uid]"), text_at("[0].PNO", "P9"),
      text_at("[0].Title", " 家电调查 "), text_at("[0].Description", "18-45岁"), text_at("[0].LOI", "15M"),
      text_at("[0].deviceType", "PC,Mobile"), text_at("[0].Market", "CN"), text_at("[0].Start", "2024-05-01")}},
    {"paneland_key_in_small_letters", [] { return paneland("/MediaJson.php?mid=m88"); }, 200, {count_at("", 0)}},
    {"paneland_unknown_mid", [] { return paneland("/MediaJson.php?Mid=m89"); }, 200, {count_at("", 0)}},

    {"marketcube_accepted", [] { return marketcube("1001/marketcube-key"); }, 200, kMarketcubeAccepted},
    {"marketcube_over_https",
     [] {
         return marketcube("1001/marketcube-key", sandbox::kMarketcubeSuccess, sandbox::LoopbackServer::Scheme::https);
     },
     200, kMarketcubeAccepted},
    {"marketcube_success_as_text",
     [] { return marketcube("1001/marketcube-key", JsonField("true")); },
     200,
     {json_at("Result.Success", "\"true\""), count_at("Surveys", 1)}},
    {"marketcube_success_as_minus_one",
     [] { return marketcube("1001/marketcube-key", JsonField::number("-1")); },
     200,
     {text_at("Result.Success", "-1"), count_at("Surveys", 1)}},
    {"marketcube_escaped_credentials",
     [] {
         // The slash in the id has to be encoded, or it would split the path into one segment
         // more; marketcube_extra_segment shows that such a path gets a 404.
         return marketcube(plain("a/b c") + "/" + plain("k%+="), sandbox::kMarketcubeSuccess,
                           sandbox::LoopbackServer::Scheme::http, "a/b c", "k%+=");
     },
     200,
     {json_at("Result.Success", "true"), count_at("Surveys", 1)}},
    {"marketcube_wrong_key",
     [] { return marketcube("1001/other"); },
     200,
     {json_at("Result.Success", "false"), text_at("Result.Message", "Invalid SupplierId or AccessKey"),
      count_at("Surveys", 0)}},
    {"marketcube_extra_segment", [] { return marketcube("1001/marketcube-key/x"); }, 404, {}},

    {"silent",
     [] {
         sandbox::PanelandStandin standin("m88");
         standin.set_silent(true);
         return get(standin.base_url() + "/MediaJson.php?Mid=m88");
     },
     0,
     {}},
    {"http_error",
     [] {
         sandbox::LiujinbaoStandin standin;
         // The credentials do not matter here: the scripted status replaces the list, and the body
         // is expected to repeat the status text.
         standin.set_http_error(500);
         return get(standin.base_url() + "/Home/api/api.html?keys=liujinbao-keys&secret=liujinbao-secret&cid=5");
     },
     500,
     {body_has("500 Internal Server Error")}},
    {"raw_body",
     [] {
         sandbox::MarketcubeStandin standin;
         // The JSON stops in the middle of true. The row checks that the bytes arrive as scripted
         // and that counting Surveys in such a document gives 0.
         standin.set_body(R"({"Result":{"Success":tr)");
         return get(standin.base_url() + "/api/Survey/GetSupplierAllocatedSurveys/1001/marketcube-key");
     },
     200,
     {body_has(R"({"Result":{"Success":tr)"), count_at("Surveys", 0)}},
};

class StandinAnswer : public ::testing::TestWithParam<Case> {};

TEST_P(StandinAnswer, ReadsAsThePlatformWritesIt) {
    const Case& c = GetParam();
    const Answer answer = c.run();
    // Status 0 and "not answered" must agree, so both are checked from the one status field; a
    // failure prints the client's own error text.
    EXPECT_EQ(answer.answered(), c.status != 0) << answer.error;
    EXPECT_EQ(answer.status, c.status);
    JsonDoc doc;
    // The result is not asserted because some rows carry bodies that are not JSON, such as the
    // error page and the cut-off text. Their checks look at the raw body or expect a count of 0.
    doc.parse_utf8(answer.body);
    for (const Check& check : c.checks) {
        switch (check.how) {
            case Check::How::text:
                EXPECT_EQ(doc.get_text(check.path), check.want) << check.path;
                break;
            case Check::How::json:
                EXPECT_EQ(doc.get_json(check.path), check.want) << check.path;
                break;
            case Check::How::count:
                EXPECT_EQ(std::to_string(doc.count(check.path)), check.want) << check.path;
                break;
            case Check::How::body_has:
                // Searches the bytes as received, before any parsing, so number spelling and
                // non-JSON pages can be checked.
                EXPECT_NE(answer.body.find(check.want), std::string::npos) << answer.body;
                break;
        }
    }
}

// Names the tests after the rows, for example
// Platforms/StandinAnswer.ReadsAsThePlatformWritesIt/silent, so one row can be run by a filter.
INSTANTIATE_TEST_SUITE_P(Platforms, StandinAnswer, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
