/*
 * Parses JSON answers and reads them back by path as text, by path as JSON, and through node
 * handles, holding the three views to the same values. Texts follow JavaScript's string rules, so
 * an array is joined with commas and an object reads as [object Object]. Characters that GBK lacks
 * come back as "?". A document starts as an empty object, takes the content of a successful parse,
 * and holds nothing after a refused one until prepare() or another parse.
 */
#include "net/json_doc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/encoding.h"

namespace qm {
namespace {

// Hands back the document even if the text is refused: EXPECT_TRUE marks the failure and the
// calling test goes on, then reading a document that holds nothing.
JsonDoc parsed(std::string_view gbk_text) {
    JsonDoc doc;
    doc.prepare();
    EXPECT_TRUE(doc.parse(gbk_text)) << gbk_text;
    return doc;
}

TEST(JsonDoc, CountByPath) {
    const JsonDoc doc = parsed(R"({"data":[{"a":1},{"a":2}],"s":"abc"})");
    EXPECT_EQ(doc.count("data"), 2);
    // A leading "da" stands for the root, so "da.data" is the same as "data", and "da" alone the
    // same as the empty path.
    EXPECT_EQ(doc.count("da.data"), 2);
    // Only arrays are counted. An object, a string and a missing name give 0, so 0 does not tell
    // an empty list from a wrong path.
    EXPECT_EQ(doc.count("data[0]"), 0);
    EXPECT_EQ(doc.count("missing"), 0);
    EXPECT_EQ(doc.count("s"), 0);
    EXPECT_EQ(parsed("[1,2,3]").count(""), 3);
    EXPECT_EQ(parsed("[1,2,3]").count("da"), 3);
}

// text is what get_text gives and json what get_json gives. Both are empty for a path that names
// nothing and for null, so the two cannot be told apart this way.
struct ReadCase {
    std::string path, text, json;
};

class JsonDocReads : public ::testing::TestWithParam<ReadCase> {};

// One answer in the shapes the collectors read.
const std::string kAnswer = R"json({
  "data":[{"a":1,"ProgramID":"P7","Offer_Name(SC)":"名字","Currencys":[{"Commission":0.35}]},
          {"a":2,"x":12.50,"t":true,"n":null,"big":1e21,"tiny":1.5e-7,"small":0.000001,"i":12345678901234567890}],
  "code":0, "scode":"0", "u":"\u4e2d\u6587", "k":"\uac00!", "esc":"a\"b\\c\n\u0001\u00ad",
  "arr":[1,"x",null,[2,3],{},true], "obj":{"z":1,"a":[]}, "data0":"plain member", "dat":"d"
})json";

TEST_P(JsonDocReads, TextAndJson) {
    const JsonDoc doc = parsed(kAnswer);
    const ReadCase& c = GetParam();
    EXPECT_EQ(doc.get_text(c.path), c.text) << c.path;
    EXPECT_EQ(doc.get_json(c.path), c.json) << c.path;
    EXPECT_EQ(doc.get_text(c.path, true), c.json) << c.path;
}

