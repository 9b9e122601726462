// The built driver programs started without a display: nobody can use their windows, so each
// writes its boxes and a line that says so to standard error and ends by itself.
#include "platform/system.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using process_testing::ChildProcess;
using testing::HasSubstr;
namespace fs = std::filesystem;

constexpr std::chrono::seconds kRunLimit{60};

// The programs speak their user's language: on POSIX the LC_ALL that the test gives them makes
// it English; on Windows the language is the user's own, that of the whole test run.
bool englishUser()
{
#ifdef _WIN32
    return platform::userDefaultLcid() != 1041;
#else
    return true;
#endif
}

struct Start {
    const char* name;
    fs::path program;
    bool alone; // copied into a folder of its own: no product list beside it
    std::vector<std::string> output;
};

TEST(DriverProgramsWithoutDisplay, EndWithoutWaitingForAPerson)
{
    const std::vector<Start> starts{
        {"uninstaller with its product list",
         RMQ417_UNINSTALLER,
         false,
         {"ksv_vornix_v3: no display: the window needs a person, so nothing was done\n"}},
        {"uninstaller without its product list",
         RMQ417_UNINSTALLER,
         true,
         {englishUser() ? "Confirmation: Setting file:setting_en.iniis not found.\n"
                        : "確認: 設定ファイルsetting.iniが見つかりません\n"}},
        {"installer",
         RMQ417_INSTALLER,
         false,
         {"SETUP_KSV: no display: the window needs a person, so nothing was done\n"}},
    };
    for (const Start& run : starts) {
        SCOPED_TRACE(run.name);
        const testing_support::TempDir dir;
        fs::path program = run.program;
        if (run.alone) {
            program = dir.path() / run.program.filename();
            fs::copy_file(run.program, program);
        }
        // The user's folders are the test's own: no file of the user who runs the tests plays a part.
        const fs::path home = dir.path() / "home";
        ChildProcess child(program, {}, dir.path(),
                           {{"QT_QPA_PLATFORM", "offscreen"},
                            {"LC_ALL", "C.UTF-8"},
                            {"HOME", home.string()},
                            {"XDG_CONFIG_HOME", (home / ".config").string()},
                            {"XDG_STATE_HOME", (home / ".local" / "state").string()},
                            {"APPDATA", (home / "AppData" / "Roaming").string()},
                            {"LOCALAPPDATA", (home / "AppData" / "Local").string()}});
        EXPECT_EQ(child.wait(kRunLimit), 0) << child.output();
        for (const std::string& text : run.output)
            EXPECT_THAT(child.output(), HasSubstr(text));
    }
}

} // namespace
