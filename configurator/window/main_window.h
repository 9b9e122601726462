#pragma once
// TForm1: the configurator's main window. It owns the device objects, keeps the report log,
// dispatches the Start button, keeps the settings file and runs the command line.
#include "configurator/cli/command_line.h"
#include "configurator/cli/console_output.h"
#include "configurator/host.h"
#include "platform/console.h"
#include "platform/settings_location.h"

#include <QComboBox>
#include <QEvent>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;

namespace d2xx {
class D2xx;
}
namespace platform {
class Clock;
}
namespace widgets {
class Dialogs;
class LabeledEdit;
class RadioGroup;
} // namespace widgets
namespace rmq417 {
class TFtdi;
class TFpga;
class TRom;
class RunReport;
class RunRecorder;
} // namespace rmq417

// What the window is given: the program passes the real services, tests their own.
struct ConfiguratorServices {
    widgets::Dialogs& dialogs;
    d2xx::D2xx& driver;
    platform::Clock& clock;
    platform::SettingsLocation settings; // the settings file; "-F" looks up names in its programFolder
    rmq417::CommandLine commandLine{};   // the parameters, read once by the program's entry
    std::ostream* echo = &std::cout;     // takes a copy of the log in command-line mode
    std::ostream* errors = &std::cerr;   // takes what nobody may miss in command-line mode
    bool unattended = false;             // nobody watches: states that wait for a person end the program
    rmq417::ConsoleKind console{};       // what command-line mode writes to echo and errors
    rmq417::RunReport* report = nullptr; // --report: the run's record, written when the actions end
    // The signal that asked the program to stop (SIGINT, SIGTERM), or 0.
    std::function<int()> stopSignal = platform::stopSignal;
};

// The channel list of the Option tab: a drop-down list that the FTDI link refills.
class PortComboBox final : public QComboBox, public rmq417::PortListTarget {
public:
    using QComboBox::QComboBox;

    std::function<void()> onDropDown; // before the list opens
    std::function<void()> onExit;     // the focus moved to another control of the window

    void clearList() override;
    void setListText(std::string_view text) override;
    void addEntry(std::string_view text) override;
    void addBoard(std::string_view text, std::string_view description, const rmq417::BoardId& board) override;
    void showPopup() override;

    // The board that entry index stands for, with its description; nothing for an entry that
    // names a description only (the default, "-D", the saved channel).
    std::optional<rmq417::BoardId> boardAt(int index) const;
    QString descriptionAt(int index) const;

protected:
    void focusOutEvent(QFocusEvent* event) override;
};

// The report memo; a double click runs onDoubleClick.
class ReportMemo final : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    std::function<void()> onDoubleClick;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

class TForm1 final : public QWidget, public rmq417::DeviceHost, public rmq417::CommandLineWindow {
public:
    // Posted from showEvent; runs DeferredStart once the window is on screen.
    static constexpr int WM_DEFERRED_START = QEvent::User + 100;

    explicit TForm1(ConfiguratorServices services);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Controls.
    QLabel* Label_Product;
    QProgressBar* ProgressBar;
    QLabel* Label_Time;
    QLabel* Label3;
    QPushButton* Button_EXIT;
    QTabWidget* PageControl_MainMenu;
    QWidget* TabSheet_Main;
    widgets::LabeledEdit* LabeledEdit_Dir;
    widgets::LabeledEdit* LabeledEdit_File;
    QPushButton* Button_FileOpen;
    QGroupBox* GroupBox_SW_Setting;
    widgets::RadioGroup* RadioGroup_Target;
    widgets::RadioGroup* RadioGroup_Action;
    QPushButton* Button_Go;
    QCheckBox* CheckBox_AlwaysFront;
    QWidget* TabSheet_Option;
    QLabel* Label1;
    PortComboBox* ComboBox_Port;
    QCheckBox* CheckBox_UseDefaultPortDesc;
    QCheckBox* CheckBox_SaveSetting;
    QCheckBox* CheckBox_ShowSystemMessage;
    QWidget* TabSheet_DEBUG;
    widgets::LabeledEdit* LabeledEdit_MPSSE_Sleep;
    QLabel* Label2;
    QLineEdit* Edit_NVCR;
    widgets::LabeledEdit* LabeledEdit_RomStatusCheckLoop;
    QPushButton* Button_DEBUG_PortOpen;
    QPushButton* Button_DEBUG_PortOpenCbus;
    QPushButton* Button_DEBUG_PortClose;
    QPushButton* Button_DEBUG_ACBUS6_Low;
    QPushButton* Button_DEBUG_ACBUS6_High;
    QPushButton* Button_DoneCheck;
    QPushButton* Button_FTConfigRomRead;
    ReportMemo* Memo_Report;
    QTimer* Timer_MemInProcessCheck;
    QTimer* Timer_Close;

