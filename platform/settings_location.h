#pragma once
// Where a program keeps its settings file. An installed copy keeps it in the user's own settings
// folder, whoever runs it: root included, who could write beside the program a file that every
// other user's copy would then read. A portable copy (a build folder, an unpacked folder) keeps
// it beside the program while the program's folder is writable, else in a per-user file of its
// own, kept apart per program folder as Windows redirects a legacy program's writes under a
// protected folder to a per-user store by its path; never in the installed copy's file.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The environment variable that names the folder below which userSettingsFolder lies: on each
// system and on this one.
inline constexpr std::string_view kUserSettingsVariableOnWindows = "APPDATA";
inline constexpr std::string_view kUserSettingsVariableOnPosix = "XDG_CONFIG_HOME";
#ifdef _WIN32
inline constexpr std::string_view kUserSettingsVariable = kUserSettingsVariableOnWindows;
#else
inline constexpr std::string_view kUserSettingsVariable = kUserSettingsVariableOnPosix;
#endif

// The user's own folder for the settings of the program app: $XDG_CONFIG_HOME/app, by default
// ~/.config/app, on POSIX; app in the user's application-data folder on Windows. Empty when the
// environment names no such folder.
std::filesystem::path userSettingsFolder(std::string_view app);

// The user's own folder for what the program app keeps between runs besides its settings (the
// simulated boards): $XDG_STATE_HOME/app, by default ~/.local/state/app, and $XDG_RUNTIME_DIR/app
// when no home can be told, on POSIX; app in the user's local application data (else the user's
// temporary folder) on Windows. Empty when the environment names none. Relative XDG folders are
// not valid and are ignored.
std::filesystem::path userStateFolder(std::string_view app);

// Whether this process may create files in folder (false when it does not exist).
bool folderWritable(const std::filesystem::path& folder);

// The shared files of an installed copy: <prefix>/share/rmq417 for a program in <prefix>/bin,
// where `cmake --install` and the packages put them.
std::filesystem::path installedDataFolder(const std::filesystem::path& programFolder);
// The file that the Windows package installs beside the programs, where it puts everything in
// one folder (packaging/windows installs it under this name).
inline constexpr std::string_view kInstalledMarker = "rmq417-installed.txt";
// An installed copy is one whose prefix holds that folder, or whose folder holds the Windows
// package's marker file; a build folder or an unpacked portable copy has neither.
bool isInstalledCopy(const std::filesystem::path& programFolder);

struct SettingsLocation {
    std::filesystem::path programFolder;
    std::filesystem::path userFolder; // empty: the user has none (a portable copy keeps its file beside itself)
    std::string fileName;
    bool installed = false; // isInstalledCopy(programFolder)

    std::filesystem::path besideProgram() const { return programFolder / fileName; }
    // The installed copy's file.
    std::filesystem::path perUser() const { return userFolder / fileName; }
    // A portable copy's own file for a program folder it cannot write: below the user's folder
    // along the program folder's path ("portable/opt/tools/rmq"; "portable/C/Tools/rmq").
    std::filesystem::path portableFallback() const;
    // An installed copy: the per-user file. A portable copy: its fallback when the program's
    // folder cannot be written and the fallback exists, else the file beside the program. Empty
    // for an installed copy whose user has no folder of their own: there is nothing to read.
    std::filesystem::path readPath() const;
    // An installed copy: the per-user file. A portable copy: the file beside the program while
    // its folder can be written, else its fallback. The folder may still have to be made. Empty
    // where readPath is: nowhere to write.
    std::filesystem::path writePath() const;
};

} // namespace platform
