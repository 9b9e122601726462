// The run's record (--report), the progress line and the stop signals (SIGINT, SIGTERM).
#include "configurator/cli/run_report.h"
#include "configurator/ftdi/ftdi.h"
#include "configurator/rom/rom.h"
#include "configurator/window/main_window.h"

#include <QApplication>
#include <QProgressBar>
#include <QTimer>

rmq417::RunRecorder* TForm1::recorder() const
{
    return services_.report != nullptr ? &services_.report->recorder() : nullptr;
}

int TForm1::afterRomAction(int result)
{
    if (rmq417::RunRecorder* record = recorder())
        record->romCounts(rom_->writeCounts());
    return result;
}

std::string TForm1::stopReason() const
{
    const int signal = services_.stopSignal();
    return signal == 0 ? std::string() : "interrupted by " + platform::stopSignalName(signal);
}

void TForm1::phaseBegins(rmq417::Phase phase, std::int32_t bytesPerStep)
{
    if (rmq417::RunRecorder* record = recorder())
        record->phaseBegins(phase);
    console_->phaseBegins(rmq417::phaseName(phase), bytesPerStep);
}

void TForm1::phaseEnds()
{
    if (rmq417::RunRecorder* record = recorder())
        record->phaseEnds();
    console_->phaseEnds();
}

// The progress line follows the bar while a phase runs.
void TForm1::showProgress()
{
    console_->progress(ProgressBar->value(), progressMax_);
}

void TForm1::fileLoaded(std::string_view path, std::span<const std::uint8_t> bytes, bool bitsReversed)
{
    if (rmq417::RunRecorder* record = recorder())
        record->fileLoaded(path, bytes, bitsReversed);
}

void TForm1::fileWritten(std::string_view path, std::span<const std::uint8_t> bytes)
{
    if (rmq417::RunRecorder* record = recorder())
        record->fileWritten(path, bytes);
}

void TForm1::flashIdentified(const rmq417::FlashId& id, std::string_view name, std::int32_t capacity)
{
    if (rmq417::RunRecorder* record = recorder())
        record->flashIdentified(id, name, capacity);
}

void TForm1::doneRead(bool high)
{
    if (rmq417::RunRecorder* record = recorder())
        record->doneRead(high);
}

void TForm1::actionBegins(std::string_view option, std::string_view action)
{
    if (rmq417::RunRecorder* record = recorder())
        record->actionBegins(option, action);
}

// A phase that an exception left open ends with its action.
void TForm1::actionEnds(rmq417::ActionOutcome outcome, rmq417::ExitStatus status, std::string_view reason)
{
    runCut_ = runCut_ || outcome == rmq417::ActionOutcome::kInterrupted;
    console_->phaseEnds();
    if (rmq417::RunRecorder* record = recorder())
        record->actionEnds(outcome, status, reason);
}

// The board is looked up once, after the actions, and only when one of them opened it: the
// driver's list then shows it as the open did.
void TForm1::writeRunReport()
{
    if (services_.report == nullptr)
        return;
    rmq417::RunRecord& record = services_.report->recorder().record();
    if (portOpens_ > 0) {
        if (const std::optional<rmq417::AttachedBoard> board = ftdi_->chosenAttachedBoard())
            record.board = rmq417::BoardRecord{board->description, board->serialNumber, board->location, board->type};
    }
    // A signal that came after the last action (while the closing question was up) ended no part of the run.
    const int signal = runCut_ ? services_.stopSignal() : 0;
    const std::string signalName = signal == 0 ? std::string() : platform::stopSignalName(signal);
    if (const std::optional<std::string> problem = services_.report->write(ExitCode(), signalName))
        writeError(*problem);
}

// A box that waits for an answer is closed first: whatever showed it, a run or a handler, goes on
// to its end, and the next look ends the program.
void TForm1::checkStop()
{
    if (!stopRequested())
        return;
    if (QWidget* box = QApplication::activeModalWidget()) {
        box->close();
        return;
    }
    if (runsUnderWay_ == 0)
        endOnStop();
}

// Closes the window as the closing countdown does (the settings are saved, no question), with
// the exit code of this moment; a window that still does not close is left behind.
void TForm1::endOnStop()
{
    stopCheck_->stop();
    Timer_Close->stop();
    stopping_ = true;
    if (!runCut_) // else the run has said why it stopped
        console_->error(platform::stopSignalName(services_.stopSignal()) + ": the program ends with exit code " +
                        std::to_string(ExitCode()));
    close();
    if (isVisible())
        QCoreApplication::exit(ExitCode());
}
