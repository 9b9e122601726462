#include "platform/system.h"
#include "platform/text.h"
#include "tests/support/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(System, LocaleIdentifiers)
{
    EXPECT_EQ(platform::lcidFromLocaleName("ja_JP.UTF-8"), 1041U);
    EXPECT_EQ(platform::lcidFromLocaleName("en_US.UTF-8"), 1033U);
    EXPECT_EQ(platform::lcidFromLocaleName("de_DE@euro"), 1031U);
    EXPECT_EQ(platform::lcidFromLocaleName("C"), 1033U);
    EXPECT_EQ(platform::lcidFromLocaleName(""), 1033U);
}

#ifndef _WIN32 // Windows has the user's locale from its own settings
TEST(System, LocaleEnvironmentOrder)
{
    setenv("LC_ALL", "", 1);
    setenv("LC_MESSAGES", "ja_JP.UTF-8", 1);
    setenv("LANG", "en_GB.UTF-8", 1);
    EXPECT_EQ(platform::userDefaultLcid(), 1041U);
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    EXPECT_EQ(platform::userDefaultLcid(), 1036U);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    EXPECT_EQ(platform::userDefaultLcid(), 2057U);
}

// Without one the programs' windows go offscreen; a Wayland session without X has one.
TEST(System, ADisplayIsOneThatXOrWaylandNames)
{
    struct Case {
        const char* display;
        const char* wayland;
        bool has;
    };
    const Case cases[] = {
        {nullptr, nullptr, false}, {"", "", false}, {":0", nullptr, true}, {"", "wayland-0", true}, {":1", "w", true},
    };
    for (const Case& c : cases) {
        const testing_support::ScopedVariable display("DISPLAY", c.display);
        const testing_support::ScopedVariable wayland("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(platform::hasDisplay(), c.has)
            << (c.display ? c.display : "-") << ' ' << (c.wayland ? c.wayland : "-");
    }
}
#endif

TEST(System, ProgramFolderHoldsTheTestExecutable)
{
    EXPECT_TRUE(std::filesystem::exists(platform::programPath()));
    EXPECT_EQ(platform::programPath().parent_path(), platform::programFolder());
}

// The command line as Windows hands it to the program, split as the C runtime splits it for main.
TEST(System, WindowsCommandLinesSplitAsTheRuntimeSplitsThem)
{
    struct Case {
        std::u16string line;
        std::vector<std::u16string> arguments;
    };
    const std::vector<Case> cases{
        {u"TZN_RMQ417.exe", {}},
        {u"\"C:\\ボード ツール\\TZN_RMQ417.exe\" -F \"設計 フォルダ\\デザイン 1.bit\" -C",
         {u"-F", u"設計 フォルダ\\デザイン 1.bit", u"-C"}},
        {u"p  a\tb   ", {u"a", u"b"}},
        {u"p \"\" x", {u"", u"x"}},
        {u"p a\\\\b c\\", {u"a\\\\b", u"c\\"}},   // backslashes before no quote
        {u"p \"a\\\\\" b", {u"a\\", u"b"}},       // 2n before a quote: n, and the quote closes
        {u"p a\\\"b", {u"a\"b"}},                 // 2n+1: n and a quote of the text
        {u"p \"a \"\"b\"\" c\"", {u"a \"b\" c"}}, // "" within quotes
        {u"p x\"y z\"w", {u"xy zw"}},             // quotes within an argument
        {u"p \"unclosed arg", {u"unclosed arg"}},
        {u"\"p q\"r s", {u"r", u"s"}}, // the program's name ends at its closing quote
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::splitWindowsCommandLine(c.line), c.arguments) << platform::utf16ToUtf8(c.line);
}

} // namespace
