#include "installer/manual_sel.h"
#include "widgets/qt_text.h"

#include "common/driver_program.h"
#include "installer/texts.h"
#include "widgets/radio_group.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace installer {

namespace {

// Item i of the selection and the package word size it stands for.
const QStringList kSystems{
    QStringLiteral("Windows XP (32 bit)"),
    QStringLiteral("Windows XP (64 bit)"),
    QStringLiteral("Windows 10/8/7/Vista (32 bit)"),
    QStringLiteral("Windows 10/8/7/Vista (64 bit)"),
};

// Designed tops of the second message line and the selection; wrapped lines above push them down.
constexpr int kLabel1Top = 27;
constexpr int kRadioGroupTop = 49;

QFont tahoma(int pointSize, bool bold)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(pointSize);
    font.setBold(bold);
    return font;
}

QLabel* label(QWidget* parent, const QString& text, int top)
{
    auto* result = new QLabel(text, parent);
    result->move(16, top);
    result->adjustSize();
    return result;
}

QPushButton* dialogButton(QWidget* parent, const QRect& geometry)
{
    auto* button = new QPushButton(parent);
    button->setFont(tahoma(12, true));
    button->setGeometry(geometry);
    return button;
}

} // namespace

TManual_sel::TManual_sel(QString& installArch, std::uint32_t userLcid, QWidget* parent)
    : QDialog(parent), installArch_(installArch), userLcid_(userLcid)
{
    const Texts& japanese = kJapaneseTexts;
    setWindowTitle(qtext(japanese.dialogCaption));
    setFixedSize(300, 223);
    setFont(tahoma(8, false)); // as the main window's: a dialog does not take its owner's font
    Label3 = label(this, qtext(japanese.dialogLine1), 8);
    Label1 = label(this, qtext(japanese.dialogLine2), kLabel1Top);
    Label2 = label(this, {}, 46);
    RadioGroup1 = new widgets::RadioGroup(QStringLiteral("OS"), kSystems, this);
    RadioGroup1->setFont(tahoma(8, true));
    RadioGroup1->setGeometry(16, kRadioGroupTop, 269, 106);
    RadioGroup1->setItemIndex(0);
    OKBtn = dialogButton(this, {30, 169, 113, 43});
    OKBtn->setText(QStringLiteral("OK"));
    OKBtn->setDefault(true);
    CancelBtn = dialogButton(this, {156, 169, 113, 43});
    CancelBtn->setText(qtext(japanese.cancelButton));
    fitToTexts();
    connect(OKBtn, &QPushButton::clicked, this, [this] {
        OKBtnClick();
        accept();
    });
    connect(CancelBtn, &QPushButton::clicked, this, [this] {
        CancelBtnClick();
        reject();
    });
}

void TManual_sel::showEvent(QShowEvent* event)
{
    FormShow();
    fitToTexts(); // measured again once shown, in either language (see the installer's window)
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    QDialog::showEvent(event);
}

// Esc presses Cancel; the close box only closes (QDialog's reject), so it writes nothing.
void TManual_sel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        CancelBtn->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TManual_sel::FormShow()
{
    if (userLcid_ == common::kJapaneseLcid)
        return;
    setWindowTitle(qtext(kEnglishTexts.dialogCaption));
    Label3->setText(qtext(kEnglishTexts.dialogLine1));
    Label1->setText(qtext(kEnglishTexts.dialogLine2));
    CancelBtn->setText(qtext(kEnglishTexts.cancelButton));
}

// The message lines wrap inside the fixed dialog; the selection moves down when they need the room.
void TManual_sel::fitToTexts()
{
    common::wrapAtWindowEdge(*Label3);
    common::wrapAtWindowEdge(*Label1);
    common::placeBelow(*Label1, kLabel1Top, *Label3, 2);
    common::placeBelow(*RadioGroup1, kRadioGroupTop, *Label1, 4);
}

void TManual_sel::OKBtnClick()
{
    switch (RadioGroup1->itemIndex()) {
    case 0:
    case 2:
        installArch_ = QStringLiteral("x86");
        break;
    case 1:
    case 3:
        installArch_ = QStringLiteral("x64");
        break;
    default:
        break; // nothing selected: the caller's "0" stays
    }
}

void TManual_sel::CancelBtnClick()
{
    installArch_ = QStringLiteral("0");
}

} // namespace installer
