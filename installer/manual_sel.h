#pragma once
// The installer's fallback when the operating-system record does not tell which driver package
// fits: the user picks the Windows variant, and the choice goes into the main window's
// InstallArch ("x86" or "x64"; Cancel writes "0", the close box writes nothing).
#include <QDialog>

#include <cstdint>

class QLabel;
class QPushButton;

namespace widgets {
class RadioGroup;
}

namespace installer {

class TManual_sel : public QDialog {
public:
    TManual_sel(QString& installArch, std::uint32_t userLcid, QWidget* parent = nullptr);

    QLabel* Label3;
    QLabel* Label1;
    QLabel* Label2;
    widgets::RadioGroup* RadioGroup1;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormShow();
    void fitToTexts();
    void OKBtnClick();
    void CancelBtnClick();

    QString& installArch_;
    std::uint32_t userLcid_;
};

} // namespace installer
