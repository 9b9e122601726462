// The report log of the main window, the progress bar and the busy lock.
#include "configurator/window/main_window.h"
#include "widgets/qt_text.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTime>
#include <QTimer>

#include <algorithm>

namespace {

QString timeStamp()
{
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
}

} // namespace

void TForm1::ReportMessage(std::string_view text)
{
    writeLogLine(timeStamp() + QStringLiteral(" | ") + qtext(text));
}

void TForm1::ReportSystemMessage(std::string_view text)
{
    if (ShowSystemMessage)
        writeLogLine(timeStamp() + QStringLiteral(" |\t") + qtext(text));
}

void TForm1::writeLogLine(const QString& line)
{
    Memo_Report->appendPlainText(line);
    console_->logLine(utf8(line));
}

// Continues the last line; on an empty log the text starts it. A log that shows its end keeps
// showing it when the line grows by a row (the memo follows only whole new lines by itself).
void TForm1::ReportAppend(std::string_view text)
{
    QScrollBar& scroll = *Memo_Report->verticalScrollBar();
    const bool showsEnd = scroll.value() == scroll.maximum();
    QTextCursor end(Memo_Report->document());
    end.movePosition(QTextCursor::End);
    end.insertText(qtext(text));
    if (showsEnd)
        scroll.setValue(scroll.maximum());
    console_->logAppend(text);
}

void TForm1::Memo_ReportDblClick()
{
    Memo_Report->clear();
}

void TForm1::CheckBox_ShowSystemMessageClick()
{
    ShowSystemMessage = CheckBox_ShowSystemMessage->isChecked();
}

void TForm1::ResetProgress()
{
    ProgressBar->setValue(0);
    processMessages();
}

void TForm1::ToggleControls()
{
    PageControl_MainMenu->setEnabled(!PageControl_MainMenu->isEnabled());
    Button_EXIT->setEnabled(!Button_EXIT->isEnabled());
}

// A bar whose range is empty shows a busy animation; an empty job shows an empty bar instead.
void TForm1::setProgressMax(int max)
{
    progressMax_ = max;
    ProgressBar->setMaximum(std::max(max, 1));
    showProgress();
}

int TForm1::progressMax() const
{
    return progressMax_;
}

// A position outside the range is clamped to it, so the bar shows full or empty instead of keeping
// its old place.
void TForm1::setProgressPosition(int position)
{
    ProgressBar->setValue(std::clamp(position, ProgressBar->minimum(), ProgressBar->maximum()));
    showProgress();
}

void TForm1::stepProgress(int delta)
{
    // A new maximum below the position resets the bar to minimum - 1; count on from the minimum.
    const int from = std::max(ProgressBar->value(), ProgressBar->minimum());
    setProgressPosition(from + delta);
}

void TForm1::processMessages()
{
    // While the memory-process timer runs its tick comes within 100 ms: wait for it instead of
    // spinning through an empty queue.
    QCoreApplication::processEvents(Timer_MemInProcessCheck->isActive() ? QEventLoop::WaitForMoreEvents
                                                                        : QEventLoop::AllEvents);
}
