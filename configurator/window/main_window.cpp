#include "configurator/window/main_window.h"

#include "configurator/cli/run_report.h"
#include "configurator/fpga/fpga.h"
#include "configurator/ftdi/ftdi.h"
#include "configurator/rom/rom.h"
#include "widgets/dialogs.h"
#include "widgets/labeled_edit.h"
#include "widgets/qt_text.h"
#include "widgets/radio_group.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <system_error>

namespace {

// The design's 485 x 349 window less its frame; only the report grows when the window is made
// taller or shorter.
constexpr int kClientWidth = 469;
constexpr int kClientHeight = 333;
// Lines of the report that stay visible at the window's smallest height.
constexpr int kMinReportLines = 2;

// The window's boxes. An open line of the log's echo is ended first, and the progress line
// erased, so that what a box writes to the terminal (without a display) starts a line of its own.
// Once a stop signal came, no box is shown: each takes the answer of its close box, as a box
// that is up when the signal comes does.
class EchoedDialogs final : public widgets::Dialogs {
public:
    EchoedDialogs(widgets::Dialogs& dialogs, const std::unique_ptr<rmq417::ConsoleOutput>& console,
                  std::function<int()> stopSignal)
        : dialogs_(dialogs), console_(console), stopSignal_(std::move(stopSignal))
    {
    }

    widgets::Answer message(QWidget* owner, const widgets::MessageBox& box) override
    {
        breakEchoLine();
        if (stopSignal_() != 0)
            return closeBoxAnswer(box.buttons);
        return dialogs_.message(owner, box);
    }
    std::optional<QString> openFile(QWidget* owner, const widgets::FileOpenOptions& options) override
    {
        breakEchoLine();
        return dialogs_.openFile(owner, options);
    }

private:
    void breakEchoLine() const { console_->breakLine(); }

    static widgets::Answer closeBoxAnswer(widgets::Buttons buttons)
    {
        switch (buttons) {
        case widgets::Buttons::kYesNo:
            return widgets::Answer::kNo;
        case widgets::Buttons::kOkCancel:
            return widgets::Answer::kCancel;
        case widgets::Buttons::kOk:
            break;
        }
        return widgets::Answer::kOk;
    }

    widgets::Dialogs& dialogs_;
    const std::unique_ptr<rmq417::ConsoleOutput>& console_;
    std::function<int()> stopSignal_;
};

// Where an entry of the channel list keeps its board's description and which board it is.
constexpr int kDescriptionRole = Qt::UserRole;
constexpr int kSerialNumberRole = Qt::UserRole + 1;
constexpr int kLocationRole = Qt::UserRole + 2;

} // namespace

void PortComboBox::clearList()
{
    clear();
    setPlaceholderText(QString());
}

void PortComboBox::setListText(std::string_view text)
{
    setPlaceholderText(qtext(text));
    setCurrentIndex(-1);
}

// Adding an entry leaves the selection as it was, so "Select Port..." stays until the user picks.
void PortComboBox::addEntry(std::string_view text)
{
    const int selected = currentIndex();
    addItem(qtext(text));
    setCurrentIndex(selected);
}

void PortComboBox::addBoard(std::string_view text, std::string_view description, const rmq417::BoardId& board)
{
    addEntry(text);
    const int index = count() - 1;
    setItemData(index, qtext(description), kDescriptionRole);
    setItemData(index, qtext(board.serialNumber), kSerialNumberRole);
    setItemData(index, board.location, kLocationRole);
}

std::optional<rmq417::BoardId> PortComboBox::boardAt(int index) const
{
    const QVariant location = itemData(index, kLocationRole);
    if (!location.isValid())
        return std::nullopt;
    return rmq417::BoardId{utf8(itemData(index, kSerialNumberRole).toString()), location.toUInt()};
}

QString PortComboBox::descriptionAt(int index) const
{
    const QVariant description = itemData(index, kDescriptionRole);
    return description.isValid() ? description.toString() : itemText(index);
}

void PortComboBox::showPopup()
{
    if (onDropDown)
        onDropDown();
    QComboBox::showPopup();
}

void PortComboBox::focusOutEvent(QFocusEvent* event)
{
    // Leaving for another control counts; the window losing activation or the list opening does not.
    const bool toOtherControl =
        event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason;
    QComboBox::focusOutEvent(event);
    if (toOtherControl && onExit)
        onExit();
}