    static QString settingsFileName() { return QStringLiteral("TZN_RMQ417_setting.ini"); }
    // The settings file beside the program in programFolder, or in userFolder (empty: none); an
    // installed copy keeps it in userFolder only.
    static platform::SettingsLocation settingsIn(std::filesystem::path programFolder,
                                                 std::filesystem::path userFolder = {}, bool installed = false);
    // Where "-F" takes a bare name or a relative path from, for a copy with these settings.
    static std::filesystem::path fileFolderOf(const platform::SettingsLocation& settings);
    const platform::SettingsLocation& settingsLocation() const { return services_.settings; }
    std::filesystem::path settingsPath() const; // where the settings are written
    bool debugTabVisible() const;
    const rmq417::TFtdi& ftdiLink() const { return *ftdi_; }

    // Handlers.
    void DeferredStart();
    bool FormCloseQuery();
    void FormClose();
    void Button_EXITClick();
    void CheckBox_AlwaysFrontClick();
    void RadioGroup_TargetClick();
    void Button_FileOpenClick();
    void CheckBox_UseDefaultPortDescClick();
    void ComboBox_PortDropDown();
    void ComboBox_PortExit();
    void CheckBox_ShowSystemMessageClick();
    void Memo_ReportDblClick();
    void Button_GoClick();
    void Timer_MemInProcessCheckTimer();
    void Timer_CloseTimer();
    void Button_DEBUG_PortOpenClick();
    void Button_DEBUG_PortOpenCbusClick();
    void Button_DEBUG_PortCloseClick();
    void Button_DEBUG_ACBUS6_LowClick();
    void Button_DEBUG_ACBUS6_HighClick();

    // The report log.
    void ReportMessage(std::string_view text) override;
    void ReportSystemMessage(std::string_view text) override;
    void ReportAppend(std::string_view text) override;
    void ResetProgress();
    void ToggleControls();

    // The rest of what the device classes use.
    void setProgressMax(int max) override;
    int progressMax() const override;
    void setProgressPosition(int position) override;
    void stepProgress(int delta) override;
    std::string mpsseSleepText() const override;
    std::string romStatusCheckLoopText() const override;
    void processMessages() override;
    void startMemInProcessCheck(int count) override;
    bool memInProcessCheckEnabled() const override;
    int MemInProcessCheckCount() const override { return MemInProcessCheckCount_; }

    // What the command line uses.
    void usePortDescription(std::string_view description) override;
    void usePortSerialNumber(std::string_view serialNumber, bool withDescription) override;
    void usePortLocation(std::uint32_t location, bool withDescription) override;
    std::string dirText() const override;
    void setDirText(std::string_view text) override;
    std::string fileText() const override;
    void setFileText(std::string_view text) override;
    void showDebugTab() override;
    void setCloseCount(std::int32_t count) override { CloseCount = count; }
    void startCloseTimer() override;
    void closeWindow() override;
    void endWithoutClosing(std::string_view reason) override;
    int FPGA_ConfigureNoCheck(const std::string& path) override;
    int FPGA_Configure(const std::string& path) override;
    int ConfigDeviceProgram(const std::string& path) override;
    int FPGA_Reset() override;
    int ConfigDeviceErase() override;
    int FPGA_DoneCheck() override;
    int readRom(const std::string& path, std::optional<std::uint32_t> length) override;
    int verifyRom(const std::string& path) override;
    void reportFailureReason(std::string_view reason) override;
    std::string takeFailureReason() override;
    void writeError(std::string_view text) override;
    void runEndsByError(std::string_view reason) override;
    int ExitCode() const override { return ExitCode_; }
    void setExitCode(rmq417::ExitStatus status) override { ExitCode_ = rmq417::code(status); }

