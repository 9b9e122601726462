#include "configurator/cli/command_line.h"

#include "platform/convert.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/settings_location.h"
#include "platform/system.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace rmq417 {

namespace {

enum class Option {
    kOther,
    kPort,
    kFile,
    kClose,
    kDebug,
    kConfigureNoCheck,
    kConfigure,
    kProgram,
    kReset,
    kErase,
    kDoneCheck,
    kRead,
    kVerifyOnly,
};

struct LegacyOption {
    std::string_view name; // matched against the parameter in upper case
    Option option;
    std::string_view value; // the value's name in the usage; empty: the option takes none
    std::string_view meaning;
    std::string_view action = {}; // an action's name in the run report; empty: not an action
};

constexpr std::array kLegacyOptions{
    LegacyOption{"-D", Option::kPort, "DESCRIPTION",
                 "open the board by this USB description instead of \"RMQ-417 Kestrova\""},
    LegacyOption{"-F", Option::kFile, "FILE",
                 "the configuration file of -A, -C and -P; a relative path is taken from the program's folder"},
    LegacyOption{"-G", Option::kClose, "SECONDS",
                 "close that long after the actions (0 to 10, default 3); 0 keeps the window open"},
    LegacyOption{"-DEBUG", Option::kDebug, "", "show the DEBUG tab"},
    LegacyOption{"-A", Option::kConfigureNoCheck, "", "configure the FPGA from the file without checking DONE",
                 "configure-no-check"},
    LegacyOption{"-C", Option::kConfigure, "", "configure the FPGA from the file", "configure"},
    LegacyOption{"-P", Option::kProgram, "", "write the file into the configuration ROM (erase, program, verify)",
                 "program"},
    LegacyOption{"-R", Option::kReset, "", "reset the FPGA", "reset"},
    LegacyOption{"-E", Option::kErase, "", "erase the configuration ROM's first sector", "erase"},
    LegacyOption{"-N", Option::kDoneCheck, "", "read the FPGA's DONE line", "done-check"},
};

// Against the current folder of the program's start, which a relative -F path changes later.
// Empty stays empty: the option had no value.
std::string absolutePath(const std::string& path)
{
    std::error_code error;
    const fs::path absolute = path.empty() ? fs::path() : fs::absolute(platform::pathFromUtf8(path), error);
    return error ? path : absolute.string();
}

// An extension, matched without regard to case as the legacy options are; its value follows as
// the next parameter or after "=" ("--report=run.json"). Adding one is a line here and a field in
// Extensions.
struct LongOption {
    std::string_view name;
    std::string_view alias; // a second spelling, or empty
    std::string_view value; // the value's name in the usage; empty: the option takes none
    std::string_view meaning;
    void (*apply)(Extensions& extensions, const std::string& value);
    Option option = Option::kOther; // an action of the second pass, run where it stands
    std::string_view action = {};   // the action's name in the run report
};

void takesNothing(Extensions&, const std::string&) {}

constexpr std::array kLongOptions{
    LongOption{"--help", "-h", "", "print this usage and end",
               [](Extensions& e, const std::string&) { e.help = true; }},
    LongOption{"--version", "", "", "print the program's name and version and end",
               [](Extensions& e, const std::string&) { e.version = true; }},
    LongOption{"--verbose", "", "", "show the system lines for this run (the settings file is not changed)",
               [](Extensions& e, const std::string&) { e.verbose = true; }},
    LongOption{"--list", "", "",
               "print the attached boards, one line each (index, description, serial number, "
               "type, location; tab-separated) and end",
               [](Extensions& e, const std::string&) { e.list = true; }},
    LongOption{"--serial", "", "SERIAL",
               "every action opens the board with this serial number (with -D it must "
               "also carry that description)",
               [](Extensions& e, const std::string& value) { e.serialNumber = value; }},
    LongOption{"--location", "", "LOCATION",
               "every action opens the board at this USB location (the last field of --list), as --serial "
               "does by the serial number",
               [](Extensions& e, const std::string& value) { e.location = value; }},
    LongOption{"--report", "", "FILE",
               "after the run write its record (board, flash, file, each action with its times and "
               "result, exit code) as JSON into FILE; a relative path is taken from the current folder",
               [](Extensions& e, const std::string& value) { e.reportPath = absolutePath(value); }},
    LongOption{"--quiet", "", "", "no log on standard output and no progress line on standard error",
               [](Extensions& e, const std::string&) { e.quiet = true; }},
    LongOption{"--skip-unchanged", "", "",
               "-P reads each sector first: one that already holds the image is left alone, a blank "
               "one is programmed without erase (verify is unchanged)",
               [](Extensions& e, const std::string&) { e.skipUnchanged = true; }},
    LongOption{"--all", "", "",
               "run the actions on every attached board of the description (-D), each board by a "
               "process of its own without a window, side by side; then a summary table",
               [](Extensions& e, const std::string&) { e.all = true; }},
    LongOption{"--read", "", "FILE",
               "an action: read the configuration ROM from address 0 (all of it, or --length bytes) into "
               "FILE (a relative path from the current folder), which is replaced whole or not at all",
               takesNothing, Option::kRead, "read"},
    LongOption{"--length", "", "BYTES",
               "how many bytes --read reads (decimal or 0x hexadecimal, at most the ROM's size)",
               [](Extensions& e, const std::string& value) { e.readLength = value; }},
    LongOption{"--verify-only", "", "",
               "an action: compare the configuration ROM with the file of -F (.rbf bit-reversed as -P "
               "writes it) without erasing or writing; a difference fails with its first address",
               takesNothing, Option::kVerifyOnly, "verify-only"},
    LongOption{"--pipeline", "", "",
               "-P sends many pages a write, each with idle clocks for its program time and a status read, "
               "instead of waiting for each page (verify is unchanged); also the settings key Pipeline=1",
               [](Extensions& e, const std::string&) { e.pipeline = true; }},
    LongOption{"--mpsse-sleep", "", "MS",
               "-A and -C pause MS milliseconds (0 to 1000) after each 4096-byte block, in place of the "
               "debug tab's MPSSE_Sleep (5)",
               [](Extensions& e, const std::string& value) { e.mpsseSleep = value; }},
};

struct EnvironmentVariable {
    std::string_view name;
    std::string_view meaning;
};

constexpr std::array kEnvironment{
    EnvironmentVariable{"RMQ417_DRIVER",
                        "the driver backend: sim, libftdi or ftd2xx (default: the platform's real driver)"},
    EnvironmentVariable{"RMQ417_SIM_DIR", "the simulated board's state folder (RMQ417_DRIVER=sim)"},
    EnvironmentVariable{"QT_QPA_PLATFORM", "offscreen: no window; message boxes go to standard error and answer "
                                           "themselves, and the program ends instead of waiting for a person"},
};
// Of the variable that UsageWording names.
constexpr std::string_view kUserSettingsVariableMeaning =
    "holds rmq417/ for the settings of an installed copy, or of one whose folder is not writable";

const LegacyOption* legacyOptionOf(std::string_view param)
{
    const std::string word = platform::upperCase(param);
    for (const LegacyOption& legacy : kLegacyOptions) {
        if (word == legacy.name)
            return &legacy;
    }
    return nullptr;
}

bool isLongOptionWord(std::string_view param)
{
    return param.size() > 2 && param.starts_with("--");
}

// "--name" of "--name=value"; any other parameter as it is.
std::string_view longOptionName(std::string_view param)
{
    return isLongOptionWord(param) ? param.substr(0, param.find('=')) : param;
}

// "value" of "--name=value".
std::optional<std::string> inlineValueOf(std::string_view param)
{
    const std::size_t equals = param.find('=');
    if (!isLongOptionWord(param) || equals == std::string_view::npos)
        return std::nullopt;
    return std::string(param.substr(equals + 1));
}

const LongOption* longOptionOf(std::string_view param)
{
    const std::string_view name = longOptionName(param);
    for (const LongOption& option : kLongOptions) {
        if (platform::equalsIgnoringCase(name, option.name) ||
            (!option.alias.empty() && platform::equalsIgnoringCase(name, option.alias)))
            return &option;
    }
    return nullptr;
}

// The value of the long option at i: after its "=", else the parameter after it; empty when it
// has none.
std::string longOptionValue(const CommandLine& commandLine, std::size_t i)
{
    if (std::optional<std::string> value = inlineValueOf(commandLine.params[i]))
        return *std::move(value);
    const bool next = i + 1 < commandLine.params.size() && commandLine.isValue[i + 1];
    return next ? commandLine.params[i + 1] : std::string();
}

// A legacy option or an extension, in any case.
Option optionOf(std::string_view param)
{
    if (const LongOption* option = longOptionOf(param))
        return option->option;
    const LegacyOption* legacy = legacyOptionOf(param);
    return legacy != nullptr ? legacy->option : Option::kOther;
}

// The name of the action that the parameter runs; empty when it runs none.
std::string_view actionOf(std::string_view param)
{
    if (const LongOption* option = longOptionOf(param))
        return option->action;
    const LegacyOption* legacy = legacyOptionOf(param);
    return legacy != nullptr ? legacy->action : std::string_view();
}

constexpr int kMaxMpsseSleepMs = 1000;

bool isMpsseSleep(std::string_view text)
{
    const bool digits = !text.empty() && text.size() <= 4 &&
                        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digits && std::stoi(std::string(text)) <= kMaxMpsseSleepMs;
}

bool takesValue(Option option)
{
    return option == Option::kPort || option == Option::kFile || option == Option::kClose;
}

constexpr std::int32_t kDefaultCloseDelay = 3;
constexpr std::int32_t kMaxCloseDelay = 10;
constexpr std::int32_t kNoCloseDelay = -1; // no "-G": close at once, with the question
// Ticks after the close that a window may take to close before the program ends without it.
constexpr std::int32_t kCloseGraceTicks = 3;

// True for "design.bit"; false for "sub/design.bit", "./design.bit" and an absolute path.
bool isBareFileName(const fs::path& path)
{
    return !path.has_root_path() && !path.has_parent_path();
}

// A file, not a folder: a folder of that name counts as a missing file.
bool fileExists(const std::string& path)
{
    std::error_code error;
    const fs::file_status status = fs::status(platform::pathFromUtf8(path), error);
    return !error && fs::exists(status) && !fs::is_directory(status);
}

class CommandLineRun {
public:
    CommandLineRun(CommandLineWindow& window, const CommandLine& commandLine, const fs::path& programFolder)
        : window_(window), commandLine_(commandLine), params_(commandLine_.params), isValue_(commandLine_.isValue),
          programFolder_(programFolder)
    {
        // Taken before "-F" may make the program's folder the current one.
        std::error_code ignored;
        startFolder_ = fs::current_path(ignored);
    }

