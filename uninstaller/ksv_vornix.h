#pragma once
// The uninstaller's window: pick a product (or all) from the settings file's list, confirm the
// hardware is disconnected, and run the driver uninstall tool for its USB identifiers.
#include "common/driver_program.h"
#include "uninstaller/product_list.h"
#include "uninstaller/texts.h"
#include "widgets/dialogs.h"

#include <QWidget>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace widgets {
class LabeledEdit;
}

namespace uninstaller {

class TForm1 : public QWidget {
public:
    explicit TForm1(widgets::Dialogs& dialogs, common::HostSystem host = {});

    QPlainTextEdit* Memo_Guide1;
    QComboBox* ComboBox_Product;
    QCheckBox* CheckBox_RemoveCheck;
    QPlainTextEdit* Memo_Guide2;
    QPushButton* Button_CleanStart;
    QPushButton* Button_Exit;
    QPlainTextEdit* Memo_Report;
    widgets::LabeledEdit* LabeledEdit_VID;
    widgets::LabeledEdit* LabeledEdit_PID;
    QLabel* Label1;
    QPlainTextEdit* Memo1;
    QLabel* Image2;
    QFrame* Bevel1;

    // 0 when the settings file was read, -1 when it is missing (the user has been told).
    int LoadProductList();
    void ShowSelectedIds();
    void ReportLine(const QString& line);

    // Set when the settings file was missing: the program ends without running its window.
    bool terminationRequested() const { return terminationRequested_; }
    int productCount() const { return ProductCount; }
    const ProductEntry& product(int index) const { return ProductTable.at(static_cast<std::size_t>(index)); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void placeControls();
    void fitGuideTexts();
    void applyEnglishCaptions();
    void connectHandlers();
    void showProductList(const ProductList& list);

    void ComboBox_ProductChange();
    void CheckBox_RemoveCheckClick();
    void Button_CleanStartClick();
    void Button_ExitClick();
    void Memo_ReportDblClick();

    void UninstallSelected();
    void UninstallAll();
    // Runs the tool for one identifier pair; on a failed start shows the warning and returns false.
    bool runTool(const std::string& vid, const std::string& pid, const std::function<void()>& onStarted);
    void finishRun();
    bool confirm(const QString& text);
    void inform(const QString& message, const QString& caption, widgets::Icon icon = widgets::Icon::kNone);

    widgets::Dialogs& dialogs_;
    common::HostSystem host_;
    const Texts& texts_;
    ProductArray ProductTable;
    int ProductCount = 0;
    bool terminationRequested_ = false;
};

} // namespace uninstaller
