#include "platform/settings_location.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace fs = std::filesystem;
using testing_support::ScopedVariable;

namespace {

constexpr const char* kName = "TZN_RMQ417_setting.ini";

// A program folder (or none: a folder that does not exist cannot be written, also by root), the
// installed copy's per-user file and a portable copy's own fallback, each there or not; a
// portable or an installed copy.
struct LocationCase {
    const char* what;
    bool programFolderExists;
    bool besideProgram;
    bool perUser;
    bool fallback;
    const char* read;  // "program", "user" or "own"
    const char* write; // the same
    bool installed = false;
};

class SettingsLocationCases : public testing::TestWithParam<LocationCase> {};

TEST_P(SettingsLocationCases, ChoosesWhereToReadAndWrite)
{
    const LocationCase& c = GetParam();
    const testing_support::TempDir dir;
    const fs::path program = dir / (c.programFolderExists ? "bin" : "missing-bin");
    const platform::SettingsLocation location{program, dir / "user" / "rmq417", kName, c.installed};
    if (c.besideProgram)
        dir.write(std::string("bin/") + kName, "[Command]\n");
    if (c.perUser)
        dir.write(std::string("user/rmq417/") + kName, "[Command]\n");
    if (c.fallback) {
        fs::create_directories(location.portableFallback().parent_path());
        std::ofstream(location.portableFallback()) << "[Command]\n";
    }
    if (c.programFolderExists)
        fs::create_directories(program);
    const auto placeOf = [&](const fs::path& path) {
        return path == program / kName                   ? "program"
               : path == dir / "user" / "rmq417" / kName ? "user"
               : path == location.portableFallback()     ? "own"
                                                         : "elsewhere";
    };
    EXPECT_STREQ(placeOf(location.readPath()), c.read) << c.what;
    EXPECT_STREQ(placeOf(location.writePath()), c.write) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsLocationCases,
    testing::Values(LocationCase{"portable copy", true, true, false, false, "program", "program"},
                    LocationCase{"portable copy, first start", true, false, false, false, "program", "program"},
                    // The installed copy's file, which a run of that copy left, is not this copy's.
                    LocationCase{"portable copy beside an installed one", true, true, true, false, "program",
                                 "program"},
                    LocationCase{"a writable folder again", true, true, false, true, "program", "program"},
                    LocationCase{"folder it cannot write, first start", false, false, true, false, "program", "own"},
                    LocationCase{"folder it cannot write, later starts", false, false, true, true, "own", "own"},
                    // Whoever runs it, also one who could write beside it (root); the file that
                    // is there is not read either.
                    LocationCase{"installed copy", true, true, false, false, "user", "user", true},
                    LocationCase{"installed copy, later starts", true, true, true, true, "user", "user", true}));

// Copies in two folders keep two files; the path below the user's folder follows the program's.
TEST(SettingsLocation, PortableFallbacksAreKeptApartPerProgramFolder)
{
    const platform::SettingsLocation a{fs::path("/opt/a/bin"), "/home/u/.config/rmq417", kName};
    const platform::SettingsLocation b{fs::path("/opt/b/bin"), "/home/u/.config/rmq417", kName};
    EXPECT_NE(a.portableFallback(), b.portableFallback());
#ifdef _WIN32
    const platform::SettingsLocation c{fs::path("C:\\Tools\\rmq"), "C:\\Users\\u\\AppData\\Roaming\\rmq417", kName};
    EXPECT_EQ(c.portableFallback(),
              fs::path("C:\\Users\\u\\AppData\\Roaming\\rmq417\\portable\\C\\Tools\\rmq") / kName);
#else
    EXPECT_EQ(a.portableFallback(), fs::path("/home/u/.config/rmq417/portable/opt/a/bin") / kName);
#endif
}

TEST(SettingsLocation, InstalledCopyOfAUserWithoutAFolderKeepsNoSettings)
{
    const testing_support::TempDir dir;
    dir.write(std::string("bin/") + kName, "[Command]\n");
    const platform::SettingsLocation location{dir / "bin", {}, kName, true};
    EXPECT_EQ(location.readPath(), fs::path());
    EXPECT_EQ(location.writePath(), fs::path());
}

TEST(SettingsLocation, AnInstalledCopyIsOneWhosePrefixHoldsItsSharedFiles)
{
    const testing_support::TempDir dir;
    fs::create_directories(dir / "prefix" / "bin");
    fs::create_directories(dir / "prefix" / "share" / "rmq417");
    fs::create_directories(dir / "build" / "configurator" / "window");
    dir.write("flat/share/rmq417", "a file, not the folder");
    EXPECT_TRUE(platform::isInstalledCopy(dir / "prefix" / "bin"));
    EXPECT_EQ(platform::installedDataFolder(dir / "prefix" / "bin"), dir / "prefix" / "share" / "rmq417");
    EXPECT_FALSE(platform::isInstalledCopy(dir / "build" / "configurator" / "window"));
    EXPECT_FALSE(platform::isInstalledCopy(dir / "flat" / "bin"));
}

// The Windows package puts everything in one folder and marks it with a file of its own.
TEST(SettingsLocation, AnInstalledCopyIsAlsoOneBesideThePackagesMarker)
{
    const testing_support::TempDir dir;
    dir.write(std::string("package/") + std::string(platform::kInstalledMarker), "");
    fs::create_directories(dir / "folder" / platform::kInstalledMarker);
    EXPECT_TRUE(platform::isInstalledCopy(dir / "package"));
    EXPECT_FALSE(platform::isInstalledCopy(dir / "folder")) << "a folder of that name is no marker";
}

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
