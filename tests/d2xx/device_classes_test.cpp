// The configurator's device classes on the platform's real driver backend, with a stand-in
// presenting the simulated board (RMQ417_DRIVER_UNDER_TEST: libftdi over the libusb stand-in on
// POSIX, ftd2xx over the stand-in driver library on Windows): what a user gets with a board attached.
#include "configurator/fpga/fpga.h"
#include "configurator/rom/rom.h"
#include "d2xx/backend.h"
#include "platform/clock.h"
#include "sim/bitstream.h"
#include "sim/board.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_port_list.h"
#include "tests/support/sim_dir.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using testing::Contains;
using testing_support::FakeHost;
using testing_support::FakePortList;
using testing_support::sys;

class DeviceClassesOverDriverTest : public rmq417_tests::SimDirTest {
protected:
    DeviceClassesOverDriverTest()
    {
        ftdi.SetPortDescription("RMQ-417 Kestrova");
        host_.memInProcessTick = [this](int& count) { return rmq417::memInProcessCheckTick(ftdi, host_, count); };
    }

    std::string bitstream(sim::bitstream::Defect defect) const
    {
        const auto bytes = sim::bitstream::make({.defect = defect});
        return dir_.write("design.bit", std::string(bytes.begin(), bytes.end())).string();
    }

    bool fpgaDone(int board = 0) const { return sim::StateFolder(dir_.path()).fpgaDone(board); }

    std::string flash(std::size_t count) const
    {
        std::string bytes(count, '\0');
        std::ifstream(sim::StateFolder(dir_.path()).flashFile(0), std::ios::binary)
            .read(bytes.data(), static_cast<std::streamsize>(count));
        return bytes;
    }

    platform::VirtualClock clock_;
    d2xx::DriverChoice choice_ = d2xx::createDriver(RMQ417_DRIVER_UNDER_TEST, clock_);
    FakeHost host_{clock_};
    rmq417::TFtdi ftdi{*choice_.driver, clock_, host_};
    rmq417::TFpga fpga{ftdi, clock_, host_};
    rmq417::TRom rom{ftdi, host_};
};

TEST_F(DeviceClassesOverDriverTest, FpgaIsConfiguredOnlyByAnIntactStream)
{
    EXPECT_EQ(fpga.FPGA_Configure(bitstream(sim::bitstream::Defect::kNone)), 0);
    EXPECT_TRUE(fpgaDone());
    EXPECT_EQ(fpga.FPGA_Configure(bitstream(sim::bitstream::Defect::kFlipped)), -1);
    EXPECT_FALSE(fpgaDone());
}

TEST_F(DeviceClassesOverDriverTest, RomIsProgrammedAndVerified)
{
    std::string image(70000, '\0'); // two sectors, the last page partly filled
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 13 + i / 251) & 0xFF);
    EXPECT_EQ(rom.ConfigDeviceProgram(dir_.write("image.bin", image).string()), 0);
    EXPECT_EQ(flash(image.size()), image);
}

// Several READ commands of 64 KiB each, the last one shorter; nothing is written to the flash.
TEST_F(DeviceClassesOverDriverTest, RomIsReadIntoAFileAndComparedWithOne)
{
    std::string image(200000, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 7 + i / 509) & 0xFF);
    writeFlash({image.begin(), image.end()});
    const std::filesystem::path copy = dir_.path() / "copy.bin";

    EXPECT_EQ(rom.readRom(copy.string(), static_cast<std::uint32_t>(image.size())), 0);
    EXPECT_EQ(testing_support::readFile(copy), image);

    EXPECT_EQ(rom.verifyRom(copy.string()), 0);
    std::string changed = image;
    changed[150000] = static_cast<char>(~changed[150000]);
    EXPECT_EQ(rom.verifyRom(dir_.write("changed.bin", changed).string()), -1);
    EXPECT_THAT(host_.reasons.back(), testing::HasSubstr(": first at 0x000249F0 (read "));
    EXPECT_EQ(flash(image.size()), image);
}

