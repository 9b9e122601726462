// The Start button, the window's timers and what the device classes and the command line use.
#include "configurator/fpga/fpga.h"
#include "configurator/ftdi/ftdi.h"
#include "configurator/rom/rom.h"
#include "configurator/window/main_window.h"

#include "platform/clock.h"
#include "widgets/labeled_edit.h"
#include "widgets/qt_text.h"
#include "widgets/radio_group.h"
#include <QCoreApplication>

#include <QCheckBox>
#include <QLabel>
#include <QTabWidget>
#include <QTimer>

#include <utility>

namespace {

// Disables the page control and "EXIT" for a run and enables them again on every way out,
// also when the operation throws (before its error is shown).
class ControlsLock {
public:
    // Constructor and destructor make the same call, so the toggles must stay paired: one more
    // ToggleControls during the run would leave the controls in the wrong state afterwards.
    explicit ControlsLock(TForm1& form) : form_(form) { form_.ToggleControls(); }
    ~ControlsLock() { form_.ToggleControls(); }
    ControlsLock(const ControlsLock&) = delete;
    ControlsLock& operator=(const ControlsLock&) = delete;

private:
    TForm1& form_;
};

} // namespace

// Turns the two radio groups into one of four device operations, runs it inside this handler and
// reports the outcome. A result of 0 is success, and any other value is reported as a failure.
void TForm1::Button_GoClick()
{
    // Declared before the lock and so destroyed after it: the run still counts as under way while
    // the controls are being enabled again.
    const RunUnderWay run(runsUnderWay_);
    const ControlsLock lock(*this);
    Label_Time->setText(QStringLiteral("---"));
    // Draws the "---" at once; setText alone only schedules a paint, which would wait for the
    // event loop.
    repaint();
    ResetProgress();
    const std::string path = rmq417::joinDirFile(dirText(), fileText());
    const std::uint32_t start = services_.clock.nowMs();

    const bool fpgaTarget = RadioGroup_Target->itemIndex() == 0;
    const bool firstAction = RadioGroup_Action->itemIndex() == 0;
    const char* operation = nullptr;
    int result = -1;
    if (fpgaTarget) {
        operation = firstAction ? "FPGA Configuration" : "FPGA Reset";
        result = firstAction ? fpga_->FPGA_Configure(path) : fpga_->FPGA_Reset();
    } else {
        operation = firstAction ? "Configuration Device Program" : "Configuration Device Erase";
        // Calls rom_ directly, without the afterRomAction step that the form's own
        // ConfigDeviceProgram and ConfigDeviceErase add.
        result = firstAction ? rom_->ConfigDeviceProgram(path) : rom_->ConfigDeviceErase();
    }

    ReportMessage(std::string(operation) + (result == 0 ? "... OK" : "... FAIL"));
    // After a failure the label keeps its "---", so a time shown always belongs to a run that
    // succeeded.
    if (result == 0)
        Label_Time->setText(QString::number(services_.clock.nowMs() - start));
}

// The count is set before the timer starts. Ticks come every 100 ms, so a wait of 0.7 s takes
// seven of them.
void TForm1::startMemInProcessCheck(int count)
{
    MemInProcessCheckCount_ = count;
    Timer_MemInProcessCheck->start();
}

bool TForm1::memInProcessCheckEnabled() const
{
    return Timer_MemInProcessCheck->isActive();
}

void TForm1::Timer_MemInProcessCheckTimer()
{
    if (!rmq417::memInProcessCheckTick(*ftdi_, *this, MemInProcessCheckCount_))
        Timer_MemInProcessCheck->stop();
}

// The constructor sets the count to 3 and the notice to pending; the timer ticks once a second.
void TForm1::Timer_CloseTimer()
{
    rmq417::closeTimerTick(*this, CloseCount, CloseNoticePending);
}

// --mpsse-sleep, checked before any action, holds for the command line's run.
std::string TForm1::mpsseSleepText() const
{
    // The option wins over the edit whenever it was given, whatever its text.
    if (const auto& pause = services_.commandLine.extensions.mpsseSleep)
        return *pause;
    return utf8(LabeledEdit_MPSSE_Sleep->text());
}

std::string TForm1::romStatusCheckLoopText() const
{
    return utf8(LabeledEdit_RomStatusCheckLoop->text());
}

void TForm1::usePortDescription(std::string_view description)
{
    setPortList(qtext(description));
    // If the box was checked, this runs CheckBox_UseDefaultPortDescClick at once, which enables
    // the channel list and leaves its entry alone.
    CheckBox_UseDefaultPortDesc->setChecked(false);
    setPortDescription(qtext(description));
}

void TForm1::usePortSerialNumber(std::string_view serialNumber, bool withDescription)
{
    ftdi_->selectBoard({rmq417::BoardId{std::string(serialNumber)}, withDescription});
}

void TForm1::usePortLocation(std::uint32_t location, bool withDescription)
{
    ftdi_->selectBoard({rmq417::BoardId{{}, location}, withDescription});
}

std::string TForm1::dirText() const
{
    return utf8(LabeledEdit_Dir->text());
}
void TForm1::setDirText(std::string_view text)
{
    LabeledEdit_Dir->setText(qtext(text));
}
std::string TForm1::fileText() const
{
    return utf8(LabeledEdit_File->text());
}
void TForm1::setFileText(std::string_view text)
{
    LabeledEdit_File->setText(qtext(text));
}

bool TForm1::debugTabVisible() const
{
    return PageControl_MainMenu->isTabVisible(PageControl_MainMenu->indexOf(TabSheet_DEBUG));
}

void TForm1::showDebugTab()
{
    PageControl_MainMenu->setTabVisible(PageControl_MainMenu->indexOf(TabSheet_DEBUG), true);
}

// While this timer runs, FormCloseQuery agrees without asking and a failed settings save no longer
// keeps the window open.
void TForm1::startCloseTimer()
{
    Timer_Close->start();
}

void TForm1::closeWindow()
{
    close();
}

// Leaves the event loop without a close event, so neither the closing question nor the settings
// save in FormClose takes place.
void TForm1::endWithoutClosing(std::string_view reason)
{
    console_->error(reason);
    QCoreApplication::exit(ExitCode_);
}

int TForm1::FPGA_ConfigureNoCheck(const std::string& path)
{
    return fpga_->FPGA_ConfigureNoCheck(path);
}
int TForm1::FPGA_Configure(const std::string& path)
{
    return fpga_->FPGA_Configure(path);
}
int TForm1::ConfigDeviceProgram(const std::string& path)
{
    return afterRomAction(rom_->ConfigDeviceProgram(path));
}
int TForm1::FPGA_Reset()
{
    return fpga_->FPGA_Reset();
}
int TForm1::ConfigDeviceErase()
{
    return afterRomAction(rom_->ConfigDeviceErase());
}
int TForm1::FPGA_DoneCheck()
{
    return fpga_->FPGA_DoneCheck();
}
int TForm1::readRom(const std::string& path, std::optional<std::uint32_t> length)
{
    return afterRomAction(rom_->readRom(path, length));
}
int TForm1::verifyRom(const std::string& path)
{
    return afterRomAction(rom_->verifyRom(path));
}

// Keeps the first reason until takeFailureReason collects it: after "A" and then "B", "A" is
// returned.
void TForm1::reportFailureReason(std::string_view reason)
{
    if (failureReason_.empty())
        failureReason_ = reason;
}

// Empties the stored reason as it hands it over, so a second call returns an empty string and the
// next failure can be recorded.
std::string TForm1::takeFailureReason()
{
    return std::exchange(failureReason_, {});
}
