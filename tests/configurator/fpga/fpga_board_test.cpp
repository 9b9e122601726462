// TFpga against the simulated board, on a virtual clock, in a state folder of its own.
#include "configurator/fpga/fpga.h"

#include "sim/bitstream.h"
#include "sim/board.h"
#include "tests/support/fake_host.h"
#include "tests/support/sim_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

using sim::bitstream::Defect;
using testing::Contains;
using testing_support::report;
using testing_support::sys;

class FpgaBoardTest : public testing::Test, protected testing_support::SimChannel {
protected:
    // Writes a board.ini setting; call before attachFpga.
    void set(std::string_view key, std::string_view value) { ASSERT_TRUE(folder_.setSetting(0, key, value)); }

    void attachFpga()
    {
        SimChannel::attach();
        if (!HasFatalFailure())
            fpga = std::make_unique<rmq417::TFpga>(*ftdi, clock_, host_);
    }

    std::string bitstream(std::string_view name, Defect defect = Defect::kNone, bool header = true)
    {
        sim::bitstream::Options options;
        options.defect = defect;
        options.header = header;
        const auto bytes = sim::bitstream::make(options);
        return dir_.write(name, std::string(bytes.begin(), bytes.end())).string();
    }

    std::unique_ptr<rmq417::TFpga> fpga;
};

