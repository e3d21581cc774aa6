/*
 * Checks FormatWithCommas and Utf8ToWide. Digits are grouped according to the given locale's
 * numpunct, and each result ends in a newline. An unknown LC_ALL falls back to the C locale, which
 * has no grouping. Each malformed UTF-8 sequence becomes U+FFFD.
 */
#include <cstdlib>
#include <locale>
#include <string>

#include <gtest/gtest.h>

#include "TextFormat.h"

namespace {
struct ThousandsWithCommas : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    // "\3" means groups of three digits counted from the right and repeated, so 1234567 becomes
    // 1,234,567.
    std::string do_grouping() const override { return "\3"; }
};
}  // namespace

TEST(FormatWithCommas, GroupsAsTheLocaleSays) {
    // The locale reference-counts the facet and deletes it itself, so this new has no matching
    // delete.
    const std::locale english(std::locale::classic(), new ThousandsWithCommas);
    EXPECT_EQ(FormatWithCommas(1234567, english), "1,234,567\n");
    EXPECT_EQ(FormatWithCommas(-1000, english), "-1,000\n");
    EXPECT_EQ(FormatWithCommas(999, english), "999\n");
    EXPECT_EQ(FormatWithCommas(1234567, std::locale::classic()), "1234567\n");
}

TEST(FormatWithCommas, UnknownLocaleFallsBackToC) {
    const char* saved = std::getenv("LC_ALL");
    const std::string previous = saved ? saved : "";
    setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
    EXPECT_EQ(FormatWithCommas(1234567), "1234567\n");
    // Restoring the variable keeps later tests from running under the invalid locale.
    if (saved) setenv("LC_ALL", previous.c_str(), 1); else unsetenv("LC_ALL");
}

TEST(Utf8ToWide, DecodesAndReplacesBrokenSequences) {
    struct Case {
        std::string in;
        std::wstring out;
    };
    const Case cases[] = {
        {"/data/site.ktr", L"/data/site.ktr"},
        {"caf\xC3\xA9", L"caf\u00E9"},
        {"\xE2\x82\xAC", L"\u20AC"},
        {"\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600))},
        {"a\xFF" "b", L"a\uFFFDb"},
        {"\xC3", L"\uFFFD"},              // cut short
        {"\xC0\xAF", L"\uFFFD\uFFFD"},    // overlong '/'
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // surrogate
    };
    // Overlong and surrogate forms yield one U+FFFD per byte, two and three here.
    for (const Case& c : cases) EXPECT_EQ(Utf8ToWide(c.in), c.out) << c.in;
}
