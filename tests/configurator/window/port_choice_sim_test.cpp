// The Option tab's channel list on simulated boards that share one description: the entry
// chosen is the board the Start button works on.
#include "configurator/window/main_window.h"
#include "d2xx/sim/sim_driver.h"
#include "platform/clock.h"
#include "sim/board.h"
#include "tests/support/sim_window.h"
#include "widgets/radio_group.h"

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QPushButton>
#include <QRadioButton>

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// The marking, the read-back and both expected strings use this one length, so the comparisons
// cover exactly the bytes that were written.
constexpr std::size_t kMarkedBytes = 16;

class PortChoiceOnBoards : public testing::Test, protected testing_support::SimWindow {
protected:
    PortChoiceOnBoards()
    {
        // The folder is prepared here, before the test shows its form. Setting index 1 addresses
        // the second board, which gets the description the first one already shows, so only the
        // serial numbers tell the two entries apart.
        sim::StateFolder folder(simDir_.path());
        folder.setSetting(0, sim::key::kBoards, "2");
        folder.setSetting(1, sim::key::kDescription, "RMQ-417 Kestrova");
        for (int board = 0; board < 2; ++board)
            mark(sim::StateFolder(simDir_.path()).flashFile(board));
    }

    // Programmed bytes at the start of a flash, which an erase of its first sector clears.
    static void mark(const std::filesystem::path& flash)
    {
        // Opening for both input and output keeps the rest of the flash and fails if the file does
        // not exist yet.
        std::fstream file(flash, std::ios::in | std::ios::out | std::ios::binary);
        file.write(std::string(kMarkedBytes, '\x5A').data(), kMarkedBytes);
    }

    std::string flashStart(int board) const
    {
        std::ifstream file(sim::StateFolder(simDir_.path()).flashFile(board), std::ios::binary);
        // Zeros match neither the 0x5A mark nor the 0xFF of erased flash, so a missing or short
        // file fails both expectations.
        std::string bytes(kMarkedBytes, '\0');
        file.read(bytes.data(), kMarkedBytes);
        return bytes;
    }
};

TEST_F(PortChoiceOnBoards, SecondEntryOfOneDescriptionErasesTheSecondBoardOnly)
{
    auto form = shownForm();
    form->CheckBox_UseDefaultPortDesc->click();
    form->ComboBox_Port->showPopup();
    form->ComboBox_Port->hidePopup();
    ASSERT_EQ(form->ComboBox_Port->count(), 2);
    EXPECT_EQ(form->ComboBox_Port->itemText(0), "RMQ-417 Kestrova (RMQ417-0001)");
    EXPECT_EQ(form->ComboBox_Port->itemText(1), "RMQ-417 Kestrova (RMQ417-0002)");
    form->ComboBox_Port->setCurrentIndex(1);
    // setCurrentIndex moves no focus, so the event that a user's Tab key would cause is sent by
    // hand. sendEvent delivers it before the click on Start.
    QFocusEvent toOtherControl(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(form->ComboBox_Port, &toOtherControl);

    form->RadioGroup_Target->button(1)->click(); // ROM
    form->RadioGroup_Action->setItemIndex(1);    // Erase Only
    form->Button_Go->click();
    QApplication::processEvents();

    EXPECT_EQ(flashStart(0), std::string(kMarkedBytes, '\x5A')) << "the first board is untouched";
    EXPECT_EQ(flashStart(1), std::string(kMarkedBytes, '\xFF')) << "the second board's first sector is erased";
    EXPECT_TRUE(form->Memo_Report->toPlainText().contains(QStringLiteral("Erase")));
}

} // namespace
