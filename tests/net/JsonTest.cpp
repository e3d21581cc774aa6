// The nesting guard in front of every JSON parse of the engine, where a
// value ends without reading it, numbers read from their own text, and the
// reading of one member of an object without building the rest.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "net/Json.h"
#include "net/JsonMember.h"
#include "net/JsonNumber.h"
#include "support/CloudServiceImitation.h"

namespace {

bool parses(const std::string& text) {
    picojson::value value;
    return Json::parse(value, text);
}

TEST(Json, NestingPastTheLimitIsRefusedBeforeTheParserRuns) {
    using Imitation = CloudServiceImitation;
    for (const bool arrays : {false, true}) {
        EXPECT_TRUE(parses(Imitation::nestedJson(arrays, Json::MAX_DEPTH))) << arrays;
        EXPECT_FALSE(parses(Imitation::nestedJson(arrays, Json::MAX_DEPTH + 1))) << arrays;
        EXPECT_FALSE(parses(Imitation::nestedJson(arrays, 100000))) << arrays;
    }
    // Mixed nesting counts both kinds.
    std::string mixed;
    for (int i = 0; i <= Json::MAX_DEPTH / 2; ++i) mixed += "[{\"a\":";
    EXPECT_FALSE(Json::withinDepth(mixed.data(), mixed.data() + mixed.size()));
    // Closed levels are given back: many shallow values side by side pass.
    std::string wide = "[";
    for (int i = 0; i < 10000; ++i) wide += "[[{}]],";
    wide += "1]";
    EXPECT_TRUE(parses(wide));
}

// Braces and brackets inside strings are text, escaped quotes included.
TEST(Json, BracketsInsideStringsAreNotNesting) {
    const std::string brackets(1000, '[');
    const std::string text = "{\"a\":\"" + brackets + "\\\"" + std::string(1000, '{') + "\\\\\",\"b\":[1]}";
    picojson::value value;
    ASSERT_TRUE(Json::parse(value, text));
    EXPECT_EQ(value.get("a").get<std::string>(), brackets + "\"" + std::string(1000, '{') + "\\");
    // An escaped quote does not end the string: what follows is still text.
    const std::string deepAfterQuote = "[\"\\\"" + std::string(100, '[') + "\"]";
    EXPECT_TRUE(parses(deepAfterQuote));
    // An escape at the very end does not read past the text.
    const std::string cut = "[\"\\";
    EXPECT_TRUE(Json::withinDepth(cut.data(), cut.data() + cut.size()));
    EXPECT_FALSE(parses(cut));
}

TEST(Json, IntegersStayWholeAndOutOfRangeNumbersDoNotParse) {
    picojson::value value;
    ASSERT_TRUE(Json::parse(value, "[5000000000]"));
    EXPECT_EQ(value.get(0).get<int64_t>(), 5000000000LL);
    EXPECT_FALSE(parses("[1e999]"));
}

// One member read from an object's text, given up (take) or not (text):
// the same answer either way, whatever surrounds the member.
// Where a value ends, found without reading it: escapes JSON does not
// allow do not move the end, brackets in strings are text, and a value the
// text does not close has no end.
TEST(Json, ValueEndIsFoundWithoutReadingTheValue) {
    const struct {
        std::string text;
        long long end;  // -1: no end
        int depth;
    } cases[] = {
        {R"( "a\"b\udcff" ,1)", 13, 0},
        {R"({"a":"}]","b":[1,{}]}x)", 21, 3},
        {R"([{"a":[1]}], 2)", 11, 3},
        {R"({"a":1])", 7, 1},  // closed by the other kind: its end all the same
        {"12.5e3 ,", 6, 0},
        {"tru]", 3, 0},
        {"7", 1, 0},
        {R"({"a":"b)", -1, 0},
        {R"("a\)", -1, 0},
        {"[[1]", -1, 0},
        {"  ", -1, 0},
        {" ,1", -1, 0},
    };
    for (const auto& c : cases) {
        int depth = -1;
        const char* end = Json::valueEnd(c.text.data(), c.text.data() + c.text.size(), &depth);
        EXPECT_EQ(end == nullptr ? -1 : end - c.text.data(), c.end) << c.text;
        if (end != nullptr) EXPECT_EQ(depth, c.depth) << c.text;
    }
    const std::string deep = CloudServiceImitation::nestedJson(false, 100000);
    int depth = 0;
    EXPECT_EQ(Json::valueEnd(deep.data(), deep.data() + deep.size(), &depth), deep.data() + deep.size());
    EXPECT_EQ(depth, 100000);
}

