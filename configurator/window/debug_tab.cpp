// The DEBUG tab: manual port controls and the value fields that the operations read.
#include "configurator/ftdi/ftdi.h"
#include "configurator/window/main_window.h"
#include "widgets/labeled_edit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <QValidator>

namespace {

// Turns typed letters into capitals.
class UpperCaseValidator final : public QValidator {
public:
    using QValidator::QValidator;
    // QLineEdit passes the text by reference, so changing it here changes what the field shows.
    // Acceptable is returned for every input, which means nothing is refused: "cfeg" becomes
    // "CFEG", although G is no hexadecimal digit.
    State validate(QString& input, int&) const override
    {
        input = input.toUpper();
        return Acceptable;
    }
};

} // namespace

// Builds the tab and fills the members that connectHandlers and the text getters use later, so it
// has to run before both. The tab starts without a parent; createControls hands it to the page
// control, which then owns it and everything in it.
QWidget* TForm1::createDebugTab()
{
    auto* tab = new QWidget;
    LabeledEdit_MPSSE_Sleep = new widgets::LabeledEdit(QStringLiteral("MPSSE_Sleep"), tab);
    // This field has no validator, so MpsseSleepText can return any text, also an empty one.
    LabeledEdit_MPSSE_Sleep->setText(QStringLiteral("5"));
    Label2 = new QLabel(QStringLiteral("Value : 0x"), tab);
    Edit_NVCR = new QLineEdit(QStringLiteral("CFEF"), tab);
    Edit_NVCR->setMaxLength(4);
    Edit_NVCR->setValidator(new UpperCaseValidator(Edit_NVCR));
    LabeledEdit_RomStatusCheckLoop = new widgets::LabeledEdit(QStringLiteral("Config ROM Status Check Loop:"), tab);
    // The pattern keeps out signs, blanks and letters but matches an empty field, and it sets no
    // upper limit. Code that converts the text must expect both no digits and a number too large
    // for its type.
    LabeledEdit_RomStatusCheckLoop->edit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), LabeledEdit_RomStatusCheckLoop));
    LabeledEdit_RomStatusCheckLoop->setText(QStringLiteral("100"));
    Button_DEBUG_PortOpen = new QPushButton(QStringLiteral("Port Open (MPSSE)"), tab);
    Button_DEBUG_PortOpenCbus = new QPushButton(QStringLiteral("Port Open (CBUS)"), tab);
    Button_DEBUG_PortClose = new QPushButton(QStringLiteral("Port Close"), tab);
    Button_DEBUG_ACBUS6_Low = new QPushButton(QStringLiteral("ACBUS6 Low"), tab);
    Button_DEBUG_ACBUS6_High = new QPushButton(QStringLiteral("ACBUS6 High"), tab);
    Button_DoneCheck = new QPushButton(QStringLiteral("DoneCheck"), tab);
    Button_FTConfigRomRead = new QPushButton(QStringLiteral("FT ConfigROM Read"), tab);

    // Two columns of buttons from the top, the value fields beside them.
    auto* buttons = new QGridLayout;
    buttons->addWidget(Button_DEBUG_PortOpen, 0, 0);
    buttons->addWidget(Button_DEBUG_PortOpenCbus, 1, 0);
    buttons->addWidget(Button_DEBUG_PortClose, 2, 0);
    buttons->addWidget(Button_DEBUG_ACBUS6_High, 0, 1);
    buttons->addWidget(Button_DEBUG_ACBUS6_Low, 1, 1);
    buttons->addWidget(Button_DoneCheck, 2, 1);
    buttons->addWidget(Button_FTConfigRomRead, 3, 1);
    // The buttons fill rows 0 to 3; the empty row 4 takes the spare height and so keeps them
    // together at the top.
    buttons->setRowStretch(4, 1);
    auto* nvcr = new QHBoxLayout;
    nvcr->addWidget(Label2);
    nvcr->addWidget(Edit_NVCR, 1);
    auto* fields = new QVBoxLayout;
    fields->addWidget(LabeledEdit_MPSSE_Sleep);
    fields->addLayout(nvcr);
    fields->addWidget(LabeledEdit_RomStatusCheckLoop);
    // The stretch below the fields does the same for this column.
    fields->addStretch(1);
    auto* layout = new QHBoxLayout(tab);
    layout->addLayout(buttons);
    layout->addLayout(fields, 1);
    return tab;
}

// The debug buttons open the port without a set-up stream and leave it open between clicks.
bool TForm1::openDebugPort()
{
    // Zero means that the port is open; any other result is reported here, so callers just skip
    // their own step.
    if (ftdi_->FTDI_PortOpen() == 0)
        return true;
    ReportMessage("PORT OPEN FAIL");
    return false;
}

// Opens the port and puts it into MPSSE mode, which the ACBUS6 buttons need for their commands.
// After a failed open the mode is left alone.
void TForm1::Button_DEBUG_PortOpenClick()
{
    if (openDebugPort())
        ftdi_->FW_SetBitMode(0x00, d2xx::kModeMpsse);
}

void TForm1::Button_DEBUG_PortOpenCbusClick()
{
    if (openDebugPort())
        ftdi_->CBUS_Pin2Low();
}

// The pins are released first because they can be reached only while the port is still open.
// Neither step checks that an earlier click opened it.
void TForm1::Button_DEBUG_PortCloseClick()
{
    ftdi_->CBUS_AllInput();
    ftdi_->PortCloseSimple();
}

// Raw commands on whatever mode the port is in; the result is not examined.
void TForm1::Button_DEBUG_ACBUS6_LowClick()
{
    ftdi_->MPSSE_SetAcbus6(false);
}

void TForm1::Button_DEBUG_ACBUS6_HighClick()
{
    ftdi_->MPSSE_SetAcbus6(true);
}
