#include "configurator/cli/log_echo.h"

namespace rmq417 {

LogEcho::~LogEcho()
{
    if (lineOpen_)
        out_ << '\n' << std::flush;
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
    lineOpen_ = true;
}

} // namespace rmq417