    void run()
    {
        window_.setExitCode(ExitStatus::kFailure);
        reportParams();
        try {
            if (!firstPass()) {
                endStoppedRun();
                return;
            }
        } catch (const std::exception& error) {
            window_.runEndsByError(error.what());
            throw;
        }
        path_ = joinDirFile(window_.dirText(), window_.fileText());
        secondPass();
        arrangeEnd();
    }

private:
    void reportParams()
    {
        window_.ReportMessage("Start with param");
        for (std::size_t i = 0; i < params_.size(); ++i)
            window_.ReportMessage("Param(" + std::to_string(i + 1) + "):" + params_[i]);
    }

    // Takes the port, the file, the closing delay and the debug switch. False when the run
    // must end here: the file of "-F" does not exist, or an option lacks its value.
    bool firstPass()
    {
        for (std::size_t i = 0; i < params_.size(); ++i) {
            if (isValue_[i])
                continue;
            window_.processMessages();
            const Option option = optionOf(params_[i]);
            if (takesValue(option) && !takeValue(i, option))
                return false;
            if (option == Option::kDebug)
                window_.showDebugTab();
            if (option == Option::kRead && !valueGiven(valueOf(i), params_[i]))
                return false;
        }
        return takeSerialNumber() && takeLocation() && checkOutputs() && takeReadLength() && checkMpsseSleep();
    }