TEST_F(FpgaBoardTest, AGoodFileConfiguresTheFpga)
{
    attachFpga();
    for (const auto& [name, header] : {std::pair{"design.bit", true}, std::pair{"design.bin", false}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(fpga->FPGA_Reset(), 0);
        ASSERT_EQ(fpga->FPGA_DoneCheck(), 0);
        host_.lines.clear();

        EXPECT_EQ(fpga->FPGA_Configure(bitstream(name, Defect::kNone, header)), 0);

        EXPECT_THAT(host_.lines, testing::ElementsAre(sys("Port open"), report("FPGA Reset... OK"),
                                                      report("File Open...OK"), sys("Port Close")));
        EXPECT_EQ(fpga->FPGA_DoneCheck(), 1);
    }
    EXPECT_TRUE(folder_.fpgaDone(0)) << "the board keeps its configuration after the program";
}

TEST_F(FpgaBoardTest, ConfigureNoCheckAlsoConfigures)
{
    attachFpga();
    EXPECT_EQ(fpga->FPGA_ConfigureNoCheck(bitstream("design.bit")), 0);
    EXPECT_EQ(fpga->FPGA_DoneCheck(), 1);
}

TEST_F(FpgaBoardTest, ABrokenFileLeavesDoneLow)
{
    attachFpga();
    for (const Defect defect : {Defect::kTruncated, Defect::kFlipped, Defect::kOtherDevice}) {
        SCOPED_TRACE(static_cast<int>(defect));
        ASSERT_EQ(fpga->FPGA_Configure(bitstream("good.bit")), 0);

        EXPECT_EQ(fpga->FPGA_Configure(bitstream("broken.bit", defect)), -1);

        EXPECT_EQ(fpga->FPGA_DoneCheck(), 0) << "the reset pulse cleared the earlier configuration";
    }
}

// A board that boots from its ROM configures itself from a programmed flash whenever its reset is
// released: no file sent over the lines makes that configuration, good or broken.
TEST_F(FpgaBoardTest, ABoardThatBootsFromItsRomFailsEveryConfiguration)
{
    set(sim::key::kMode, "master-spi");
    const auto design = sim::bitstream::make({});
    {
        std::fstream flash(folder_.flashFile(0), std::ios::in | std::ios::out | std::ios::binary);
        flash.write(reinterpret_cast<const char*>(design.data()), static_cast<std::streamsize>(design.size()));
    }
    attachFpga();
    struct Case {
        const char* name;
        std::string path;
    };
    for (const auto& [name, path] :
         {Case{"good", bitstream("good.bit")}, Case{"broken", bitstream("broken.bit", Defect::kTruncated)},
          Case{"empty", dir_.write("empty.bin", "").string()},
          Case{"other device", bitstream("other.bit", Defect::kOtherDevice)}}) {
        SCOPED_TRACE(name);
        host_.reasons.clear();

        EXPECT_EQ(fpga->FPGA_Configure(path), -1);

        ASSERT_FALSE(host_.reasons.empty());
        EXPECT_THAT(host_.reasons[0], testing::HasSubstr("configured itself from the configuration ROM"));
        EXPECT_EQ(fpga->FPGA_DoneCheck(), 1) << "configured from the ROM";
    }
}

TEST_F(FpgaBoardTest, ResetClearsDone)
{
    attachFpga();
    ASSERT_EQ(fpga->FPGA_Configure(bitstream("design.bit")), 0);
    ASSERT_EQ(fpga->FPGA_DoneCheck(), 1);

    EXPECT_EQ(fpga->FPGA_Reset(), 0);

    EXPECT_EQ(fpga->FPGA_DoneCheck(), 0);
}

TEST_F(FpgaBoardTest, WithoutABoardEveryOperationFailsAtTheOpen)
{
    set(sim::key::kBoards, "0");
    attachFpga();
    const std::string path = bitstream("design.bit");

    EXPECT_EQ(fpga->FPGA_DoneCheck(), -1);
    EXPECT_EQ(fpga->FPGA_Reset(), -1);
    EXPECT_EQ(fpga->FPGA_Configure(path), -1);
    EXPECT_EQ(fpga->FPGA_ConfigureNoCheck(path), -1);

    EXPECT_EQ(host_.lines, std::vector<testing_support::LogLine>(4, sys("PORT OPEN ERROR")));
}

TEST_F(FpgaBoardTest, ABoardUnpluggedDuringTheStreamFailsCleanly)
{
    set(sim::key::kUnplugAfter, "6000");
    attachFpga();
    const std::string path = bitstream("design.bit");
    const auto start = clock_.nowMs();

    EXPECT_EQ(fpga->FPGA_Configure(path), -1);

    EXPECT_THAT(host_.lines, Contains(sys("Error::PortCloseSimple()::FT_SetBitMode()")));
    EXPECT_EQ(fpga->ConfigSize(), 0);
    EXPECT_LT(clock_.nowMs() - start, 1000U) << "nothing waits on the missing board";

    // Without the DONE check the lost board is noticed by the failed writes.
    EXPECT_EQ(fpga->FPGA_ConfigureNoCheck(path), -1);
    EXPECT_EQ(fpga->ConfigSize(), 0);
}

// What the run's record hears: the open, the file as read, the stream as a step, DONE.
TEST_F(FpgaBoardTest, EachStepIsToldToTheRunsRecord)
{
    attachFpga();
    const std::string path = bitstream("design.bit");

    ASSERT_EQ(fpga->FPGA_Configure(path), 0);
    ASSERT_EQ(fpga->FPGA_DoneCheck(), 1);

    const std::string file = "file " + path + " " + std::to_string(std::filesystem::file_size(path)) + " as read";
    // DONE is read before the stream too: low there, or the FPGA configured itself.
    EXPECT_THAT(host_.record, testing::ElementsAre("port open", file, "done low", "phase configure 1", "phase end",
                                                   "done high", "port open", "done high"));
}

// A stop request ends the stream at its next chunk: -C and -A fail without reading DONE, the
// FPGA stays unconfigured and the board is released.
TEST_F(FpgaBoardTest, AStopRequestEndsTheStream)
{
    attachFpga();
    const std::string path = bitstream("design.bit");
    bool stopped = false; // a stop request stays
    host_.stopWhen = [&] { return stopped = stopped || host_.progressPosition >= 4096; };
    using Operation = int (rmq417::TFpga::*)(const std::string&);
    for (const Operation operation : {&rmq417::TFpga::FPGA_Configure, &rmq417::TFpga::FPGA_ConfigureNoCheck}) {
        host_.record.clear();
        stopped = false;

        EXPECT_EQ(((*fpga).*operation)(path), -1);

        EXPECT_EQ(host_.record.back(), "phase end");
        EXPECT_FALSE(folder_.fpgaDone(0));
        EXPECT_FALSE(folder_.boardInUse(0));
        EXPECT_EQ(fpga->ConfigSize(), 0);
    }
}

} // namespace
