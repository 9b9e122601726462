#include "uninstaller/ksv_vornix.h"
#include "widgets/qt_text.h"

#include "common/os_report.h"
#include "platform/settings_location.h"
#include "uninstaller/uninstall_tool.h"
#include "widgets/labeled_edit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace uninstaller {

namespace {

QString joinedLines(const std::vector<std::string>& lines)
{
    QStringList list;
    for (const std::string& line : lines)
        list << qtext(line);
    return list.join(QLatin1Char('\n'));
}

QPlainTextEdit* memo(QWidget* parent, bool readOnly)
{
    auto* result = new QPlainTextEdit(parent);
    result->setReadOnly(readOnly);
    result->setFocusPolicy(Qt::NoFocus);
    return result;
}

// A read-only identifier field in the colour of a button face, its label on the left.
widgets::LabeledEdit* idField(QWidget* parent, const char* label)
{
    auto* field = new widgets::LabeledEdit(qtext(label), parent, widgets::LabeledEdit::LabelPosition::kLeft);
    field->edit()->setReadOnly(true);
    field->edit()->setFocusPolicy(Qt::NoFocus);
    QPalette palette = field->edit()->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    field->edit()->setPalette(palette);
    return field;
}

// Places the field so that its edit (not its label) takes the given rectangle.
void placeIdField(widgets::LabeledEdit* field, const QRect& edit)
{
    const int labelWidth = field->label()->sizeHint().width() + 2;
    field->setGeometry(edit.adjusted(-labelWidth, 0, 0, 0));
}

// The product list beside the program; an installed copy (bin/ below a prefix, where only
// programs belong) keeps it in <prefix>/share/rmq417 instead. A list beside the program wins.
std::filesystem::path productListPath(const std::filesystem::path& programFolder, const std::string& fileName)
{
    const std::filesystem::path beside = programFolder / fileName;
    const std::filesystem::path installed = platform::installedDataFolder(programFolder) / fileName;
    std::error_code unknown; // a path that cannot be looked at counts as missing
    return !std::filesystem::exists(beside, unknown) && std::filesystem::exists(installed, unknown) ? installed
                                                                                                    : beside;
}

} // namespace

TForm1::TForm1(widgets::Dialogs& dialogs, common::HostSystem host)
    : dialogs_(dialogs), host_(std::move(host)), texts_(host_.japanese() ? kJapaneseTexts : kEnglishTexts)
{
    buildControls();
    common::WriteOsReport(*Memo1, host_.osRecord);
    Memo1->hide();
    if (!host_.japanese())
        applyEnglishCaptions();
    if (LoadProductList() != 0)
        terminationRequested_ = true;
    ComboBox_Product->setCurrentIndex(ComboBox_Product->count() > 0 ? 0 : -1);
    ShowSelectedIds();
    ComboBox_Product->setFocus();
    connectHandlers();
}

void TForm1::buildControls()
{
    setWindowTitle(qtext(kWindowCaption));
    common::makeFixedMainWindow(*this, {417, 500});
    QFont formFont(QStringLiteral("Tahoma"));
    formFont.setPixelSize(11);
    setFont(formFont);

    Memo_Guide1 = memo(this, true);
    ComboBox_Product = new QComboBox(this);
    ComboBox_Product->setMaxVisibleItems(20);
    // Styles that open a drop-down list as a popup over the box ignore the visible-item limit;
    // a plain list below the box keeps it.
    ComboBox_Product->setStyleSheet(QStringLiteral("combobox-popup: 0;"));
    CheckBox_RemoveCheck = new QCheckBox(qtext(kJapaneseTexts.confirmDisconnection), this);
    Memo_Guide2 = memo(this, true);
    Button_CleanStart = new QPushButton(qtext(kJapaneseTexts.uninstallButton), this);
    QFont bold = formFont;
    bold.setBold(true);
    Button_CleanStart->setFont(bold);
    Button_CleanStart->setEnabled(false);
    Button_Exit = new QPushButton(QStringLiteral("Exit"), this);
    Memo_Report = memo(this, false);
    Memo_Report->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LabeledEdit_VID = idField(this, "VID");
    LabeledEdit_PID = idField(this, "PID");
    Label1 = new QLabel(qtext(kJapaneseTexts.modelLabel), this);
    Memo1 = memo(this, false);
    Image2 = common::makeLogoPicture(this);
    Bevel1 = new QFrame(this);
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    placeControls();
}