// In arr, null leaves an empty place between commas and the inner array runs into the outer one.
// data0 and dat show that names which merely begin like "data" or "da" are ordinary members. The
// index [01] reads as 1, and length is computed for arrays and strings. The value of i has more
// digits than a double can hold, so it comes back rounded, ending in 7000.
INSTANTIATE_TEST_SUITE_P(
    Paths, JsonDocReads,
    ::testing::Values(
        ReadCase{"data[1].a", "2", "2"}, ReadCase{"data[5].a", "", ""}, ReadCase{"data[1].x", "12.5", "12.5"},
        ReadCase{"data[1].t", "true", "true"}, ReadCase{"data[1].n", "", ""}, ReadCase{"data[1].big", "1e+21", "1e+21"},
        ReadCase{"data[1].tiny", "1.5e-7", "1.5e-7"}, ReadCase{"data[1].small", "0.000001", "0.000001"},
        ReadCase{"data[1].i", "12345678901234567000", "12345678901234567000"},
        ReadCase{"data[0].Currencys[0].Commission", "0.35", "0.35"},
        ReadCase{"data[0]['Offer_Name(SC)']", "名字", "\"名字\""}, ReadCase{"data[0][\"ProgramID\"]", "P7", "\"P7\""},
        ReadCase{"da.data[0].ProgramID", "P7", "\"P7\""}, ReadCase{"code", "0", "0"}, ReadCase{"scode", "0", "\"0\""},
        ReadCase{"u", "中文", "\"中文\""}, ReadCase{"k", "?!", "\"?!\""},
        ReadCase{"esc", "a\"b\\c\n\x01?", R"("a\"b\\c\n\u0001\u00ad")"},
        ReadCase{"arr", "1,x,,2,3,[object Object],true", R"([1,"x",null,[2,3],{},true])"},
        ReadCase{"obj", "[object Object]", R"({"z":1,"a":[]})"}, ReadCase{"data0", "plain member", "\"plain member\""},
        ReadCase{"dat", "d", "\"d\""}, ReadCase{"data.length", "2", "2"}, ReadCase{"u.length", "2", "2"},
        ReadCase{"data[01].a", "2", "2"},
        // Malformed paths name nothing.
        ReadCase{"data[0", "", ""}, ReadCase{"data[x]", "", ""}, ReadCase{".code", "", ""}, ReadCase{"data..a", "", ""},
        ReadCase{"data[0]['ProgramID", "", ""}, ReadCase{"code.x.y", "", ""}));

TEST(JsonDoc, NumberText) {
    struct Case {
        std::string json, text;
    };
    // Numbers pass through a double and lose their original spelling. Plain digits are used up to
    // 1e20 and an exponent from 1e21; small values such as 1e-7 get one too. 9007199254740993 is
    // 2^53 + 1, which a double cannot hold, so it reads as the even neighbour below it.
    const std::vector<Case> cases = {
        {"2.0", "2"},
        {"-0", "0"},
        {"1.5", "1.5"},
        {"100", "100"},
        {"1e20", "100000000000000000000"},
        {"1e21", "1e+21"},
        {"-1.5e300", "-1.5e+300"},
        {"1e-7", "1e-7"},
        {"0.1", "0.1"},
        {"123.456e5", "12345600"},
        {"5e-324", "5e-324"},
        {"9007199254740993", "9007199254740992"},
        {"-12", "-12"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parsed("[" + c.json + "]").get_text("[0]"), c.text) << c.json;
    }
}

TEST(JsonDoc, ParseFailuresLeaveNothing) {
    // null is valid JSON and still refused. The last text is well formed too, but nests 600
    // arrays, which is deeper than the parser accepts.
    for (const std::string& text :
         std::vector<std::string>{"", "null", "<html><body>502 Bad Gateway</body></html>", "{\"a\":1", "{a:1}", "[1] x",
                                  std::string(600, '[') + std::string(600, ']')}) {
        // Starts from a filled document in each round, so anything that survives the refused parse
        // would show.
        JsonDoc doc = parsed(R"({"data":[1]})");
        EXPECT_FALSE(doc.parse(text)) << text;
        EXPECT_EQ(doc.count("data"), 0);
        EXPECT_EQ(doc.get_text("data"), "");
        EXPECT_EQ(doc.get_json(""), "");
        EXPECT_EQ(doc.type_of(""), 0);
    }
    // Scalars are documents too; a second parse replaces the first completely.
    JsonDoc doc = parsed(R"({"a":1})");
    EXPECT_TRUE(doc.parse("\"s\""));
    EXPECT_EQ(doc.get_text(""), "s");
    EXPECT_EQ(doc.get_text("a"), "");
}

TEST(JsonDoc, TextHoldsOnlyWhatGbkHolds) {
    // Member names and texts read as they stand; what an escape spells that GBK lacks reads as "?",
    // and a lone surrogate escape does not spoil the answer.
    const JsonDoc doc = parsed("{\"名\":\"值\",\"s\":\"\\ud83d x\",\"p\":\"\\ud83d\\ude00\"}");
    EXPECT_EQ(doc.get_text("['名']"), "值");
    EXPECT_EQ(doc.get_text("名"), "值");
    EXPECT_EQ(doc.get_text("s"), "? x");
    // An escaped surrogate pair is one character, so it gives one "?" and not two.
    EXPECT_EQ(doc.get_text("p"), "?");
    // A U+2400 in an answer reads back as a backslash.
    EXPECT_EQ(parsed(R"({"b":"a\u2400b"})").get_text("b"), "a\\b");
}

