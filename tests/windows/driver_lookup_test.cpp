// The vendor's driver library is looked up in the program's folder and the system's folders only:
// a library of that name planted in the current folder is not loaded.
#include "d2xx/backend.h"
#include "platform/clock.h"
#include "platform/system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class CurrentFolder {
public:
    explicit CurrentFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~CurrentFolder() { std::filesystem::current_path(previous_); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::filesystem::path previous_;
};

TEST(DriverLookup, LibraryPlantedInTheCurrentFolderIsNotLoaded)
{
    const std::filesystem::path planted = platform::programFolder() / "planted";
    ASSERT_TRUE(std::filesystem::exists(planted / "FTD2XX.DLL"));
    const CurrentFolder inPlanted(planted);

    // The plain search order would take it from there.
    HMODULE plain = LoadLibraryW(L"FTD2XX.DLL");
    ASSERT_NE(plain, nullptr);
    FreeLibrary(plain);

    const d2xx::DriverChoice choice = d2xx::createDriver("ftd2xx", platform::systemClock());
    EXPECT_EQ(choice.driver, nullptr);
    EXPECT_EQ(choice.error, "FTD2XX.DLL not found: install the board's USB driver (SETUP_KSV)");
}

} // namespace