    // A run that stops before its actions ends as any other, by the "-G" given anywhere: a delay
    // above 0 never waits for a person. A "-G" value that is no number keeps the window open.
    void endStoppedRun()
    {
        for (std::size_t i = 0; i < params_.size(); ++i) {
            if (isValue_[i] || optionOf(params_[i]) != Option::kClose)
                continue;
            const bool last = i + 1 >= params_.size();
            const std::optional<int> delay = last ? kDefaultCloseDelay : platform::parseStrictInteger(params_[i + 1]);
            if (!delay)
                return;
            setCloseDelay(*delay);
        }
        arrangeEnd();
    }

    // The value of the extension at i; empty when it has none.
    std::string valueOf(std::size_t i) const { return longOptionValue(commandLine_, i); }

    // After "-D", which the board must then carry too, wherever the two stand.
    bool takeSerialNumber()
    {
        const std::optional<std::string>& serialNumber = commandLine_.extensions.serialNumber;
        if (!serialNumber)
            return true;
        if (!valueGiven(*serialNumber, "--serial"))
            return false;
        window_.usePortSerialNumber(*serialNumber, descriptionGiven_);
        return true;
    }

    bool takeLocation()
    {
        const std::optional<std::string>& text = commandLine_.extensions.location;
        if (!text)
            return true;
        if (!valueGiven(*text, "--location"))
            return false;
        const std::optional<int> location = platform::parseStrictInteger(*text);
        if (!location || commandLine_.extensions.serialNumber) {
            window_.writeError("--location " + *text +
                               (location ? " and --serial name the board twice: nothing runs"
                                         : " is no USB location (decimal or 0x hexadecimal): nothing runs"));
            return false;
        }
        window_.usePortLocation(static_cast<std::uint32_t>(*location), descriptionGiven_);
        return true;
    }

