#include "configurator/cli/command_line.h"

#include "platform/convert.h"
#include "platform/text.h"

#include <algorithm>
#include <cstddef>
#include <system_error>

namespace fs = std::filesystem;

namespace rmq417 {

namespace {

enum class Option { Other, Port, File, Close, Debug, ConfigureNoCheck, Configure, Program, Reset, Erase, DoneCheck };

Option optionOf(std::string_view param)
{
    const std::string word = platform::upperCase(param);
    if (word == "-D") return Option::Port;
    if (word == "-F") return Option::File;
    if (word == "-G") return Option::Close;
    if (word == "-DEBUG") return Option::Debug;
    if (word == "-A") return Option::ConfigureNoCheck;
    if (word == "-C") return Option::Configure;
    if (word == "-P") return Option::Program;
    if (word == "-R") return Option::Reset;
    if (word == "-E") return Option::Erase;
    if (word == "-N") return Option::DoneCheck;
    return Option::Other;
}

bool takesValue(Option option)
{
    return option == Option::Port || option == Option::File || option == Option::Close;
}

constexpr std::int32_t kDefaultCloseDelay = 3;
constexpr std::int32_t kMaxCloseDelay = 10;
constexpr std::int32_t kNoCloseDelay = -1; // no "-G": close at once, with the question

bool isBareFileName(const fs::path& path) { return !path.has_root_path() && !path.has_parent_path(); }

// A file, not a folder, as the file test of the Windows program sees it.
bool fileExists(const std::string& path)
{
    std::error_code error;
    const fs::file_status status = fs::status(fs::path(path), error);
    return !error && fs::exists(status) && !fs::is_directory(status);
}

class CommandLineRun {
public:
    CommandLineRun(CommandLineWindow& window, const std::vector<std::string>& params, const fs::path& programFolder)
        : window_(window), params_(params), programFolder_(programFolder), isValue_(params.size(), false)
    {
    }

    void run()
    {
        window_.SetExitCode(-1);
        reportParams();
        if (!firstPass())
            return;
        path_ = joinDirFile(window_.DirText(), window_.FileText());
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
            window_.ProcessMessages();
            const Option option = optionOf(params_[i]);
            if (takesValue(option) && !takeValue(i, option))
                return false;
            if (option == Option::Debug)
                window_.ShowDebugTab();
        }
        return true;
    }

    // Moves i onto the option's value and applies it.
    bool takeValue(std::size_t& i, Option option)
    {
        const std::string& word = params_[i];
        if (i + 1 >= params_.size()) {
            if (option == Option::Close) {
                setCloseDelay(kDefaultCloseDelay);
                return true;
            }
            window_.ReportMessage("No value for option " + word);
            return false;
        }
        ++i;
        isValue_[i] = true;
        const std::string& value = params_[i];
        switch (option) {
        case Option::Port: window_.UsePortDescription(value); return true;
        case Option::File: return takeFile(value);
        case Option::Close: setCloseDelay(platform::strictToInt(value)); return true;
        default: return true;
        }
    }

    void setCloseDelay(std::int32_t delay)
    {
        closeDelay_ = delay < 0 ? kDefaultCloseDelay : std::min(delay, kMaxCloseDelay);
        window_.SetCloseCount(closeDelay_);
    }

    bool takeFile(const std::string& value)
    {
        fs::path path(value);
        if (isBareFileName(path)) {
            window_.SetDirText((programFolder_ / "").string());
        } else {
            if (path.is_relative()) {
                // The folder change is what the Windows program does; a failure shows as a missing file.
                std::error_code ignored;
                fs::current_path(programFolder_, ignored);
                path = fs::absolute(path, ignored).lexically_normal();
            }
            window_.SetDirText(path.parent_path().string());
        }
        window_.SetFileText(path.filename().string());
        if (!fileExists(joinDirFile(window_.DirText(), window_.FileText()))) {
            window_.ReportMessage("The file path is not exist");
            return false;
        }
        fileNamed_ = true;
        return true;
    }

    void secondPass()
    {
        for (std::size_t i = 0; i < params_.size(); ++i) {
            window_.ProcessMessages();
            if (isValue_[i])
                continue;
            if (!runAction(optionOf(params_[i])))
                return;
        }
    }

    // False when the action failed and the pass ends.
    bool runAction(Option option)
    {
        switch (option) {
        case Option::ConfigureNoCheck: return runFileAction(&CommandLineWindow::FPGA_ConfigureNoCheck);
        case Option::Configure: return runFileAction(&CommandLineWindow::FPGA_Configure);
        case Option::Program: return runFileAction(&CommandLineWindow::ConfigDeviceProgram);
        case Option::Reset: return settle(window_.FPGA_Reset());
        case Option::Erase: return settle(window_.ConfigDeviceErase());
        case Option::DoneCheck: return settleDoneCheck(window_.FPGA_DoneCheck());
        default: return true;
        }
    }

    bool runFileAction(int (CommandLineWindow::*action)(const std::string&))
    {
        if (!fileNamed_) {
            window_.SetExitCode(-2);
            return true;
        }
        return settle((window_.*action)(path_));
    }

    bool settle(int result)
    {
        window_.SetExitCode(result == 0 ? 0 : -1);
        return result == 0;
    }

    bool settleDoneCheck(int result)
    {
        if (result != 0 && result != 1)
            return settle(result);
        window_.SetExitCode(result == 1 ? 1 : 2);
        return true;
    }

    void arrangeEnd()
    {
        if (closeDelay_ > 0)
            window_.StartCloseTimer();
        else if (closeDelay_ == kNoCloseDelay)
            window_.CloseWindow();
    }

    CommandLineWindow& window_;
    const std::vector<std::string>& params_;
    const fs::path& programFolder_;
    std::vector<bool> isValue_; // parameters taken as a value of "-D", "-F" or "-G"
    std::int32_t closeDelay_ = kNoCloseDelay;
    bool fileNamed_ = false;
    std::string path_;
};

} // namespace

void RunWithParams(CommandLineWindow& window, const std::vector<std::string>& params, const fs::path& programFolder)
{
    CommandLineRun(window, params, programFolder).run();
}

void CloseTimerTick(CommandLineWindow& window, std::int32_t& CloseCount, bool& CloseNoticePending)
{
    if (CloseNoticePending) {
        CloseNoticePending = false;
        window.ReportMessage("App will be closed with ExitCode(" + std::to_string(window.ExitCode()) + ")");
    } else if (CloseCount == 0) {
        window.CloseWindow();
    } else {
        window.ReportMessage(std::to_string(CloseCount));
    }
    --CloseCount;
}

std::string joinDirFile(std::string_view dir, std::string_view file)
{
    std::string path(dir);
    path += static_cast<char>(fs::path::preferred_separator);
    path += file;
    return path;
}

} // namespace rmq417
