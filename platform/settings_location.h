#pragma once
// Where a program keeps its settings file: beside the program while the program's folder is
// writable (a portable copy), else in the user's own settings folder, as Windows redirects a
// legacy program's writes under a protected folder to a per-user store. Once a per-user copy
// exists it wins, for reading and writing.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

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

struct SettingsLocation {
    std::filesystem::path programFolder;
    std::filesystem::path userFolder; // empty: the file stays beside the program
    std::string fileName;

    std::filesystem::path besideProgram() const { return programFolder / fileName; }
    std::filesystem::path perUser() const { return userFolder / fileName; }
    // The per-user copy when it exists, else the file beside the program.
    std::filesystem::path readPath() const;
    // The per-user copy when it exists or when the program's folder cannot be written, else the
    // file beside the program. The per-user folder may still have to be made.
    std::filesystem::path writePath() const;
};

} // namespace platform