void ReportMemo::mouseDoubleClickEvent(QMouseEvent* event)
{
    QPlainTextEdit::mouseDoubleClickEvent(event);
    if (onDoubleClick)
        onDoubleClick();
}

TForm1::TForm1(ConfiguratorServices services)
    : services_(std::move(services)),
      // No echo and no progress line until the command line runs.
      console_(std::make_unique<rmq417::ConsoleOutput>(*services_.echo, *services_.errors, services_.clock,
                                                       rmq417::ConsoleKind{.echo = false})),
      dialogs_(std::make_unique<EchoedDialogs>(services_.dialogs, console_, services_.stopSignal))
{
    createControls();
    connectHandlers();
    applyWindowRules();

    ftdi_ = std::make_unique<rmq417::TFtdi>(services_.driver, services_.clock, *this);
    fpga_ = std::make_unique<rmq417::TFpga>(*ftdi_, services_.clock, *this);
    rom_ = std::make_unique<rmq417::TRom>(*ftdi_, *this);

    PageControl_MainMenu->setCurrentWidget(TabSheet_Main);
    setWindowTitle(QStringLiteral("TZN[RMQ-417] V%1").arg(rmq417::kVersion));
    Label_Product->setText(QStringLiteral("RMQ-417"));
    setPortList(DefaultPortDesc);
    ComboBox_Port->setEnabled(false);
    setPortDescription(DefaultPortDesc);
    PageControl_MainMenu->setTabVisible(PageControl_MainMenu->indexOf(TabSheet_DEBUG), false);
    LoadIniSetting();
    // --verbose leaves the box as the settings file has it, so that closing saves it unchanged.
    ShowSystemMessage = CheckBox_ShowSystemMessage->isChecked() || services_.commandLine.extensions.verbose;
    rom_->setSkipUnchanged(skipUnchanged || services_.commandLine.extensions.skipUnchanged);
    rom_->setPipeline(pipeline || services_.commandLine.extensions.pipeline);
    Memo_Report->clear();
    CloseCount = 3;
    CloseNoticePending = true;
}

// The device objects go in the order fpga, rom, ftdi; no port is closed and nothing is logged.
TForm1::~TForm1()
{
    fpga_.reset();
    rom_.reset();
    ftdi_.reset();
}

void TForm1::createControls()
{
    Label_Product = new QLabel(QStringLiteral("XXX-XXX"), this);
    QFont productFont = Label_Product->font();
    productFont.setPointSize(16);
    Label_Product->setFont(productFont);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    Label_Time = new QLabel(QStringLiteral("Time"), this);
    Label_Time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label3 = new QLabel(QStringLiteral("msec"), this);
    Button_EXIT = new QPushButton(QStringLiteral("EXIT"), this);

    PageControl_MainMenu = new QTabWidget(this);
    TabSheet_Main = createCommandTab();
    TabSheet_Option = createOptionTab();
    TabSheet_DEBUG = createDebugTab();
    PageControl_MainMenu->addTab(TabSheet_Main, QStringLiteral("Command"));
    PageControl_MainMenu->addTab(TabSheet_Option, QStringLiteral("Option"));
    PageControl_MainMenu->addTab(TabSheet_DEBUG, QStringLiteral("DEBUG"));
    PageControl_MainMenu->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    Memo_Report = new ReportMemo(this);
    Memo_Report->setReadOnly(true);
    Memo_Report->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo_Report->setPlainText(QStringLiteral("Memo_Report"));
    Memo_Report->setToolTip(QStringLiteral("Double Click to Clear"));

    Timer_MemInProcessCheck = new QTimer(this);
    Timer_MemInProcessCheck->setInterval(100);
    // A coarse timer may tick up to 5% early; a tick that comes before a sector erase has ended
    // (0.7 s, seven ticks) costs a whole tick more per sector.
    Timer_MemInProcessCheck->setTimerType(Qt::PreciseTimer);
    Timer_Close = new QTimer(this);
    Timer_Close->setInterval(1000);
    stopCheck_ = new QTimer(this);
    stopCheck_->setInterval(100);

    auto* top = new QHBoxLayout;
    top->addWidget(Label_Product);
    top->addWidget(ProgressBar, 1);
    top->addWidget(Label_Time);
    top->addWidget(Label3);
    top->addWidget(Button_EXIT);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(top);
    layout->addWidget(PageControl_MainMenu);
    layout->addWidget(Memo_Report, 1);
}

