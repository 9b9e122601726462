#include "installer/setup.h"

#include "platform/process.h"

#include "tests/support/recording_program.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"
#include "widgets/radio_group.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gmock/gmock.h>

namespace {

namespace fs = std::filesystem;
using platform::OsArchitecture;
using platform::OsPlatform;

// Whatever is not Windows is named Linux here. Fields not set keep the defaults of OsRecord.
platform::OsRecord record(OsPlatform platform, OsArchitecture architecture)
{
    platform::OsRecord result;
    result.platform = platform;
    result.platformName = platform == OsPlatform::kWindows ? "Windows" : "Linux";
    result.architecture = architecture;
    return result;
}

bool ran(const fs::path& package)
{
    return !testing_support::recordedRuns(package).empty();
}

// Notes the window's hide and close, and whether the package installer had run by the close.
class WindowEvents : public QObject {
public:
    explicit WindowEvents(fs::path package) : package_(std::move(package)) {}
    bool hidden = false;
    bool closedAfterRun = false;

protected:
    // The event only passes through: returning false lets the window handle it as usual.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide)
            hidden = true;
        // True only if the window was hidden before this close and the package had already
        // recorded a run. A close that comes too early leaves it false.
        if (event->type() == QEvent::Close)
            closedAfterRun = hidden && ran(package_);
        return false;
    }

private:
    fs::path package_;
};

class InstallerTest : public testing::Test {
protected:
    // The returned reference is valid until the next call, which replaces the window. The default
    // locale 1033 is US English.
    installer::TForm1& openWindow(platform::OsRecord os, std::uint32_t lcid = 1033)
    {
        window_ =
            std::make_unique<installer::TForm1>(dialogs_, common::HostSystem{folder_.path(), lcid, std::move(os)});
        window_->show();
        return *window_;
    }
    // A stand-in package installer in the installer's folder that records its runs.
    fs::path installPackage(const char* name, int exitCode = 0)
    {
        testing_support::placeRecordingProgram(folder_ / name, exitCode);
        return folder_ / name;
    }
    // The event loop of a start that ends the program: 0 when it ended by itself.
    static int runUntilTheProgramEnds()
    {
        // A program that does not end would leave the loop running: give up long after any run.
        QTimer stuck;
        // The timer is local, so it disappears with the function and cannot end a later test's
        // loop. If it does fire, the loop returns 1 where callers expect 0.
        stuck.setSingleShot(true);
        QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        stuck.start(30000);
        return QApplication::exec();
    }
    void pressStart()
    {
        // The box has to be ticked first: the button is disabled until then, and Qt ignores
        // click() on a disabled button.
        window_->CheckBox1->setChecked(true);
        window_->ButtonInstallStart->click();
    }

    testing_support::TempDir folder_;
    testing_support::ScriptedDialogs dialogs_;
    // Declared last and so destroyed first, while the dialogs it was given still exist.
    std::unique_ptr<installer::TForm1> window_;
};

// What the window shows for one locale. The strings are UTF-8, and the tests convert them before
// comparing.
struct TextCase {
    std::uint32_t lcid;
    const char* caption;
    const char* label4;
    const char* checkBox;
    const char* button;
};

class InstallerTexts : public InstallerTest, public testing::WithParamInterface<TextCase> {};

// Each control lies below the one before it and inside the fixed window: a text that runs past
// the window's edge is cut off.
void expectStackedInside(const QWidget& window, std::initializer_list<const QWidget*> controls)
{
    // Starting at -1 lets the first control sit at row 0.
    int bottomAbove = -1;
    int index = 0;
    for (const QWidget* control : controls) {
        SCOPED_TRACE(index++);
        const QRect area = control->geometry();
        // QRect's bottom and right are the last pixel inside, so touching controls pass: one that
        // ends at row 49 may be followed by one starting at 50. In the same way a control ending
        // at column 199 fits a window 200 wide.
        EXPECT_GT(area.top(), bottomAbove);
        EXPECT_LT(area.right(), window.width());
        EXPECT_LT(area.bottom(), window.height());
        bottomAbove = area.bottom();
    }
}

