// The stand-ins of the platforms that log in, driven with our own HTTP clients the way each
// collector talks to them: a correct login reaches the list, the list reads with our own cutting
// helpers, and each stand-in refuses what it should.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>

#include "base/data_dir.h"
#include "net/cookie_store.h"
#include "net/encoding.h"
#include "net/escapes.h"
#include "net/http_fetch.h"
#include "net/http_tls.h"
#include "net/json_doc.h"
#include "net/text_helpers.h"
#include "net/winhttp_fetch.h"
#include "sandbox/chinesean_standin.h"
#include "sandbox/dianwenjuan_standin.h"
#include "sandbox/meeduo_standin.h"
#include "sandbox/ttdiaocha_standin.h"
#include "sources/platform_addresses.h"
#include "standins/test_paths.h"

namespace qm {
namespace {
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Logs in only when every byte arrives decoded.
constexpr const char* kPassword = "p&w+d%= x";

// A value as our collectors place it in a query or form: every byte of its UTF-8 form as a triple.
std::string enc(std::string_view utf8) { return url_encode(utf8, false, true); }

// The site pages indent their markup with fixed runs of blanks, and the expected cuts below depend
// on the exact widths: 36 and 40 for dianwenjuan, 15 for meeduo.
std::string blanks(std::size_t n) { return std::string(n, ' '); }

struct Standins {
    // The third value is the account's website id. A list request for 5001 is answered, while the
    // refusal table asks for 5002 and for an empty id and expects two different errors.
    sandbox::ChineseanStandin chinesean{{"发布者1", kPassword, "5001"}};
    sandbox::TtdiaochaStandin ttdiaocha{{"tt用户", kPassword}};
    sandbox::DianwenjuanStandin dianwenjuan{{"点点", kPassword}};
    sandbox::MeeduoStandin meeduo{{"tester+1@example.com", kPassword}};

    Standins() {
        chinesean.trust_certificate();
        sandbox::ChineseanProgram a;
        a.id = "123";
        a.name = "中国CPA调查";
        a.url = "https://track.example/c?p=123";
        a.currencies = {{"2.5", "USD"}};
        a.description = "18-45岁，北京";
        a.logo = "https://img.example/123.png";
        // Only id, name and one currency are set, so the list also holds a program whose other
        // fields keep their defaults.
        sandbox::ChineseanProgram b;
        b.id = "124";
        b.name = "Shoes";
        b.currencies = {{"10", "HKD"}};
        chinesean.set_programs({a, b});

        sandbox::TtdiaochaOffer o1{.oid = "9001", .name = "满意度调查/A", .diaocha_id = "77", .price = "350"};
        // The tab and line break in the name have to pass through the answer as escapes and be
        // removed by the reader, which should end up with "出行习惯".
        sandbox::TtdiaochaOffer o2{.oid = "9002", .name = "\t出行\n习惯", .diaocha_id = "78", .price = "120"};
        // The last offer is there to be lost: the cutting pattern needs a comma after an object's
        // end, so three offers yield two pieces. Adding another offer behind it would change the
        // expected count.
        sandbox::TtdiaochaOffer o3{.oid = "9003", .name = "last", .diaocha_id = "79"};
        ttdiaocha.set_offers({o1, o2, o3});

        // The date is left at its default, which the list test reads as 2019-05-01. The <br />
        // inside the first requirement has to turn into a blank when the detail page is read.
        sandbox::DianwenjuanProject p1{.number = "D123",
                                       .name = "汽车调查",
                                       .link = "http://s.example/a?u=#userID#",
                                       .price = "12",
                                       .pid = "77",
                                       .requirements = {"第一段<br />第二行", "第二段"}};
        // Dated 2021 so that the row pattern, which starts at "<td>201", passes over it. Its Pid
        // is still found, because that is cut by a separate pattern.
        sandbox::DianwenjuanProject p2{.date = "2021-03-01", .number = "D124", .name = "新年", .pid = "78"};
        sandbox::DianwenjuanProject p3{
            .date = "2019-12-31", .number = "D125", .name = "家电", .price = "3.5", .pid = "79"};
        // W1 holds the three projects and W2 none, so the panel page still has two cards to find.
        dianwenjuan.set_panels({{"W1", {p1, p2, p3}, std::nullopt}, {"W2", {}, std::nullopt}});

        sandbox::MeeduoActivity m1{.number = "A1001", .name = "手机调查", .aid = "55"};
        sandbox::MeeduoActivity m2{.number = "A1002", .name = "家居", .price = "3.5 元", .aid = "56"};
        sandbox::MeeduoActivity m3{.number = "A1003", .name = "饮料", .aid = "57"};
        // Two activities on the first page and one on the second, which makes the pager read 1/2
        // and gives curPage=2 a single row.
        meeduo.set_pages({{m1, m2}, {m3}});
    }