QWidget* TForm1::createCommandTab()
{
    auto* tab = new QWidget;
    LabeledEdit_Dir = new widgets::LabeledEdit(QStringLiteral("Dir:"), tab);
    LabeledEdit_File = new widgets::LabeledEdit(QStringLiteral("File:"), tab);
    Button_FileOpen = new QPushButton(QStringLiteral("..."), tab);
    Button_FileOpen->setFixedWidth(28);
    GroupBox_SW_Setting = new QGroupBox(QStringLiteral("SW2 setting"), tab);
    auto* switches = new QVBoxLayout(GroupBox_SW_Setting);
    switches->addWidget(new QLabel(QStringLiteral("[1]      [2]"), GroupBox_SW_Setting));
    switches->addWidget(new QLabel(QStringLiteral("X      OFF"), GroupBox_SW_Setting));
    RadioGroup_Target =
        new widgets::RadioGroup(QStringLiteral("Target"), {QStringLiteral("FPGA"), QStringLiteral("ROM")}, tab);
    RadioGroup_Target->setItemIndex(0);
    RadioGroup_Action =
        new widgets::RadioGroup(QStringLiteral("Action"), {QStringLiteral("Con****"), QStringLiteral("Res****")}, tab);
    RadioGroup_Action->setItemIndex(0);
    Button_Go = new QPushButton(QStringLiteral("Start"), tab);
    CheckBox_AlwaysFront = new QCheckBox(QStringLiteral("Always Front"), tab);

    auto* layout = new QGridLayout(tab);
    layout->addWidget(LabeledEdit_Dir, 0, 0, 1, 4);
    layout->addWidget(LabeledEdit_File, 1, 0, 1, 3);
    layout->addWidget(Button_FileOpen, 1, 3, Qt::AlignBottom);
    layout->addWidget(GroupBox_SW_Setting, 2, 0);
    layout->addWidget(RadioGroup_Target, 2, 1);
    layout->addWidget(RadioGroup_Action, 2, 2);
    auto* go = new QVBoxLayout;
    go->addWidget(Button_Go);
    go->addWidget(CheckBox_AlwaysFront);
    layout->addLayout(go, 2, 3);
    return tab;
}

QWidget* TForm1::createOptionTab()
{
    auto* tab = new QWidget;
    Label1 = new QLabel(QStringLiteral("Channel :"), tab);
    ComboBox_Port = new PortComboBox(tab);
    ComboBox_Port->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    CheckBox_UseDefaultPortDesc = new QCheckBox(QStringLiteral("Use default port description"), tab);
    CheckBox_UseDefaultPortDesc->setChecked(true);
    CheckBox_SaveSetting = new QCheckBox(QStringLiteral("Save Setting (ini file)"), tab);
    CheckBox_SaveSetting->setChecked(true);
    CheckBox_ShowSystemMessage = new QCheckBox(QStringLiteral("Show System Message"), tab);

    auto* layout = new QGridLayout(tab);
    layout->addWidget(Label1, 0, 0);
    layout->addWidget(ComboBox_Port, 0, 1);
    layout->addWidget(CheckBox_UseDefaultPortDesc, 1, 1);
    layout->addWidget(CheckBox_SaveSetting, 2, 1);
    layout->addWidget(CheckBox_ShowSystemMessage, 3, 1);
    layout->setRowStretch(4, 1);
    return tab;
}

void TForm1::applyWindowRules()
{
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setFixedWidth(kClientWidth);
    // The layout squeezes the tabs rather than clip them as the design's 235-pixel minimum would,
    // so the smallest height is the one that keeps the tabs whole over a few report lines.
    Memo_Report->setMinimumHeight(kMinReportLines * Memo_Report->fontMetrics().lineSpacing() +
                                  2 * Memo_Report->frameWidth() +
                                  2 * static_cast<int>(Memo_Report->document()->documentMargin()));
    setMinimumHeight(layout()->minimumSize().height());
    resize(kClientWidth, kClientHeight);
}

template <typename Sender, typename Signal>
void TForm1::connectGuarded(Sender* sender, Signal signal, void (TForm1::*handler)())
{
    connect(sender, signal, this, [this, handler] { runGuarded([this, handler] { (this->*handler)(); }); });
}

// An exception that leaves a handler is shown by the exception display; the event loop goes on.
void TForm1::runGuarded(const std::function<void()>& handler)
{
    widgets::runGuarded(*dialogs_, this, handler);
}