TEST_P(InstallerTexts, FitInsideTheWindowAndTheDialog)
{
    auto& form = openWindow(record(OsPlatform::kWindows, OsArchitecture::kIntelX86), GetParam().lcid);
    expectStackedInside(form, {form.Label4, form.Label5, form.CheckBox1, form.ButtonInstallStart});
    auto& dialog = form.manualSel();
    // The dialog is shown, not executed, so the call returns and its geometry can be checked
    // without anyone to close it.
    dialog.show();
    expectStackedInside(dialog, {dialog.Label3, dialog.Label1, dialog.RadioGroup1, dialog.OKBtn});
}

// A font wider than the one the window was laid out for (where Tahoma is missing) wraps the
// labels into more lines: the window grows, and nothing covers the check box or the button.
TEST_P(InstallerTexts, AWiderFontGrowsTheWindowInsteadOfCoveringControls)
{
    auto& form = openWindow(record(OsPlatform::kWindows, OsArchitecture::kIntelX86), GetParam().lcid);
    QFont wide = form.font();
    wide.setPixelSize(20);
    form.setFont(wide);
    // The window was already shown with its old font, so it is hidden and shown again before the
    // positions are checked.
    form.hide();
    form.show();
    expectStackedInside(form, {form.Label4, form.Label5, form.CheckBox1, form.ButtonInstallStart});
    EXPECT_LT(form.Image1->geometry().bottom(), form.height());
    EXPECT_GT(form.height(), 147);
}

// Centred by the window's outer size: (screen - window) / 2 in each direction.
TEST_P(InstallerTexts, TheWindowIsCentredByItsOuterSize)
{
    auto& form = openWindow(record(OsPlatform::kWindows, OsArchitecture::kIntelX86), GetParam().lcid);
    const QSize screen = form.screen()->geometry().size();
    const QRect outer = form.frameGeometry();
    // The division drops the half pixel: a screen 800 wide and a window 401 wide give 199, not
    // 199.5.
    EXPECT_EQ(outer.top(), (screen.height() - outer.height()) / 2);
    EXPECT_EQ(outer.left(), (screen.width() - outer.width()) / 2);
    EXPECT_TRUE(form.windowFlags() & Qt::MSWindowsFixedSizeDialogHint) << "a fixed border without the sizing frame";
}

TEST_P(InstallerTexts, FollowTheLocale)
{
    auto& form = openWindow(record(OsPlatform::kWindows, OsArchitecture::kIntelX86), GetParam().lcid);
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8(GetParam().caption));
    EXPECT_EQ(form.Label4->text(), QString::fromUtf8(GetParam().label4));
    EXPECT_EQ(form.CheckBox1->text(), QString::fromUtf8(GetParam().checkBox));
    EXPECT_EQ(form.ButtonInstallStart->text(), QString::fromUtf8(GetParam().button));
    // This label is Japanese in every locale, which is why it has no field in TextCase.
    EXPECT_EQ(form.Label6->text(), QStringLiteral("[ OS情報 ]"));
    EXPECT_GE(form.Memo1->geometry().top(), form.height()); // the OS report lies below the client area
    EXPECT_TRUE(form.Memo1->toPlainText().contains(QStringLiteral("Platform: Windows")));
}

// Only 1041, Japanese, gets the Japanese texts. 2057, British English, expects the same as 1033,
// which shows that English is not tied to that single locale number.
INSTANTIATE_TEST_SUITE_P(
    Locales, InstallerTexts,
    testing::Values(TextCase{1041, "USBドライバ インストーラ  Ver.1.1",
                             "製品がUSBポートに接続していない状態でインストールを行います。", "製品の取り外し確認",
                             "インストール開始"},
                    TextCase{1033, "USB Driver Installer  Ver.1.1",
                             "Installation is executed in a state where the product is not connected to the USB port.",
                             "Confirm disconnection", "OK"},
                    TextCase{2057, "USB Driver Installer  Ver.1.1",
                             "Installation is executed in a state where the product is not connected to the USB port.",
                             "Confirm disconnection", "OK"}));

TEST_F(InstallerTest, CheckBoxGatesTheStartButton)
{
    auto& form = openWindow(record(OsPlatform::kWindows, OsArchitecture::kIntelX86));
    EXPECT_FALSE(form.ButtonInstallStart->isEnabled());
    form.CheckBox1->setChecked(true);
    EXPECT_TRUE(form.ButtonInstallStart->isEnabled());
    // Unticking must take the permission back, not just leave the button as it was.
    form.CheckBox1->setChecked(false);
    EXPECT_FALSE(form.ButtonInstallStart->isEnabled());
}