    // Before any action touches the board: an output that cannot go where it was asked to is
    // found out now, not after the work, and nothing that is there is replaced.
    bool checkOutputs()
    {
        const std::optional<std::string>& path = commandLine_.extensions.reportPath;
        if (path && !valueGiven(*path, "--report"))
            return false;
        const std::vector<OutputFile> outputs = outputFilesOf(commandLine_, startFolder_);
        std::string problem = outputsProblem(outputs);
        if (const std::optional<fs::path> designFile = designFileOf(commandLine_, programFolder_);
            problem.empty() && designFile)
            problem = designFileProblem(outputs, *designFile);
        if (!problem.empty())
            window_.writeError(problem + ": nothing runs");
        return problem.empty();
    }

    bool valueGiven(const std::string& value, const std::string& option)
    {
        if (!value.empty())
            return true;
        window_.ReportMessage("No value for option " + option);
        window_.writeError(option + " has no value: nothing runs");
        return false;
    }

    // Whether it fits the ROM is known only once the ROM is identified.
    bool takeReadLength()
    {
        const std::optional<std::string>& text = commandLine_.extensions.readLength;
        if (!text)
            return true;
        if (!valueGiven(*text, "--length"))
            return false;
        const std::optional<int> bytes = platform::parseStrictInteger(*text);
        if (!bytes || *bytes <= 0) {
            window_.ReportMessage("Invalid value for option --length: " + *text);
            window_.writeError("--length " + *text +
                               " is no byte count (a whole number above 0, decimal or 0x hexadecimal): nothing runs");
            return false;
        }
        readLength_ = static_cast<std::uint32_t>(*bytes);
        return true;
    }

    // The window hands the text to the FPGA stream as it hands the debug field's.
    bool checkMpsseSleep()
    {
        const std::optional<std::string>& text = commandLine_.extensions.mpsseSleep;
        if (!text)
            return true;
        if (!valueGiven(*text, "--mpsse-sleep"))
            return false;
        if (!isMpsseSleep(*text)) {
            window_.ReportMessage("Invalid value for option --mpsse-sleep: " + *text);
            window_.writeError("--mpsse-sleep " + *text +
                               " is no pause (whole milliseconds from 0 to 1000, decimal): nothing runs");
            return false;
        }
        return true;
    }

    // Moves i onto the option's value and applies it.
    bool takeValue(std::size_t& i, Option option)
    {
        const std::string& word = params_[i];
        if (i + 1 >= params_.size()) {
            if (option == Option::kClose) {
                setCloseDelay(kDefaultCloseDelay);
                return true;
            }
            window_.ReportMessage("No value for option " + word);
            window_.writeError(word + " has no value: nothing runs");
            return false;
        }
        ++i;
        const std::string& value = params_[i];
        switch (option) {
        case Option::kPort:
            if (!hasAnsiForm(word, value, "the description", "the driver"))
                return false;
            window_.usePortDescription(value);
            descriptionGiven_ = true;
            return true;
        case Option::kFile:
            return hasAnsiForm(word, value, "the path", "the settings file") && takeFile(value);
        case Option::kClose:
            setCloseDelay(platform::strictToInt(value));
            return true;
        default:
            return true;
        }
    }

