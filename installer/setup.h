#pragma once
// The installer's window: once the user confirms the product is unplugged, start the driver
// package installer that fits the system's word size, wait for it, and end.
#include "common/driver_program.h"
#include "installer/manual_sel.h"
#include "widgets/dialogs.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace installer {

struct Texts;

class TForm1 : public QWidget {
public:
    explicit TForm1(widgets::Dialogs& dialogs, common::HostSystem host = {});

    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Image1;
    QCheckBox* CheckBox1;
    QPushButton* ButtonInstallStart;
    QPlainTextEdit* Memo1;

    // "x86", "x64", or "0" when none is chosen; empty until the start button is first pressed.
    const QString& installArch() const { return InstallArch; }
    TManual_sel& manualSel() { return *Manual_sel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void fitToTexts();
    void FormCreate();
    void FormShow();
    void CheckBox1Click();
    void ButtonInstallStartClick();
    void StartDriverInstaller(const QString& arch);
    void hideWhileInstallerRuns();

    widgets::Dialogs& dialogs_;
    common::HostSystem host_;
    QString InstallArch;
    std::int32_t UserLcid = 0;
    TManual_sel* Manual_sel = nullptr;
};

} // namespace installer