// An answer read as it came gives the document parse gives: the same texts, JSON and member
// names, characters GBK lacks as "?" wherever they stand, the same refusals.
TEST(JsonDoc, AnAnswerReadsTheSameWhicheverWayItIsParsed) {
    // In the second answer a name that GBK lacks reads as "?" and so meets a member really named
    // "?"; both parses must settle that alike. The literal with \xFF is split because a following
    // b would be taken as another hex digit of the escape.
    const std::vector<std::string> answers = {
        R"({"Result":{"Success":true},"Surveys":[{"SurveyId":"7","Name":" 调查 ","Money":1.50}]})",
        "{\"n\":\"\xEA\xB0\x80中\xF0\x9F\x98\x80\",\"\xEA\xB0\x80\":1,\"?\":2,\"e\":\"\\u00e9\\ud83d x\"}",
        "{\"bad\":\"a\xFF"
        "b\",\"l\":[\"\xE2\x90\x80\",\"€\"]}",
        "[1,\"x\",{\"k\":null}]",
        "",
        "null",
        "<html>error</html>",
        "{\"a\":\xEA\xB0\x80}",
    };
    // The paths are tried on all the answers, including those where they name nothing and those
    // that are refused, so the empty results are compared as well.
    const std::vector<std::string> paths = {"",
                                            "Result.Success",
                                            "Surveys",
                                            "Surveys[0].Name",
                                            "Surveys[0].Money",
                                            "n",
                                            "?",
                                            "e",
                                            "bad",
                                            "l",
                                            "l[0]",
                                            "[2].k",
                                            "[1]",
                                            "a"};
    for (const std::string& answer : answers) {
        JsonDoc from_text;
        JsonDoc from_utf8;
        // Compares the two verdicts instead of expecting success, since some of these answers must
        // be refused by both.
        EXPECT_EQ(from_utf8.parse_utf8(answer), from_text.parse(answer)) << answer;
        EXPECT_EQ(from_utf8.get_json(""), from_text.get_json("")) << answer;
        for (const std::string& path : paths) {
            EXPECT_EQ(from_utf8.get_text(path), from_text.get_text(path)) << answer << " " << path;
            EXPECT_EQ(from_utf8.get_json(path), from_text.get_json(path)) << answer << " " << path;
            EXPECT_EQ(from_utf8.count(path), from_text.count(path)) << answer << " " << path;
        }
    }
    JsonDoc doc;
    // The loop shows only that both ways agree; these checks fix what the value is.
    ASSERT_TRUE(doc.parse_utf8("{\"n\":\"\xEA\xB0\x80中\",\"\xEA\xB0\x80\":1}"));
    EXPECT_EQ(doc.get_text("n"), "?中");
    EXPECT_EQ(doc.get_text("['?']"), "1");
}

// 昞 (95 5C in GBK, its second byte a backslash) stays one character beside real backslashes.
TEST(JsonDoc, ACharacterNextToABackslashStaysWhole) {
    // Four backslashes in the C++ source are two in the JSON and one in the value.
    const JsonDoc doc = parsed("{\"w\":\"昞\",\"path\":\"C:\\\\dir\"}");
    // Code that walked GBK text byte by byte would take 5C for the start of an escape and swallow
    // the closing quote.
    EXPECT_EQ(doc.get_text("w"), "昞");
    EXPECT_EQ(doc.get_text("path"), "C:\\dir");
}