    // Each platform's login as its collector sends it; the cookie text it leaves.
    std::string chinesean_login(std::string_view password = kPassword) {
        // The picture must be fetched first: it brings the session cookie and sets the code that
        // captcha_code() returns. The jar is finished in its own statement, so the code read below
        // belongs to this picture.
        const std::string jar = http_fetch({.url = chinesean.base_url() + "/affiliate/code?w=52&h=20"}).cookies;
        // The result is the cookie text, not the page. A refused login shows by the lack of
        // affiliate_user in it.
        return http_fetch({.url = chinesean.base_url() + "/affiliate/signIn_submit.do",
                           .method = HttpMethod::Post,
                           .post_text = "username=" + enc("发布者1") + "&password=" + enc(password) +
                                        "&verificationCode=" + chinesean.captcha_code() + "&x=56&y=18",
                           .cookies = jar})
            .cookies;
    }
    std::string chinesean_list(std::string_view account, std::string_view password, std::string_view website) {
        // The account, password and website id travel in the query, so this call needs no earlier
        // login. It uses the other client, winhttp_fetch, and the login test checks that no cookie
        // header arrives with it.
        return winhttp_fetch({.url = chinesean.base_url() + "/api/programInfo.do?publisher=" + enc(account) +
                                     "&password=" + enc(password) + "&websiteId=" + enc(website) +
                                     "&output=json&programType=cpa&regionId=168",
                              .timeout_seconds = 60})
            .body;
    }
    std::string ttdiaocha_login_url(std::string_view password, const std::string& stamp) {
        // The stamp in the callback name is a parameter so that a refusal case can shorten it; the
        // one after "_=" is made fresh here and stays whole.
        return ttdiaocha.base_url() +
               "/api/Public/ttdiaocha/?service=Hackuser.checkLogin&callback=" + sandbox::kTtdiaochaLoginCallback +
               stamp + "&username=" + enc("tt用户") + "&password=" + enc(password) + "&_=" + millisecond_stamp();
    }
    std::string ttdiaocha_login(std::string_view password = kPassword) {
        return http_fetch({.url = ttdiaocha_login_url(password, millisecond_stamp())}).cookies;
    }
    // Without a jar the request goes with the HTTP layer's cookie store; with one, the jar becomes
    // the answer's cookie text.
    std::string ttdiaocha_offers(std::string* jar) {
        // A null pointer and an empty jar differ: null leaves the cookies unset and the store
        // supplies them, while an empty string is a jar of its own and sends no login even if the
        // store holds one.
        const HttpResponse answer =
            http_fetch({.url = ttdiaocha.base_url() +
                               "/api/Public/ttdiaocha/?service=HackOffers.getOids&status=published&callback=" +
                               sandbox::kTtdiaochaOffersCallback + millisecond_stamp() + "&_=" + millisecond_stamp(),
                        .cookies = jar != nullptr ? std::optional<std::string>(*jar) : std::nullopt});
        if (jar != nullptr) {
            *jar = answer.cookies;
        }
        return answer.body;
    }
    std::string dianwenjuan_login(std::string_view password = kPassword) {
        // No jar is named, so besides returning the cookie text this leaves the login in the HTTP
        // layer's store. The project list and detail requests rely on that.
        return http_fetch({.url = dianwenjuan.base_url() + "/Ashx/HService.ashx?action=lg&r=",
                           .method = HttpMethod::Post,
                           .post_text = "uname=" + enc("点点") + "&password=" + enc(password)})
            .cookies;
    }
    std::string meeduo_login(std::string_view password = kPassword) {
        // Sends no form and an explicit empty jar, and its answer is dropped. The login proper
        // names no jar and so works with the store, where later meeduo_page calls find the
        // session.
        http_fetch({.url = meeduo.base_url() + "/login.mdq", .method = HttpMethod::Post, .cookies = ""});
        return http_fetch(
                   {.url = meeduo.base_url() + "/login.mdq",
                    .method = HttpMethod::Post,
                    .post_text = "login_email=" + enc("tester+1@example.com") + "&login_password=" + enc(password)})
            .body;
    }
    // A meeduo page as requests 3 to 6 fetch it: the login rides on the HTTP layer's cookie store.
    std::string meeduo_page(std::string_view target) {
        // The method is part of the request: the refusal table fetches the same list with GET
        // after a good login and expects no table.
        return http_fetch({.url = meeduo.base_url() + std::string(target), .method = HttpMethod::Post}).body;
    }
};

// The login page the code brings; the jar becomes the answer's cookie text.
std::string login_page_with_code(Standins& s, const std::string& code, std::string& jar) {
    const HttpResponse answer = http_fetch({.url = s.chinesean.base_url() + "/affiliate/signIn_submit.do",
                                            .method = HttpMethod::Post,
                                            .post_text = "username=" + enc("发布者1") + "&password=" + enc(kPassword) +
                                                         "&verificationCode=" + code + "&x=56&y=18",
                                            .cookies = jar});
    jar = answer.cookies;
    return answer.body;
}

class LoginStandins : public ::testing::Test {
protected:
    void SetUp() override {
        // Fails the test before its body runs if the directory cannot be set. The store is emptied
        // next, since a login kept from an earlier test in the same process would let the "without
        // the login" cases through.
        ASSERT_TRUE(set_data_dir(dir_.path()));
        clear_http_cookie_store();
    }
    void TearDown() override {
        // The CA file and the cookie store belong to the HTTP layer, not to the fixture, and would
        // otherwise carry over into whichever test runs next.
        set_http_ca_file_for_tests("");
        clear_http_cookie_store();
    }
    test::TempDir dir_;
    Standins s_;
};

// ttdiaocha sets two addresses, its own and the partner's. They are also compared with each other,
// because equal ones would let a mix-up of the two settings go unnoticed.
TEST_F(LoginStandins, UsePointsEachAddressSettingAtItsStandin) {
    s_.chinesean.use();
    s_.ttdiaocha.use();
    s_.dianwenjuan.use();
    s_.meeduo.use();
    EXPECT_EQ(platform_address("chinesean"), s_.chinesean.base_url());
    EXPECT_EQ(platform_address("ttdiaocha"), s_.ttdiaocha.base_url());
    EXPECT_EQ(platform_address("ttdiaocha_partner"), s_.ttdiaocha.partner_base_url());
    EXPECT_NE(s_.ttdiaocha.partner_base_url(), s_.ttdiaocha.base_url());
    EXPECT_EQ(platform_address("dianwenjuan"), s_.dianwenjuan.base_url());
    EXPECT_EQ(platform_address("meeduo"), s_.meeduo.base_url());
}

TEST_F(LoginStandins, ChineseanLoginJoinsAndListsPrograms) {
    // The lambda lets one request supply both the picture check and the jar, while the jar can
    // still be const.
    const std::string jar_before = [&] {
        const HttpResponse image = http_fetch({.url = s_.chinesean.base_url() + "/affiliate/code?w=52&h=20"});
        EXPECT_THAT(image.body, StartsWith("\x89PNG\r\n\x1a\n"));
        return image.cookies;
    }();
    // An assertion that stops the test, because the session comparison near the end takes the
    // first cookie of this text and needs it to be JSESSIONID.
    ASSERT_THAT(jar_before, StartsWith("JSESSIONID="));

    // The login and the join overwrite this copy; jar_before keeps the session as it was before
    // the login.
    std::string jar = jar_before;
    const std::string welcome = login_page_with_code(s_, s_.chinesean.captcha_code(), jar);
    EXPECT_THAT(welcome, HasSubstr("欢迎您"));
    EXPECT_THAT(jar, HasSubstr("affiliate_user=" + s_.chinesean.login_cookie()));

    JsonDoc doc;
    ASSERT_TRUE(doc.parse_utf8(s_.chinesean_list("发布者1", kPassword, "5001")));
    ASSERT_EQ(doc.count("data"), 2);
    EXPECT_EQ(doc.get_text("data[0].ProgramID"), "123");
    // The field name contains parentheses, so it is addressed in quoted brackets instead of after
    // a dot.
    EXPECT_EQ(doc.get_text("data[0]['Offer_Name(SC)']"), "中国CPA调查");
    EXPECT_EQ(doc.get_text("data[0].Url"), "https://track.example/c?p=123");
    // Commission and currency are separate fields; joined, "2.5" and "USD" give the text compared
    // here.
    EXPECT_EQ(doc.get_text("data[0].Currencys[0].Commission") + doc.get_text("data[0].Currencys[0].Currency"),
              "2.5USD");
    EXPECT_EQ(doc.get_text("data[0]['Description(SC)']"), "18-45岁，北京");
    EXPECT_EQ(doc.get_text("data[0].ProgramLogo"), "https://img.example/123.png");
    EXPECT_EQ(doc.get_text("data[1].Currencys[0].Commission"), "10");

    // no_redirect keeps the answer of the join itself, whose cookies are wanted. Following it
    // would request the target page, and the empty join_target list below shows that this did not
    // happen.
    jar = http_fetch({.url = s_.chinesean.base_url() + "/affiliate/joinprogram.do?wId=5001&pId=123",
                      .cookies = jar,
                      .no_redirect = true})
              .cookies;
    // The new cookie is expected at the front of the merged text, before the session and login
    // cookies already in the jar.
    EXPECT_THAT(jar, StartsWith("lastJoin=123; "));
    const auto joins = s_.chinesean.requests_of(sandbox::ChineseanStandin::Endpoint::join);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_TRUE(joins[0].logged_in);
    // The join must arrive with the session handed out with the picture: logging in kept its id
    // and did not start another one.
    EXPECT_EQ(joins[0].cookie("JSESSIONID"), sandbox::split_cookie_header(jar_before)[0].second);
    EXPECT_TRUE(s_.chinesean.requests_of(sandbox::ChineseanStandin::Endpoint::join_target).empty());
    EXPECT_EQ(s_.chinesean.requests_of(sandbox::ChineseanStandin::Endpoint::programs)[0].cookie_header, "");
}

// Reads four bytes, highest first, as PNG stores its numbers: 00 00 00 34 gives 0x34, or 52. The
// caller must make sure that at + 4 lies within the string.
std::uint32_t be32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Without the cast a byte from 0x80 up could be a negative char, and its sign bits would
        // overwrite the bytes already shifted in.
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return v;
}

// The pictures are read back with zlib, not with the code that wrote them: every chunk's CRC, the
// inflated rows, and a code that shows as dark pixels.
TEST(ChineseanCaptcha, PicturesAreWellFormedAndShowTheCode) {
    const std::string png = sandbox::chinesean_captcha_image("4827", sandbox::CaptchaFormat::png);
    ASSERT_THAT(png, StartsWith("\x89PNG\r\n\x1a\n"));
    std::vector<std::string> types;
    std::string idat;
    // Starts behind the 8-byte signature. 12 is the size of an empty chunk (length, type and CRC
    // at 4 bytes apiece), so the loop ends when not even that fits.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = be32(png, at);
        // Type and data are taken together because the CRC covers both but not the length field.
        // It therefore stands at at + 8 + length.
        const std::string typed = png.substr(at + 4, 4 + length);
        EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())),
                  be32(png, at + 8 + length));
        types.push_back(typed.substr(0, 4));
        if (types.back() == "IDAT") {
            // The data of the IDAT chunks forms one zlib stream, so it is collected here and
            // inflated after the loop.
            idat += typed.substr(4);
        }
        if (types.back() == "IHDR") {
            // Offsets count from the type name: width follows it at 4, height at 8.
            EXPECT_EQ(be32(typed, 4), 52u);
            EXPECT_EQ(be32(typed, 8), 20u);
        }
        at += 12 + length;
    }
    EXPECT_THAT(types, ElementsAre("IHDR", "IDAT", "IEND"));
    // Twenty rows of one filter byte and 52 one-byte pixels make 1060 bytes. The filler is 0x7f so
    // that bytes left unwritten would not be counted as dark ones.
    std::string rows(20 * 53, '\x7f');
    // Goes into uncompress as the room available and comes back as the bytes written, which the
    // check after it compares with the full 1060.
    uLongf size = rows.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(rows.data()), &size, reinterpret_cast<const Bytef*>(idat.data()),
                         static_cast<uLong>(idat.size())),
              Z_OK);
    EXPECT_EQ(size, 20u * 53u);
    EXPECT_GT(std::count(rows.begin(), rows.end(), '\0'), 20);  // dark pixels beside the 20 filter bytes
    // A picture that ignored its code would pass the checks above; two codes giving different
    // bytes rules that out.
    EXPECT_NE(sandbox::chinesean_captcha_image("1111", sandbox::CaptchaFormat::png), png);

    const std::string bmp = sandbox::chinesean_captcha_image("4827", sandbox::CaptchaFormat::bmp);
    EXPECT_THAT(bmp, StartsWith("BM"));
    // 54 bytes of headers, then 20 rows of 52 three-byte pixels: 3174 in total. A row has 156
    // bytes, already a multiple of 4, so BMP's row padding adds nothing.
    EXPECT_EQ(bmp.size(), 54u + 52u * 3u * 20u);
    // Counting starts behind the headers, since they contain zero bytes of their own.
    EXPECT_GT(std::count(bmp.begin() + 54, bmp.end(), '\0'), 0);
}