struct PackageCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* title;
    const char* arch; // InstallArch
    OsArchitecture architecture;
    const char* package;
    int exitCode; // the package installer's: not looked at
};

class InstallerPackage : public InstallerTest, public testing::WithParamInterface<PackageCase> {};

TEST_P(InstallerPackage, StartedPackageHidesTheWindowAndEndsTheProgramWhenItExits)
{
    const fs::path package = installPackage(GetParam().package, GetParam().exitCode);
    auto& form = openWindow(record(OsPlatform::kWindows, GetParam().architecture));
    // Installed after the window is shown, so only later events reach it. It is destroyed before
    // the window, and Qt drops a destroyed filter by itself.
    WindowEvents events(package);
    form.installEventFilter(&events);
    // The click is queued so that it happens inside the loop started on the next line. A quit
    // requested before exec() has no effect, and the loop would then run until the timer gives up.
    QTimer::singleShot(0, &form, [this] { pressStart(); });
    EXPECT_EQ(runUntilTheProgramEnds(), 0);
    EXPECT_EQ(form.installArch(), QString::fromUtf8(GetParam().arch));
    // Started once, without arguments, in the installer's own working folder.
    const auto runs = testing_support::recordedRuns(package);
    // Must be fatal, because the next lines index the first run.
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_THAT(runs[0].arguments, testing::IsEmpty());
    EXPECT_EQ(runs[0].folder, fs::current_path());
    EXPECT_TRUE(events.closedAfterRun);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(dialogs_.shown.empty());
}

// The last case exits with 1 and expects exactly what the others do: a package that fails still
// hides the window and ends the program with 0.
INSTANTIATE_TEST_SUITE_P(Windows, InstallerPackage,
                         testing::Values(PackageCase{"x86", "x86", OsArchitecture::kIntelX86, "dpinstx86.exe", 0},
                                         PackageCase{"x64", "x64", OsArchitecture::kIntelX64, "dpinstx64.exe", 0},
                                         PackageCase{"x64_failed", "x64", OsArchitecture::kIntelX64, "dpinstx64.exe",
                                                     1}),
                         [](const testing::TestParamInfo<PackageCase>& param) { return param.param.title; });

// The package installer's manifest asks for the administrator's rights: its first start answers
// that it needs them, and it is started again through the consent prompt, in the same working
// folder and waited for as before; a refusal there shows the start failure with its code.
TEST_F(InstallerTest, PackageThatNeedsRightsIsStartedThroughTheConsentPrompt)
{
    const fs::path package = installPackage("dpinstx64.exe");
    struct Case {
        std::uint32_t lcid;
        int consent; // the elevated start's answer: 0 given, 1223 refused
        const char* failure;
    };
    // Each pass opens a new window, but all four share one package and so one growing record of
    // runs.
    for (const Case& run :
         {Case{1033, 0, ""}, Case{1041, 0, ""},
          Case{1033, platform::kStartCancelled, "Installer can not be started.\nError code = 1223"},
          Case{1041, platform::kStartCancelled, "インストーラが起動できません。\nエラーコード=1223"}}) {
        SCOPED_TRACE(testing::Message() << run.lcid << " consent answer " << run.consent);
        std::vector<bool> starts; // elevated or not, in order
        // Replaces the answer of each start: a plain one is told it needs elevation, an elevated
        // one gets this case's consent answer. The order of the calls is kept to show that the
        // plain start is tried first.
        platform::answerStartsWith([&](bool elevated) {
            starts.push_back(elevated);
            return elevated ? run.consent : platform::kElevationRequired;
        });
        // Runs add up over the passes, so each is measured against the count before it: the third
        // case begins at 2 and must still find 2.
        const std::size_t runsBefore = testing_support::recordedRuns(package).size();
        dialogs_.shown.clear();
        auto& form = openWindow(record(OsPlatform::kWindows, OsArchitecture::kIntelX64), run.lcid);
        if (run.consent == 0) {
            QTimer::singleShot(0, &form, [this] { pressStart(); });
            EXPECT_EQ(runUntilTheProgramEnds(), 0);
        } else {
            // A refused start does not end the program, so there is no loop to wait for; running
            // one would last until its 30-second timer.
            pressStart();
        }
        // The answer refers to variables of this pass and has to be removed before they go out of
        // scope. It comes before the assertions, since a fatal one would leave the test at once.
        platform::answerStartsWith({});

        EXPECT_THAT(starts, testing::ElementsAre(false, true));
        const auto runs = testing_support::recordedRuns(package);
        if (run.consent == 0) {
            ASSERT_EQ(runs.size(), runsBefore + 1);
            EXPECT_THAT(runs.back().arguments, testing::IsEmpty());
            EXPECT_EQ(runs.back().folder, fs::current_path());
            EXPECT_FALSE(form.isVisible());
            EXPECT_TRUE(dialogs_.shown.empty());
        } else {
            EXPECT_EQ(runs.size(), runsBefore);
            ASSERT_EQ(dialogs_.shown.size(), 1U);
            EXPECT_EQ(dialogs_.shown[0].text, QString::fromUtf8(run.failure));
            EXPECT_TRUE(form.isVisible());
        }
    }
}

