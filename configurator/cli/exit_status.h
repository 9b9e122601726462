#pragma once
// The configurator's exit codes: what the process returns, by name. A POSIX shell sees the low
// 8 bits of the code, so Failure reads as 255 and NoFile as 254.
#include <array>
#include <string_view>

namespace rmq417 {

enum class ExitStatus : int {
    kSuccess = 0,  // started without parameters; the last action succeeded; --help, --version
    kFailure = -1, // no action ran; an action failed; -N could not open the port; the program
                   // could not start (unknown driver backend, no platform for the window)
    kNoFile = -2,  // -A, -C, -P or --verify-only without an existing file named by -F (later actions still run)
    kDoneHigh = 1, // -N: DONE is high, the FPGA is configured
    kDoneLow = 2,  // -N: DONE is low
};

// How an action of the command line ended.
enum class ActionOutcome {
    kSucceeded,   // exit code 0, or 1 / 2 for -N
    kFailed,      // exit code -1
    kSkipped,     // exit code -2: a file action without a file
    kInterrupted, // exit code -1: SIGINT or SIGTERM stopped it
};

constexpr int code(ExitStatus status)
{
    return static_cast<int>(status);
}

struct ExitStatusMeaning {
    ExitStatus status;
    std::string_view meaning;
};

// For the usage text.
inline constexpr std::array kExitStatusMeanings{
    ExitStatusMeaning{ExitStatus::kSuccess, "started without parameters, or the last action succeeded"},
    ExitStatusMeaning{ExitStatus::kFailure, "no action ran, an action failed, -N could not open the port, "
                                            "or the program could not start"},
    ExitStatusMeaning{ExitStatus::kNoFile, "-A, -C, -P or --verify-only without an existing file named by -F"},
    ExitStatusMeaning{ExitStatus::kDoneHigh, "-N: DONE is high (the FPGA is configured)"},
    ExitStatusMeaning{ExitStatus::kDoneLow, "-N: DONE is low"},
};

} // namespace rmq417