// A number is read from its text, never through a double: no rounding
// makes 1e-5 a number whose leading digit is 1, and no number is too large
// to have a whole part.
TEST(JsonNumber, WholePartAndTextAreTheNumbersOwn) {
    const std::string digits(10000, '7');
    const struct {
        std::string number;
        long long whole;
        std::string text;
    } cases[] = {
        {"1e-5", 0, "1e-5"},
        {"2.5e-7", 0, "2.5e-7"},
        {"0.1", 0, "0.1"},
        {"-0.5", 0, "-0.5"},
        {"12.9", 12, "12.9"},
        {"-12.9", -12, "-12.9"},
        {"2.5e3", 2500, "2500"},
        {"1E+2", 100, "100"},
        {"1.0", 1, "1"},
        {"-0", 0, "0"},
        {"0.000", 0, "0"},
        {"00012", 12, "12"},
        {"0.00123e5", 123, "123"},
        {"123456e-3", 123, "123456e-3"},
        {"1e18", 1000000000000000000LL, "1000000000000000000"},
        {"9223372036854775807", LLONG_MAX, "9223372036854775807"},
        {"9223372036854775808", LLONG_MAX, "9223372036854775807"},
        {"9223372036854775807.5", LLONG_MAX, "9223372036854775807.5"},
        {"-9223372036854775808", LLONG_MIN, "-9223372036854775808"},
        {"-9223372036854775809", LLONG_MIN, "-9223372036854775808"},
        {"1e20", LLONG_MAX, "9223372036854775807"},
        {"-1e20", LLONG_MIN, "-9223372036854775808"},
        {"1e309", LLONG_MAX, "9223372036854775807"},
        {"-1e309", LLONG_MIN, "-9223372036854775808"},
        {"1e99999999999999999999", LLONG_MAX, "9223372036854775807"},
        {"1e-99999999999999999999", 0, "1e-99999999999999999999"},
        {digits, LLONG_MAX, "9223372036854775807"},
        {"0." + digits, 0, "0." + digits},
        {" 42 ", 42, "42"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonNumber::whole(c.number), c.whole) << c.number.substr(0, 40);
        EXPECT_EQ(JsonNumber::text(c.number.data(), c.number.data() + c.number.size()), c.text)
            << c.number.substr(0, 40);
    }
}

TEST(JsonMember, ReadsOneMemberOfAnyKindPastWhateverSurroundsIt) {
    using Read = JsonMember::Read;
    std::string emptyObjects = "[{}";
    for (int i = 0; i < 1000; ++i) emptyObjects += ",{}";
    emptyObjects += "]";
    const struct {
        std::string json;
        Read read;
        std::string text;
    } cases[] = {
        {R"({"value":"a\"b\\c\u00fc\ud83d\ude00"})", Read::Found, "a\"b\\c\xC3\xBC\xF0\x9F\x98\x80"},
        {R"({"junk":)" + emptyObjects + R"(,"value":"x","more":)" + emptyObjects + "}", Read::Found, "x"},
        {R"({"value":"first","value":"last"})", Read::Found, "last"},
        {R"({"value":)" + emptyObjects + "}", Read::Found, "array"},
        {R"({"value":{"a":1}})", Read::Found, "object"},
        {R"({"value":42})", Read::Found, "42"},
        {R"({"value":-1.5})", Read::Found, "-1.5"},
        {R"({"value":1e-5})", Read::Found, "1e-5"},
        {R"({"value":1e999})", Read::Found, "9223372036854775807"},
        // What the caller does not read is passed over, not judged: an
        // escape JSON does not allow, or nesting past the limit.
        {R"({"message":"\udcff","value":"x"})", Read::Found, "x"},
        {R"({"message":)" + CloudServiceImitation::nestedJson(false, 100000) + R"(,"value":"x"})", Read::Found, "x"},
        {R"({"value":"\udcff"})", Read::NotJson, "null"},
        {R"({"value":)" + CloudServiceImitation::nestedJson(true, 100000) + "}", Read::TooDeep, "null"},
        {R"({"value":true})", Read::Found, "true"},
        {R"({"value":null})", Read::Found, "null"},
        {R"({"other":1})", Read::Missing, "null"},
        {"[1]", Read::NotObject, "null"},
        {R"({"value":"x")", Read::NotJson, "null"},
        {R"({"message":"x" "value":"x"})", Read::NotJson, "null"},
        {R"({"message":"x,"value":"x"})", Read::NotJson, "null"},
        {CloudServiceImitation::nestedJson(false, 100000), Read::Missing, "null"},
        {CloudServiceImitation::nestedJson(true, 100000), Read::TooDeep, "null"},
    };
    for (const auto& c : cases) {
        std::string text;
        EXPECT_EQ(JsonMember::text(c.json, "value", text), c.read) << c.json.substr(0, 80);
        EXPECT_EQ(text, c.text) << c.json.substr(0, 80);
        std::string given = c.json;
        std::string taken;
        EXPECT_EQ(JsonMember::take(given, "value", taken), c.read) << c.json.substr(0, 80);
        EXPECT_EQ(taken, c.text) << c.json.substr(0, 80);
        EXPECT_TRUE(given.empty());
    }
}

}  // namespace
