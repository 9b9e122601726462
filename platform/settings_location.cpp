#include "platform/settings_location.h"

#include <cstdlib>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <random>
#include <string>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace platform {

namespace {

bool isFile(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

#ifdef _WIN32

fs::path environmentFolder(const wchar_t* name)
{
    const wchar_t* folder = _wgetenv(name);
    return folder != nullptr && *folder != L'\0' ? fs::path(folder) : fs::path();
}

fs::path userConfigHome()
{
    return environmentFolder(L"APPDATA");
}

// The temporary folder of a Windows user is the user's own, below the profile.
fs::path userStateHome()
{
    const fs::path local = environmentFolder(L"LOCALAPPDATA");
    if (!local.empty())
        return local;
    std::error_code unknown;
    return fs::temp_directory_path(unknown);
}

#else

fs::path homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0')
        return home;
    const passwd* user = getpwuid(getuid());
    return user != nullptr && user->pw_dir != nullptr ? fs::path(user->pw_dir) : fs::path();
}

// An XDG base folder: only an absolute path is valid.
fs::path xdgFolder(const char* name)
{
    const char* folder = std::getenv(name);
    return folder != nullptr && fs::path(folder).is_absolute() ? fs::path(folder) : fs::path();
}

fs::path userConfigHome()
{
    const fs::path config = xdgFolder("XDG_CONFIG_HOME");
    if (!config.empty())
        return config;
    const fs::path home = homeFolder();
    return home.empty() ? fs::path() : home / ".config";
}

fs::path userStateHome()
{
    const fs::path state = xdgFolder("XDG_STATE_HOME");
    if (!state.empty())
        return state;
    const fs::path home = homeFolder();
    return home.empty() ? xdgFolder("XDG_RUNTIME_DIR") : home / ".local" / "state";
}

#endif

fs::path appFolderIn(const fs::path& base, std::string_view app)
{
    return base.empty() ? base : base / fs::path(app);
}

} // namespace

fs::path userSettingsFolder(std::string_view app)
{
    return appFolderIn(userConfigHome(), app);
}

fs::path userStateFolder(std::string_view app)
{
    return appFolderIn(userStateHome(), app);
}

#ifdef _WIN32

// Access rights on Windows are not told by the attributes: make a file there, which the system
// removes when it is closed; the right to delete it is asked for too, as a replace by rename needs
// it. (GetTempFileNameW is no test: Wine's reports success when it could not make its file.)
bool folderWritable(const fs::path& folder)
{
    std::random_device random;
    for (int attempt = 0; attempt < 10; ++attempt) {
        const fs::path probe = folder / (L"rmq" + std::to_wstring(random()) + L".tmp");
        const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    return false;
}

#else

bool folderWritable(const fs::path& folder)
{
    return access(folder.c_str(), W_OK | X_OK) == 0;
}

#endif

fs::path installedDataFolder(const fs::path& programFolder)
{
    return programFolder.parent_path() / "share" / "rmq417";
}

bool isInstalledCopy(const fs::path& programFolder)
{
    std::error_code unknown; // a folder that cannot be looked at counts as missing
    return fs::is_directory(installedDataFolder(programFolder), unknown) ||
           fs::is_regular_file(programFolder / kInstalledMarker, unknown);
}

fs::path SettingsLocation::portableFallback() const
{
    fs::path::string_type drive = programFolder.root_name().native(); // "C:", "\\\\server"; none on POSIX
    std::erase_if(drive, [](auto c) { return c == ':' || c == '\\' || c == '/'; });
    const fs::path mirror = drive.empty() ? fs::path("portable") : fs::path("portable") / drive;
    return userFolder / mirror / programFolder.relative_path() / fileName;
}

fs::path SettingsLocation::readPath() const
{
    if (installed)
        return userFolder.empty() ? fs::path() : perUser();
    // Until the first save elsewhere, the file beside the program is read.
    const bool fallBack = !userFolder.empty() && !folderWritable(programFolder) && isFile(portableFallback());
    return fallBack ? portableFallback() : besideProgram();
}

fs::path SettingsLocation::writePath() const
{
    if (installed || userFolder.empty())
        return readPath();
    return folderWritable(programFolder) ? besideProgram() : portableFallback();
}

} // namespace platform