    // The driver and the settings file take text in the ANSI code page only: a text without a
    // form there would name another board, or come back from the settings as another path.
    bool hasAnsiForm(const std::string& option, const std::string& value, std::string_view what, std::string_view taker)
    {
        if (platform::utf8ToAnsiExactly(value))
            return true;
        const std::string named = std::string(what) + " \"" + value + "\"";
        window_.writeError(option + ": " + platform::noAnsiFormReason(named) + ", which " + std::string(taker) +
                           " cannot take: nothing runs");
        return false;
    }

    void setCloseDelay(std::int32_t delay)
    {
        closeDelay_ = delay < 0 ? kDefaultCloseDelay : std::min(delay, kMaxCloseDelay);
        window_.setCloseCount(closeDelay_);
    }

    bool takeFile(const std::string& value)
    {
        fs::path path = platform::pathFromUtf8(value);
        if (isBareFileName(path)) {
            window_.setDirText((programFolder_ / "").string());
        } else {
            if (path.is_relative()) {
                // Taken from the program's folder, which becomes the current folder; a failed change
                // shows as a missing file.
                std::error_code ignored;
                fs::current_path(programFolder_, ignored);
                path = fs::absolute(path, ignored).lexically_normal();
            }
            window_.setDirText(path.parent_path().string());
        }
        window_.setFileText(path.filename().string());
        const std::string joined = joinDirFile(window_.dirText(), window_.fileText());
        if (!fileExists(joined)) {
            window_.ReportMessage("The file path is not exist");
            window_.writeError("-F: no file at " + joined + ": nothing runs");
            return false;
        }
        fileNamed_ = true;
        return true;
    }

    void secondPass()
    {
        for (std::size_t i = 0; i < params_.size(); ++i) {
            if (isValue_[i])
                continue;
            window_.processMessages();
            const std::string_view action = actionOf(params_[i]);
            if (action.empty())
                continue;
            action_ = params_[i];
            if (stopped())
                return;
            window_.takeFailureReason(); // a reason from before belongs to no action of this run
            window_.actionBegins(action_, action);
            if (!runRecorded(optionOf(params_[i]), i))
                return;
        }
    }

    // An action that ends by an exception (a debug field's text that is no number) has failed:
    // the exit code and the record say so, and the window shows the error as before.
    bool runRecorded(Option option, std::size_t i)
    {
        try {
            return runAction(option, i);
        } catch (const std::exception& error) {
            fail(error.what());
            throw;
        }
    }

    // A stop between two actions: the next one does not begin.
    bool stopped()
    {
        const std::string reason = window_.stopReason();
        if (reason.empty())
            return false;
        window_.setExitCode(ExitStatus::kFailure);
        window_.writeError(reason + ": " + action_ + " and the actions after it did not run");
        window_.actionsStopped();
        return true;
    }

    // False when the action at i failed and the pass ends.
    bool runAction(Option option, std::size_t i)
    {
        switch (option) {
        case Option::kConfigureNoCheck:
            return runFileAction(&CommandLineWindow::FPGA_ConfigureNoCheck);
        case Option::kConfigure:
            return runFileAction(&CommandLineWindow::FPGA_Configure);
        case Option::kProgram:
            return runFileAction(&CommandLineWindow::ConfigDeviceProgram);
        case Option::kReset:
            return settle(window_.FPGA_Reset());
        case Option::kErase:
            return settle(window_.ConfigDeviceErase());
        case Option::kDoneCheck:
            return settleDoneCheck(window_.FPGA_DoneCheck());
        case Option::kRead:
            return settle(window_.readRom((startFolder_ / platform::pathFromUtf8(valueOf(i))).string(), readLength_));
        case Option::kVerifyOnly:
            return runFileAction(&CommandLineWindow::verifyRom);
        default:
            return true;
        }
    }

    bool runFileAction(int (CommandLineWindow::*action)(const std::string&))
    {
        if (!fileNamed_) {
            const std::string reason = "no existing file was named by -F";
            window_.writeError(action_ + " skipped: " + reason);
            end(ActionOutcome::kSkipped, ExitStatus::kNoFile, reason);
            return true;
        }
        return settle((window_.*action)(path_));
    }

    bool settle(int result)
    {
        if (result == 0)
            end(ActionOutcome::kSucceeded, ExitStatus::kSuccess, {});
        else
            fail();
        return result == 0;
    }