#ifdef _WIN32
// On Windows an answer is awaited in the system, woken by the library's event for arriving bytes:
// the receive queue is looked at a few times per answer, not every few microseconds of its way
// (which a sleep on Windows makes a whole timer tick, or no sleep at all). The board answers in
// real time while the program's clock is virtual: a wait that slept on that clock instead would
// run out before the first answer came.
TEST_F(DeviceClassesOverDriverTest, AnAnswerIsAwaitedInTheSystemNotPolled)
{
    setBoard(sim::key::kTiming, "datasheet");
    const std::vector<std::uint8_t> image(4 * 32768, 0x5A); // four read-back chunks
    writeFlash(image);
    const auto looks = reinterpret_cast<unsigned long (*)()>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"FTD2XX.DLL"), "StandIn_QueueLooks")));
    ASSERT_NE(looks, nullptr) << "the stand-in library is loaded by the backend";
    const std::filesystem::path copy = dir_.path() / "copy.bin";
    const unsigned long before = looks();

    ASSERT_EQ(rom.readRom(copy.string(), static_cast<std::uint32_t>(image.size())), 0)
        << testing::PrintToString(host_.reasons);
    // About 17.5 ms of wire time a chunk: polled every 50 us that would be some 350 looks each.
    const unsigned long perChunk = (looks() - before) / 4;
    EXPECT_LE(perChunk, 40U);
}
#endif

TEST_F(DeviceClassesOverDriverTest, ListsBothBoardsAndRefusesAnUnknownDescription)
{
    useBoards({{"RMQ-417 Kestrova", "RK417A01"}, {"RMQ-417 Second", "RK417A02"}});
    FakePortList list;
    EXPECT_EQ(ftdi.FTDI_PortList(list), 0);
    EXPECT_EQ(list.items, (std::vector<std::string>{"RMQ-417 Kestrova", "RMQ-417 Second"}));

    ftdi.SetPortDescription("RMQ-417 Nowhere");
    EXPECT_EQ(ftdi.FTDI_PortOpen(), -1);
    EXPECT_THAT(host_.lines, Contains(sys("PORT OPEN ERROR")));
}

TEST_F(DeviceClassesOverDriverTest, OpensTheChosenOfTwoBoardsOfOneDescriptionBySerialOrByLocation)
{
    useBoards({{"RMQ-417 Kestrova", "RK417A01"}, {"RMQ-417 Kestrova", "RK417A02"}});
    const auto boards = rmq417::listAttachedBoards(*choice_.driver);
    ASSERT_TRUE(boards);
    ASSERT_EQ(boards->size(), 2u);
    const std::string design = bitstream(sim::bitstream::Defect::kNone);

    ftdi.selectBoard({.board = rmq417::BoardId{"", (*boards)[1].location}});
    EXPECT_EQ(fpga.FPGA_Configure(design), 0);
    EXPECT_FALSE(fpgaDone(0));
    EXPECT_TRUE(fpgaDone(1));

    ftdi.selectBoard({.board = rmq417::BoardId{"RK417A01", 0}});
    EXPECT_EQ(fpga.FPGA_Configure(design), 0);
    EXPECT_TRUE(fpgaDone(0));
}

TEST_F(DeviceClassesOverDriverTest, UnpluggedBoardFailsTheRunAndReleasesTheChannel)
{
    unplugAfterBytes(5000);
    EXPECT_EQ(fpga.FPGA_Configure(bitstream(sim::bitstream::Defect::kNone)), -1);
    EXPECT_FALSE(fpgaDone());
    unplugAfterBytes(-1); // plugged in again: the channel was not left open
    EXPECT_EQ(fpga.FPGA_Configure(bitstream(sim::bitstream::Defect::kNone)), 0);
}

} // namespace
