// The debug tab's buttons on the simulated board: what the board's pins do.
#include "configurator/window/main_window.h"
#include "d2xx/sim/sim_driver.h"
#include "platform/clock.h"
#include "sim/board.h"
#include "tests/support/sim_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gmock/gmock.h>

#include <sstream>
#include <stdexcept>

namespace {

// Clicks the debug tab's buttons in a window started with -DEBUG -G 0 and checks what the
// simulated board then holds. Checks go through a StateFolder built anew on simDir_ for board 0,
// so they read the board's own state and not what the window believes. The log in Memo_Report is
// the second witness, for the close and for a failed open.
class DebugTabOnBoard : public testing::Test, protected testing_support::SimWindow {
protected:
    std::unique_ptr<TForm1> shownForm() { return SimWindow::shownForm({"-DEBUG", "-G", "0"}); }
    std::string acbus6() const { return sim::StateFolder(simDir_.path()).acbus6(0); }
};

TEST_F(DebugTabOnBoard, ButtonsDriveAcbus6ThenClose)
{
    auto form = shownForm();
    form->CheckBox_ShowSystemMessage->click();
    form->Button_DEBUG_PortOpen->click();
    form->Button_DEBUG_ACBUS6_High->click();
    EXPECT_EQ(acbus6(), "high");
    form->Button_DEBUG_ACBUS6_Low->click();
    EXPECT_EQ(acbus6(), "low");
    // These two buttons must leave ACBUS6 alone: the level set low above still reads low after
    // both.
    form->Button_DoneCheck->click();
    form->Button_FTConfigRomRead->click();
    EXPECT_EQ(acbus6(), "low");
    form->Button_DEBUG_PortClose->click();
    EXPECT_FALSE(sim::StateFolder(simDir_.path()).boardInUse(0));
    EXPECT_TRUE(form->Memo_Report->toPlainText().endsWith("|\tPort Close"))
        << form->Memo_Report->toPlainText().toStdString();
}

TEST_F(DebugTabOnBoard, OpenWithoutBoardFails)
{
    // Set before the window exists, so that the open already finds zero boards.
    sim::StateFolder(simDir_.path()).setSetting(0, sim::key::kBoards, "0");
    auto form = shownForm();
    form->Button_DEBUG_PortOpen->click();
    EXPECT_TRUE(form->Memo_Report->toPlainText().endsWith(" | PORT OPEN FAIL"));
}

} // namespace
