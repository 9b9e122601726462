#pragma once
// "--all": the actions of the command line on every attached board of the description, each
// board by a configurator process of its own (--serial), side by side and without a window.
// Their lines come out as they are written, each prefixed with its board's serial number; at the
// end a summary table. Qt-free: the processes are started through a function that tests replace.
#include "configurator/cli/command_line.h"
#include "configurator/ftdi/ftdi.h"
#include "platform/process.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {
class Clock;
}

namespace rmq417 {

// The description that the configurator opens unless "-D" names another.
inline constexpr std::string_view kDefaultPortDescription = "RMQ-417 Kestrova";

// How long one board's process may run before it is ended: beyond the longest job with the
// default status loop (a whole 16 MiB ROM whose every sector erase waits its 10 s: 43 minutes).
inline constexpr std::uint64_t kBoardRunLimitMs = 2ULL * 60 * 60 * 1000;

// Starts the configurator with these parameters; null, with the reason in why, when it cannot.
using StartConfigurator = std::function<std::unique_ptr<platform::RunningProgram>(
    const std::vector<std::string>& params, platform::OutputSink output, platform::OutputSink errors,
    std::string& why)>;

struct AllBoards {
    const CommandLine& commandLine;
    std::optional<std::vector<AttachedBoard>> attached; // nothing: the driver cannot list them
    StartConfigurator start;
    platform::Clock& clock;
    // The signal that asked this process to stop, 0 while none did (platform::stopSignal).
    std::function<int()> stopSignal = [] { return 0; };
    // Told why, when nothing could run at all.
    std::function<void(std::string_view reason)> nothingRan = [](std::string_view) {};
    // Where the boards' relative output paths are taken from: the current folder at the start.
    std::filesystem::path startFolder = [] {
        std::error_code unknown;
        return std::filesystem::current_path(unknown);
    }();
};

// Runs the boards' processes to their end and returns the exit code: the boards' common one, or
// -1 when they differ (the table marks the boards that differ), when no board of the description
// is attached, when the boards cannot be listed (the reason on err), or when a stop signal came.
// A stop signal does not end the boards' processes: each gets its own from the terminal, or runs
// its actions to their end; they are waited for all the same, so that none loses its reader.
int runOnAllBoards(const AllBoards& run, std::ostream& out, std::ostream& err);

// The program's own: the boards as the driver lists them, each process this program on Qt's
// offscreen platform, the stop signals those of platform::catchStopSignals.
int runOnAllBoards(const CommandLine& commandLine, d2xx::D2xx& driver, platform::Clock& clock, std::ostream& out,
                   std::ostream& err, std::function<void(std::string_view reason)> nothingRan);

} // namespace rmq417
