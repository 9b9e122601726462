#include "uninstaller/uninstall_tool.h"

#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace uninstaller {

namespace {

// Names stay paths: on Windows a name's narrow form is in the ANSI code page, which cannot hold
// every name a folder may list.
bool isToolLogName(const std::filesystem::path& name)
{
    const std::u8string utf8 = name.u8string();
    const std::string upper = platform::upperCase(std::string(utf8.begin(), utf8.end()));
    return upper.size() >= 8 && upper.starts_with("LOG_") && upper.ends_with(".TXT");
}

#ifdef _WIN32
// Only entries whose attributes all lie within read-only .. temporary (0x1FF) are cleaned up;
// reparse points, encrypted or compressed entries and the like stay.
bool hasClassicAttributes(const std::filesystem::path& name)
{
    const DWORD attributes = GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & ~DWORD{0x1FF}) == 0;
}
#else
bool hasClassicAttributes(const std::filesystem::path&)
{
    return true;
}
#endif

std::vector<std::filesystem::path> toolLogNames()
{
    std::vector<std::filesystem::path> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(std::filesystem::current_path(ec), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::filesystem::path name = it->path().filename();
        if (isToolLogName(name) && hasClassicAttributes(name))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Deletes a file, never a folder, as the Windows file deletion does. 0 or the system's error code.
int deleteFile(const std::filesystem::path& name)
{
#ifdef _WIN32
    return DeleteFileW(name.c_str()) ? 0 : static_cast<int>(GetLastError());
#else
    return unlink(name.c_str()) == 0 ? 0 : errno;
#endif
}

} // namespace

std::string toolCommandText(std::string_view vid, std::string_view pid)
{
    return std::string(kToolFileName) + ' ' + std::string(vid) + ' ' + std::string(pid) + " -l";
}

int RunUninstallTool(const std::filesystem::path& programFolder, const std::string& vid, const std::string& pid,
                     const std::function<void()>& onStarted, std::uintptr_t promptOwner)
{
    return platform::runProgramAndWait(programFolder / "bin" / kToolFileName, {vid, pid, "-l"},
                                       platform::WindowShow::kHidden, onStarted, promptOwner);
}

void DeleteToolLogs(const std::function<void(const std::string& systemMessage)>& onFailure)
{
    for (const std::filesystem::path& name : toolLogNames()) {
        if (const int error = deleteFile(name); error != 0)
            onFailure(platform::systemErrorMessage(error));
    }
}

} // namespace uninstaller
