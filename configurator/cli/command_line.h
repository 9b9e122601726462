#pragma once
// The configurator's unattended mode: takes the port, the file and the closing delay from the
// command line, runs the actions in the order given, keeps the outcome as the exit code and
// arranges the end. Built without Qt; the main window implements CommandLineWindow.
#include "configurator/cli/exit_status.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace rmq417 {

// The version in the window's caption and in --version.
inline constexpr int kVersion = 11;

// What the command line needs of the main window. Texts are UTF-8.
class CommandLineWindow {
public:
    virtual ~CommandLineWindow() = default;

    virtual void ReportMessage(std::string_view text) = 0;
    virtual void processMessages() = 0;

    // "-D": the description becomes the port list's only, selected entry, the default-description
    // switch goes off and the FTDI link opens by it from now on.
    virtual void usePortDescription(std::string_view description) = 0;
    // "--serial": every action opens the board with this serial number; withDescription: "-D"
    // was given too, and the board must also carry that description.
    virtual void usePortSerialNumber(std::string_view serialNumber, bool withDescription) = 0;
    // "--location": the same for the board at this USB location.
    virtual void usePortLocation(std::uint32_t location, bool withDescription) = 0;
    virtual std::string dirText() const = 0;
    virtual void setDirText(std::string_view text) = 0;
    virtual std::string fileText() const = 0;
    virtual void setFileText(std::string_view text) = 0;
    virtual void showDebugTab() = 0;

    // The closing countdown of Timer_Close.
    virtual void setCloseCount(std::int32_t count) = 0;
    virtual void startCloseTimer() = 0;
    // Closes the window the way its close box does.
    virtual void closeWindow() = 0;
    // The window did not close when the countdown asked it to (no window could be made, as under
    // Wine without a display): the program ends now with its exit code, the reason on standard error.
    virtual void endWithoutClosing(std::string_view reason) = 0;

    virtual int FPGA_ConfigureNoCheck(const std::string& path) = 0;
    virtual int FPGA_Configure(const std::string& path) = 0;
    virtual int ConfigDeviceProgram(const std::string& path) = 0;
    virtual int FPGA_Reset() = 0;
    virtual int ConfigDeviceErase() = 0;
    virtual int FPGA_DoneCheck() = 0; // 1 DONE high, 0 low, -1 failed
    // "--read": the ROM from address 0, length bytes or all of it, into the file at path.
    virtual int readRom(const std::string& path, std::optional<std::uint32_t> length) = 0;
    // "--verify-only": the ROM compared with the file at path; 0 when equal.
    virtual int verifyRom(const std::string& path) = 0;

    // The first reason that the device layer gave for a failure since the last call; the call
    // forgets it.
    virtual std::string takeFailureReason() = 0;
    // One line on standard error.
    virtual void writeError(std::string_view text) = 0;

    // Each action of the second pass, for the run's record and the progress line: option as
    // given, action its name in the record ("program"); reason says why it failed or was skipped.
    virtual void actionBegins(std::string_view /*option*/, std::string_view /*action*/) {}
    virtual void actionEnds(ActionOutcome /*outcome*/, ExitStatus /*status*/, std::string_view /*reason*/) {}
    // The run as a whole ends by an error that the window shows (a -G value that is no number),
    // before any action: the record's reason.
    virtual void runEndsByError(std::string_view /*reason*/) {}
    // Why the run must stop now ("interrupted by SIGINT"); empty while it may go on.
    virtual std::string stopReason() const { return {}; }
    // A stop between two actions kept the rest from running.
    virtual void actionsStopped() {}

    // The process exit code that the program's entry returns.
    virtual int ExitCode() const = 0;
    virtual void setExitCode(ExitStatus status) = 0;
};

// Options beyond the legacy grammar: long options that no legacy command line uses (and "-h"),
// so the legacy options, their texts and the exit codes stay as they are. One field per option;
// the option table in command_line.cpp sets it.
struct Extensions {
    bool help = false;                         // --help, -h: the usage on standard output, no window
    bool version = false;                      // --version: name and version on standard output, no window
    bool verbose = false;                      // --verbose: the system lines for this run, the settings file unchanged
    bool list = false;                         // --list: the attached boards on standard output, no window
    std::optional<std::string> serialNumber{}; // --serial: the board of every action of the run
    std::optional<std::string> location{};     // --location: the same by the board's USB location
    std::optional<std::string> reportPath{};   // --report: the run's record as JSON, absolute (empty: no value)
    bool quiet = false;                        // --quiet: no log on standard output, no progress line
    bool skipUnchanged = false;                // --skip-unchanged: -P leaves alone what already holds the image
    bool all = false;                          // --all: the actions on every attached board, a process each
    std::optional<std::string> readLength{};   // --length: how much every --read reads, as given
    bool pipeline = false;                     // --pipeline: -P sends its pages without a round trip each
    std::optional<std::string> mpsseSleep{};   // --mpsse-sleep: -A and -C pause this long after each block
};