    // One line on standard error with the most precise reason known: the stop that ended the
    // action, else the one given, else what the device layer gave.
    void fail(const std::string& given = {})
    {
        const std::string stop = window_.stopReason();
        const std::string reason = !stop.empty() ? stop : !given.empty() ? given : window_.takeFailureReason();
        window_.writeError(action_ + " failed: " + (reason.empty() ? "see the log" : reason));
        end(stop.empty() ? ActionOutcome::kFailed : ActionOutcome::kInterrupted, ExitStatus::kFailure, reason);
    }

    void end(ActionOutcome outcome, ExitStatus status, const std::string& reason)
    {
        window_.setExitCode(status);
        window_.actionEnds(outcome, status, reason);
    }

    bool settleDoneCheck(int result)
    {
        if (result != 0 && result != 1)
            return settle(result);
        end(ActionOutcome::kSucceeded, result == 1 ? ExitStatus::kDoneHigh : ExitStatus::kDoneLow, {});
        return true;
    }

    void arrangeEnd()
    {
        if (closeDelay_ > 0)
            window_.startCloseTimer();
        else if (closeDelay_ == kNoCloseDelay)
            window_.closeWindow();
    }

    CommandLineWindow& window_;
    const CommandLine& commandLine_;
    const std::vector<std::string>& params_;
    const std::vector<bool>& isValue_; // parameters taken as the value of the option before them
    const fs::path& programFolder_;
    std::int32_t closeDelay_ = kNoCloseDelay;
    bool fileNamed_ = false;
    std::string path_;
    std::string action_;            // the parameter of the action under way, as given
    bool descriptionGiven_ = false; // "-D" appeared
    fs::path startFolder_;          // the current folder when the run started
    std::optional<std::uint32_t> readLength_;
};

// The first reason why the command line cannot run.
void noteProblem(CommandLine& commandLine, std::string problem)
{
    if (commandLine.problem.empty())
        commandLine.problem = std::move(problem);
}

// Marks the value of a long option and applies the option.
void applyLongOption(CommandLine& commandLine, std::size_t& i, const LongOption& option)
{
    const std::size_t at = i;
    const bool inlineValue = inlineValueOf(commandLine.params[at]).has_value();
    if (inlineValue && option.value.empty()) {
        noteProblem(commandLine, std::string(option.name) + " takes no value (" + commandLine.params[at] + ")");
        return;
    }
    if (!inlineValue && !option.value.empty() && i + 1 < commandLine.params.size())
        commandLine.isValue[++i] = true;
    // A run keeps one record: a second one asked for would be lost without a word.
    if (option.name == "--report" && commandLine.extensions.reportPath)
        noteProblem(commandLine, "--report is given twice");
    option.apply(commandLine.extensions, longOptionValue(commandLine, at));
}

constexpr std::size_t kUsageWidth = 80;
constexpr std::size_t kMeaningColumn = 22;

// Characters, not bytes: the texts are UTF-8.
std::size_t columnsOf(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U; }));
}

// The words of text after lead, as many a line as kUsageWidth allows; the lines after the first
// start with indent spaces. A word wider than a line stands whole on a line of its own.
void printWrapped(std::ostream& out, std::string lead, std::string_view text, std::size_t indent)
{
    std::string line = std::move(lead);
    std::size_t width = columnsOf(line);
    bool lineHasWord = false;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        const std::string_view word = text.substr(start, end - start);
        start = end + 1;
        if (word.empty())
            continue;
        if (lineHasWord && width + 1 + columnsOf(word) > kUsageWidth) {
            out << line << '\n';
            line.assign(indent, ' ');
            width = indent;
            lineHasWord = false;
        }
        if (lineHasWord) {
            line += ' ';
            ++width;
        }
        line += word;
        width += columnsOf(word);
        lineHasWord = true;
    }
    out << line << '\n';
}

void printUsageLine(std::ostream& out, std::string_view names, std::string_view value, std::string_view meaning)
{
    std::string left = "  " + std::string(names);
    if (!value.empty())
        left += " " + std::string(value);
    // Two spaces at least part the names from the meaning, which the bash completion relies on.
    if (columnsOf(left) + 2 > kMeaningColumn) {
        out << left << '\n';
        left.clear();
    }
    left.resize(kMeaningColumn, ' ');
    printWrapped(out, std::move(left), meaning, kMeaningColumn);
}

// A path is not broken: where it does not fit after the label it gets a line of its own.
void printPath(std::ostream& out, std::string_view label, const fs::path& path)
{
    const std::string text = path.string();
    if (columnsOf(label) + 1 + columnsOf(text) <= kUsageWidth)
        out << label << ' ' << text << '\n';
    else
        out << label << "\n  " << text << '\n';
}

} // namespace

