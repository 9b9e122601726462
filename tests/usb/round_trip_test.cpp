// The two ways to the simulated board agree on its timing: the sim backend's status query and
// the USB stand-in's bulk IN see an answer at the same moment, one USB round trip after the
// command that flushed it with 0x87, and the latency timer later without 0x87.
#include "d2xx/sim/sim_driver.h"
#include "platform/clock.h"
#include "sim/board.h"
#include "sim/usb/board_port.h"
#include "sim/usb/ftdi_function.h"
#include "tests/support/mpsse_frames.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using sim_test::Bytes;

constexpr std::uint8_t kLatencyMs = 2;
constexpr std::uint8_t kMpsse = 0x02;
// Flash selected, READ STATUS clocked out, one byte clocked in, [0x87,] flash deselected.
const Bytes kStatusRead = sim_test::flashCommand({0x05}, 1);

Bytes withoutSendImmediate(Bytes frame)
{
    std::erase(frame, std::uint8_t{0x87});
    return frame;
}

class RoundTripTest : public testing::Test {
protected:
    RoundTripTest() { sim::StateFolder(dir_.path()).setSetting(0, sim::key::kTiming, "datasheet"); }

    // Microseconds from the end of the command's write until the sim backend reports its answer.
    std::uint64_t simBackendDelayUs(const Bytes& frame)
    {
        auto choice = d2xx::createSimDriver(dir_.path(), clock_);
        d2xx::Handle handle{};
        EXPECT_EQ(choice.driver->openEx("RMQ-417 Kestrova", d2xx::kOpenByDescription, &handle), d2xx::kOk);
        EXPECT_EQ(choice.driver->setLatencyTimer(handle, kLatencyMs), d2xx::kOk);
        EXPECT_EQ(choice.driver->setBitMode(handle, 0x00, kMpsse), d2xx::kOk);
        std::uint32_t written = 0;
        EXPECT_EQ(choice.driver->write(handle, frame.data(), static_cast<std::uint32_t>(frame.size()), &written),
                  d2xx::kOk);
        const std::uint64_t sent = clock_.nowUs();
        std::uint32_t rx = 0, tx = 0, events = 0;
        while (choice.driver->getStatus(handle, &rx, &tx, &events) == d2xx::kOk && rx == 0 &&
               clock_.nowUs() < sent + 50'000)
            clock_.sleepUs(1);
        EXPECT_EQ(rx, 1U);
        choice.driver->close(handle);
        return clock_.nowUs() - sent;
    }

    // The same through the chip's USB side: until bulk IN hands the answer over.
    std::uint64_t standinDelayUs(const Bytes& frame)
    {
        sim::usb::FtdiFunction function(
            std::make_unique<sim::usb::BoardPort>(sim::Board::open(sim::StateFolder(dir_.path()), 0, clock_)), clock_);
        constexpr std::uint8_t kVendorOut = 0x40;
        EXPECT_EQ(function.controlTransfer(kVendorOut, 0x09, kLatencyMs, 1, nullptr, 0), 0);
        EXPECT_EQ(function.controlTransfer(kVendorOut, 0x0B, kMpsse << 8, 1, nullptr, 0), 0);
        EXPECT_EQ(function.bulkOut(frame.data(), static_cast<int>(frame.size())), static_cast<int>(frame.size()));
        const std::uint64_t sent = clock_.nowUs();
        // Status-only packets may come first, each time the latency timer runs out.
        Bytes packet(512);
        int got = 0;
        for (int packets = 0; packets < 10 && got <= 2; ++packets)
            got = function.bulkIn(packet.data(), static_cast<int>(packet.size()), 0);
        EXPECT_EQ(got, 3) << "status bytes and the answer";
        return clock_.nowUs() - sent;
    }

    testing_support::TempDir dir_;
    platform::VirtualClock clock_{1'000'000};
};

TEST_F(RoundTripTest, BothWaysSeeTheAnswerAfterOneRoundTripOrTheLatencyTimer)
{
    struct Case {
        const char* name;
        Bytes frame;
        std::uint64_t delayUs;
    };
    const Case cases[] = {
        {"flushed with 0x87", kStatusRead, sim::kUsbRoundTripUs},
        {"left to the latency timer", withoutSendImmediate(kStatusRead), kLatencyMs * 1000U + sim::kUsbRoundTripUs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t simDelay = simBackendDelayUs(c.frame);
        EXPECT_NEAR(static_cast<double>(simDelay), static_cast<double>(c.delayUs), 2.0);
        const std::uint64_t standinDelay = standinDelayUs(c.frame);
        EXPECT_GE(standinDelay, simDelay - 2);
        EXPECT_LE(standinDelay, simDelay + 25) << "the host controller asks for packets every 25 us";
    }
}

} // namespace