// The parameters sorted once, by the program's entry, before the window: which of them is the value of the option in
// front of it, the extensions asked for, and what is neither an option nor a value.
struct CommandLine {
    std::vector<std::string> params;
    std::vector<bool> isValue;
    Extensions extensions;
    std::vector<std::string> ignored;
    // Why the command line cannot run at all ("unknown option --reprot"): a mistyped extension
    // must not lose silently what it asked for. Empty when nothing is wrong.
    std::string problem;
};

CommandLine parseCommandLine(std::vector<std::string> params);

// The description that "-D" gives, the last one where several do (the run takes them in turn);
// nothing without a "-D" that has a value.
std::optional<std::string> portDescriptionOf(const CommandLine& commandLine);
// The action parameters ("-P", "-c", ...) in their order, as given.
std::vector<std::string> actionsOf(const CommandLine& commandLine);

// What the usage says that differs between the systems.
struct UsageWording {
    std::string_view negativeExitCodesSeen; // how a caller sees the exit codes -1 and -2
    std::string_view userSettingsVariable;  // the folder below which the per-user settings lie
};
UsageWording systemUsageWording(); // this system's
// The usage: options, exit codes, environment variables and where the settings file is, in lines
// of at most 80 characters (but for a path that is longer on its own).
void printUsage(std::ostream& out, const std::filesystem::path& settingsFile,
                const UsageWording& wording = systemUsageWording());
void printVersion(std::ostream& out);
// One line "ignored parameter: X" for each parameter that is neither an option nor a value.
void reportIgnored(std::ostream& err, const CommandLine& commandLine);

// Why a run report cannot be written to path ("there is no folder ...", "... is a FIFO"); empty
// when it can, as far as can be told before the run. Only a regular file is ever replaced: a
// device, a FIFO, a socket, a folder or a symbolic link in its place is refused.
std::string reportPathProblem(const std::filesystem::path& path);

// A parameter that names a file the run writes (--report, each --read): the option's name, what
// stands before the path in that parameter ("--report=", or nothing when the path is a
// parameter of its own) and the path as given.
struct OutputParam {
    std::size_t index;
    std::string option;
    std::string prefix;
    std::string path;
};
std::vector<OutputParam> outputParamsOf(const CommandLine& commandLine);

// A file that a run writes: who names it ("--read", "[SERIAL] --report") and where it is.
struct OutputFile {
    std::string namedBy;
    std::filesystem::path path;
};
// The run's outputs, relative paths taken from startFolder.
std::vector<OutputFile> outputFilesOf(const CommandLine& commandLine, const std::filesystem::path& startFolder);
// Why the outputs cannot all be written: the first that reportPathProblem refuses, or two that
// name one file (one would be lost). Empty when none.
std::string outputsProblem(const std::vector<OutputFile>& outputs);
// The file that the last "-F" names, a bare name or a relative path taken from fileFolder.
std::optional<std::filesystem::path> designFileOf(const CommandLine& commandLine,
                                                  const std::filesystem::path& fileFolder);
// Why an output would replace the design file ("-F and --report name one file, X"); empty when
// none names it.
std::string designFileProblem(const std::vector<OutputFile>& outputs, const std::filesystem::path& designFile);

// Runs the parsed command line; programFolder is where "-F" looks up bare names and relative
// paths: the executable's folder, or for an installed copy the current one ("--read" takes them
// from the current folder). A "-G" value that
// is not an integer throws platform::ConversionError (no action has run then).
void RunWithParams(CommandLineWindow& window, const CommandLine& commandLine,
                   const std::filesystem::path& programFolder);

// One tick of Timer_Close (every 1000 ms once started): the notice with the exit code, then the
// count down to 1, then the close; a window that has not closed a few ticks later ends the
// program without it.
void closeTimerTick(CommandLineWindow& window, std::int32_t& CloseCount, bool& CloseNoticePending);

// The path that the window's "Dir:" and "File:" edits name: both joined by the native separator,
// unless "Dir:" ends in one.
std::string joinDirFile(std::string_view dir, std::string_view file);

} // namespace rmq417
