// The nesting guard in front of every JSON parse of the engine.
#include <gtest/gtest.h>

#include <string>

#include "net/Json.h"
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

}  // namespace
