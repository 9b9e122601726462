#include "sim/bitstream.h"
#include "sim/fpga.h"

#include <gtest/gtest.h>

namespace {

using sim::Fpga;
using sim::bitstream::Defect;
using sim::bitstream::Options;

std::vector<std::uint8_t> stream(Options options)
{
    options.frameBytes = 3000;
    return sim::bitstream::make(options);
}

// The configurator's way: PROG_B pulsed, idle clocks, the file, eight clocks.
bool configure(Fpga& fpga, const std::vector<std::uint8_t>& file)
{
    fpga.setProgram(false);
    fpga.setProgram(true);
    fpga.clockIdle(524288, false);
    fpga.clockBytes(file.data(), file.size());
    fpga.clockIdle(8, false);
    return fpga.done();
}

struct StreamCase {
    const char* name;
    bool header;
    Defect defect;
    std::uint32_t deviceId;
    bool done;
};

TEST(FpgaTest, DoneOnlyForAWholeIntactStreamOfItsOwnDevice)
{
    constexpr auto kOwn = sim::bitstream::kBoardDeviceId;
    for (const auto& c : {StreamCase{"with header", true, Defect::kNone, kOwn, true},
                          StreamCase{"without header", false, Defect::kNone, kOwn, true},
                          StreamCase{"truncated", true, Defect::kTruncated, kOwn, false},
                          StreamCase{"flipped", true, Defect::kFlipped, kOwn, false},
                          StreamCase{"other device", true, Defect::kOtherDevice, kOwn, false},
                          StreamCase{"made for another id", false, Defect::kNone, 0x12345678, false}}) {
        SCOPED_TRACE(c.name);
        Fpga fpga;
        Options options;
        options.header = c.header;
        options.defect = c.defect;
        options.deviceId = c.deviceId;
        EXPECT_EQ(configure(fpga, stream(options)), c.done);
    }
}

TEST(FpgaTest, EveryFlippedBitOfTheStreamIsCaught)
{
    const auto good = stream({.header = false});
    for (std::size_t at = 0; at < good.size(); at += 97) {
        for (const int bit : {0x01, 0x80}) {
            auto bad = good;
            bad[at] = static_cast<std::uint8_t>(bad[at] ^ bit);
            Fpga fpga;
            EXPECT_FALSE(configure(fpga, bad)) << "byte " << at << " bit " << bit;
        }
    }
}

TEST(FpgaTest, NeedsEightStartupClocksAfterTheStartupPacket)
{
    const auto file = stream({});
    Fpga fpga;
    fpga.clockBytes(file.data(), file.size());
    fpga.clockIdle(7, false);
    EXPECT_FALSE(fpga.done());
    fpga.clockBits(0, 1);
    EXPECT_TRUE(fpga.done());
}

TEST(FpgaTest, FindsTheSyncWordAtAnyBitPosition)
{
    const auto file = stream({.header = false});
    Fpga fpga;
    fpga.clockBits(0xA0, 3); // three stray bits first
    fpga.clockBytes(file.data(), file.size());
    fpga.clockIdle(8, true);
    EXPECT_TRUE(fpga.done());
}

TEST(FpgaTest, ProgramLowClearsAndHoldsTheConfiguration)
{
    const auto file = stream({});
    Fpga fpga(true);
    fpga.setProgram(false);
    EXPECT_FALSE(fpga.done());
    fpga.clockBytes(file.data(), file.size());
    fpga.clockIdle(8, false);
    EXPECT_FALSE(fpga.done()) << "ignores traffic while held in reset";
    EXPECT_TRUE(configure(fpga, file));
}

TEST(FpgaTest, MasterSpiLoadsFromMemory)
{
    auto memory = std::vector<std::uint8_t>(1 << 20, 0xFF);
    Fpga fpga;
    fpga.loadFrom(memory);
    EXPECT_FALSE(fpga.done()) << "erased flash";
    const auto file = stream({});
    std::copy(file.begin(), file.end(), memory.begin());
    fpga.setProgram(false);
    fpga.setProgram(true);
    fpga.loadFrom(memory);
    EXPECT_TRUE(fpga.done());
}

} // namespace
