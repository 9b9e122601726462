#include "uninstaller/uninstall_tool.h"

#include "platform/native_file.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"

#include <algorithm>
#include <vector>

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

std::vector<std::filesystem::path> toolLogNames()
{
    std::vector<std::filesystem::path> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(std::filesystem::current_path(ec), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::filesystem::path name = it->path().filename();
        // Reparse points, encrypted or compressed entries and the like stay.
        if (isToolLogName(name) && platform::hasClassicAttributes(name))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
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
        if (const int error = platform::deleteFileOnly(name); error != 0)
            onFailure(platform::systemErrorMessage(error));
    }
}

} // namespace uninstaller
