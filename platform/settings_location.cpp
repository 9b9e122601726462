#include "platform/settings_location.h"

#include <cstdlib>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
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

fs::path userConfigHome()
{
    const wchar_t* appData = _wgetenv(L"APPDATA");
    return appData != nullptr && *appData != L'\0' ? fs::path(appData) : fs::path();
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

// A relative XDG_CONFIG_HOME is not valid and is ignored.
fs::path userConfigHome()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && fs::path(config).is_absolute())
        return config;
    const fs::path home = homeFolder();
    return home.empty() ? fs::path() : home / ".config";
}

#endif

} // namespace

fs::path userSettingsFolder(std::string_view app)
{
    const fs::path base = userConfigHome();
    return base.empty() ? base : base / fs::path(app);
}

#ifdef _WIN32

// Access rights on Windows are not told by the attributes: make a file there and remove it.
bool folderWritable(const fs::path& folder)
{
    wchar_t probe[MAX_PATH + 1];
    if (GetTempFileNameW(folder.c_str(), L"rmq", 0, probe) == 0)
        return false;
    DeleteFileW(probe);
    return true;
}

#else

bool folderWritable(const fs::path& folder)
{
    return access(folder.c_str(), W_OK | X_OK) == 0;
}

#endif

fs::path SettingsLocation::readPath() const
{
    return !userFolder.empty() && isFile(perUser()) ? perUser() : besideProgram();
}

fs::path SettingsLocation::writePath() const
{
    if (userFolder.empty())
        return besideProgram();
    return isFile(perUser()) || !folderWritable(programFolder) ? perUser() : besideProgram();
}

} // namespace platform