void TForm1::placeControls()
{
    Memo_Guide1->setGeometry(0, 0, 417, 177);
    Memo_Guide2->setGeometry(0, 174, 417, 70);
    Label1->setGeometry(8, 259, 48, 13);
    ComboBox_Product->setGeometry(62, 255, 153, 21);
    placeIdField(LabeledEdit_VID, {267, 254, 58, 21});
    placeIdField(LabeledEdit_PID, {355, 254, 58, 21});
    Bevel1->setGeometry(0, 282, 417, 3);
    CheckBox_RemoveCheck->setGeometry(17, 302, 186, 17);
    Button_CleanStart->setGeometry(209, 291, 106, 40);
    Button_Exit->setGeometry(324, 291, 88, 40);
    Memo_Report->setGeometry(-2, 337, 417, 113);
    Image2->setGeometry(256, 456, 161, 38);
    Memo1->setGeometry(4, 526, 405, 59);
    common::centreOnScreen(*this);
}

// The guide memos have no scroll bar: their whole texts are to be read.
void TForm1::fitGuideTexts()
{
    common::fitWithoutScrollBar(*Memo_Guide1);
    common::fitWithoutScrollBar(*Memo_Guide2);
}

// Measured again once the memos have their final size, and centred again now that the frame is
// known.
void TForm1::showEvent(QShowEvent* event)
{
    fitGuideTexts();
    common::centreOnScreen(*this);
    QWidget::showEvent(event);
}

void TForm1::applyEnglishCaptions()
{
    Label1->setText(qtext(kEnglishTexts.modelLabel));
    CheckBox_RemoveCheck->setText(qtext(kEnglishTexts.confirmDisconnection));
    Button_CleanStart->setText(qtext(kEnglishTexts.uninstallButton));
}

