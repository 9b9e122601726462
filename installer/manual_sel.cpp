#include "installer/manual_sel.h"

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

QFont tahoma(int pointSize)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(pointSize);
    font.setBold(true);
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
    button->setFont(tahoma(12));
    button->setGeometry(geometry);
    return button;
}

} // namespace

TManual_sel::TManual_sel(QString& installArch, std::uint32_t userLcid, QWidget* parent)
    : QDialog(parent), installArch_(installArch), userLcid_(userLcid)
{
    const Texts& japanese = kJapaneseTexts;
    setWindowTitle(QString::fromUtf8(japanese.dialogCaption));
    setFixedSize(300, 223);
    Label3 = label(this, QString::fromUtf8(japanese.dialogLine1), 8);
    Label1 = label(this, QString::fromUtf8(japanese.dialogLine2), 27);
    Label2 = label(this, {}, 46);
    RadioGroup1 = new widgets::RadioGroup(QStringLiteral("OS"), kSystems, this);
    RadioGroup1->setFont(tahoma(8));
    RadioGroup1->setGeometry(16, 49, 269, 106);
    RadioGroup1->setItemIndex(0);
    OKBtn = dialogButton(this, {30, 169, 113, 43});
    OKBtn->setText(QStringLiteral("OK"));
    OKBtn->setDefault(true);
    CancelBtn = dialogButton(this, {156, 169, 113, 43});
    CancelBtn->setText(QString::fromUtf8(japanese.cancelButton));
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
    setWindowTitle(QString::fromUtf8(kEnglishTexts.dialogCaption));
    Label3->setText(QString::fromUtf8(kEnglishTexts.dialogLine1));
    Label1->setText(QString::fromUtf8(kEnglishTexts.dialogLine2));
    CancelBtn->setText(QString::fromUtf8(kEnglishTexts.cancelButton));
    Label3->adjustSize();
    Label1->adjustSize();
}

void TManual_sel::OKBtnClick()
{
    switch (RadioGroup1->ItemIndex()) {
    case 0:
    case 2: installArch_ = QStringLiteral("x86"); break;
    case 1:
    case 3: installArch_ = QStringLiteral("x64"); break;
    default: break; // nothing selected: the caller's "0" stays
    }
}

void TManual_sel::CancelBtnClick() { installArch_ = QStringLiteral("0"); }

} // namespace installer