    // The run's record (--report), the progress line and the stop signals.
    void portOpened() override { ++portOpens_; }
    bool stopRequested() const override { return services_.stopSignal() != 0; }
    std::string stopReason() const override;
    void phaseBegins(rmq417::Phase phase, std::int32_t bytesPerStep) override;
    void phaseEnds() override;
    void fileLoaded(std::string_view path, std::span<const std::uint8_t> bytes, bool bitsReversed) override;
    void fileWritten(std::string_view path, std::span<const std::uint8_t> bytes) override;
    void flashIdentified(const rmq417::FlashId& id, std::string_view name, std::int32_t capacity) override;
    void doneRead(bool high) override;
    void actionBegins(std::string_view option, std::string_view action) override;
    void actionEnds(rmq417::ActionOutcome outcome, rmq417::ExitStatus status, std::string_view reason) override;
    void actionsStopped() override { runCut_ = true; }

    std::int32_t CloseCount = 3;
    bool CloseNoticePending = true;
    bool ShowSystemMessage = false;
    bool skipUnchanged = false; // -P leaves alone the sectors that already hold the image
    bool pipeline = false;      // -P sends its pages pipelined
    const QString DefaultPortDesc = QStringLiteral("RMQ-417 Kestrova");

protected:
    void showEvent(QShowEvent* event) override;
    void customEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    QWidget* createCommandTab();
    QWidget* createOptionTab();
    QWidget* createDebugTab();
    void connectHandlers();
    void applyWindowRules();
    template <typename Sender, typename Signal>
    void connectGuarded(Sender* sender, Signal signal, void (TForm1::*handler)());
    void runGuarded(const std::function<void()>& handler);

    void LoadIniSetting();
    void SaveIniSetting();
    std::string sectionOf(const QWidget* tab) const;
    void setPortList(const QString& only);
    void setPortDescription(const QString& description);
    QString channelText() const;
    void captionActions(const QString& first, const QString& second);
    void writeLogLine(const QString& line);
    void showProgress();
    bool openDebugPort();
    rmq417::RunRecorder* recorder() const;
    int afterRomAction(int result);
    void writeRunReport();
    std::filesystem::path fileFolder() const;
    void checkStop();
    void endOnStop();

    // Counts the runs of device operations under way (the command line, the Start button): a
    // stop signal that comes meanwhile is taken up by the run and acted on when it has ended.
    class RunUnderWay {
    public:
        explicit RunUnderWay(int& runs) : runs_(runs) { ++runs_; }
        ~RunUnderWay() { --runs_; }
        RunUnderWay(const RunUnderWay&) = delete;
        RunUnderWay& operator=(const RunUnderWay&) = delete;

    private:
        int& runs_;
    };

    ConfiguratorServices services_;
    std::unique_ptr<rmq417::TFtdi> ftdi_;
    std::unique_ptr<rmq417::TFpga> fpga_;
    std::unique_ptr<rmq417::TRom> rom_;
    // The log's echo, the progress line and the reasons; echo and progress in command-line mode only.
    std::unique_ptr<rmq417::ConsoleOutput> console_;
    std::unique_ptr<widgets::Dialogs> dialogs_; // services_.dialogs after the echo's open line
    QTimer* stopCheck_;                         // looks for a stop signal while no run is under way
    int runsUnderWay_ = 0;
    bool stopping_ = false; // a stop signal closes the window: no question
    bool runCut_ = false;   // a stop signal cut an action short, or kept actions from running
    bool deferredStartPosted_ = false;
    int progressMax_ = 100;
    int MemInProcessCheckCount_ = 0;
    int ExitCode_ = 0;
    std::string failureReason_; // the first one since the command line last took it
    int portOpens_ = 0;
};
