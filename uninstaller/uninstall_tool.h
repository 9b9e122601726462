#pragma once
// The driver uninstall tool: where it lies, how it is started, and the log files it leaves in
// the current directory.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace uninstaller {

inline constexpr std::string_view kToolFileName = "CDMUninstaller_v14.exe";

// The command as the report shows it: "CDMUninstaller_v14.exe <vid> <pid> -l".
std::string toolCommandText(std::string_view vid, std::string_view pid);

// Starts <programFolder>/bin/CDMUninstaller_v14.exe hidden with the arguments vid, pid and
// "-l" (each one argument, also when empty), runs onStarted, and waits for the tool to end.
// Returns 0 once the tool has ended, or the system's error code when it could not be started. A
// consent prompt for the tool's rights is owned by promptOwner (common::promptOwner).
int RunUninstallTool(const std::filesystem::path& programFolder, const std::string& vid, const std::string& pid,
                     const std::function<void()>& onStarted, std::uintptr_t promptOwner);

// Deletes every "log_*.txt" of the current directory (names matched as Windows does: without
// regard to case). For each one that stays, onFailure gets the system's message text, and the
// clean-up goes on with the next.
void DeleteToolLogs(const std::function<void(const std::string& systemMessage)>& onFailure);

} // namespace uninstaller
