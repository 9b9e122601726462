#include "installer/setup.h"
#include "widgets/qt_text.h"

#include "common/os_report.h"
#include "installer/texts.h"
#include "platform/process.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

namespace installer {

namespace {

// Designed tops of the second instruction line and the check box; wrapped lines above push them down.
constexpr int kLabel5Top = 33;
constexpr int kCheckBoxTop = 57;
constexpr QSize kClientSize{425, 147};
constexpr QRect kButtonPlace{8, 90, 151, 49};
constexpr QRect kLogoPlace{248, 101, 169, 38};

QLabel* label(QWidget* parent, const QString& text, int left, int top)
{
    auto* result = new QLabel(text, parent);
    result->move(left, top);
    return result;
}

} // namespace

TForm1::TForm1(widgets::Dialogs& dialogs, common::HostSystem host) : dialogs_(dialogs), host_(std::move(host))
{
    buildControls();
    common::centreOnScreen(*this);
    FormCreate();
    Manual_sel = new TManual_sel(InstallArch, static_cast<std::uint32_t>(UserLcid), this);
    Manual_sel->hide();
    connect(CheckBox1, &QCheckBox::toggled, this,
            [this] { widgets::runGuarded(dialogs_, this, [this] { CheckBox1Click(); }); });
    connect(ButtonInstallStart, &QPushButton::clicked, this,
            [this] { widgets::runGuarded(dialogs_, this, [this] { ButtonInstallStartClick(); }); });
}

void TForm1::buildControls()
{
    const Texts& japanese = kJapaneseTexts;
    setWindowTitle(qtext(japanese.caption));
    common::makeFixedMainWindow(*this, kClientSize);
    QFont formFont(QStringLiteral("Tahoma"));
    formFont.setPointSize(8);
    setFont(formFont);

    Label4 = label(this, qtext(japanese.instruction1), 8, 14);
    Label5 = label(this, qtext(japanese.instruction2), 8, kLabel5Top);
    Label6 = label(this, qtext(kOsReportCaption), 11, 150);
    Image1 = common::makeLogoPicture(this);
    Image1->setGeometry(kLogoPlace);
    CheckBox1 = new QCheckBox(qtext(japanese.confirmDisconnection), this);
    CheckBox1->setGeometry(8, kCheckBoxTop, 122, 21);
    ButtonInstallStart = new QPushButton(qtext(japanese.startButton), this);
    QFont buttonFont(QStringLiteral("Tahoma"));
    buttonFont.setPointSize(12);
    buttonFont.setBold(true);
    ButtonInstallStart->setFont(buttonFont);
    ButtonInstallStart->setGeometry(kButtonPlace);
    ButtonInstallStart->setEnabled(false);
    Memo1 = new QPlainTextEdit(QStringLiteral("Memo1"), this);
    Memo1->setGeometry(8, 169, 356, 230);
    fitToTexts();
}

void TForm1::FormCreate()
{
    common::WriteOsReport(*Memo1, host_.osRecord);
    UserLcid = static_cast<std::int32_t>(host_.userLcid);
}

void TForm1::showEvent(QShowEvent* event)
{
    FormShow();
    // Measured again once the window is shown, in either language: under Windows the Japanese
    // lines measured before the window existed came out a line short, and the last was cut off.
    fitToTexts();
    // Now that the frame is known, by the window's outer height.
    common::centreOnScreen(*this);
    QWidget::showEvent(event);
}

void TForm1::FormShow()
{
    if (host_.japanese())
        return;
    setWindowTitle(qtext(kEnglishTexts.caption));
    Label4->setText(qtext(kEnglishTexts.instruction1));
    Label5->setText(qtext(kEnglishTexts.instruction2));
    CheckBox1->setText(qtext(kEnglishTexts.confirmDisconnection));
    ButtonInstallStart->setText(qtext(kEnglishTexts.startButton));
}

// The instruction lines wrap inside the fixed window, and what lies below them moves down as far
// as their lines need; the check box grows when the font needs more room. Where a font without
// Tahoma's metrics wraps the lines so far that the check box would reach the start button, the
// button, the logo and the window's bottom move down with it: nothing is covered.
void TForm1::fitToTexts()
{
    common::wrapAtWindowEdge(*Label4);
    common::wrapAtWindowEdge(*Label5);
    common::placeBelow(*Label5, kLabel5Top, *Label4, 2);
    Label6->adjustSize();
    CheckBox1->resize(std::max(CheckBox1->width(), CheckBox1->sizeHint().width()), CheckBox1->height());
    common::placeBelow(*CheckBox1, kCheckBoxTop, *Label5, 1);
    constexpr int kGap = 4;
    const int pushed = std::max(0, CheckBox1->geometry().bottom() + 1 + kGap - kButtonPlace.top());
    ButtonInstallStart->setGeometry(kButtonPlace.translated(0, pushed));
    Image1->setGeometry(kLogoPlace.translated(0, pushed));
    setFixedSize(kClientSize + QSize(0, pushed));
}

void TForm1::CheckBox1Click()
{
    ButtonInstallStart->setEnabled(CheckBox1->isChecked());
}

void TForm1::ButtonInstallStartClick()
{
    InstallArch = QStringLiteral("0");
    const platform::OsRecord& os = host_.osRecord;
    if (os.platform == platform::OsPlatform::kWindows && os.architecture == platform::OsArchitecture::kIntelX86)
        InstallArch = QStringLiteral("x86");
    else if (os.platform == platform::OsPlatform::kWindows && os.architecture == platform::OsArchitecture::kIntelX64)
        InstallArch = QStringLiteral("x64");
    else
        Manual_sel->exec();
    if (InstallArch != QStringLiteral("0"))
        StartDriverInstaller(InstallArch);
}

// The package installer lies in the installer's own folder: "dpinstx86.exe" or "dpinstx64.exe".
void TForm1::StartDriverInstaller(const QString& arch)
{
    ButtonInstallStart->setEnabled(false);
    const std::string package = "dpinst" + utf8(arch) + ".exe";
    const int error = platform::runProgramAndWait(
        host_.programFolder / package, {}, platform::WindowShow::kNormal, [this] { hideWhileInstallerRuns(); },
        common::promptOwner(*this));
    if (error == 0) {
        close();
        // Qt ends the event loop when the last visible window closes; this one has been hidden
        // for the wait, so its close alone would leave the installer running unseen.
        QCoreApplication::quit();
        return;
    }
    const QString message = qtext(textsFor(host_.japanese()).startFailure).arg(error);
    dialogs_.message(this, {message, qtext(kWarningCaption), widgets::Buttons::kOk, widgets::Icon::kWarning});
}

void TForm1::hideWhileInstallerRuns()
{
    hide();
    // Let the hide reach the screen before the wait blocks this thread; no user input is taken.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace installer
