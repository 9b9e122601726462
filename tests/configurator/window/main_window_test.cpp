/*
 * Drives the configurator's main window through its own controls, with scripted dialogs, a driver
 * that records its calls, a virtual clock and a temporary settings folder around it. A typical
 * test makes the window, lets the event loop run the deferred start, clicks, and then reads the
 * widgets, the log, the driver's trace or the settings file. Dialog answers, devices, saved
 * settings and the run report have to be in place before the step that uses them, because boxes
 * are answered while the click or close is still running. A stop signal is just a number in the
 * fixture that the window reads through a callback.
 */
#include "configurator/cli/run_report.h"
#include "configurator/ftdi/ftdi.h"
#include "configurator/window/main_window.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "tests/support/recording_driver.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"
#include "widgets/labeled_edit.h"
#include "widgets/radio_group.h"
#include "widgets/translation.h"

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTimer>
#include <QTranslator>

#include <gmock/gmock.h>

#include <csignal>
#include <sstream>

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using widgets::Answer;

namespace {

// The description the window falls back to. It is also the single entry of the port list while the
// default box is ticked.
constexpr const char* kDefault = "RMQ-417 Kestrova";

// The scripted dialogs with a probe that runs as each message box shows.
class ProbedDialogs final : public widgets::Dialogs {
public:
    explicit ProbedDialogs(testing_support::ScriptedDialogs& script) : script_(script) {}
    Answer message(QWidget* owner, const widgets::MessageBox& box) override
    {
        // The probe runs before the script answers, so it sees the window as it is while the box
        // is up. The test for empty is needed because calling an empty std::function throws.
        if (onMessage)
            onMessage();
        return script_.message(owner, box);
    }
    std::optional<QString> openFile(QWidget* owner, const widgets::FileOpenOptions& options) override
    {
        return script_.openFile(owner, options);
    }
    // Empty unless a test sets it. File dialogs do not run it.
    std::function<void()> onMessage;

private:
    // Borrowed. The fixture declares dialogs_ before probed_, so the script is built first and
    // destroyed last.
    testing_support::ScriptedDialogs& script_;
};

// Owns everything the window's services refer to. Each test keeps its window in a local variable,
// which is gone before these members are destroyed; a window stored longer would be left with
// dangling pointers.
class WindowTest : public testing::Test {
protected:
    // Builds the window without showing it, so the deferred start does not run. That is enough for
    // a test that just looks at the loaded settings.
    std::unique_ptr<TForm1> makeForm(std::vector<std::string> params = {})
    {
        ConfiguratorServices services{
            probed_, driver_, clock_, TForm1::settingsIn(folder_.path()), rmq417::parseCommandLine(std::move(params)),
            &echo_};
        services.errors = &errorLines_;
        // Reads the member at each call, so a test can raise a signal at any time, before or after
        // the window is made, by assigning stopSignal_. Zero means that none came.
        services.stopSignal = [this] { return stopSignal_; };
        // Taken once, here: a test that wants a report must fill report_ before it makes the
        // window. Otherwise the pointer is null.
        services.report = report_.get();
        return std::make_unique<TForm1>(std::move(services));
    }
    // Shows the window and lets the deferred start run.
    std::unique_ptr<TForm1> shownForm(std::vector<std::string> params = {})
    {
        auto form = makeForm(std::move(params));
        form->show();
        QApplication::processEvents();
        return form;
    }
    // Replaces the whole file under the name the window uses. Call it before making the window,
    // which takes its values from the file as it is built.
    void writeSettings(std::string_view text) const { folder_.write("TZN_RMQ417_setting.ini", text); }
    platform::ProfileFile settings() const { return platform::ProfileFile(folder_ / "TZN_RMQ417_setting.ini"); }
    // Opens the file anew at each call, so it sees what the window last wrote. The fallback text
    // tells a key that is absent from one saved with an empty value, as "Dir:" is by default.
    std::string setting(std::string_view section, std::string_view key) const
    {
        return settings().readString(section, key, "<missing>");
    }

