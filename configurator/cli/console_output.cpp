#include "configurator/cli/console_output.h"

#include <ostream>

namespace rmq417 {

ConsoleOutput::ConsoleOutput(std::ostream& out, std::ostream& err, platform::Clock& clock, ConsoleKind kind)
    : err_(err), echoToTerminal_(kind.echoToTerminal)
{
    if (kind.echo)
        echo_.emplace(out);
    if (kind.progress)
        progress_.emplace(err, clock);
}

bool ConsoleOutput::sharesTerminal() const
{
    return echo_ && progress_ && echoToTerminal_;
}

void ConsoleOutput::logLine(std::string_view text)
{
    if (!echo_)
        return;
    if (sharesTerminal())
        progress_->hide();
    flushHeld();
    echo_->line(text);
}

void ConsoleOutput::logAppend(std::string_view text)
{
    if (!echo_)
        return;
    if (sharesTerminal() && progress_->active())
        held_ += text;
    else
        echo_->append(text);
}

void ConsoleOutput::flushHeld()
{
    if (!held_.empty())
        echo_->append(held_);
    held_.clear();
}

void ConsoleOutput::breakLine()
{
    if (progress_)
        progress_->hide();
    if (!echo_)
        return;
    flushHeld();
    echo_->breakLine();
}

void ConsoleOutput::error(std::string_view text)
{
    breakLine();
    err_ << "TZN_RMQ417: " << text << std::endl;
}

void ConsoleOutput::phaseBegins(std::string_view phase, std::int64_t bytesPerStep)
{
    if (progress_)
        progress_->begin(phase, bytesPerStep);
}

void ConsoleOutput::progress(std::int64_t position, std::int64_t maximum)
{
    if (!progress_)
        return;
    // The progress line takes a row of its own: the log's open line ends first.
    if (sharesTerminal() && !progress_->shown() && progress_->due())
        echo_->breakLine();
    progress_->update(position, maximum);
}

void ConsoleOutput::phaseEnds()
{
    if (!progress_)
        return;
    progress_->end();
    if (echo_)
        flushHeld();
}

} // namespace rmq417
