#pragma once
// Facts of the running system that the programs ask Windows for.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The user's default locale identifier (1041 = Japanese, Japan). On POSIX it comes from the
// locale environment: LC_ALL, then LC_MESSAGES, then LANG; 1033 when none names a known locale.
std::uint32_t userDefaultLcid();
std::uint32_t lcidFromLocaleName(std::string_view name);

// The folder that holds the running executable.
std::filesystem::path programFolder();

// Whether windows have a display to go to: on POSIX an X or Wayland display is named (DISPLAY or
// WAYLAND_DISPLAY); Windows draws on its desktop.
bool hasDisplay();

// The system's text for one of its error codes, in UTF-8: errno values on POSIX, GetLastError()
// values on Windows (there in the user's language, without the line break that Windows ends it with).
std::string systemErrorMessage(int code);

// A program of the Windows GUI subsystem starts without standard output and error unless the
// program that started it gave it some (a pipe, a file). Then the two are joined to the console
// of that program, if it has one, so that a command line run prints to its terminal. Nothing
// happens on POSIX or where the two already lead somewhere.
void useParentConsole();
// How a caller sees the exit codes -1 and -2, in words for the usage text: on each system (so
// that either text can be laid out anywhere) and on this one.
inline constexpr std::string_view kNegativeExitCodesSeenOnWindows =
    "cmd's %ERRORLEVEL% shows -1 and -2; a caller that reads the code unsigned sees 4294967295 and 4294967294";
inline constexpr std::string_view kNegativeExitCodesSeenOnPosix = "a shell sees -1 as 255 and -2 as 254"; // 8 bits only
#ifdef _WIN32
inline constexpr std::string_view kNegativeExitCodesSeen = kNegativeExitCodesSeenOnWindows;
#else
inline constexpr std::string_view kNegativeExitCodesSeen = kNegativeExitCodesSeenOnPosix;
#endif

// The running executable's full path.
std::filesystem::path programPath();

// The program's parameters (without its name) in UTF-8. Windows hands main its command line in
// the ANSI code page, where a name outside it is lost: there they come from the UTF-16 command
// line, split by the runtime's rules.
std::vector<std::string> programParameters(int argc, char** argv);
// A Windows command line's arguments after the program's name, split as the C runtime splits
// them for main (without shell32's CommandLineToArgvW, whose loading starts a desktop under Wine).
std::vector<std::u16string> splitWindowsCommandLine(std::u16string_view line);

} // namespace platform
