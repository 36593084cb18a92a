#include "net/text_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/encoding.h"

namespace qm {
namespace {

// 癆 and 癮 (B0 41 and B0 61 in GBK, whose second bytes look like 'A' and 'a') are whole
// characters here: no byte of theirs is a letter, and no match starts inside one.
const std::string kLao = "癆";
const std::string kYin = "癮";

TEST(FindText, FoldedSearchMatchesWholeCharactersOnly) {
    const std::string hay = kLao + "BC";
    EXPECT_EQ(find_text(hay, "bc", 0, true), 3u);
    // A start inside a character moves to the next one.
    EXPECT_EQ(find_text(hay, "bc", 1, true), 3u);
    // A needle that begins inside a character never matches there.
    EXPECT_EQ(find_text(hay, kLao.substr(1), 0, true), std::string::npos);
    // Folding applies to ASCII letters only.
    EXPECT_EQ(find_text(kLao, kYin, 0, true), std::string::npos);
    EXPECT_EQ(find_text("x" + kLao + "Y", kLao + "y", 0, true), 1u);
    const std::string run = "中国" + kLao + "AB";
    EXPECT_EQ(find_text(run, "ab", 3, true), 9u);
    EXPECT_EQ(find_text(run, "AB", 0, false), 9u);
    EXPECT_EQ(find_text("abc", "x", 9, true), std::string::npos);
}

TEST(TextBetween, Markers) {
    struct Case {
        std::string text, left, right, want;
    };
    const std::vector<Case> cases = {
        {"<td title=\"x\">", "title=#引号", "#引号", "x"},
        {"a]b[c", "[", "]", ""},  // right marker only before the left one
        {"[a][b]", "[", "]", "a"},
        {"[a", "[", "]", ""},
        {"a]", "[", "]", ""},
        {"<B>x</b>", "<b>", "</b>", ""},  // case respected by default
        {"[]", "[", "]", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_between(c.text, c.left, c.right), c.want) << c.text;
    }
    EXPECT_EQ(text_between("<B>x</b>", "<b>", "</B>", 0, true), "x");
    EXPECT_EQ(text_between("[a][b]", "[", "]", 1), "b");
    // The folded search takes no byte of 癆 for the letter of a marker.
    EXPECT_EQ(text_between(kLao + "=1;a=2;", "a=", ";", 0, true), "2");
}

TEST(SmallTextHelpers, BeforeColonCapitalize) {
    EXPECT_EQ(text_before("key=value", "="), "key");
    EXPECT_EQ(text_before("=value", "="), "");
    EXPECT_EQ(text_before("value", "="), "");
    EXPECT_EQ(text_after_colon("Host:  a:b  "), "a:b");
    EXPECT_EQ(text_after_colon("no colon"), "");
    EXPECT_EQ(capitalize_first("content"), "Content");
    EXPECT_EQ(capitalize_first("cONTENT"), "CONTENT");
    EXPECT_EQ(capitalize_first(""), "");
    EXPECT_EQ(capitalize_first("中"), "中");
    EXPECT_EQ(trim_blanks(" \t a b \r\n"), "a b");
    EXPECT_EQ(replace_all("aXbXc", "X", "--"), "a--b--c");
    EXPECT_EQ(replace_all("abc", "", "-"), "abc");
}

TEST(NormalizeHeaderNames, Blocks) {
    struct Case {
        std::string block, want;
    };
    const std::vector<Case> cases = {
        {"accept: */*\r\nbad line\r\nreferer: a:b", "Accept: */*\r\nReferer: a:b"},
        {"content-type:text/html", "Content-Type:text/html"},
        {"x-requested-with: XMLHttpRequest", "X-Requested-With: XMLHttpRequest"},
        {"USER-AGENT: x", "USER-AGENT: x"},
        {"a--b: 1", "A--B: 1"},
        {"", ""},
        {"only\r\nlines", ""},
        {"x: 1\r\n", "X: 1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_header_names(c.block), c.want) << c.block;
    }
}

TEST(Url, HostPortPath) {
    struct Case {
        std::string address, host, host_port;
        int port;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"HTTP://MyHost:8080/a/b?c=1", "myhost", "myhost:8080", 8080, "/a/b?c=1"},
        {"myhost/x", "myhost", "myhost", 80, "/x"},
        {"https://host/x", "host", "host", 443, "/x"},
        {"http://host:81/", "host", "host:81", 81, "/"},
        {"host/x", "host", "host", 80, "/x"},
        {"http://host/api/x.php?a=1&b=2", "host", "host", 80, "/api/x.php?a=1&b=2"},
        {"http://host", "host", "host", 80, "/"},
        {"http://host?a=1", "host?a=1", "host?a=1", 80, "/"},
        {"HTTPS://Host:8443/Path/A", "host", "host:8443", 8443, "/Path/A"},
        {"http://host:abc/", "host", "host:abc", 0, "/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(url_host(c.address), c.host) << c.address;
        EXPECT_EQ(url_host(c.address, true), c.host_port) << c.address;
        EXPECT_EQ(url_port(c.address), c.port) << c.address;
        EXPECT_EQ(url_path(c.address), c.path) << c.address;
    }
}

TEST(Cookies, MergeCookiesText) {
    struct Case {
        std::string old_text, new_text, want;
    };
    const std::vector<Case> cases = {
        {"a=1; b=2", "b=3; c=4", "b=3; c=4; a=1"},
        {"a=1; b=2", "a=deleted", "b=2"},
        {"a=1;", "", "a=1"},
        {"", "", ""},
        {"SID=1", "sid=2", "sid=2; SID=1"},  // names differ in case: two cookies
        {" a=1 ; ", " b=2; ", "b=2; a=1 "},
        {"a=1; a=2", "", "a=1"},                 // a later old item of the same name is skipped
        {"", "x=1; x=1", "x=1"},                 // exact repeats collapse
        {"flag; b=2", "flag", "flag; b=2"},      // an item without "=" is its own name
        {"a=1", "b=DELETED", "b=DELETED; a=1"},  // only the exact word counts
        {"a=1; ; b=2", "", "a=1; b=2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(merge_cookies_text(c.old_text, c.new_text), c.want) << c.old_text << " + " << c.new_text;
    }
    EXPECT_EQ(cookie_name(" sid =x=y"), "sid");
    EXPECT_EQ(cookie_name("flag"), "flag");
}

TEST(Cookies, DedupeItems) {
    EXPECT_EQ(dedupe_items("a; b; a; c; b", "; "), "a; b; c");
    EXPECT_EQ(dedupe_items("a,A,a", ","), "a,A");
    EXPECT_EQ(dedupe_items("", "; "), "");
}

}  // namespace
}  // namespace qm