// Connected once construction is done: the handlers answer the user, not the start-up.
void TForm1::connectHandlers()
{
    const auto guarded = [this](void (TForm1::*handler)()) {
        return [this, handler] { widgets::runGuarded(dialogs_, this, [this, handler] { (this->*handler)(); }); };
    };
    connect(ComboBox_Product, &QComboBox::currentIndexChanged, this, guarded(&TForm1::ComboBox_ProductChange));
    connect(CheckBox_RemoveCheck, &QCheckBox::toggled, this, guarded(&TForm1::CheckBox_RemoveCheckClick));
    connect(Button_CleanStart, &QPushButton::clicked, this, guarded(&TForm1::Button_CleanStartClick));
    connect(Button_Exit, &QPushButton::clicked, this, guarded(&TForm1::Button_ExitClick));
    Memo_Report->viewport()->installEventFilter(this);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Memo_Report->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        widgets::runGuarded(dialogs_, this, [this] { Memo_ReportDblClick(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

int TForm1::LoadProductList()
{
    const std::string fileName = texts_.settingsFileName;
    const std::filesystem::path path = productListPath(host_.programFolder, fileName);
    // A file that cannot be read (a folder, a FIFO, a device) counts as missing.
    std::error_code error;
    const auto file = std::filesystem::exists(path, error) ? platform::ProfileDocument::load(path) : std::nullopt;
    if (!file) {
        ComboBox_Product->setPlaceholderText(qtext(texts_.noSettingsSelector));
        inform(qtext(texts_.missingFileLead) + qtext(fileName) + qtext(texts_.missingFileTrail),
               qtext(texts_.confirmationCaption));
        return -1;
    }
    showProductList(readProductList(*file, texts_.prompt));
    return 0;
}

void TForm1::showProductList(const ProductList& list)
{
    ProductTable = list.table;
    ProductCount = list.count;
    for (int i = 0; i < ProductCount; ++i)
        ComboBox_Product->addItem(qtext(ProductTable[static_cast<std::size_t>(i)].Name));
    setWindowTitle(windowTitle() + qtext(list.version));
    Memo_Guide1->setPlainText(joinedLines(list.guide));
    Memo_Guide2->setPlainText(joinedLines(list.confirmation));
    fitGuideTexts();
    ComboBox_Product->setCurrentIndex(0);
    if (list.leftOut > 0)
        ReportLine(qtext(texts_.productsLeftOut).arg(list.leftOut));
}

void TForm1::ShowSelectedIds()
{
    const int index = ComboBox_Product->currentIndex();
    if (index < 0 || index >= ProductCount) {
        LabeledEdit_VID->setText({});
        LabeledEdit_PID->setText({});
        return;
    }
    const ProductEntry& entry = ProductTable[static_cast<std::size_t>(index)];
    LabeledEdit_VID->setText(qtext(entry.Vid));
    LabeledEdit_PID->setText(qtext(entry.Pid));
}

void TForm1::ReportLine(const QString& line)
{
    Memo_Report->appendPlainText(line);
}

void TForm1::ComboBox_ProductChange()
{
    ShowSelectedIds();
}

void TForm1::CheckBox_RemoveCheckClick()
{
    Button_CleanStart->setEnabled(CheckBox_RemoveCheck->isChecked());
}

void TForm1::Button_ExitClick()
{
    close();
}

void TForm1::Memo_ReportDblClick()
{
    Memo_Report->clear();
}

void TForm1::Button_CleanStartClick()
{
    if (LabeledEdit_PID->text() == qtext(std::string(kAllProductsPid))) {
        if (confirm(qtext(texts_.confirmAll)))
            UninstallAll();
        return;
    }
    const int index = ComboBox_Product->currentIndex();
    if (index >= 1 && index < ProductCount && ProductTable[static_cast<std::size_t>(index)].Pid != kPromptId) {
        const ProductEntry& entry = ProductTable[static_cast<std::size_t>(index)];
        const QString question = qtext(entry.Name) + qtext(texts_.confirmOneVid) + qtext(entry.Vid) +
                                 qtext(texts_.confirmOnePid) + qtext(entry.Pid) + qtext(texts_.confirmOneEnd);
        if (confirm(question))
            UninstallSelected();
        return;
    }
    inform(qtext(texts_.noProduct), qtext(texts_.noProductCaption));
}

void TForm1::UninstallSelected()
{
    const std::string vid = utf8(LabeledEdit_VID->text());
    const std::string pid = utf8(LabeledEdit_PID->text());
    ReportLine(qtext(toolCommandText(vid, pid)));
    if (runTool(vid, pid, [this] { ReportLine(qtext(texts_.waitingLine)); }))
        finishRun();
}

void TForm1::UninstallAll()
{
    for (int i = 0; i < ProductCount; ++i) {
        const ProductEntry& entry = ProductTable[static_cast<std::size_t>(i)];
        if (entry.Pid == kAllProductsPid || entry.Pid == kPromptId)
            continue;
        ReportLine(qtext(entry.Name + ":" + toolCommandText(entry.Vid, entry.Pid)));
        if (!runTool(entry.Vid, entry.Pid, {}))
            return;
    }
    finishRun();
}

bool TForm1::runTool(const std::string& vid, const std::string& pid, const std::function<void()>& onStarted)
{
    const int error = RunUninstallTool(host_.programFolder, vid, pid, onStarted, common::promptOwner(*this));
    if (error == 0)
        return true;
    inform(QStringLiteral("failed to CreateProcess(). rVal=%1 LE=%2").arg(0).arg(error), qtext(kWarningCaption),
           widgets::Icon::kWarning);
    return false;
}

void TForm1::finishRun()
{
    DeleteToolLogs(
        [this](const std::string& systemMessage) { inform(qtext(systemMessage), qtext(kApplicationTitle)); });
    ReportLine(qtext(texts_.completedLine));
    inform(qtext(texts_.completedBox), qtext(texts_.completedCaption));
}

bool TForm1::confirm(const QString& question)
{
    return dialogs_.message(this, {question, qtext(texts_.confirmationCaption), widgets::Buttons::kYesNo}) ==
           widgets::Answer::kYes;
}

void TForm1::inform(const QString& message, const QString& caption, widgets::Icon icon)
{
    dialogs_.message(this, {message, caption, widgets::Buttons::kOk, icon});
}

} // namespace uninstaller
