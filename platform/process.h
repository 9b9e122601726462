#pragma once
// Starting another program and waiting for it, without a shell in between: the program is
// named by its full path and its arguments reach it exactly as given, one by one.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform {

enum class WindowShow { Normal, Hidden };

// Starts program with arguments (the current directory and environment are inherited), runs
// onStarted once the program runs, then waits for it without a time limit. Returns 0 when the
// program was started (its exit code is not looked at), otherwise the system's error code of
// the failed start (2 for a missing file on Windows and POSIX alike).
int runProgramAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments, WindowShow show,
                      const std::function<void()>& onStarted = {});

#ifdef _WIN32
// One argument quoted for a Windows command line so that the program's runtime splits it back
// into exactly this text.
std::wstring quoteWindowsArgument(const std::wstring& argument);
#endif

} // namespace platform
