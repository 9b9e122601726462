// The window's start-up and the product list that the settings file supplies.
#include "tests/uninstaller/uninstaller_fixture.h"

#include "widgets/labeled_edit.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace uninstaller_test {
namespace {

using testing::ElementsAre;

const Keys kAllProducts1 = {{"NAME_ALL1", "All products"}, {"VID_ALL1", "ALL"}, {"PID_ALL1", "ALL"}};

struct ListCase {
    const char* title;
    Keys keys;
    QStringList items; // after the prompt
};

class ProductListOrder : public UninstallerTest, public testing::WithParamInterface<ListCase> {};

TEST_P(ProductListOrder, ListsEveryPassInOrder)
{
    writeSettings("setting_en.ini", settings(GetParam().keys));
    auto& form = openWindow();
    const QStringList expected = QStringList{QStringLiteral("Select the model")} + GetParam().items;
    EXPECT_EQ(comboItems(*form.ComboBox_Product), expected);
    EXPECT_EQ(form.productCount(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProductListOrder,
    testing::Values(ListCase{"AllProductsAtHeadAndFoot",
                             Keys{{"NAME_RMQ1", "R1"}, {"NAME_JEB2", "J2"}, {"NAME_JEB1", "J1"}, {"NAME_ALL1", "All"}},
                             {"All", "J1", "J2", "R1", "All"}},
                    ListCase{"MissingFirstNameHidesItsFamily", Keys{{"NAME_QOR2", "Q2"}, {"NAME_PLW1", "P1"}}, {"P1"}},
                    ListCase{"ThirdAllProductsEntryOnlyAtTheFoot",
                             Keys{{"NAME_ALL1", "A1"}, {"NAME_ALL2", "A2"}, {"NAME_ALL3", "A3"}, {"NAME_VUD1", "V1"}},
                             {"A1", "A2", "V1", "A1", "A2", "A3"}},
                    ListCase{"NoProductKeys", Keys{{"VERSION", "1"}}, {}}),
    [](const testing::TestParamInfo<ListCase>& param) { return param.param.title; });

TEST_F(UninstallerTest, StartsWithThePromptSelectedAndUninstallLocked)
{
    writeSettings("setting_en.ini", settings({{"VERSION", "3.0"},
                                              {"NAME_ALL1", "All"},
                                              {"VID_ALL1", "ALL"},
                                              {"PID_ALL1", "ALL"},
                                              {"NAME_JEB1", "J1"},
                                              {"VID_JEB1", "0x0403"}}));
    auto& form = openWindow();
    form.show();

    EXPECT_EQ(form.windowTitle(), QStringLiteral("KVornix USB Driver Uninstaller Ver.3.0"));
    EXPECT_EQ(form.ComboBox_Product->currentIndex(), 0);
    EXPECT_EQ(form.LabeledEdit_VID->text(), QStringLiteral("---"));
    EXPECT_EQ(form.LabeledEdit_PID->text(), QStringLiteral("---"));
    EXPECT_FALSE(form.Button_CleanStart->isEnabled());
    EXPECT_TRUE(form.Memo_Report->toPlainText().isEmpty());
    EXPECT_FALSE(form.Memo1->isVisible());
    EXPECT_THAT(memoLines(*form.Memo1), testing::Contains(QStringLiteral("Platform: Windows")));
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Model"));
    EXPECT_EQ(form.CheckBox_RemoveCheck->text(), QStringLiteral("Confirm disconnection"));
    EXPECT_EQ(form.Button_CleanStart->text(), QStringLiteral("Uninstall"));

    select(1);
    EXPECT_EQ(form.LabeledEdit_PID->text(), QStringLiteral("ALL"));
    select(2); // a missing PID key is an empty text
    EXPECT_EQ(form.LabeledEdit_VID->text(), QStringLiteral("0x0403"));
    EXPECT_EQ(form.LabeledEdit_PID->text(), QString());

    form.CheckBox_RemoveCheck->setChecked(true);
    EXPECT_TRUE(form.Button_CleanStart->isEnabled());
    form.CheckBox_RemoveCheck->setChecked(false);
    EXPECT_FALSE(form.Button_CleanStart->isEnabled());
    EXPECT_EQ(form.ComboBox_Product->currentIndex(), 2);
}

TEST_F(UninstallerTest, GuideTextsEndAtEndOrRunToThirtyTwoLines)
{
    writeSettings("setting_en.ini", settings({{"SETUMEI1", "one"},
                                              {"SETUMEI3", "three"},
                                              {"SETUMEI4", "END"},
                                              {"SETUMEI5", "after the end"},
                                              {"KAKUNIN1", "check"}}));
    auto& form = openWindow();
    EXPECT_THAT(memoLines(*form.Memo_Guide1), ElementsAre("one", "", "three"));
    const QStringList confirmation = memoLines(*form.Memo_Guide2);
    EXPECT_EQ(confirmation.size(), 32);
    EXPECT_EQ(confirmation.front(), QStringLiteral("check"));
}

TEST_F(UninstallerTest, EnglishModeWithOnlyTheJapaneseFileEndsAfterNamingTheMissingFile)
{
    writeSettings("setting.ini", settings({{"NAME_JEB1", "J1"}}));
    auto& form = openWindow(kEnglish);

    EXPECT_TRUE(form.terminationRequested());
    ASSERT_EQ(dialogs_.shown.size(), 1U);
    EXPECT_EQ(dialogs_.shown[0].text, QStringLiteral("Setting file:setting_en.ini"
                                                     "is not found."));
    EXPECT_EQ(dialogs_.shown[0].title, QStringLiteral("Confirmation"));
    EXPECT_EQ(dialogs_.shown[0].icon, widgets::Icon::kNone);
    EXPECT_EQ(form.ComboBox_Product->count(), 0);
    EXPECT_EQ(form.ComboBox_Product->placeholderText(), QStringLiteral("None"));
}

#ifndef _WIN32
// What is no regular file cannot be read and counts as missing; none of them blocks the start.
TEST_F(UninstallerTest, ASettingsFileThatIsNoRegularFileCountsAsMissing)
{
    const auto path = programFolder_ / "setting_en.ini";
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"/dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); }},
        {"folder", [&] { std::filesystem::create_directories(path); }},
    };
    for (const auto& [what, make] : cases) {
        SCOPED_TRACE(what);
        std::filesystem::remove(path);
        make();
        dialogs_.shown.clear();

        auto& form = openWindow(kEnglish);

        EXPECT_TRUE(form.terminationRequested());
        ASSERT_EQ(dialogs_.shown.size(), 1U);
        EXPECT_EQ(dialogs_.shown[0].text, QStringLiteral("Setting file:setting_en.ini"
                                                         "is not found."));
    }
}
#endif

std::string utf16le(const std::u16string& text)
{
    std::string bytes = "\xFF\xFE";
    for (const char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

TEST_F(UninstallerTest, JapaneseModeReadsAUtf16SettingsFile)
{
    writeSettings("setting.ini", utf16le(u"[KSVVORNIXSET]\r\nVERSION=2.1\r\nNAME_JEB1=評価ボード\r\n"
                                         u"VID_JEB1=0403\r\nPID_JEB1=6014\r\nSETUMEI1=案内\r\nSETUMEI2=END\r\n"));
    auto& form = openWindow(kJapanese);

    EXPECT_FALSE(form.terminationRequested());
    EXPECT_EQ(comboItems(*form.ComboBox_Product),
              (QStringList{QStringLiteral("製品を選択してください"), QStringLiteral("評価ボード")}));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("KVornix USB Driver Uninstaller Ver.2.1"));
    EXPECT_EQ(form.Memo_Guide1->toPlainText(), QStringLiteral("案内"));
    EXPECT_EQ(form.Label1->text(), QStringLiteral("製品型番"));
    EXPECT_EQ(form.CheckBox_RemoveCheck->text(), QStringLiteral("ハードウェア取り外し確認"));
    EXPECT_EQ(form.Button_CleanStart->text(), QStringLiteral("アンインストール"));
}

// The guide memos have no scroll bar: the sample's Japanese guide is read whole, also in a font
// that sets it taller than the one the window was laid out for.
TEST_F(UninstallerTest, TheJapaneseGuideIsWholeWithoutAScrollBar)
{
    writeSettings("setting.ini",
                  utf16le(u"[KSVVORNIXSET]\r\n"
                          u"SETUMEI1=このプログラムは Kestrova ボードの USB ドライバを\r\n"
                          u"SETUMEI2=このコンピュータから削除します。\r\nSETUMEI3=\r\n"
                          u"SETUMEI4=1. すべてのボードを USB ポートから取り外してください。\r\n"
                          u"SETUMEI5=2. 「製品型番」でボードを選んでください。「全製品」を選ぶと、\r\n"
                          u"SETUMEI6=\"   一覧のすべてのボードのドライバを削除します。\"\r\n"
                          u"SETUMEI7=3. 「ハードウェア取り外し確認」にチェックし、\r\n"
                          u"SETUMEI8=\"   「アンインストール」を押してください。\"\r\nSETUMEI9=\r\n"
                          u"SETUMEI10=削除にはボード1台につき数秒かかります。経過は下の欄に表示されます。\r\n"
                          u"SETUMEI11=END\r\nKAKUNIN1=続ける前に、ボードが接続されていないことを確認してください。\r\n"
                          u"KAKUNIN2=接続されたままのボードはドライバを使い続けます。\r\nKAKUNIN3=END\r\n"));
    for (const int pixels : {11, 16}) {
        SCOPED_TRACE(pixels);
        auto& form = openWindow(kJapanese);
        QFont font = form.font();
        font.setPixelSize(pixels);
        form.setFont(font);
        form.show();
        QCoreApplication::processEvents();
        for (const QPlainTextEdit* memo : {form.Memo_Guide1, form.Memo_Guide2}) {
            EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
            EXPECT_EQ(memo->verticalScrollBar()->maximum(), 0) << "lines below the memo's bottom";
        }
    }
}

TEST_F(UninstallerTest, ProductsBeyondTheTableAreLeftOutAndReported)
{
    Keys keys;
    for (const char* family : {"ALL", "JEB", "QOR", "RMQ", "PLW", "VUD"}) {
        for (int n = 1; n <= 32; ++n)
            keys.emplace_back(std::string("NAME_") + family + std::to_string(n), family + std::to_string(n));
    }
    writeSettings("setting_en.ini", settings(keys)); // 2 + 5 x 32 + 3 = 165 products
    auto& form = openWindow();

    EXPECT_EQ(form.productCount(), 128);
    EXPECT_EQ(form.ComboBox_Product->count(), 128);
    EXPECT_EQ(form.product(127).Name, "PLW29");
    EXPECT_THAT(memoLines(*form.Memo_Report),
                ElementsAre("38 more products do not fit into the list and are not shown."));
}

TEST_F(UninstallerTest, InstalledCopyReadsTheListBelowThePrefixUnlessOneIsBesideIt)
{
    const std::filesystem::path bin = programFolder_ / "bin";
    std::filesystem::create_directories(bin);
    programFolder_.write("share/rmq417/setting_en.ini", settings({{"VERSION", "share"}}));
    EXPECT_EQ(openWindow(kEnglish, bin).windowTitle(), QStringLiteral("KVornix USB Driver Uninstaller Ver.share"));

    programFolder_.write("bin/setting_en.ini", settings({{"VERSION", "beside"}}));
    EXPECT_EQ(openWindow(kEnglish, bin).windowTitle(), QStringLiteral("KVornix USB Driver Uninstaller Ver.beside"));
    EXPECT_TRUE(dialogs_.shown.empty());
}

// Rows of the open drop-down that are shown whole.
int visibleRows(const QComboBox& combo)
{
    const QAbstractItemView& view = *combo.view();
    const QRect area = view.viewport()->rect();
    int rows = 0;
    for (int row = 0; row < combo.count(); ++row)
        rows += area.contains(view.visualRect(combo.model()->index(row, 0))) ? 1 : 0;
    return rows;
}

TEST_F(UninstallerTest, OpenDropDownShowsTwentyItems)
{
    Keys keys;
    for (const char* family : {"JEB", "QOR"}) { // a family holds up to 32 products
        for (int n = 1; n <= (family[0] == 'J' ? 20 : 15); ++n)
            keys.emplace_back(std::string("NAME_") + family + std::to_string(n), family + std::to_string(n));
    }
    writeSettings("setting_en.ini", settings(keys));
    auto& form = openWindow();
    form.show();
    ASSERT_EQ(form.ComboBox_Product->count(), 36);

    form.ComboBox_Product->showPopup();
    ASSERT_TRUE(form.ComboBox_Product->view()->isVisible());
    EXPECT_EQ(visibleRows(*form.ComboBox_Product), 20);
    form.ComboBox_Product->hidePopup();
}

TEST_F(UninstallerTest, DoubleClickClearsTheReport)
{
    writeSettings("setting_en.ini", settings(kAllProducts1));
    auto& form = openWindow();
    form.show();
    select(1);
    pressUninstall(); // all products of an empty list: only the completion line
    pressUninstall();
    ASSERT_FALSE(form.Memo_Report->toPlainText().isEmpty());
    QTest::mouseDClick(form.Memo_Report->viewport(), Qt::LeftButton);
    EXPECT_TRUE(form.Memo_Report->toPlainText().isEmpty());
}

} // namespace
} // namespace uninstaller_test