void TForm1::connectHandlers()
{
    connectGuarded(Button_EXIT, &QPushButton::clicked, &TForm1::Button_EXITClick);
    connectGuarded(Button_FileOpen, &QPushButton::clicked, &TForm1::Button_FileOpenClick);
    connectGuarded(Button_Go, &QPushButton::clicked, &TForm1::Button_GoClick);
    connectGuarded(CheckBox_AlwaysFront, &QCheckBox::toggled, &TForm1::CheckBox_AlwaysFrontClick);
    connectGuarded(CheckBox_UseDefaultPortDesc, &QCheckBox::toggled, &TForm1::CheckBox_UseDefaultPortDescClick);
    connectGuarded(CheckBox_ShowSystemMessage, &QCheckBox::toggled, &TForm1::CheckBox_ShowSystemMessageClick);
    connectGuarded(Timer_MemInProcessCheck, &QTimer::timeout, &TForm1::Timer_MemInProcessCheckTimer);
    connectGuarded(Timer_Close, &QTimer::timeout, &TForm1::Timer_CloseTimer);
    connectGuarded(stopCheck_, &QTimer::timeout, &TForm1::checkStop);
    connectGuarded(Button_DEBUG_PortOpen, &QPushButton::clicked, &TForm1::Button_DEBUG_PortOpenClick);
    connectGuarded(Button_DEBUG_PortOpenCbus, &QPushButton::clicked, &TForm1::Button_DEBUG_PortOpenCbusClick);
    connectGuarded(Button_DEBUG_PortClose, &QPushButton::clicked, &TForm1::Button_DEBUG_PortCloseClick);
    connectGuarded(Button_DEBUG_ACBUS6_Low, &QPushButton::clicked, &TForm1::Button_DEBUG_ACBUS6_LowClick);
    connectGuarded(Button_DEBUG_ACBUS6_High, &QPushButton::clicked, &TForm1::Button_DEBUG_ACBUS6_HighClick);
    RadioGroup_Target->onClick([this] { runGuarded([this] { RadioGroup_TargetClick(); }); });
    ComboBox_Port->onDropDown = [this] { runGuarded([this] { ComboBox_PortDropDown(); }); };
    ComboBox_Port->onExit = [this] { runGuarded([this] { ComboBox_PortExit(); }); };
    Memo_Report->onDoubleClick = [this] { runGuarded([this] { Memo_ReportDblClick(); }); };
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Once: showing the window again (as "Always Front" does) must not run the command line again.
    if (!deferredStartPosted_) {
        deferredStartPosted_ = true;
        QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(WM_DEFERRED_START)));
    }
}

void TForm1::customEvent(QEvent* event)
{
    if (event->type() == WM_DEFERRED_START)
        runGuarded([this] { DeferredStart(); });
    else
        QWidget::customEvent(event);
}

void TForm1::DeferredStart()
{
    captionActions(QStringLiteral("Configuration"), QStringLiteral("Reset"));
    // Also during the run: a stop signal closes any box it shows.
    stopCheck_->start();
    if (!services_.commandLine.params.empty()) {
        console_ = std::make_unique<rmq417::ConsoleOutput>(*services_.echo, *services_.errors, services_.clock,
                                                           services_.console);
        {
            const RunUnderWay run(runsUnderWay_);
            // An error is shown (unattended: on standard error) and the end below still comes.
            runGuarded([this] { rmq417::RunWithParams(*this, services_.commandLine, fileFolder()); });
        }
        writeRunReport();
    }
    // From here on a stop signal closes the window; one that came during the run ended it early.
    if (stopRequested()) {
        endOnStop();
        return;
    }
    // Nobody can close a window that waits for a person: close it as that person would.
    if (services_.unattended && isVisible() && !Timer_Close->isActive())
        closeWindow();
}

// Where "-F" takes a bare name or a relative path from: beside a portable program, which lives
// with its files; for an installed copy, whose folder holds programs only, the current folder.
std::filesystem::path TForm1::fileFolderOf(const platform::SettingsLocation& settings)
{
    std::error_code unknown;
    return settings.installed ? std::filesystem::current_path(unknown) : settings.programFolder;
}

std::filesystem::path TForm1::fileFolder() const
{
    return fileFolderOf(services_.settings);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    bool closing = false;
    runGuarded([this, &closing] {
        if (FormCloseQuery()) {
            FormClose();
            closing = true;
        }
    });
    event->setAccepted(closing);
}