    testing_support::TempDir folder_;
    testing_support::ScriptedDialogs dialogs_;
    ProbedDialogs probed_{dialogs_};
    std::ostringstream echo_;
    std::ostringstream errorLines_; // standard error
    platform::VirtualClock clock_;
    // Shares clock_ with the window, so the driver's waits count in the time the window shows.
    // clock_ is declared first and therefore outlives it.
    testing_support::RecordingDriver driver_{&clock_};
    int stopSignal_ = 0;                        // what the stop signal handler recorded
    std::unique_ptr<rmq417::RunReport> report_; // --report, when a test sets it
};

// An empty log gives an empty list. Splitting the empty text would give one empty line instead,
// and counts would be off by one.
QStringList logLines(const TForm1& form)
{
    const QString text = form.Memo_Report->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// The log's lines without their time stamps; a stamp must be "hh:mm:ss" followed by " | " or " |\t".
QStringList logTexts(const TForm1& form)
{
    // Takes the stamp, the bar and exactly one blank or tab after it: "12:00:00 | PORT OPEN FAIL"
    // becomes "PORT OPEN FAIL". A line with a malformed stamp keeps it, so a comparison with the
    // bare text fails.
    static const QRegularExpression kStamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d \\|[ \\t]"));
    QStringList texts;
    for (QString line : logLines(form))
        texts << line.remove(kStamp);
    return texts;
}

TEST_F(WindowTest, StartsWithTheDesignStateAndTheDefaultPort)
{
    // The folder is new and holds no settings file, so everything below comes from the window's
    // own defaults. Without -DEBUG the debug tab stays hidden.
    auto form = shownForm();
    EXPECT_EQ(form->windowTitle(), "TZN[RMQ-417] V11");
    EXPECT_EQ(form->Label_Product->text(), "RMQ-417");
    EXPECT_EQ(form->Label_Time->text(), "Time");
    EXPECT_TRUE(form->Memo_Report->toPlainText().isEmpty());
    EXPECT_EQ(form->Memo_Report->toolTip(), "Double Click to Clear");
    EXPECT_EQ(form->PageControl_MainMenu->currentWidget(), form->TabSheet_Main);
    EXPECT_FALSE(form->debugTabVisible());
    EXPECT_EQ(form->RadioGroup_Target->itemIndex(), 0);
    EXPECT_EQ(form->RadioGroup_Action->itemIndex(), 0);
    EXPECT_EQ(form->RadioGroup_Action->itemCaption(0), "Configuration");
    EXPECT_EQ(form->RadioGroup_Action->itemCaption(1), "Reset");
    EXPECT_FALSE(form->ComboBox_Port->isEnabled());
    EXPECT_EQ(form->ComboBox_Port->currentText(), kDefault);
    EXPECT_EQ(form->ftdiLink().PortDescription(), kDefault);
    EXPECT_TRUE(form->CheckBox_UseDefaultPortDesc->isChecked());
    EXPECT_TRUE(form->CheckBox_SaveSetting->isChecked());
    EXPECT_FALSE(form->CheckBox_ShowSystemMessage->isChecked());
    EXPECT_FALSE(form->CheckBox_AlwaysFront->isChecked());
    EXPECT_EQ(form->LabeledEdit_MPSSE_Sleep->text(), "5");
    EXPECT_EQ(form->Edit_NVCR->text(), "CFEF");
    EXPECT_EQ(form->LabeledEdit_RomStatusCheckLoop->text(), "100");
    EXPECT_EQ(form->Timer_MemInProcessCheck->interval(), 100);
    EXPECT_EQ(form->Timer_Close->interval(), 1000);
    EXPECT_FALSE(form->Timer_MemInProcessCheck->isActive());
    EXPECT_FALSE(form->Timer_Close->isActive());
    EXPECT_EQ(form->CloseCount, 3);
    EXPECT_TRUE(form->CloseNoticePending);
    EXPECT_EQ(form->ExitCode(), 0);
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    // Equal limits fix the width. The height stays free, and the next test shrinks it.
    EXPECT_EQ(form->minimumWidth(), form->maximumWidth());
    EXPECT_THAT(driver_.names(), IsEmpty()); // nothing touches the port at start
}

// Renamed action items get the room their captions need, and the smallest window keeps the tabs
// whole over the report.
TEST_F(WindowTest, LayoutClipsNoCaptionAndSqueezesNoTab)
{
    auto form = shownForm();
    // New captions change the size hint at once but the layout follows through posted events, so
    // these must run before the width is measured.
    const auto actionFits = [&form] {
        QApplication::processEvents();
        return form->RadioGroup_Action->width() >= form->RadioGroup_Action->minimumSizeHint().width();
    };
    EXPECT_TRUE(actionFits()) << "Configuration";
    form->RadioGroup_Target->button(1)->click();
    EXPECT_TRUE(actionFits()) << "Erase Only";

    // Qt raises a height below the window's minimum to that minimum, so asking for 0 gives the
    // smallest window the layout allows.
    form->resize(form->width(), 0);
    QApplication::processEvents();
    EXPECT_GE(form->PageControl_MainMenu->height(), form->PageControl_MainMenu->minimumSizeHint().height());
    EXPECT_GT(form->Memo_Report->height(), 0);
}

TEST_F(WindowTest, TargetClickChoosesTheFirstActionAndRenamesTheActions)
{
    auto form = shownForm();
    // Moves the choice away from item 0 first. Without this the index would read 0 after the click
    // even if the click did not reset it.
    form->RadioGroup_Action->setItemIndex(1);
    form->RadioGroup_Target->button(1)->click();
    EXPECT_EQ(form->RadioGroup_Action->itemIndex(), 0);
    EXPECT_EQ(form->RadioGroup_Action->itemCaption(0), "Program");
    EXPECT_EQ(form->RadioGroup_Action->itemCaption(1), "Erase Only");

    form->RadioGroup_Action->setItemIndex(1);
    form->RadioGroup_Target->button(0)->click();
    EXPECT_EQ(form->RadioGroup_Action->itemIndex(), 0);
    EXPECT_EQ(form->RadioGroup_Action->itemCaption(0), "Configuration");
    EXPECT_EQ(form->RadioGroup_Action->itemCaption(1), "Reset");
}

TEST_F(WindowTest, ClosingAsksAndNoKeepsTheWindowWithoutSaving)
{
    auto form = shownForm();
    // Queued ahead of the click, because the question is asked and answered inside it.
    dialogs_.queueAnswer(Answer::kNo);
    form->Button_EXIT->click();
    ASSERT_EQ(dialogs_.shown.size(), 1U);
    EXPECT_EQ(dialogs_.shown[0].text, "終了しますか?");
    EXPECT_EQ(dialogs_.shown[0].title, "確認");
    EXPECT_EQ(dialogs_.shown[0].buttons, widgets::Buttons::kYesNo);
    EXPECT_TRUE(form->isVisible());
    // The folder started without a settings file, so its absence shows that No ends the close
    // before anything is written.
    EXPECT_FALSE(fs::exists(form->settingsPath()));
}

// The buttons of the box that the program shows for `box`, as the user reads them (no mnemonic).
QStringList buttonTexts(const widgets::MessageBox& box)
{
    // Built anew on each call and not run, so the texts follow the translation installed at that
    // moment and nothing waits for a user.
    const std::unique_ptr<QMessageBox> dialog = widgets::makeQtMessageBox(nullptr, box);
    QStringList texts;
    // Drops both forms of mnemonic: "はい(&Y)" becomes "はい" and "&Yes" becomes "Yes".
    for (QAbstractButton* button : dialog->buttons())
        texts << button->text().remove(QRegularExpression(QStringLiteral("\\(&.\\)|&")));
    // The order of a box's buttons depends on the platform's style; sorting makes the comparison
    // independent of it.
    texts.sort();
    return texts;
}

TEST_F(WindowTest, ClosingQuestionHasJapaneseButtonsInJapaneseMode)
{
    auto form = shownForm();
    dialogs_.queueAnswer(Answer::kNo);
    form->Button_EXIT->click();
    ASSERT_EQ(dialogs_.shown.size(), 1U);
    // One question is kept and rendered twice, so the two languages differ by the translation
    // alone.
    const widgets::MessageBox question = dialogs_.shown[0];

    QTranslator* japanese = widgets::loadQtTranslation(widgets::kJapaneseLcid);
    ASSERT_NE(japanese, nullptr) << "Qt's Japanese translation (qt6-translations-l10n) is not installed";
    EXPECT_THAT(buttonTexts(question), ElementsAre("いいえ", "はい"));
    EXPECT_THAT(buttonTexts({"text", "title", widgets::Buttons::kOk, widgets::Icon::kNone}), ElementsAre("OK"));
    // The translation applies to the whole application and the test owns the translator. It has to
    // be gone before the English check below, and before other tests read Qt's texts.
    QCoreApplication::removeTranslator(japanese);
    delete japanese;

    EXPECT_EQ(widgets::loadQtTranslation(1033), nullptr); // English mode keeps Qt's own texts
    EXPECT_THAT(buttonTexts(question), ElementsAre("No", "Yes"));
}

TEST_F(WindowTest, FirstCloseWritesEveryDefaultButChannel)
{
    auto form = shownForm();
    dialogs_.queueAnswer(Answer::kYes);
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(setting("Command", "Dir:"), "");
    EXPECT_EQ(setting("Command", "File:"), "");
    EXPECT_EQ(setting("Option", "Use default port description"), "1");
    EXPECT_EQ(setting("Option", "Save Setting (ini file)"), "1");
    EXPECT_EQ(setting("Option", "Show System Message"), "0");
    EXPECT_EQ(setting("DEBUG", "Config ROM Status Check Loop:"), "100");
    // The channel is written only while the default description is off, and here it is on.
    EXPECT_EQ(setting("Option", "Channel"), "<missing>");
}

TEST_F(WindowTest, RunningCloseCountdownClosesWithoutQuestion)
{
    auto form = shownForm();
    // A running Timer_Close marks the close as automatic, so no answer is queued. No events are
    // processed in between, hence the timer itself does not fire.
    form->Timer_Close->start();
    EXPECT_TRUE(form->close());
    EXPECT_THAT(dialogs_.shown, IsEmpty());
    EXPECT_TRUE(fs::exists(form->settingsPath()));
}

TEST_F(WindowTest, SavedOldChannelJoinsTheListButTheDefaultStaysInUse)
{
    writeSettings("[Option]\nUse default port description=0\nChannel=Board X\n");
    auto form = shownForm();
    EXPECT_FALSE(form->CheckBox_UseDefaultPortDesc->isChecked());
    EXPECT_TRUE(form->ComboBox_Port->isEnabled());
    EXPECT_EQ(form->ComboBox_Port->currentText(), kDefault);
    // The saved name is offered as item 1 behind the default but not selected. Unticking the
    // default in the file therefore does not by itself move the link to another board.
    ASSERT_EQ(form->ComboBox_Port->count(), 2);
    EXPECT_EQ(form->ComboBox_Port->itemText(1), "Board X");
    EXPECT_EQ(form->ftdiLink().PortDescription(), kDefault);
}

TEST_F(WindowTest, StatusCheckLoopReadsHexAndFallsBackOnText)
{
    for (const auto& [saved, shown] : {std::pair{"0x20", "32"}, std::pair{"abc", "100"}}) {
        // The key itself ends in a colon, hence ":=". "0x20" is 2 * 16 = 32 and is shown in
        // decimal; "abc" has no hex prefix, so it is no number and the default 100 appears.
        writeSettings(std::string("[DEBUG]\nConfig ROM Status Check Loop:=") + saved + "\n");
        EXPECT_EQ(makeForm()->LabeledEdit_RomStatusCheckLoop->text(), shown) << saved;
    }
}

TEST_F(WindowTest, SettingsComeBackAfterARestart)
{
    {
        // The inner scope destroys this window before the next one is made, so the file is the one
        // thing that carries the values over.
        auto form = shownForm();
        form->LabeledEdit_Dir->setText("/data/bits");
        form->LabeledEdit_File->setText("top.bit");
        form->CheckBox_ShowSystemMessage->click();
        form->LabeledEdit_RomStatusCheckLoop->setText("250");
        form->close();
    }
    auto form = makeForm();
    EXPECT_EQ(form->LabeledEdit_Dir->text(), "/data/bits");
    EXPECT_EQ(form->LabeledEdit_File->text(), "top.bit");
    EXPECT_TRUE(form->CheckBox_ShowSystemMessage->isChecked());
    // The flag is state of its own beside the check box. It has to follow the loaded setting
    // although nobody clicked the box in this window.
    EXPECT_TRUE(form->ShowSystemMessage);
    EXPECT_EQ(form->LabeledEdit_RomStatusCheckLoop->text(), "250");
}

TEST_F(WindowTest, UncheckedSaveSettingKeepsTheOldValuesAndWritesZero)
{
    writeSettings("[Command]\nDir:=/old\n");
    auto form = shownForm();
    form->CheckBox_SaveSetting->click();
    // Changed after saving was switched off, so "/new" must not reach the file.
    form->LabeledEdit_Dir->setText("/new");
    form->close();
    EXPECT_EQ(setting("Command", "Dir:"), "/old");
    // This one key is written even with saving off. Without it the next start would come back with
    // the box ticked, as the default is 1.
    EXPECT_EQ(setting("Option", "Save Setting (ini file)"), "0");
    EXPECT_EQ(setting("Option", "Use default port description"), "<missing>");

    auto restarted = makeForm();
    EXPECT_FALSE(restarted->CheckBox_SaveSetting->isChecked());
    EXPECT_EQ(restarted->LabeledEdit_Dir->text(), "/old");
}

TEST_F(WindowTest, ChannelIsSavedWhileTheDefaultIsOff)
{
    auto form = shownForm();
    // Picks the port and also switches the default description off, as the saved 0 below shows.
    // That is what lets Channel be written.
    form->usePortDescription("Board Y");
    form->close();
    EXPECT_EQ(setting("Option", "Use default port description"), "0");
    EXPECT_EQ(setting("Option", "Channel"), "Board Y");
}

TEST_F(WindowTest, LoopCountThatIsNoNumberStopsTheSaveAndTheClose)
{
    auto form = shownForm();
    // Switches the default off, so that Channel would be saved in a full run. Otherwise its
    // absence at the end would prove nothing.
    form->usePortDescription("Board Y");
    form->LabeledEdit_Dir->setText("/saved");
    form->LabeledEdit_RomStatusCheckLoop->setText("");
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(dialogs_.shown.size(), 2U); // the question, then the error
    EXPECT_EQ(dialogs_.shown[1].icon, widgets::Icon::kError);
    // Keys are written one after another and the save stops at the loop count, with no rollback.
    // Those ahead of it are already in the file, while Channel comes after it and is missing. A
    // change to the order changes what survives a failed save.
    EXPECT_EQ(setting("Command", "Dir:"), "/saved");
    EXPECT_EQ(setting("Option", "Show System Message"), "0");
    EXPECT_EQ(setting("Option", "Channel"), "<missing>");
}

TEST_F(WindowTest, SettingsFileThatCannotBeWrittenIsReportedAndTheWindowStays)
{
    // A folder that does not exist cannot take the file, also for root.
    auto form = std::make_unique<TForm1>(
        ConfiguratorServices{probed_, driver_, clock_, TForm1::settingsIn(folder_ / "missing")});
    // makeForm ties the settings to folder_, so this window is built by hand and then shown and
    // started the way shownForm does it.
    form->show();
    QApplication::processEvents();
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    // The closing question comes first and the error second, hence index 1 below.
    ASSERT_EQ(dialogs_.shown.size(), 2U);
    EXPECT_EQ(dialogs_.shown[1].text,
              QString::fromStdString((folder_ / "missing" / "TZN_RMQ417_setting.ini").string()) + " に書き込めません");
}

// Settings that cannot be saved as the window closes, after a command line. A person who closes
// the window sees the box and keeps the window, as without parameters; where nobody can answer
// (no display, the closing countdown of -G N) the run ends, with the message on standard error
// and in the log.
struct SaveFailureClosing {
    const char* what;
    std::vector<std::string> params;
    // Goes to services.unattended. The countdown row leaves it false, since there the running
    // timer is enough to make the close automatic.
    bool unattended;
    std::vector<Answer> answers; // to the closing questions, in turn
    bool personCloses;           // after the start: otherwise the window closes by itself
    // Also decides where the message goes: into an error box if true, to standard error and the
    // log if false.
    bool stays;
};

// Exactly one of the two flags is set in each row, because the expected message is chosen by
// noLoopCount alone.
struct SaveFailure {
    const char* what;
    bool noLoopCount;    // "Config ROM Status Check Loop:" empty
    bool nowhereToWrite; // neither the program's folder nor a user's folder
};

TEST_F(WindowTest, SettingsThatCannotBeSavedKeepTheWindowOnlyWhereAPersonClosesIt)
{
    // Five ways of closing, each tried with two failures, give ten windows. In the last row No
    // answers the question raised at the start and Yes the one raised by close().
    const SaveFailureClosing closings[] = {
        {"no display", {"-DEBUG", "-G", "0"}, true, {}, false, false},
        {"countdown of -G 1", {"-DEBUG", "-G", "1"}, false, {}, false, false},
        {"-G 0, closed by a person", {"-DEBUG", "-G", "0"}, false, {Answer::kYes}, true, true},
        {"no -G, Yes at the start", {"-DEBUG"}, false, {Answer::kYes}, false, true},
        {"no -G, No at the start, closed later", {"-DEBUG"}, false, {Answer::kNo, Answer::kYes}, true, true},
    };
    const fs::path missing = folder_ / "missing";
    const SaveFailure failures[] = {{"no number", true, false}, {"nowhere to write", false, true}};
    for (const SaveFailureClosing& closing : closings) {
        for (const SaveFailure& failure : failures) {
            SCOPED_TRACE(std::string(closing.what) + ", " + failure.what);
            // Script and error stream are new for each case, so a box or message from an earlier
            // window cannot satisfy the checks of this one.
            testing_support::ScriptedDialogs script;
            std::ostringstream errors;
            ConfiguratorServices services{script,
                                          driver_,
                                          clock_,
                                          TForm1::settingsIn(failure.nowhereToWrite ? missing : folder_.path()),
                                          rmq417::parseCommandLine(closing.params),
                                          &echo_};
            services.errors = &errors;
            services.unattended = closing.unattended;
            TForm1 form(std::move(services));
            // Emptied before show(), because some rows close by themselves within processEvents
            // and the save has to meet the bad value there. The answers below are queued early for
            // the same reason.
            if (failure.noLoopCount)
                form.LabeledEdit_RomStatusCheckLoop->setText("");
            for (const Answer answer : closing.answers)
                script.queueAnswer(answer);
            form.show();
            QApplication::processEvents();
            // True for the -G 1 row alone. The timer's handler is called directly, which spares
            // the test the real interval of 1000 ms per step.
            if (closing.params.back() == "1") {
                form.Timer_CloseTimer(); // the notice
                form.Timer_CloseTimer(); // the close
            }
            if (closing.personCloses)
                form.close();

            const QString message =
                failure.noLoopCount
                    ? QStringLiteral("'' is not a valid integer value")
                    : QString::fromStdString((missing / "TZN_RMQ417_setting.ini").string()) + " に書き込めません";
            EXPECT_EQ(form.isVisible(), closing.stays);
            // Searches all boxes, since a closing question may have been shown before the error.
            const bool boxShown = std::any_of(script.shown.begin(), script.shown.end(), [&](const auto& box) {
                return box.text == message && box.icon == widgets::Icon::kError;
            });
            EXPECT_EQ(boxShown, closing.stays);
            // Box and standard error exclude each other: the text must be in the stream exactly
            // when the window did not stay. Checking both directions catches a message that is
            // reported twice or not at all.
            EXPECT_EQ(errors.str().find("TZN_RMQ417: " + message.toStdString() + "\n") != std::string::npos,
                      !closing.stays)
                << errors.str();
            EXPECT_EQ(logTexts(form).contains(message), !closing.stays);
        }
    }
}

TEST_F(WindowTest, DefaultDescriptionSwitchAndPortChoice)
{
    auto form = shownForm();
    // Unticking the default enables the list but leaves the link's description as it was until a
    // port is chosen and the list is left.
    form->CheckBox_UseDefaultPortDesc->click();
    EXPECT_TRUE(form->ComboBox_Port->isEnabled());
    EXPECT_EQ(form->ftdiLink().PortDescription(), kDefault);

    // Opening the list refills it from the attached channels, with nothing chosen yet.
    driver_.setDevices(
        {testing_support::RecordingDriver::device("Board A"), testing_support::RecordingDriver::device("Board B")});
    // The refill replaces the old entries: the default is gone and two boards make two items. The
    // devices are therefore set before the list opens.
    form->ComboBox_Port->showPopup();
    form->ComboBox_Port->hidePopup();
    ASSERT_EQ(form->ComboBox_Port->count(), 2);
    EXPECT_EQ(form->ComboBox_Port->itemText(1), "Board B");
    EXPECT_EQ(form->ComboBox_Port->currentText(), "");
    EXPECT_EQ(form->ComboBox_Port->placeholderText(), "Select Port...");

    // Leaving the box with no choice keeps the description; the window losing focus is no exit.
    QFocusEvent toOtherControl(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(form->ComboBox_Port, &toOtherControl);
    EXPECT_EQ(form->ftdiLink().PortDescription(), kDefault);
    // A choice in the list does not reach the link by itself. The description is taken when focus
    // leaves for another control, so switching to another program with a half-made choice changes
    // nothing.
    form->ComboBox_Port->setCurrentIndex(1);
    QFocusEvent deactivation(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(form->ComboBox_Port, &deactivation);
    EXPECT_EQ(form->ftdiLink().PortDescription(), kDefault);
    QApplication::sendEvent(form->ComboBox_Port, &toOtherControl);
    EXPECT_EQ(form->ftdiLink().PortDescription(), "Board B");

    // Ticking the default again drops the refilled list and goes back to the single default entry,
    // for the link as well as for the box.
    form->CheckBox_UseDefaultPortDesc->click();
    EXPECT_FALSE(form->ComboBox_Port->isEnabled());
    EXPECT_EQ(form->ComboBox_Port->count(), 1);
    EXPECT_EQ(form->ComboBox_Port->currentText(), kDefault);
    EXPECT_EQ(form->ftdiLink().PortDescription(), kDefault);
}

TEST_F(WindowTest, LogLineFormats)
{
    auto form = shownForm();
    form->ReportAppend("."); // an empty log: the text starts it
    form->ReportMessage("Erase...");
    // Dropped, not held back: system messages are off at this point, and the line does not turn up
    // once they are switched on.
    form->ReportSystemMessage("hidden");
    // Joins the last line without a stamp or a break: "Erase..." plus "." plus "OK" gives
    // "Erase....OK", with four dots. The hidden message in between must not split that line.
    form->ReportAppend(".");
    form->ReportAppend("OK");
    form->CheckBox_ShowSystemMessage->click();
    form->ReportSystemMessage("Port open");
    const QStringList lines = logLines(*form);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], ".");
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d \\| Erase\\.\\.\\.\\.OK$")).match(lines[1]).hasMatch())
        << lines[1].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d \\|\\tPort open$")).match(lines[2]).hasMatch())
        << lines[2].toStdString();

    // Sent to the viewport, since in a Qt scroll area that is the widget which receives the mouse.
    QTest::mouseDClick(form->Memo_Report->viewport(), Qt::LeftButton);
    EXPECT_TRUE(form->Memo_Report->toPlainText().isEmpty());
    // After the log is cleared the next message has to be its first line, with no blank line left
    // in front.
    form->ReportMessage("first");
    EXPECT_THAT(logTexts(*form), ElementsAre("first"));
    EXPECT_TRUE(echo_.str().empty()); // only the command-line mode echoes
}

TEST_F(WindowTest, LogKeepsItsNewestLineInViewWhileDotsWrap)
{
    auto form = shownForm();
    for (int line = 0; line < 40; ++line)
        form->ReportMessage("line " + std::to_string(line));
    form->ReportMessage("Erase...");
    // All dots join one line, which wraps into many rows. Scrolling that merely brings the start
    // of the last line into view would leave its end below the edge.
    for (int dot = 0; dot < 3000; ++dot)
        form->ReportAppend(".");
    QApplication::processEvents();

    QTextCursor end(form->Memo_Report->document());
    end.movePosition(QTextCursor::End);
    const QRect view = form->Memo_Report->viewport()->rect();
    // cursorRect answers in viewport coordinates, so it can be compared with the viewport's
    // rectangle directly.
    const QRect last = form->Memo_Report->cursorRect(end);
    EXPECT_TRUE(view.contains(last)) << "last row at y " << last.y() << ", view height " << view.height();
    // Guards the test itself: had the dots fitted on one row, the check above would say nothing
    // about wrapped lines.
    EXPECT_GT(form->Memo_Report->document()->lastBlock().layout()->lineCount(), 1); // the dots wrapped
}

TEST_F(WindowTest, ToggleControlsInvertsTheLockTwice)
{
    auto form = shownForm();
    // The call inverts the current state and does not set a given one. Locks and releases must
    // come in pairs, as one call too many would lock an idle window.
    form->ToggleControls();
    EXPECT_FALSE(form->PageControl_MainMenu->isEnabled());
    EXPECT_FALSE(form->Button_EXIT->isEnabled());
    form->ToggleControls();
    EXPECT_TRUE(form->PageControl_MainMenu->isEnabled());
    EXPECT_TRUE(form->Button_EXIT->isEnabled());
}

TEST_F(WindowTest, ProgressBarStaysInItsRange)
{
    auto form = shownForm();
    form->setProgressMax(4096);
    form->stepProgress(4096);
    // The second step would reach 8192; the bar has to stop at its maximum of 4096.
    form->stepProgress(4096);
    EXPECT_EQ(form->ProgressBar->value(), 4096);
    form->setProgressMax(10); // below the position
    // The old position of 4096 does not fit into the new range and is not carried over, so a step
    // of 3 reads 3 and not 10.
    form->stepProgress(3);
    EXPECT_EQ(form->ProgressBar->value(), 3);
    form->setProgressMax(0); // an empty job: an empty bar, not a busy one
    EXPECT_EQ(form->progressMax(), 0);
    form->setProgressPosition(form->progressMax());
    EXPECT_EQ(form->ProgressBar->value(), 0);
    // Qt draws a moving busy bar when minimum and maximum are both 0. The widget therefore keeps a
    // real range while progressMax() reports the job's 0.
    EXPECT_GT(form->ProgressBar->maximum(), form->ProgressBar->minimum());
    form->ResetProgress();
    EXPECT_EQ(form->ProgressBar->value(), 0);
}

TEST_F(WindowTest, FileDialogFillsTheEditsAndCancelOrFailureKeepsThem)
{
    auto form = shownForm();
    form->LabeledEdit_Dir->setText("/kept");
    form->LabeledEdit_File->setText("kept.bit");
    // No value means that the user cancelled. That has to be silent, so the single box found below
    // belongs to the failing dialog of the second click.
    dialogs_.queueFile(std::nullopt);
    form->Button_FileOpen->click();
    dialogs_.failNextFileDialog();
    form->Button_FileOpen->click();
    EXPECT_EQ(form->LabeledEdit_Dir->text(), "/kept");
    EXPECT_EQ(form->LabeledEdit_File->text(), "kept.bit");
    ASSERT_EQ(dialogs_.shown.size(), 1U);
    EXPECT_EQ(dialogs_.shown[0].text, "File Open Error");

    // The dialog gives a full path with forward slashes; the folder is shown the system's way.
#ifdef _WIN32
    const QString chosen = QStringLiteral("C:/boards/rmq/top.bit");
    const QString chosenFolder = QStringLiteral("C:\\boards\\rmq");
#else
    const QString chosen = QStringLiteral("/boards/rmq/top.bit");
    const QString chosenFolder = QStringLiteral("/boards/rmq");
#endif
    dialogs_.queueFile(chosen);
    form->Button_FileOpen->click();
    EXPECT_EQ(form->LabeledEdit_Dir->text(), chosenFolder);
    EXPECT_EQ(form->LabeledEdit_File->text(), "top.bit");

    // Cancelled, failed and answered dialogs are each recorded, which makes three.
    ASSERT_EQ(dialogs_.fileDialogs.size(), 3U);
    const widgets::FileOpenOptions& options = dialogs_.fileDialogs[0];
    EXPECT_EQ(options.title, "Open FPGA Configuration File");
    EXPECT_EQ(options.filter, "Configuration File (*.bit)|*.bit|All files (*.*)|*.*");
    EXPECT_TRUE(options.fileMustExist);
    EXPECT_TRUE(options.hideReadOnly);
    EXPECT_TRUE(options.keepCurrentDirectory);
    EXPECT_TRUE(options.resizable);
}

TEST_F(WindowTest, AlwaysFrontKeepsTheWindowOnTopUntilUnchecked)
{
    auto form = shownForm();
    form->CheckBox_AlwaysFront->click();
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    // Qt hides a visible window when its flags are changed, so the window has to show itself again
    // after the click.
    EXPECT_TRUE(form->isVisible());
    form->CheckBox_AlwaysFront->click();
    EXPECT_FALSE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    QApplication::processEvents();
    EXPECT_THAT(dialogs_.shown, IsEmpty()); // showing again did not start anything
}

// Records whether the window was locked each time the log grew.
class LockProbe {
public:
    // The connection lasts as long as Memo_Report and holds a pointer to this probe. The probe
    // must stay where it was built, and the log must not grow after its scope ends.
    explicit LockProbe(TForm1& form)
    {
        QObject::connect(form.Memo_Report, &QPlainTextEdit::textChanged, form.Memo_Report, [this, &form] {
            // Counts as locked only if the tabs and the exit button are both disabled, so a
            // half-done lock is recorded as false.
            lockedWhileLogging.push_back(!form.PageControl_MainMenu->isEnabled() && !form.Button_EXIT->isEnabled());
        });
    }
    std::vector<bool> lockedWhileLogging;
};

TEST_F(WindowTest, StartRunsLockedAndReportsTheOutcomeWithTheTime)
{
    auto form = shownForm();
    LockProbe probe(*form);
    form->RadioGroup_Action->setItemIndex(1); // FPGA Reset
    form->Button_Go->click();
    EXPECT_EQ(logTexts(*form).back(), "FPGA Reset... OK");
    EXPECT_THAT(probe.lockedWhileLogging, testing::Each(true));
    // Each(true) also holds for an empty list, so this makes sure that something was logged during
    // the run.
    EXPECT_FALSE(probe.lockedWhileLogging.empty());
    EXPECT_TRUE(form->PageControl_MainMenu->isEnabled());
    EXPECT_TRUE(form->Button_EXIT->isEnabled());
    // The port's waits on the clock are the run's time.
    EXPECT_GE(form->Label_Time->text().toInt(), 200);

    // The same action without a board has to replace the old time as well, so that a failed run
    // does not show the figure of the run before it.
    driver_.setDevices({});
    form->Button_Go->click();
    EXPECT_EQ(logTexts(*form).back(), "FPGA Reset... FAIL");
    EXPECT_EQ(form->Label_Time->text(), "---");
    EXPECT_TRUE(form->PageControl_MainMenu->isEnabled());
}

TEST_F(WindowTest, StartNamesTheOperationOfEachChoice)
{
    // With no device attached each operation fails, but its name is still logged. The names can be
    // checked without a working port.
    driver_.setDevices({});
    auto form = shownForm();
    form->RadioGroup_Target->button(1)->click();
    form->Button_Go->click();
    form->RadioGroup_Action->setItemIndex(1);
    form->Button_Go->click();
    // A click on the target returns the action to item 0, so this start is the configuration
    // although item 1 was chosen before.
    form->RadioGroup_Target->button(0)->click();
    form->Button_Go->click();
    const QStringList texts = logTexts(*form);
    // QStringList::contains compares whole lines, so the name and its outcome must both match.
    EXPECT_TRUE(texts.contains("Configuration Device Program... FAIL"));
    EXPECT_TRUE(texts.contains("Configuration Device Erase... FAIL"));
    EXPECT_TRUE(texts.contains("FPGA Configuration... FAIL"));
}

TEST_F(WindowTest, OperationThatThrowsReleasesTheLockBeforeTheErrorShows)
{
    // The file exists and both edits point to it, which leaves the sleep text "abc" as the one bad
    // input.
    folder_.write("top.bit", std::string(64, '\x55'));
    auto form = shownForm();
    form->LabeledEdit_Dir->setText(QString::fromStdString(folder_.path().string()));
    form->LabeledEdit_File->setText("top.bit");
    form->LabeledEdit_MPSSE_Sleep->setText("abc");
    // Starts as true, so the check also fails if the probe does not run.
    bool lockedWhenShown = true;
    probed_.onMessage = [&] { lockedWhenShown = !form->PageControl_MainMenu->isEnabled(); };
    form->Button_Go->click();
    ASSERT_EQ(dialogs_.shown.size(), 1U);
    EXPECT_FALSE(lockedWhenShown);
    EXPECT_TRUE(form->PageControl_MainMenu->isEnabled());
    EXPECT_TRUE(form->Button_EXIT->isEnabled());
    // The exception leaves the operation early, and the port must be closed on that path too. An
    // open port would stand in the way of the next start.
    EXPECT_FALSE(driver_.isOpen());
}

TEST_F(WindowTest, DebugTabDrivesThePortByHand)
{
    auto form = shownForm({"-DEBUG", "-G", "0"});
    EXPECT_TRUE(form->debugTabVisible());
    // Forgets what the start of the window did, so the trace begins with the first click.
    driver_.clearCalls();
    form->Button_DEBUG_PortOpen->click();
    form->Button_DEBUG_ACBUS6_High->click();
    form->Button_DEBUG_ACBUS6_Low->click();
    form->Button_DoneCheck->click();
    form->Button_FTConfigRomRead->click();
    form->Button_DEBUG_PortClose->click();
    const std::vector<std::string> trace = driver_.trace();
    // Skips the opening calls ahead of the latency timer. If that call is absent the range is
    // empty and the comparison fails. The two writes expected below differ in a single byte, 40
    // for High and 00 for Low.
    const std::vector<std::string> after(std::find(trace.begin(), trace.end(), "setLatencyTimer 2"), trace.end());
    EXPECT_THAT(after, ElementsAre("setLatencyTimer 2", "setBitMode | 00 02", "write 6 | 80 08 0B 82 40 40",
                                   "write 6 | 80 08 0B 82 00 40", "setBitMode | 00 20", "setBitMode | 00 00", "close"));

    driver_.clearCalls();
    form->Button_DEBUG_PortOpenCbus->click();
    EXPECT_EQ(driver_.trace().back(), "setBitMode | 40 20");
    form->Button_DEBUG_PortClose->click();

    // Both open buttons have to report a missing board, each with its own line, hence the count of
    // 2.
    driver_.setDevices({});
    form->Button_DEBUG_PortOpen->click();
    form->Button_DEBUG_PortOpenCbus->click();
    const QStringList texts = logTexts(*form);
    EXPECT_EQ(texts.count("PORT OPEN FAIL"), 2);
}

TEST_F(WindowTest, CommandLineRunsAfterTheWindowShowsAndCountsDown)
{
    // Naming a port with -D has the same effect as choosing one by hand: the default is switched
    // off, the list is enabled and the link uses the name.
    auto form = shownForm({"-D", "Board Z", "-R", "-G", "1"});
    EXPECT_EQ(form->ComboBox_Port->currentText(), "Board Z");
    EXPECT_FALSE(form->CheckBox_UseDefaultPortDesc->isChecked());
    EXPECT_TRUE(form->ComboBox_Port->isEnabled());
    EXPECT_EQ(form->ftdiLink().PortDescription(), "Board Z");
    EXPECT_EQ(form->ExitCode(), -1); // no board of that name
    // A failed run counts down too; the failure is carried by the exit code, not by a window that
    // stays open.
    ASSERT_TRUE(form->Timer_Close->isActive());
    EXPECT_EQ(form->RadioGroup_Action->itemCaption(0), "Configuration");

    // With -G 1 the first call writes the notice and the second closes the window. Both are made
    // by hand, without waiting for the timer.
    form->Timer_CloseTimer();
    form->Timer_CloseTimer();
    EXPECT_EQ(logTexts(*form).back(), "App will be closed with ExitCode(-1)");
    EXPECT_FALSE(form->isVisible());
    EXPECT_THAT(dialogs_.shown, IsEmpty());
    EXPECT_EQ(setting("Option", "Channel"), "Board Z");
    EXPECT_EQ(logTexts(*form).front(), "Start with param");
    // Command-line mode copies every line to standard output as it is written.
    EXPECT_EQ(QString::fromStdString(echo_.str()).split(QLatin1Char('\n')), logLines(*form));
}

TEST_F(WindowTest, CloseDelayThatIsNoNumberIsShownAndTheWindowStays)
{
    // The bad delay is met during the deferred start. The error has to end there as a box and must
    // not come out of processEvents.
    auto form = shownForm({"-R", "-G", "x"});
    ASSERT_EQ(dialogs_.shown.size(), 1U);
    EXPECT_EQ(dialogs_.shown[0].icon, widgets::Icon::kError);
    EXPECT_TRUE(form->isVisible());
    // Without a usable delay there is nothing to count down, so the person must close the window.
    // The exit code still tells of the failure.
    EXPECT_FALSE(form->Timer_Close->isActive());
    EXPECT_EQ(form->ExitCode(), -1);
}

// A stop signal while the window waits for a person closes it as the closing countdown would:
// no question, the settings saved.
TEST_F(WindowTest, AStopSignalClosesAnIdleWindowWithoutAQuestion)
{
    auto form = shownForm();
    // Set after the start has finished, so the signal meets a window that is just waiting.
    stopSignal_ = SIGTERM;

    // Assigning a number wakes nothing; the window has to notice it while the event loop runs. The
    // macro keeps that loop going for up to 5 seconds and leaves the test if the window is still
    // there.
    QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 5000);

    EXPECT_THAT(dialogs_.shown, IsEmpty());
    EXPECT_EQ(setting("Option", "Save Setting (ini file)"), "1");
    EXPECT_EQ(form->ExitCode(), 0);
}

// A person's window whose settings cannot be saved stays open when the person closes it; a stop
// signal closes it all the same, with the reason on standard error.
TEST_F(WindowTest, AStopSignalClosesAWindowWhoseSettingsCannotBeSaved)
{
    // With -G 0 the window stays open after the run, which gives the test time to spoil the loop
    // count before the signal.
    auto form = shownForm({"-R", "-G", "0"});
    form->LabeledEdit_RomStatusCheckLoop->setText("");
    stopSignal_ = SIGINT;

    QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 5000);