CommandLine parseCommandLine(std::vector<std::string> params)
{
    CommandLine commandLine{std::move(params), {}, {}, {}, {}};
    const std::vector<std::string>& all = commandLine.params;
    commandLine.isValue.assign(all.size(), false);
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (const LongOption* option = longOptionOf(all[i])) {
            applyLongOption(commandLine, i, *option);
            continue;
        }
        const Option option = optionOf(all[i]);
        if (option == Option::kOther && isLongOptionWord(all[i]))
            noteProblem(commandLine, "unknown option " + all[i]);
        else if (option == Option::kOther)
            commandLine.ignored.push_back(all[i]);
        else if (takesValue(option) && i + 1 < all.size())
            commandLine.isValue[++i] = true;
    }
    return commandLine;
}

std::optional<std::string> portDescriptionOf(const CommandLine& commandLine)
{
    std::optional<std::string> description;
    for (std::size_t i = 0; i + 1 < commandLine.params.size(); ++i) {
        if (!commandLine.isValue[i] && optionOf(commandLine.params[i]) == Option::kPort && commandLine.isValue[i + 1])
            description = commandLine.params[i + 1];
    }
    return description;
}

std::vector<std::string> actionsOf(const CommandLine& commandLine)
{
    std::vector<std::string> actions;
    for (std::size_t i = 0; i < commandLine.params.size(); ++i) {
        if (!commandLine.isValue[i] && !actionOf(commandLine.params[i]).empty())
            actions.push_back(commandLine.params[i]);
    }
    return actions;
}

UsageWording systemUsageWording()
{
    return {platform::kNegativeExitCodesSeen, platform::kUserSettingsVariable};
}

void printUsage(std::ostream& out, const fs::path& settingsFile, const UsageWording& wording)
{
    out << "Usage: TZN_RMQ417 [OPTION]...\n";
    printWrapped(out, {},
                 "Configures the RMQ-417's FPGA or its configuration ROM. Without options the window waits for the "
                 "user; with options the actions run in the order given and the program closes itself (-G).",
                 0);
    printWrapped(out, {}, "Options are matched without regard to case; -D, -F and -G are taken before any action runs.",
                 0);
    out << '\n';
    for (const LegacyOption& legacy : kLegacyOptions)
        printUsageLine(out, legacy.name, legacy.value, legacy.meaning);
    for (const LongOption& option : kLongOptions) {
        const std::string names = option.alias.empty() ? std::string(option.name)
                                                       : std::string(option.name) + ", " + std::string(option.alias);
        printUsageLine(out, names, option.value, option.meaning);
    }
    out << '\n';
    printWrapped(out, {}, "Exit codes (" + std::string(wording.negativeExitCodesSeen) + "):", 0);
    for (const ExitStatusMeaning& exit : kExitStatusMeanings)
        printUsageLine(out, std::to_string(code(exit.status)), "", exit.meaning);
    out << "\nEnvironment:\n";
    for (const EnvironmentVariable& variable : kEnvironment)
        printUsageLine(out, variable.name, "", variable.meaning);
    printUsageLine(out, wording.userSettingsVariable, "", kUserSettingsVariableMeaning);
    out << '\n';
    printPath(out, "Settings file:", settingsFile);
}

void printVersion(std::ostream& out)
{
    out << "TZN_RMQ417 " << kVersion << '\n';
}

void reportIgnored(std::ostream& err, const CommandLine& commandLine)
{
    for (const std::string& param : commandLine.ignored)
        err << "TZN_RMQ417: ignored parameter: " << param << '\n';
}

namespace {

// What stands in a path's place that no file may replace; empty for a regular file or nothing.
std::string_view refusedKind(const fs::file_status& status)
{
    switch (status.type()) {
    case fs::file_type::symlink:
        return "a symbolic link";
    case fs::file_type::directory:
        return "a folder";
    case fs::file_type::character:
    case fs::file_type::block:
        return "a device";
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::socket:
        return "a socket";
    case fs::file_type::none:
    case fs::file_type::not_found:
    case fs::file_type::regular:
        return {};
    default:
        return "no regular file";
    }
}

} // namespace