// A member named twice keeps its first place and its last value, whatever either value holds.
TEST(JsonDoc, ARepeatedMemberKeepsItsFirstPlaceAndLastValue) {
    struct Case {
        std::string answer, path, json;
    };
    // The last value counts even if it is null or of another kind, as when d changes from an
    // object to an array. Names repeat per object: the inner a of the fourth row ends as 4 without
    // touching the outer one. The empty name is a member like the others, although the empty path
    // still means the root.
    const std::vector<Case> cases = {
        {R"({"d":1,"e":2,"d":3})", "", R"({"d":3,"e":2})"},
        {R"({"d":{"x":[1,2]},"e":{"y":1},"d":[2,{"f":3}],"e":5})", "", R"({"d":[2,{"f":3}],"e":5})"},
        {R"({"d":{"x":[1,2]},"e":{"y":1},"d":[2,{"f":3}],"e":5})", "d[1].f", "3"},
        {R"([{"a":1,"a":{"a":2,"b":3,"a":4}},{"a":null,"a":"s"}])", "", R"([{"a":{"a":4,"b":3}},{"a":"s"}])"},
        {R"({"a":1,"a":null})", "a", ""},
        {R"({"":1,"b":"","":[]})", "", R"({"":[],"b":""})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parsed(c.answer).get_json(c.path), c.json) << c.answer << " " << c.path;
    }
}

// Member names past the first few thousand, and long ones, read and repeat as the first do.
TEST(JsonDoc, ManyAndLongMemberNamesReadAsTheFirstDo) {
    const std::string long_name(100, 'n');
    std::string answer = "[{";
    std::string expected = "[{";
    for (int i = 0; i < 5000; ++i) {
        const std::string member = "\"k" + std::to_string(i) + "\":";
        answer += member + std::to_string(i) + ",";
        // k4500 keeps its place among the numbers but shows "x", the value it gets when it is
        // repeated after the loop.
        expected += member + (i == 4500 ? "\"x\"" : std::to_string(i)) + ",";
    }
    answer += "\"" + long_name + "\":1,\"k4500\":\"x\",\"" + long_name + "\":2},{\"" + long_name + "\":3}]";
    // The long name appears in both objects; a repeat counts only within one object, so 2 and 3
    // both stay.
    expected += "\"" + long_name + "\":2},{\"" + long_name + "\":3}]";
    const JsonDoc doc = parsed(answer);
    EXPECT_EQ(doc.get_json(""), expected);
    EXPECT_EQ(doc.node("[0]").member("k4999").text(), "4999");
    EXPECT_EQ(doc.node("[0]").member("k4500").text(), "x");
    EXPECT_EQ(doc.get_text("[1]." + long_name), "3");
    // One past the last name made by the loop: a lookup that finds nothing gives type 0.
    EXPECT_EQ(doc.node("[0]").member("k5000").type(), 0);
}

// Before any answer the document is an empty object; a refused answer leaves nothing at all.
TEST(JsonDoc, ADocumentBeforeAnyAnswerIsAnEmptyObject) {
    JsonDoc doc;
    EXPECT_EQ(doc.get_json(""), "{}");
    EXPECT_EQ(doc.type_of(""), 4);
    EXPECT_EQ(doc.node("").type(), 4);
    // A refused parse goes further than emptying: the root itself is gone, so its type is 0 and
    // not 4, until prepare() brings back the empty object.
    EXPECT_FALSE(doc.parse("{"));
    EXPECT_EQ(doc.node("").type(), 0);
    doc.prepare();
    EXPECT_EQ(doc.get_json(""), "{}");
}

// Escaped and plain forms of the same texts read alike, however long the list: an element far
// down reads as the first one does, through its handle and by its path.
TEST(JsonDoc, EscapedTextsAndLongListsReadAlike) {
    std::string plain = "[";
    std::string escaped = "[";
    const int n = 3000;
    for (int i = 0; i < n; ++i) {
        const std::string sep = i > 0 ? "," : "";
        plain +=
            sep + "{\"id\":" + std::to_string(i) + ",\"名\":\"中文" + std::to_string(i) + "\",\"z\":\"a\\u0000b\"}";
        escaped += sep + "{\"\\u0069d\":" + std::to_string(i) + ",\"\\u540d\":\"\\u4e2d\\u6587" + std::to_string(i) +
                   "\",\"z\":\"a\\u0000b\"}";
    }
    plain += "]";
    escaped += "]";
    JsonDoc from_plain;
    JsonDoc from_escaped;
    ASSERT_TRUE(from_plain.parse_utf8(plain));
    ASSERT_TRUE(from_escaped.parse_utf8(escaped));
    EXPECT_EQ(from_plain.get_json(""), from_escaped.get_json(""));
    // The output does not keep the source's spelling: 中文 is written as it is even if it came
    // escaped, while the zero character has to stay an escape.
    EXPECT_EQ(from_plain.get_json("[0]"), "{\"id\":0,\"名\":\"中文0\",\"z\":\"a\\u0000b\"}");
    // The length is given because a string built from the pointer alone would end at the zero
    // byte.
    EXPECT_EQ(from_escaped.get_text("[1].z"), std::string("a\0b", 3));
    const JsonNode list = from_escaped.node("");
    ASSERT_EQ(list.size(), static_cast<std::size_t>(n));
    // First, second, middle and last element, as a list read by position could go wrong at either
    // end or far from the start.
    for (const int i : {0, 1, n / 2, n - 1}) {
        const std::string path = "[" + std::to_string(i) + "]";
        EXPECT_EQ(list.at(i).member("id").text(), std::to_string(i));
        EXPECT_EQ(list.at(i).member("名").text(), from_plain.get_text(path + "['名']")) << i;
        EXPECT_EQ(from_escaped.get_text(path + ".id"), std::to_string(i));
    }
}

TEST(JsonDoc, TypeOfTellsEachKind) {
    const JsonDoc doc = parsed(R"({"list":[{"id":1},{"id":2}],"names":["a",null,"c"],"n":2.5,"b":false})");
    // The codes checked here are 0 for nothing or null, 1 boolean, 2 number, 4 object, 5 array and
    // 6 string.
    EXPECT_EQ(doc.type_of("list"), 5);
    EXPECT_EQ(doc.type_of("list[0]"), 4);
    EXPECT_EQ(doc.type_of("list[0].id"), 2);
    EXPECT_EQ(doc.type_of("n"), 2);
    EXPECT_EQ(doc.type_of("b"), 1);
    EXPECT_EQ(doc.type_of("names[0]"), 6);
    EXPECT_EQ(doc.type_of("names[1]"), 0);  // null names nothing
    EXPECT_EQ(doc.type_of("missing"), 0);
    // Stepping into a string gives nothing instead of an error.
    EXPECT_EQ(doc.type_of("names[0].x"), 0);
}

TEST(JsonDoc, NodesReadWhatThePathsRead) {
    // Every element's members through a handle give what the path from the root gives, absent
    // and null values included, and a handle outlives a new parse of its document.
    JsonDoc doc =
        parsed("{\"list\":[{\"id\":7,\"name\":\"\\u5bb6\",\"tags\":[\"a\",null],\"\\u540d\":\"x\"},3,{\"id\":null}]}");
    const JsonNode list = doc.node("list");
    ASSERT_EQ(list.size(), 3U);
    // Goes one past the three elements on purpose: at(3) must give an empty node, as the path
    // list[3] does. Element 1 is a plain number, so asking it for members has to give empty nodes
    // too.
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string path = "list[" + std::to_string(i) + "]";
        const JsonNode element = list.at(i);
        EXPECT_EQ(element.type(), doc.type_of(path)) << path;
        for (const char* member : {"id", "name", "tags", "missing"}) {
            EXPECT_EQ(element.member(member).text(), doc.get_text(path + "." + member)) << path << member;
            EXPECT_EQ(element.member(member).type(), doc.type_of(path + "." + member)) << path << member;
        }
    }
    EXPECT_EQ(list.at(0).member("名").text(), "x");
    EXPECT_EQ(list.at(0).member("tags").at(1).type(), 0);
    EXPECT_EQ(doc.node("list.length").type(), 0);  // a computed length is no value of the document
    // Taken before the next parse and read after it, so the node must still reach the old answer's
    // content; a parse that overwrote that content in place would break the last check.
    const JsonNode kept = list.at(0).member("name");
    ASSERT_TRUE(doc.parse("[]"));
    EXPECT_EQ(kept.text(), "家");
}

}  // namespace
}  // namespace qm
