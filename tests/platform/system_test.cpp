#include "platform/system.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
#endif

TEST(System, ProgramFolderHoldsTheTestExecutable)
{
    EXPECT_TRUE(std::filesystem::exists(platform::programPath()));
    EXPECT_EQ(platform::programPath().parent_path(), platform::programFolder());
}

} // namespace
