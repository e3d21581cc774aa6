// UTF-8 from servers is decoded strictly: malformed text is refused whole.
#include <gtest/gtest.h>

#include <string>

#include "core/Utf8.h"

namespace {

TEST(Utf8, DecodingRefusesMalformedText) {
    std::wstring out;
    EXPECT_TRUE(fromUtf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", out));
    EXPECT_EQ(out, L"a\u00E9\u20AC\U0001F600");
    for (const std::string bad : {"\xC3", "\xC3(", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                  "\xFF", "\x80"}) {
        EXPECT_FALSE(fromUtf8("ok" + bad, out));
        EXPECT_TRUE(out.empty());
    }
}

}  // namespace
