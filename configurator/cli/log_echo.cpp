/*
 * Writes each text through at once, while lineOpen_ records that its line break is still owed.
 */
#include "configurator/cli/log_echo.h"

namespace rmq417 {

LogEcho::~LogEcho()
{
    breakLine();
}

void LogEcho::breakLine()
{
    if (lineOpen_)
        out_ << '\n' << std::flush;
    lineOpen_ = false;
}

void LogEcho::line(std::string_view text)
{
    if (lineOpen_)
        out_ << '\n';
    out_ << text << std::flush;
    lineOpen_ = true;
}

void LogEcho::append(std::string_view text)
{
    out_ << text << std::flush;
    // Needed after breakLine(), when this text itself opens a line.
    lineOpen_ = true;
}

} // namespace rmq417
