#include "platform/settings_location.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace fs = std::filesystem;
using testing_support::ScopedVariable;

namespace {

constexpr const char* kName = "TZN_RMQ417_setting.ini";

// A program folder (or none: a folder that does not exist cannot be written, also by root) and
// a per-user folder, each with or without the file.
struct LocationCase {
    const char* what;
    bool programFolderExists;
    bool besideProgram;
    bool perUser;
    const char* read;  // "program" or "user"
    const char* write; // "program" or "user"
};

class SettingsLocationCases : public testing::TestWithParam<LocationCase> {};

TEST_P(SettingsLocationCases, ChoosesWhereToReadAndWrite)
{
    const LocationCase& c = GetParam();
    const testing_support::TempDir dir;
    const fs::path program = dir / (c.programFolderExists ? "bin" : "missing-bin");
    if (c.besideProgram)
        dir.write(std::string("bin/") + kName, "[Command]\n");
    if (c.perUser)
        dir.write(std::string("user/rmq417/") + kName, "[Command]\n");
    if (c.programFolderExists)
        fs::create_directories(program);
    const platform::SettingsLocation location{program, dir / "user" / "rmq417", kName};
    const auto placeOf = [&](const fs::path& path) {
        return path == program / kName ? "program" : path == dir / "user" / "rmq417" / kName ? "user" : "elsewhere";
    };
    EXPECT_STREQ(placeOf(location.readPath()), c.read) << c.what;
    EXPECT_STREQ(placeOf(location.writePath()), c.write) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsLocationCases,
    testing::Values(LocationCase{"portable copy", true, true, false, "program", "program"},
                    LocationCase{"portable copy, first start", true, false, false, "program", "program"},
                    LocationCase{"a per-user copy wins", true, true, true, "user", "user"},
                    LocationCase{"installed copy, first start", false, false, false, "program", "user"},
                    LocationCase{"installed copy, later starts", false, false, true, "user", "user"}));

TEST(SettingsLocation, WithoutPerUserFolderTheFileStaysBesideTheProgram)
{
    const testing_support::TempDir dir;
    const platform::SettingsLocation location{dir / "missing", {}, kName};
    EXPECT_EQ(location.readPath(), dir / "missing" / kName);
    EXPECT_EQ(location.writePath(), dir / "missing" / kName);
}

TEST(SettingsLocation, FolderWritable)
{
    const testing_support::TempDir dir;
    EXPECT_TRUE(platform::folderWritable(dir.path()));
    EXPECT_FALSE(platform::folderWritable(dir / "missing"));
}

#ifndef _WIN32

TEST(SettingsLocation, UserFolderFollowsXdgConfigHomeThenHome)
{
    const ScopedVariable home("HOME", "/home/someone");
    {
        const ScopedVariable config("XDG_CONFIG_HOME", "/elsewhere/config");
        EXPECT_EQ(platform::userSettingsFolder("rmq417"), fs::path("/elsewhere/config/rmq417"));
    }
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/config"}) {
        const ScopedVariable config("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(platform::userSettingsFolder("rmq417"), fs::path("/home/someone/.config/rmq417"));
    }
}

TEST(SettingsLocation, StateFolderFollowsXdgStateHomeThenHome)
{
    const ScopedVariable home("HOME", "/home/someone");
    const ScopedVariable runtime("XDG_RUNTIME_DIR", "/run/user/1000"); // only without a home
    {
        const ScopedVariable state("XDG_STATE_HOME", "/elsewhere/state");
        EXPECT_EQ(platform::userStateFolder("rmq417-sim"), fs::path("/elsewhere/state/rmq417-sim"));
    }
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/state"}) {
        const ScopedVariable state("XDG_STATE_HOME", ignored);
        EXPECT_EQ(platform::userStateFolder("rmq417-sim"), fs::path("/home/someone/.local/state/rmq417-sim"));
    }
}

#endif

} // namespace
