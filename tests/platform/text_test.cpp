#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, Utf8AndUtf16RoundTrip)
{
    const std::string samples[] = {"", "RMQ-417 Kestrova", "終了しますか?", "emoji \xF0\x9F\x98\x80"};
    for (const auto& s : samples)
        EXPECT_EQ(platform::utf16ToUtf8(platform::utf8ToUtf16(s)), s);
    EXPECT_EQ(platform::utf8ToUtf16("\xF0\x9F\x98\x80").size(), 2U) << "surrogate pair";
}

TEST(Text, MalformedInputBecomesReplacementCharacters)
{
    EXPECT_EQ(platform::utf8ToUtf16("a\xFF"
                                    "b"),
              u"a\uFFFDb");
    EXPECT_EQ(platform::utf8ToUtf16("\xE3\x81"), u"\uFFFD\uFFFD");
    EXPECT_EQ(platform::utf16ToUtf8(std::u16string(1, char16_t{0xD800})), "\xEF\xBF\xBD");
}

TEST(Text, UpperCaseOfOptions)
{
    EXPECT_EQ(platform::upperCase("-debug"), "-DEBUG");
    EXPECT_EQ(platform::upperCase("-f x.rbf"), "-F X.RBF");
}

} // namespace