TEST_F(LoginStandins, TtdiaochaLoginReachesTheOffers) {
    // Fetched directly and not through ttdiaocha_login(), which returns only the cookies; here the
    // body with the token is needed too.
    const HttpResponse logged_in = http_fetch({.url = s_.ttdiaocha_login_url(kPassword, millisecond_stamp())});
    const std::string& login = logged_in.body;
    std::string jar = logged_in.cookies;
    EXPECT_THAT(login, StartsWith(std::string(sandbox::kTtdiaochaLoginCallback)));
    const std::string token = text_between(login, "data\":\"", "\"");
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(token, s_.ttdiaocha.token());

    const std::string answer = s_.ttdiaocha_offers(&jar);
    // Checks that names arrive as escapes, with no byte above 0x7F in the answer. The
    // unicode_unescape calls below depend on it.
    EXPECT_TRUE(std::all_of(answer.begin(), answer.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_THAT(jar, HasSubstr("ttdc_pass=1"));
    // Cuts the inside of the data array, so the last object keeps its "null}" with no comma behind
    // it.
    const std::string data = text_between(answer, "\"data\":[", "],\"msg\":\"\"}");
    std::vector<std::string> pieces;
    // Objects are closed by "null},": the last one, closed by "null}]", is not cut out.
    ASSERT_EQ(split_pieces(data, "{", "null},", pieces), 2);
    // The end marker includes the next field's name, so the cut also fixes the order: name has to
    // follow oid directly.
    EXPECT_EQ(text_between(pieces[0], "\"oid\":\"", "\",\"name\":\""), "9001");
    EXPECT_EQ(text_between(pieces[0], "\"diaochaId\":\"", "\""), "77");
    EXPECT_EQ(text_between(pieces[0], "\"price\":\"", "\""), "350");
    EXPECT_EQ(unicode_unescape(text_between(pieces[0], "\",\"name\":\"", "\"")), "满意度调查/A");
    // The order matters: before unescaping, the tab and the line break are still escape sequences,
    // which a search for control characters would not find.
    EXPECT_EQ(remove_control_chars(unicode_unescape(text_between(pieces[1], "\",\"name\":\"", "\""))), "出行习惯");
    EXPECT_THAT(data, HasSubstr("\"oid\":\"9003\""));
    EXPECT_TRUE(s_.ttdiaocha.requests_of(sandbox::TtdiaochaStandin::Endpoint::offers)[0].logged_in);
}

TEST_F(LoginStandins, DianwenjuanLoginReachesPanelsProjectsAndDetails) {
    // This jar is handed to the panel request explicitly. The same login also sits in the store,
    // so both ways of carrying it are used in this test.
    std::string jar = s_.dianwenjuan_login();
    ASSERT_THAT(jar, StartsWith("dwj_auth="));
    const std::string panel = http_fetch({.url = s_.dianwenjuan.base_url() + "/panel.aspx", .cookies = jar}).body;
    std::vector<std::string> web_ids;
    split_pieces(panel, "data-card=\"", "\"", web_ids);
    EXPECT_THAT(web_ids, ElementsAre("W1", "W2"));

    // No cookie text of our own: the HTTP layer's store carries the login here.
    const std::string list = http_fetch({.url = s_.dianwenjuan.base_url() + "/ProjectList.aspx?webID=W1"}).body;
    std::vector<std::string> rows;
    std::vector<std::string> pids;
    // The prefix and suffix options put the cut markers back. Without them the first date would
    // lose its beginning and read "9-05-01" instead of "2019-05-01".
    split_pieces(list, "<td>201", "￥</td>", rows, {.prefix = "<td>201", .suffix = "￥</td>"});
    // Finds a Pid for each of the three projects, also the one the row pattern misses, so the two
    // lists are out of step: rows[1] is D125 with Pid 79, but pids[1] is 78.
    split_pieces(list, "aspx?Pid=", "\"", pids);
    ASSERT_EQ(rows.size(), 2u);  // the row dated 2021 is not found by its year
    EXPECT_THAT(pids, ElementsAre("77", "78", "79"));
    const std::string second_row = rows[1];
    const std::string row = rows[0];
    std::vector<std::string> lines;
    // Splits at CR LF and keeps the last piece too. There end is npos, which makes the substr
    // length larger than what is left, so the rest is taken before the loop stops.
    for (std::size_t from = 0;;) {
        const std::size_t end = row.find("\r\n", from);
        lines.push_back(row.substr(from, end - from));
        if (end == std::string::npos) {
            break;
        }
        from = end + 2;
    }
    // Removes only bare <td> tags. A cell with a title attribute starts with "<td title=" and
    // keeps that part, which the cuts for name and link below need.
    auto cleaned = [](const std::string& line) {
        return replace_multiple(trim_blanks(line), {{"<td>", ""}, {"</td>", ""}, {"￥", ""}});
    };
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(cleaned(lines[0]), "2019-05-01");
    EXPECT_EQ(cleaned(lines[1]), "D123");
    EXPECT_EQ(text_between(cleaned(lines[2]), "<td title=#引号", "#引号"), "汽车调查");
    // The link has # signs of its own in #userID#. The end marker is #引号 and not a lone #, so the
    // cut does not stop at them.
    EXPECT_EQ(text_between(cleaned(lines[3]), "<td title=#引号", "#引号"), "http://s.example/a?u=#userID#");
    EXPECT_EQ(cleaned(lines[5]), "12");
    EXPECT_THAT(second_row, HasSubstr("D125"));

    const std::string detail = http_fetch({.url = s_.dianwenjuan.base_url() + "/ProjectDetail.aspx?Pid=77"}).body;
    // The end marker includes the line break and the 36 blanks before </div>, so the </p> of the
    // first paragraph does not end the cut.
    const std::string cut = text_between(detail, "项目要求", "</p>\r\n" + blanks(36) + "</div>");
    const std::string text =
        replace_multiple(cut, {{"</p>", ""}, {"<br />", " "}, {"<p>", ""}, {"</p>", ""}, {"</div>", ""}});
    // Indentation and line breaks go last, after the tags. The <br /> has become a blank by then,
    // while the two paragraphs join with nothing between them.
    EXPECT_EQ(replace_all(replace_all(trim_blanks(text), blanks(40), ""), "\r\n", ""), "第一段 第二行第二段");
    for (const auto& r : s_.dianwenjuan.requests()) {
        EXPECT_TRUE(r.logged_in) << r.wire.target;
    }
}

TEST_F(LoginStandins, MeeduoLoginReachesEveryListPageWithLinksAndDetails) {
    ASSERT_THAT(s_.meeduo_login(), HasSubstr("可执行项目"));
    const std::string first = s_.meeduo_page("/activity.mdq");
    // The text after "1/" is the number of pages; two pages were set up, so the cut gives "2".
    EXPECT_EQ(text_between(first, "<span>1/", "</span>"), "2");

    // Turns a list page into cells by row and column. Line breaks and tabs are taken out first, so
    // the tags can be matched without the page's layout between them.
    auto rows_of = [](const std::string& page) {
        const std::string table = replace_multiple(text_between(page, "<tbody>", "</tbody>"), {{"\n", ""}, {"\t", ""}});
        std::vector<std::string> rows;
        split_pieces(table, "<tr>", "</tr>", rows);
        // Sized to the rows beforehand, so cells[i] belongs to rows[i] even if a row yields no
        // cell.
        std::vector<std::vector<std::string>> cells(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            split_pieces(rows[i], "<td>", "</td>", cells[i]);
        }
        return cells;
    };
    const auto rows = rows_of(first);
    ASSERT_EQ(rows.size(), 2u);
    // Stops the test before the first row is read up to its last cell, index 7, which holds the
    // details link.
    ASSERT_EQ(rows[0].size(), 8u);
    EXPECT_EQ(remove_control_chars(rows[0][0]), "A1001");
    EXPECT_EQ(remove_control_chars(rows[0][2]), "手机调查");
    // The price cell carries its unit, "3.5 元"; taking off the blank and the unit leaves the bare
    // number.
    EXPECT_EQ(replace_all(remove_control_chars(rows[1][4]), " 元", ""), "3.5");
    EXPECT_EQ(text_between(rows[0][7], "activityDetails.mdq?aid=", "\""), "55");
    const auto second = rows_of(s_.meeduo_page("/activity.mdq?curPage=2"));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(remove_control_chars(second[0][0]), "A1003");

    const std::string link = s_.meeduo_page("/activityLink.mdq?aid=55");
    // The link ends in an open "mid=", so the text is a beginning to which a member's id can be
    // added.
    EXPECT_EQ(text_between(link, "<span id=\"linkSP\">", "</span>"), "survey/start.mdq?aid=55&mid=");
    const std::string detail = s_.meeduo_page("/activityDetails.mdq?aid=55");
    // The end marker "<th >" has a blank inside, and the cut runs past </strong> to the next row,
    // so those closing tags belong to the expected text. The 15 blanks stay because they are not
    // control characters.
    EXPECT_EQ(remove_control_chars(text_between(detail, "<strong>", "<th >")),
              "每人限答一次<br />" + blanks(15) + "&nbsp;&nbsp;请用电脑作答</strong></td></tr><tr>");

    const auto lists = s_.meeduo.requests_of(sandbox::MeeduoStandin::Endpoint::list);
    // Two list pages were fetched, yet one request is expected: the one with curPage=2 is not
    // recorded under this endpoint.
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_TRUE(lists[0].logged_in);
    // meeduo_page names no jar, so a matching session cookie here shows that the store carried the
    // login.
    EXPECT_EQ(lists[0].cookie("MDQSESSIONID"), s_.meeduo.login_cookie());
}

// One request a stand-in must refuse, and what the answer then holds or lacks (UTF-8).
struct RefusalCase {
    const char* label;
    std::function<std::string(Standins&)> fetch;
    // Optional because an empty answer is a valid expectation: the unanswered offers request sets
    // it to "". For holds and lacks, an empty string means there is nothing to check.
    std::optional<std::string> equals{};
    std::string holds{};
    std::string lacks{};
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.label; }

// Adds the parameter through WithParamInterface because LoginStandins already derives from Test;
// TestWithParam would bring in a second Test base.
class LoginStandinRefusals : public LoginStandins, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LoginStandinRefusals, AnswerAsTheRefusalShows) {
    const RefusalCase& c = GetParam();
    const std::string body = c.fetch(s_);
    // The three checks are independent, and a case may combine them. For instance, holds shows
    // that the expected page came while lacks shows that the protected part did not.
    if (c.equals) {
        EXPECT_EQ(body, *c.equals);
    }
    if (!c.holds.empty()) {
        EXPECT_THAT(body, HasSubstr(c.holds));
    }
    if (!c.lacks.empty()) {
        EXPECT_THAT(body, Not(HasSubstr(c.lacks)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoginStandinRefusals,
    ::testing::Values(
        RefusalCase{.label = "chinesean login with the code of an earlier picture",
                    .fetch =
                        [](Standins& s) {
                            http_fetch({.url = s.chinesean.base_url() + "/affiliate/code?w=52&h=20"});
                            const std::string first_code = s.chinesean.captcha_code();
                            std::string jar =
                                http_fetch({.url = s.chinesean.base_url() + "/affiliate/code?w=52&h=20"}).cookies;
                            return login_page_with_code(s, first_code, jar);
                        },
                    .holds = "验证码错误",
                    .lacks = "欢迎您"},
        RefusalCase{.label = "chinesean login with a wrong password",
                    .fetch = [](Standins& s) { return s.chinesean_login("p&w+d%=x"); },
                    .lacks = "affiliate_user"},
        RefusalCase{.label = "chinesean list with a wrong password",
                    .fetch = [](Standins& s) { return s.chinesean_list("发布者1", "wrong", "5001"); },
                    .equals = sandbox::kChineseanInvalidLogin},
        RefusalCase{.label = "chinesean list without a website id",
                    .fetch = [](Standins& s) { return s.chinesean_list("发布者1", kPassword, ""); },
                    .equals = sandbox::kChineseanMissingWebsiteId},
        RefusalCase{.label = "chinesean list for a website that is not the account's",
                    .fetch = [](Standins& s) { return s.chinesean_list("发布者1", kPassword, "5002"); },
                    .equals = sandbox::kChineseanApiNotAvailable},
        RefusalCase{.label = "chinesean join without the login merges no join cookie",
                    .fetch =
                        [](Standins& s) {
                            // A jar with a session but no login. As the joined answer still holds
                            // JSESSIONID, the missing lastJoin is down to the refusal and not to
                            // an empty cookie text.
                            const std::string jar =
                                http_fetch({.url = s.chinesean.base_url() + "/affiliate/code?w=52&h=20"}).cookies;
                            return http_fetch(
                                       {.url = s.chinesean.base_url() + "/affiliate/joinprogram.do?wId=5001&pId=123",
                                        .cookies = jar,
                                        .no_redirect = true})
                                .cookies;
                        },
                    .holds = "JSESSIONID=",
                    .lacks = "lastJoin"},
        RefusalCase{.label = "ttdiaocha login with a wrong password",
                    .fetch =
                        [](Standins& s) {
                            return http_fetch({.url = s.ttdiaocha_login_url("wrong", millisecond_stamp())}).body;
                        },
                    .holds = "\"data\":\"\""},
        RefusalCase{
            .label = "ttdiaocha login whose callback stamp has 12 digits",
            .fetch =
                [](Standins& s) {
                    // Dropping the first of the 13 digits leaves 12. Account and password are
                    // correct, so the stamp is the one thing to refuse.
                    return http_fetch({.url = s.ttdiaocha_login_url(kPassword, millisecond_stamp().substr(1))}).body;
                },
            .lacks = "\"data\""},
        RefusalCase{.label = "ttdiaocha offers without the login cookies",
                    .fetch =
                        [](Standins& s) {
                            // An empty jar, not a null pointer: the request goes out with no
                            // cookies and does not turn to the store.
                            std::string none;
                            return s.ttdiaocha_offers(&none);
                        },
                    .holds = "\"data\":null",
                    .lacks = "\"oid\""},
        RefusalCase{.label = "ttdiaocha offers after the login expired",
                    .fetch =
                        [](Standins& s) {
                            std::string jar = s.ttdiaocha_login();
                            // The jar is taken before this call and sent unchanged after it, so
                            // the same cookies that would have worked are now refused.
                            s.ttdiaocha.expire_login();
                            return s.ttdiaocha_offers(&jar);
                        },
                    .lacks = "\"oid\""},
        RefusalCase{.label = "ttdiaocha offers the platform does not answer",
                    .fetch =
                        [](Standins& s) {
                            std::string jar = s.ttdiaocha_login();
                            // Silences the offers endpoint alone and after the login, so it is the
                            // list that goes unanswered and leaves an empty body.
                            s.ttdiaocha.answers().set_silent(sandbox::TtdiaochaStandin::Endpoint::offers, true);
                            return s.ttdiaocha_offers(&jar);
                        },
                    .equals = "",
                    .lacks = "\"oid\""},
        RefusalCase{.label = "dianwenjuan panel after a wrong password",
                    .fetch =
                        [](Standins& s) {
                            // The refused login's cookie text is still passed on, as a collector
                            // would do; the panel must answer with its login notice all the same.
                            std::string jar = s.dianwenjuan_login("wrong");
                            return http_fetch({.url = s.dianwenjuan.base_url() + "/panel.aspx", .cookies = jar}).body;
                        },
                    .holds = "请先登录",
                    .lacks = "data-card"},
        RefusalCase{.label = "dianwenjuan project list when the store lost the login",
                    .fetch =
                        [](Standins& s) {
                            // The returned cookie text is ignored, so the store holds the only
                            // copy in use, and clearing it on the next line loses the login.
                            s.dianwenjuan_login();
                            clear_http_cookie_store();
                            return http_fetch({.url = s.dianwenjuan.base_url() + "/ProjectList.aspx?webID=W1"}).body;
                        },
                    .lacks = "<td>201"},
        RefusalCase{.label = "meeduo login with a wrong password",
                    .fetch = [](Standins& s) { return s.meeduo_login("wrong"); },
                    .holds = "账号或密码错误",
                    .lacks = "可执行项目"},
        RefusalCase{.label = "meeduo list without the login",
                    .fetch = [](Standins& s) { return s.meeduo_page("/activity.mdq"); },
                    .lacks = "<tbody>"},
        RefusalCase{.label = "meeduo list asked for with GET",
                    .fetch =
                        [](Standins& s) {
                            // The login is good, which leaves the GET method as the reason for the
                            // missing table.
                            s.meeduo_login();
                            return http_fetch({.url = s.meeduo.base_url() + "/activity.mdq"}).body;
                        },
                    .lacks = "<tbody>"},
        RefusalCase{.label = "meeduo list page without the pager",
                    .fetch =
                        [](Standins& s) {
                            s.meeduo_login();
                            // Hides the pager but not the rows: the answer must still hold A1001,
                            // so a reader looking for "<span>1/" meets a valid list without a page
                            // count.
                            s.meeduo.set_pager_shown(false);
                            return s.meeduo_page("/activity.mdq");
                        },
                    .holds = "A1001",
                    .lacks = "<span>1/"},
        RefusalCase{.label = "meeduo link page without the span",
                    .fetch =
                        [](Standins& s) {
                            s.meeduo_login();
                            sandbox::MeeduoActivity m{.number = "A1", .aid = "60", .link_span = false};
                            // Replaces the activities set up by the fixture, so aid 60 exists and
                            // its page lacks the span because link_span is false, not because the
                            // id is unknown.
                            s.meeduo.set_activities({m});
                            return s.meeduo_page("/activityLink.mdq?aid=60");
                        },
                    .lacks = "linkSP"}),
    [](const auto& info) {
        // Test names allow letters, digits and underscores, so other characters become
        // underscores: "website that is not the account's" ends in "account_s". Labels must still
        // differ after this change, or the names would clash.
        std::string name;
        for (const char* p = info.param.label; *p != '\0'; ++p) {
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    });

}  // namespace
}  // namespace qm