bool TForm1::FormCloseQuery()
{
    if (Timer_Close->isActive() || stopping_)
        return true;
    const widgets::MessageBox question{QStringLiteral("終了しますか?"), QStringLiteral("確認"),
                                       widgets::Buttons::kYesNo};
    return dialogs_->message(this, question) == widgets::Answer::kYes;
}

void TForm1::FormClose()
{
    // A person who closes the window sees why the settings cannot be kept, and the window stays.
    if (!services_.unattended && !Timer_Close->isActive() && !stopping_) {
        SaveIniSetting();
        return;
    }
    // Where nobody can answer (no display, the closing countdown) and when a stop signal ends the
    // program, the run ends with its exit code even when its settings cannot be kept.
    try {
        SaveIniSetting();
    } catch (const std::exception& error) {
        ReportMessage(error.what());
        writeError(error.what());
    }
}

// A line on standard error, after the open line of the log's echo. One that belongs to no
// action says why the run as a whole failed.
void TForm1::writeError(std::string_view text)
{
    console_->error(text);
    runEndsByError(text);
}

void TForm1::runEndsByError(std::string_view reason)
{
    if (rmq417::RunRecorder* record = recorder(); record != nullptr && !record->actionUnderWay())
        record->runFailed(reason);
}

void TForm1::Button_EXITClick()
{
    close();
}

void TForm1::CheckBox_AlwaysFrontClick()
{
    // Changing the flag hides the window; show it again where it was.
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, CheckBox_AlwaysFront->isChecked());
    if (visible)
        show();
}

void TForm1::captionActions(const QString& first, const QString& second)
{
    RadioGroup_Action->setItemCaption(0, first);
    RadioGroup_Action->setItemCaption(1, second);
}

void TForm1::RadioGroup_TargetClick()
{
    RadioGroup_Action->setItemIndex(0);
    if (RadioGroup_Target->itemIndex() == 0)
        captionActions(QStringLiteral("Configuration"), QStringLiteral("Reset"));
    else
        captionActions(QStringLiteral("Program"), QStringLiteral("Erase Only"));
}

void TForm1::Button_FileOpenClick()
{
    const widgets::FileOpenOptions options{QStringLiteral("Open FPGA Configuration File"),
                                           QStringLiteral("Configuration File (*.bit)|*.bit|All files (*.*)|*.*"),
                                           true,
                                           true,
                                           true,
                                           true};
    std::optional<QString> chosen;
    try {
        chosen = dialogs_->openFile(this, options);
    } catch (...) {
        dialogs_->message(this, {QStringLiteral("File Open Error"), QApplication::applicationName()});
        return;
    }
    if (!chosen)
        return; // cancelled: the edits keep their text
    const QFileInfo file(*chosen);
    LabeledEdit_Dir->setText(QDir::toNativeSeparators(file.absolutePath()));
    LabeledEdit_File->setText(file.fileName());
    Button_Go->setFocus();
}

void TForm1::setPortList(const QString& only)
{
    ComboBox_Port->clear();
    ComboBox_Port->addItem(only);
    ComboBox_Port->setCurrentIndex(0);
}

void TForm1::setPortDescription(const QString& description)
{
    ftdi_->SetPortDescription(ansi(description));
}

void TForm1::CheckBox_UseDefaultPortDescClick()
{
    if (!CheckBox_UseDefaultPortDesc->isChecked()) {
        ComboBox_Port->setEnabled(true);
        return;
    }
    ComboBox_Port->setEnabled(false);
    setPortList(DefaultPortDesc);
    setPortDescription(DefaultPortDesc);
    ftdi_->selectBoard({});
}

void TForm1::ComboBox_PortDropDown()
{
    ftdi_->FTDI_PortList(*ComboBox_Port);
}

// An entry of an attached board opens that board, also where others share its description.
void TForm1::ComboBox_PortExit()
{
    if (ComboBox_Port->currentText().isEmpty())
        return;
    const int chosen = ComboBox_Port->currentIndex();
    setPortDescription(ComboBox_Port->descriptionAt(chosen));
    ftdi_->selectBoard({ComboBox_Port->boardAt(chosen)});
}

// The description of the chosen entry, without the serial number that tells boards apart.
QString TForm1::channelText() const
{
    return ComboBox_Port->descriptionAt(ComboBox_Port->currentIndex());
}
