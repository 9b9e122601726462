#pragma once
// Starting another program and waiting for it, without a shell in between: the program is
// named by its full path and its arguments reach it exactly as given, one by one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class WindowShow { kNormal, kHidden };

// Windows' answers to a start: the program needs the administrator's rights (its manifest asks
// for them, as driver package tools' do), and the user refused them at the consent prompt.
inline constexpr int kElevationRequired = 740; // ERROR_ELEVATION_REQUIRED
inline constexpr int kStartCancelled = 1223;   // ERROR_CANCELLED

// Starts program with arguments (the current directory and environment are inherited), runs
// onStarted once the program runs, then waits for it without a time limit. Returns 0 when the
// program was started (its exit code is not looked at), otherwise the system's error code of
// the failed start (2 for a missing file on Windows and POSIX alike). A start that answers
// kElevationRequired is made once more through the shell with the verb "runas", in the same
// working folder: Windows asks the user for consent over the owner window (a native window
// handle, or 0), and a refusal answers kStartCancelled. POSIX gives no such answer.
int runProgramAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments, WindowShow show,
                      const std::function<void()>& onStarted = {}, std::uintptr_t ownerWindow = 0);

// For tests, which have no consent prompt to answer: called before each start that
// runProgramAndWait makes (elevated: the one through the shell). 0 lets the system start the
// program; another value is taken as the system's answer to that start. Empty: the system answers.
using StartAnswer = std::function<int(bool elevated)>;
void answerStartsWith(StartAnswer answer);

// How a program started with pipes ended.
struct ProgramEnd {
    // As the program returned it, as far as the system keeps it: POSIX keeps the low 8 bits,
    // read here as a signed byte, so a program's -1 is -1 on both systems.
    int exitCode = 0;
    int signal = 0; // POSIX: the signal that ended the program (exitCode is then -1); else 0
};

// A program that runs beside this one, its standard output and standard error each read through
// a pipe of its own.
class RunningProgram {
public:
    virtual ~RunningProgram() = default;
    // Once the program has ended and both its streams are read to their end: how it ended.
    // Never waits.
    virtual std::optional<ProgramEnd> poll() = 0;
    // Ends the program at once; poll then reports its end.
    virtual void kill() = 0;
};

// Receives a stream's bytes as they arrive, in pieces that may end anywhere in a line; called
// from a thread that reads that stream.
using OutputSink = std::function<void(std::string_view piece)>;

// Starts program with arguments (the current directory, environment and standard input are
// inherited). Null, with the system's reason in why, when it cannot be started. The program's
// destruction ends a program that still runs and waits for it.
std::unique_ptr<RunningProgram> startWithPipes(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments, OutputSink output,
                                               OutputSink errors, std::string& why);

// Sets a variable of this process's environment, which programs started later inherit.
void setEnvironmentVariable(const std::string& name, const std::string& value);

#ifdef _WIN32
// One argument quoted for a Windows command line so that the program's runtime splits it back
// into exactly this text.
std::wstring quoteWindowsArgument(const std::wstring& argument);
#endif

} // namespace platform
