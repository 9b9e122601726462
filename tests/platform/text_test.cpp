#include "platform/text.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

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

// A text goes to the ANSI code page whole or not at all: never with "?" or a look-alike in the
// place of a character the code page lacks.
TEST(Text, AnsiFormIsExactOrNone)
{
#ifdef _WIN32
    if (GetACP() != 932)
        GTEST_SKIP() << "the cases are those of code page 932 (the Japanese locale of the Windows tests)";
    EXPECT_EQ(platform::utf8ToAnsiExactly("設計 フォルダ"), "\x90\xdd\x8c\x76 \x83\x74\x83\x48\x83\x8b\x83\x5f");
    EXPECT_EQ(platform::ansiToUtf8("\x90\xdd\x8c\x76"), "設計");
    for (const char* outside : {"caf\xC3\xA9.bit", "\xED\x95\x9C\xEA\xB5\xAD", "\xF0\x9F\x98\x80"})
        EXPECT_EQ(platform::utf8ToAnsiExactly(outside), std::nullopt) << outside;
    EXPECT_NE(platform::noAnsiFormReason("the path \"x\"").find("code page 932"), std::string::npos);
#else
    for (const char* text : {"設計 フォルダ", "caf\xC3\xA9.bit", "\xF0\x9F\x98\x80"})
        EXPECT_EQ(platform::utf8ToAnsiExactly(text), text);
#endif
    EXPECT_EQ(platform::utf8ToAnsiExactly(""), "");
    EXPECT_EQ(platform::utf8ToAnsiExactly("RMQ-417 Kestrova"), "RMQ-417 Kestrova");
}

TEST(Text, UpperCaseOfOptions)
{
    EXPECT_EQ(platform::upperCase("-debug"), "-DEBUG");
    EXPECT_EQ(platform::upperCase("-f x.rbf"), "-F X.RBF");
}

} // namespace