std::string reportPathProblem(const fs::path& path)
{
    if (platform::isReservedDeviceName(path))
        return path.string() + " is a device";
    std::error_code error;
    if (const std::string_view kind = refusedKind(fs::symlink_status(path, error)); !kind.empty())
        return path.string() + " is " + std::string(kind);
    if (!fs::is_directory(path.parent_path(), error))
        return "there is no folder " + path.parent_path().string();
    // Found now rather than after the work: a record that cannot be kept fails the run at once.
    if (!platform::folderWritable(path.parent_path()))
        return "the folder " + path.parent_path().string() + " cannot be written";
    return {};
}

std::vector<OutputParam> outputParamsOf(const CommandLine& commandLine)
{
    std::vector<OutputParam> outputs;
    for (std::size_t i = 0; i < commandLine.params.size(); ++i) {
        const std::string& param = commandLine.params[i];
        const LongOption* option = commandLine.isValue[i] ? nullptr : longOptionOf(param);
        if (option == nullptr || (option->name != "--report" && option->name != "--read"))
            continue;
        if (std::optional<std::string> value = inlineValueOf(param))
            outputs.push_back({i, std::string(option->name), param.substr(0, param.size() - value->size()), *value});
        else if (i + 1 < commandLine.params.size() && commandLine.isValue[i + 1])
            outputs.push_back({i + 1, std::string(option->name), {}, commandLine.params[i + 1]});
    }
    return outputs;
}

std::vector<OutputFile> outputFilesOf(const CommandLine& commandLine, const fs::path& startFolder)
{
    std::vector<OutputFile> files;
    for (const OutputParam& output : outputParamsOf(commandLine)) {
        if (!output.path.empty())
            files.push_back({output.option, startFolder / platform::pathFromUtf8(output.path)});
    }
    return files;
}

std::string outputsProblem(const std::vector<OutputFile>& outputs)
{
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (const std::string problem = reportPathProblem(outputs[i].path); !problem.empty())
            return outputs[i].namedBy + ": " + problem;
        for (std::size_t j = 0; j < i; ++j) {
            if (platform::sameFile(outputs[j].path, outputs[i].path))
                return outputs[j].namedBy + " and " + outputs[i].namedBy + " name one file, " +
                       outputs[i].path.lexically_normal().string();
        }
    }
    return {};
}

std::optional<fs::path> designFileOf(const CommandLine& commandLine, const fs::path& fileFolder)
{
    std::optional<fs::path> file;
    for (std::size_t i = 0; i + 1 < commandLine.params.size(); ++i) {
        if (!commandLine.isValue[i] && optionOf(commandLine.params[i]) == Option::kFile && commandLine.isValue[i + 1])
            file = fileFolder / platform::pathFromUtf8(commandLine.params[i + 1]);
    }
    return file;
}

std::string designFileProblem(const std::vector<OutputFile>& outputs, const fs::path& designFile)
{
    for (const OutputFile& output : outputs) {
        if (platform::sameFile(output.path, designFile))
            return "-F and " + output.namedBy + " name one file, " + designFile.lexically_normal().string();
    }
    return {};
}

void RunWithParams(CommandLineWindow& window, const CommandLine& commandLine, const fs::path& programFolder)
{
    CommandLineRun(window, commandLine, programFolder).run();
}

void closeTimerTick(CommandLineWindow& window, std::int32_t& CloseCount, bool& CloseNoticePending)
{
    if (CloseNoticePending) {
        CloseNoticePending = false;
        window.ReportMessage("App will be closed with ExitCode(" + std::to_string(window.ExitCode()) + ")");
    } else if (CloseCount == 0) {
        window.closeWindow();
    } else if (CloseCount == -kCloseGraceTicks) {
        window.endWithoutClosing("the window did not close when the countdown ended: the program ends with exit code " +
                                 std::to_string(window.ExitCode()));
    } else if (CloseCount > 0) {
        window.ReportMessage(std::to_string(CloseCount));
    }
    CloseCount = std::max(CloseCount - 1, -kCloseGraceTicks - 1); // the end is asked for once
}

std::string joinDirFile(std::string_view dir, std::string_view file)
{
    constexpr char kSeparator = static_cast<char>(fs::path::preferred_separator);
    std::string path(dir);
    // "-F" leaves a bare name's folder ending in a separator, as the legacy program did; the
    // path that messages show has none doubled.
    if (!path.ends_with(kSeparator) && !path.ends_with('/'))
        path += kSeparator;
    path += file;
    return path;
}

} // namespace rmq417
