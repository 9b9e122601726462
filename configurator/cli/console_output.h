#pragma once
// What an unattended run writes to the terminal or to the streams it was given: the log's echo
// on standard output, the progress line of a long step and the reasons on standard error.
//
// The progress line is drawn only where a person reads standard error on a terminal. When the
// echo goes to a terminal too (the same one, as far as a program can tell), the two share its
// rows: the progress line takes a row of its own below the log, and the dots and words that a
// step appends to its log line meanwhile are written when the step ends. Elsewhere the echo is
// written exactly as the log grows.
#include "configurator/cli/log_echo.h"
#include "configurator/cli/progress_line.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Clock;
}

namespace rmq417 {

struct ConsoleKind {
    bool echo = true;            // the log on standard output (not with --quiet)
    bool progress = false;       // standard error is a terminal and --quiet was not given
    bool echoToTerminal = false; // standard output is a terminal
};

class ConsoleOutput {
public:
    ConsoleOutput(std::ostream& out, std::ostream& err, platform::Clock& clock, ConsoleKind kind);

    void logLine(std::string_view text);
    void logAppend(std::string_view text);
    // "TZN_RMQ417: text" on standard error.
    void error(std::string_view text);
    // Ends the log's open line and erases the progress line, before other output (a message
    // box without a display) goes to the terminal.
    void breakLine();

    void phaseBegins(std::string_view phase, std::int64_t bytesPerStep);
    void progress(std::int64_t position, std::int64_t maximum);
    void phaseEnds();

private:
    bool sharesTerminal() const;
    void flushHeld();

    std::ostream& err_;
    std::optional<LogEcho> echo_;
    std::optional<ProgressLine> progress_;
    bool echoToTerminal_;
    std::string held_; // appended to the log's open line while the progress line has the terminal
};

} // namespace rmq417
