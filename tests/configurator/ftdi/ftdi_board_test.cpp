// TFtdi against the simulated board, on a virtual clock, in a state folder of its own.
#include "configurator/ftdi/ftdi.h"

#include "sim/board.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_port_list.h"
#include "tests/support/sim_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::ElementsAre;
using testing_support::FakePortList;
using testing_support::sys;

class FtdiBoardTest : public testing::Test, protected testing_support::SimChannel {};

TEST_F(FtdiBoardTest, TwoBoardsAreListedAndOpenedByTheirDescriptions)
{
    ASSERT_TRUE(folder_.setSetting(0, sim::key::kBoards, "2"));
    attach();
    FakePortList list;

    EXPECT_EQ(ftdi->FTDI_PortList(list), 0);

    EXPECT_EQ(host_.lines.size(), 1U + 2U * 8U);
    EXPECT_EQ(host_.lines[1].text, "No.0:");
    EXPECT_EQ(host_.lines[9].text, "No.1:");
    ASSERT_EQ(list.items.size(), 2U);
    for (const auto& description : list.items) {
        SCOPED_TRACE(description);
        host_.lines.clear();
        ftdi->SetPortDescription(description);
        EXPECT_EQ(ftdi->FTDI_PortOpen(), 0);
        EXPECT_EQ(ftdi->PortCloseSimple(), 0);
        EXPECT_THAT(host_.lines, ElementsAre(sys("Port open"), sys("Port Close")));
    }
    host_.lines.clear();
    ftdi->SetPortDescription("RMQ-417 Elsewhere");
    EXPECT_EQ(ftdi->FTDI_PortOpen(), -1);
    EXPECT_THAT(host_.lines, ElementsAre(sys("PORT OPEN ERROR")));
}

TEST_F(FtdiBoardTest, FlashCommandsAnswerAndFailCleanlyOnceTheBoardIsGone)
{
    // Gone during the READ command: 15 set-up and 14 READ ID bytes come before it.
    ASSERT_TRUE(folder_.setSetting(0, sim::key::kUnplugAfter, "40"));
    attach();
    ftdi->SetPortDescription("RMQ-417 Kestrova");
    ASSERT_EQ(ftdi->FTDI_PortOpen(), 0);
    ASSERT_EQ(ftdi->CBUS_Pin2Low(), 0) << "flash access only while the FPGA is held in reset";
    ASSERT_EQ(ftdi->MPSSE_Init(), 0);

    std::uint8_t code = 0;
    EXPECT_EQ(ftdi->MPSSE_ReadID(&code), 0);
    EXPECT_EQ(code, 0x18) << "the default flash, 128 Mbit";

    std::vector<std::uint8_t> buffer(256);
    EXPECT_EQ(ftdi->MPSSE_Read(0, buffer.data(), 256), -1) << "the board went away during this command";
    EXPECT_EQ(ftdi->MPSSE_ReadStatus(&code), -1);
    EXPECT_EQ(ftdi->MPSSE_SectorErase(0), -1);
    EXPECT_EQ(ftdi->PortCloseSimple(), -1);
}

} // namespace
