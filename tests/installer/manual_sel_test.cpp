#include "installer/manual_sel.h"

#include "widgets/radio_group.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>

namespace {

using installer::TManual_sel;

enum class Close { kOk, kCancel, kEscape };

struct CloseCase {
    const char* title;
    int item;
    Close close;
    const char* arch; // InstallArch afterwards, set to "0" before showing
};

class ManualSelClose : public testing::TestWithParam<CloseCase> {};

TEST_P(ManualSelClose, WritesTheChosenArchitectureOnlyOnOk)
{
    QString arch = QStringLiteral("0");
    TManual_sel dialog(arch, 1033);
    dialog.RadioGroup1->setItemIndex(GetParam().item);
    dialog.show();
    switch (GetParam().close) {
    case Close::kOk:
        QTest::keyClick(&dialog, Qt::Key_Return);
        break;
    case Close::kCancel:
        dialog.CancelBtn->click();
        break;
    case Close::kEscape:
        QTest::keyClick(&dialog, Qt::Key_Escape);
        break;
    }
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(arch, QString::fromUtf8(GetParam().arch));
    EXPECT_EQ(dialog.result(), GetParam().close == Close::kOk ? QDialog::Accepted : QDialog::Rejected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManualSelClose,
    testing::Values(CloseCase{"OkOnFirstItem", 0, Close::kOk, "x86"}, CloseCase{"OkOnXp64", 1, Close::kOk, "x64"},
                    CloseCase{"OkOnVista32", 2, Close::kOk, "x86"}, CloseCase{"OkOnVista64", 3, Close::kOk, "x64"},
                    CloseCase{"Cancel", 3, Close::kCancel, "0"}, CloseCase{"Escape", 3, Close::kEscape, "0"}),
    [](const testing::TestParamInfo<CloseCase>& param) { return param.param.title; });

TEST(ManualSel, CloseBoxWritesNothing)
{
    QString arch = QStringLiteral("kept");
    TManual_sel dialog(arch, 1033);
    dialog.show();
    dialog.close();
    EXPECT_EQ(arch, QStringLiteral("kept"));
}

TEST(ManualSel, TextsFollowTheLocaleAndASecondShowingKeepsTheChoice)
{
    QString arch;
    TManual_sel japanese(arch, 1041);
    japanese.show();
    EXPECT_EQ(japanese.windowTitle(), QStringLiteral("エラー"));
    EXPECT_EQ(japanese.Label3->text(), QStringLiteral("OSの情報を読み込みできませんでした。"));
    EXPECT_EQ(japanese.CancelBtn->text(), QStringLiteral("キャンセル"));

    TManual_sel english(arch, 1033);
    english.show();
    EXPECT_EQ(english.windowTitle(), QStringLiteral("Error"));
    EXPECT_EQ(english.Label3->text(), QStringLiteral("Installer could not read the information of the OS."));
    EXPECT_EQ(english.Label1->text(), QStringLiteral("Please click the [OK] button after selection of the OS."));
    EXPECT_EQ(english.CancelBtn->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(english.RadioGroup1->itemCaption(3), QStringLiteral("Windows 10/8/7/Vista (64 bit)"));

    english.RadioGroup1->setItemIndex(3);
    english.OKBtn->click();
    english.show();
    EXPECT_EQ(english.RadioGroup1->itemIndex(), 3);
}

} // namespace