    // Looks for the line anywhere in the stream, as the signal may add a message of its own.
    EXPECT_THAT(errorLines_.str(), testing::HasSubstr("TZN_RMQ417: '' is not a valid integer value\n"));
    EXPECT_THAT(dialogs_.shown, IsEmpty());
}

// A stop signal before the command line's first action: nothing touches the board, the run ends
// with -1 at once, without its countdown, and its report says why.
TEST_F(WindowTest, AStopSignalBeforeTheActionsEndsTheRunAtOnce)
{
    // Made before the window, which receives the pointer when it is built, and on the same path
    // that --report names.
    report_ = std::make_unique<rmq417::RunReport>(folder_ / "r.json", clock_, std::chrono::system_clock::now());
    // Raised before the window is shown, so the deferred start finds it ahead of its first action.
    stopSignal_ = SIGINT;

    auto form = shownForm({"-R", "-N", "--report", (folder_ / "r.json").string(), "-G", "5"});

    // No waiting macro here: the window must already be closed when the single processEvents in
    // shownForm returns. The 5 given to -G must not delay it.
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->Timer_Close->isActive());
    EXPECT_EQ(form->ExitCode(), -1);
    EXPECT_THAT(driver_.trace(), IsEmpty());
    // Names the first action that did not run, here -R; -N is covered by "the actions after it".
    // The whole stream is compared, so a second message would fail.
    EXPECT_EQ(errorLines_.str(), "TZN_RMQ417: interrupted by SIGINT: -R and the actions after it did not run\n");
    const std::string written = testing_support::readFile(folder_ / "r.json");
    EXPECT_THAT(written, testing::HasSubstr("\"signal\": \"SIGINT\""));
    EXPECT_THAT(written, testing::HasSubstr("\"reason\": \"interrupted by SIGINT: -R and the actions after it"));
}