TEST_F(InstallerTest, MissingPackageShowsTheSystemErrorAndTheWindowStays)
{
    // Only the x64 package exists while the system is x86, so the start must fail with code 2,
    // file not found, and must not fall back to the other package.
    const fs::path other = installPackage("dpinstx64.exe"); // not the package wanted
    auto& form = openWindow(record(OsPlatform::kWindows, OsArchitecture::kIntelX86), 1041);
    pressStart();

    ASSERT_EQ(dialogs_.shown.size(), 1U);
    EXPECT_EQ(dialogs_.shown[0].text, QStringLiteral("インストーラが起動できません。\nエラーコード=2"));
    EXPECT_EQ(dialogs_.shown[0].title, QStringLiteral("警告"));
    EXPECT_EQ(dialogs_.shown[0].icon, widgets::Icon::kWarning);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(ran(other));
    EXPECT_FALSE(form.ButtonInstallStart->isEnabled());
    // After a failure the button is disabled although the box is still ticked. Ticking a ticked
    // box changes nothing in Qt, so it has to be cleared first for the button to come back.
    form.CheckBox1->setChecked(false);
    form.CheckBox1->setChecked(true);
    EXPECT_TRUE(form.ButtonInstallStart->isEnabled());

    dialogs_.shown.clear();
    // The box is already ticked here and the button enabled, so this is a real second attempt, and
    // it must report the failure again.
    pressStart();
    EXPECT_EQ(dialogs_.shown.at(0).text, QStringLiteral("インストーラが起動できません。\nエラーコード=2"));
}

// A record that names no Windows platform (as on POSIX) or no Intel architecture asks the user.
TEST_F(InstallerTest, UnknownSystemAsksTheUserAndStartsTheChosenPackage)
{
    const fs::path package = installPackage("dpinstx64.exe");
    std::size_t runs = 0;
    // The first record has a known architecture but no Windows, the second the reverse; either gap
    // alone is enough to make the installer ask.
    for (const auto& os : {record(OsPlatform::kOther, OsArchitecture::kIntelX64),
                           record(OsPlatform::kWindows, OsArchitecture::kOther)}) {
        auto& form = openWindow(os);
        // Pressing Start does not return while the selection dialog is open, so the answer is
        // queued beforehand and runs in the dialog's own event loop.
        QTimer::singleShot(0, &form, [&form] {
            EXPECT_TRUE(form.manualSel().isVisible());
            form.manualSel().RadioGroup1->setItemIndex(3);
            form.manualSel().OKBtn->click();
        });
        pressStart();
        EXPECT_EQ(form.installArch(), QStringLiteral("x64"));
        // One more run per pass, 1 and then 2, because both passes use the same package.
        EXPECT_EQ(testing_support::recordedRuns(package).size(), ++runs);
        EXPECT_FALSE(form.isVisible());
    }
}

TEST_F(InstallerTest, CancelledSelectionStartsNothing)
{
    // The package is present, so a start that ignored the cancel would succeed and be recorded.
    const fs::path package = installPackage("dpinstx86.exe");
    auto& form = openWindow(record(OsPlatform::kOther, OsArchitecture::kIntelX86));
    QTimer::singleShot(0, &form, [&form] { form.manualSel().CancelBtn->click(); });
    pressStart();
    EXPECT_EQ(form.installArch(), QStringLiteral("0"));
    EXPECT_FALSE(ran(package));
    EXPECT_TRUE(form.isVisible());
    // Unlike after a failed start, the button stays enabled, so the user can press it again
    // without touching the box.
    EXPECT_TRUE(form.ButtonInstallStart->isEnabled());
    EXPECT_TRUE(dialogs_.shown.empty());
}

} // namespace
