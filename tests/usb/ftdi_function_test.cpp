// The simulated chip's USB side against a scripted chip on a virtual clock: packet framing of
// bulk IN, the latency timer, and the vendor requests.
#include "platform/clock.h"
#include "sim/usb/ftdi_function.h"
#include "tests/usb/scripted_chip.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

using sim::usb::FtdiFunction;
using usb_testing::pattern;
using usb_testing::ScriptedChip;
using usb_testing::Transfer;
using usb_testing::unframe;

constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kVendorIn = 0xC0;

class FtdiFunctionTest : public testing::Test {
protected:
    FtdiFunctionTest()
    {
        auto scripted = std::make_unique<ScriptedChip>(clock_);
        chip_ = scripted.get();
        function_ = std::make_unique<FtdiFunction>(std::move(scripted), clock_);
    }

    Transfer bulkIn(int length, unsigned int timeoutMs = 0)
    {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(length));
        const int got = function_->bulkIn(buffer.data(), length, timeoutMs);
        EXPECT_GE(got, 0);
        buffer.resize(static_cast<std::size_t>(std::max(got, 0)));
        return unframe(buffer);
    }

    int vendorOut(std::uint8_t request, std::uint16_t value)
    {
        return function_->controlTransfer(kVendorOut, request, value, 1, nullptr, 0);
    }

    platform::VirtualClock clock_{1'000'000};
    ScriptedChip* chip_ = nullptr;
    std::unique_ptr<FtdiFunction> function_;
};

struct FramingCase {
    std::size_t queued;
    int length;
    std::vector<std::size_t> packetSizes;
};

TEST_F(FtdiFunctionTest, BulkInFramesEveryPacketWithTwoStatusBytes)
{
    const FramingCase cases[] = {
        {1200, 4096, {512, 512, 182}}, // crosses two packet boundaries, ends with a short packet
        {510, 4096, {512, 2}},         // a full packet, then status only once the latency timer ran out
        {0, 4096, {2}},                // nothing to send: status only
        {1200, 600, {512, 88}},        // the transfer buffer cuts the second packet
        {3000, 1024, {512, 512}},      // the transfer is full: the rest stays in the chip
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.queued << " bytes queued, transfer of " << c.length);
        const auto bytes = pattern(c.queued);
        chip_->answerAt(0, bytes);
        const Transfer transfer = bulkIn(c.length);
        EXPECT_EQ(transfer.packetSizes, c.packetSizes);
        const std::size_t payload = transfer.data.size();
        EXPECT_TRUE(std::equal(transfer.data.begin(), transfer.data.end(), bytes.begin()));
        EXPECT_EQ(chip_->rxAvailable(), c.queued - payload);
        std::vector<std::uint8_t> rest(chip_->rxAvailable());
        chip_->read(rest.data(), rest.size());
    }
}

TEST_F(FtdiFunctionTest, StatusOnlyPacketComesWhenTheLatencyTimerRunsOut)
{
    for (const std::uint8_t latency : {std::uint8_t{16}, std::uint8_t{2}}) {
        if (latency != sim::usb::kDefaultLatencyMs) {
            ASSERT_EQ(vendorOut(0x09, latency), 0);
        }
        const std::uint64_t start = clock_.nowUs();
        EXPECT_EQ(bulkIn(4096).packetSizes, std::vector<std::size_t>{2});
        EXPECT_EQ(clock_.nowUs() - start, latency * 1000U);
    }
    EXPECT_EQ(chip_->calls, std::vector<std::string>{"latency 2"});

    std::uint8_t reported = 0;
    EXPECT_EQ(function_->controlTransfer(kVendorIn, 0x0A, 0, 1, &reported, 1), 1);
    EXPECT_EQ(reported, 2);
}

TEST_F(FtdiFunctionTest, AnswerArrivingBeforeTheLatencyTimerIsSentWithIt)
{
    ASSERT_EQ(vendorOut(0x09, 2), 0);
    chip_->answerAt(clock_.nowUs() + 1500, {0x20, 0xBA, 0x18});
    const Transfer transfer = bulkIn(4096);
    EXPECT_EQ(transfer.packetSizes, std::vector<std::size_t>{5});
    EXPECT_EQ(transfer.data, (std::vector<std::uint8_t>{0x20, 0xBA, 0x18}));
}

TEST_F(FtdiFunctionTest, TransferTimeoutShorterThanTheLatencyTimerTimesOut)
{
    std::vector<std::uint8_t> buffer(512);
    EXPECT_EQ(function_->bulkIn(buffer.data(), 512, 1), LIBUSB_ERROR_TIMEOUT);
}

TEST_F(FtdiFunctionTest, VendorRequestsReachTheChip)
{
    struct Case {
        std::uint8_t request;
        std::uint16_t value;
        int result;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {0x00, 0x0000, 0, {"reset"}},
        {0x00, 0x0001, 0, {"purge tx"}}, // the chip's receive buffer: what the host sent
        {0x00, 0x0002, 0, {"purge rx"}}, // the chip's transmit buffer: what the host reads
        {0x0B, 0x2040, 0, {"bitmode 64 32"}},
        {0x0B, 0x0200, 0, {"bitmode 0 2"}},
        {0x09, 0x0002, 0, {"latency 2"}},
        {0x09, 0x0000, LIBUSB_ERROR_PIPE, {}},
        {0x03, 0x4138, 0, {}},                 // baud rate
        {0x04, 0x0008, 0, {}},                 // line properties
        {0x01, 0x0303, 0, {}},                 // modem control
        {0x02, 0x0000, 0, {}},                 // flow control
        {0x91, 0x0000, LIBUSB_ERROR_PIPE, {}}, // EEPROM write: not offered
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "request " << int{c.request} << " value " << c.value);
        chip_->calls.clear();
        EXPECT_EQ(vendorOut(c.request, c.value), c.result);
        EXPECT_EQ(chip_->calls, c.calls);
    }

    std::uint8_t pins = 0;
    EXPECT_EQ(function_->controlTransfer(kVendorIn, 0x0C, 0, 1, &pins, 1), 1);
    EXPECT_EQ(pins, 0xA5);

    const std::uint8_t stream[] = {0x80, 0x08, 0x0B};
    EXPECT_EQ(function_->bulkOut(stream, 3), 3);
    EXPECT_EQ(chip_->written, std::vector<std::uint8_t>(std::begin(stream), std::end(stream)));
}

TEST_F(FtdiFunctionTest, UnpluggedChipFailsEveryTransfer)
{
    chip_->plugged = false;
    std::uint8_t buffer[512] = {};
    EXPECT_EQ(function_->bulkIn(buffer, 512, 0), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(function_->bulkOut(buffer, 3), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(vendorOut(0x0B, 0x0200), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(function_->controlTransfer(kVendorIn, 0x0C, 0, 1, buffer, 1), LIBUSB_ERROR_NO_DEVICE);
}

} // namespace