// A signal while the closing question of a run without -G is up ends the program with the run's
// exit code; it cut nothing short, so the report does not say interrupted, and standard error
// says why the program ended. Once a signal came no further box is shown.
TEST_F(WindowTest, ASignalDuringTheClosingQuestionInterruptsNothing)
{
    report_ = std::make_unique<rmq417::RunReport>(folder_ / "r.json", clock_, std::chrono::system_clock::now());
    // Raises the signal while the question is up. The scripted No would normally keep the window,
    // so its closing can come from the signal alone.
    probed_.onMessage = [this] { stopSignal_ = SIGTERM; };
    dialogs_.queueAnswer(Answer::kNo); // the answer of the box that the signal closes

    auto form = shownForm({"-R", "--report", (folder_ / "r.json").string()});

    QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 5000);
    EXPECT_EQ(form->ExitCode(), 0);
    // The one box is the closing question. After the signal a further box would have nobody to
    // answer it.
    ASSERT_EQ(dialogs_.shown.size(), 1U);
    EXPECT_EQ(dialogs_.shown[0].text, "終了しますか?");
    // The run itself succeeded before the question, so its code 0 stands. In the test above the
    // signal came before the actions and the code was -1.
    EXPECT_EQ(errorLines_.str(), "TZN_RMQ417: SIGTERM: the program ends with exit code 0\n");
    const std::string written = testing_support::readFile(folder_ / "r.json");
    EXPECT_THAT(written, testing::HasSubstr("\"interrupted\": false"));
    EXPECT_THAT(written, testing::HasSubstr("\"exitCode\": 0"));
}

} // namespace
