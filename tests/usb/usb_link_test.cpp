// The USB link's faults against a scripted chip on a virtual clock: what each does to the
// transfer it hits and to the ones after it.
#include "sim/usb/usb_link.h"
#include "tests/usb/scripted_chip.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::UsbFaults;
using usb_testing::pattern;
using usb_testing::ScriptedChip;
using usb_testing::unframe;

constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kSetBitMode = 0x0B;
constexpr unsigned int kWriteTimeoutMs = 2000;
// Short on purpose: an IN with nothing to fetch gives up after 1 ms of virtual time, well before
// an answer that a test has set for later.
constexpr unsigned int kPollTimeoutMs = 1;

struct Result {
    int status;
    Bytes bytes; // OUT: what the transfer moved; IN: what came back, status bytes included
};

// Control, OUT and IN transfers share one count that starts at 0 with each connect, and the
// positions in UsbFaults refer to it. The clock is not reset by connect, so tests compare
// differences in time. It is declared before link_ and therefore outlives the link and the chip
// that refer to it.
class UsbLinkTest : public testing::Test {
protected:
    void connect(const UsbFaults& faults)
    {
        auto scripted = std::make_unique<ScriptedChip>(clock_);
        // The link ends up owning the chip through the function, so this plain pointer is good
        // only until the next connect replaces the link.
        chip_ = scripted.get();
        link_ = std::make_unique<sim::usb::UsbLink>(
            std::make_unique<sim::usb::FtdiFunction>(std::move(scripted), clock_), faults, clock_);
    }

    Result out(const Bytes& bytes, unsigned int timeoutMs = kWriteTimeoutMs)
    {
        int moved = -1;
        const int status = link_->bulkOut(bytes.data(), static_cast<int>(bytes.size()), timeoutMs, &moved);
        // The result is cut to what was moved, so the link has to set moved on a failed transfer
        // as well.
        return {status, Bytes(bytes.begin(), bytes.begin() + moved)};
    }

    Result in(int length = 4096, unsigned int timeoutMs = kPollTimeoutMs)
    {
        Bytes buffer(static_cast<std::size_t>(length));
        int moved = -1;
        const int status = link_->bulkIn(buffer.data(), length, timeoutMs, &moved);
        buffer.resize(static_cast<std::size_t>(moved));
        return {status, buffer};
    }

    // The value 0x0200 carries the mode in its high byte and the pin mask in its low byte; the
    // chip records it as "bitmode 0 2".
    int control() { return link_->controlTransfer(kVendorOut, kSetBitMode, 0x0200, 1, nullptr, 0); }

    platform::VirtualClock clock_{1'000'000};
    ScriptedChip* chip_ = nullptr;
    std::unique_ptr<sim::usb::UsbLink> link_;
};

// Transfer 1 of each case is the 3000-byte OUT that the fault hits: the chip has taken the
// packets of its first half (1024 bytes) when the transfer fails.
TEST_F(UsbLinkTest, OutFaultsTakeHalfTheTransferThenFail)
{
    struct Case {
        const char* name;
        // A pointer to member picks the one fault that a case sets; the others stay empty and
        // never fire.
        std::optional<std::uint64_t> UsbFaults::*fault;
        int status;
        std::uint64_t waitedMs;
        int laterOut;
        int laterIn;
        int laterControl;
    };
    // The three later columns tell the faults apart: a timeout is over at once, a stall stays on
    // the OUT endpoint alone, and a device that is gone fails everything.
    const Case cases[] = {
        {"timeout", &UsbFaults::outTimeoutAt, LIBUSB_ERROR_TIMEOUT, kWriteTimeoutMs, 0, 0, 0},
        {"stall", &UsbFaults::stallAt, LIBUSB_ERROR_PIPE, 0, LIBUSB_ERROR_PIPE, 0, 0},
        {"gone", &UsbFaults::goneAt, LIBUSB_ERROR_NO_DEVICE, 0, LIBUSB_ERROR_NO_DEVICE, LIBUSB_ERROR_NO_DEVICE,
         LIBUSB_ERROR_NO_DEVICE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UsbFaults faults;
        // Transfer 0 is the 100-byte write, which has to get through untouched.
        faults.*c.fault = 1;
        connect(faults);
        const Bytes before = pattern(100);
        const Bytes hit = pattern(3000);
        ASSERT_EQ(out(before).status, 0);
        const std::uint64_t start = clock_.nowMs();

        const Result result = out(hit);

        EXPECT_EQ(result.status, c.status);
        // Half of 3000 is 1500, and only whole packets of 512 count: 2 * 512 = 1024.
        EXPECT_EQ(result.bytes, Bytes(hit.begin(), hit.begin() + 1024));
        // A timeout uses up the full 2000 ms on the virtual clock, while a stall or a lost device
        // is reported without any wait.
        EXPECT_EQ(clock_.nowMs() - start, c.waitedMs);
        Bytes taken = before;
        taken.insert(taken.end(), hit.begin(), hit.begin() + 1024);
        EXPECT_EQ(chip_->written, taken);
        EXPECT_EQ(out({0x87}).status, c.laterOut);
        // Without a waiting answer a healthy IN would end in a timeout, and its status could not
        // show that the endpoint still works.
        chip_->answerAt(0, {0x42});
        EXPECT_EQ(in().status, c.laterIn);
        EXPECT_EQ(control(), c.laterControl);
        EXPECT_EQ(link_->present(), c.laterControl == 0);
    }
}

// The answer waits in the chip when transfer 0, an IN, is hit; transfer 1 reads on.
TEST_F(UsbLinkTest, OneOffInFaultsDelayOrSplitOrAddToTheAnswer)
{
    struct Case {
        const char* name;
        std::optional<std::uint64_t> UsbFaults::*fault;
        int firstStatus;
        std::size_t firstPayload; // answer bytes in transfer 0
        Bytes extra;              // what comes after the answer
    };
    // With 100 answer bytes, the two transfers carry 0 + 100 after a timeout, 50 + 50 after a
    // short packet, and 102 + 0 with the extra bytes, which come right behind the answer.
    const Case cases[] = {
        {"timeout", &UsbFaults::inTimeoutAt, LIBUSB_ERROR_TIMEOUT, 0, {}},
        {"short packet", &UsbFaults::shortPacketAt, 0, 50, {}},
        {"extra bytes", &UsbFaults::extraBytesAt, 0, 100, {0x00, 0x00}},
    };
    const Bytes answer = pattern(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UsbFaults faults;
        faults.*c.fault = 0;
        connect(faults);
        chip_->answerAt(0, answer);

        const Result first = in();
        const Result second = in();

        EXPECT_EQ(first.status, c.firstStatus);
        const Bytes firstPayload = unframe(first.bytes).data;
        EXPECT_EQ(firstPayload.size(), c.firstPayload + c.extra.size());
        Bytes all = firstPayload;
        // The second status is left unchecked because with extra bytes the first transfer has
        // already taken everything; only the joined payload counts.
        const Bytes rest = unframe(second.bytes).data;
        all.insert(all.end(), rest.begin(), rest.end());
        Bytes expected = answer;
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(all, expected);
        EXPECT_EQ(in().status, LIBUSB_ERROR_TIMEOUT) << "nothing more";
    }
}

TEST_F(UsbLinkTest, InStallAndGoneEndTheTransferWithNothing)
{
    struct Case {
        const char* name;
        std::optional<std::uint64_t> UsbFaults::*fault;
        int status;
        int laterOut;
    };
    // The stall hits the IN endpoint here, so OUT transfers go on working, the reverse of a stall
    // that hits an OUT.
    for (const Case& c : {Case{"stall", &UsbFaults::stallAt, LIBUSB_ERROR_PIPE, 0},
                          Case{"gone", &UsbFaults::goneAt, LIBUSB_ERROR_NO_DEVICE, LIBUSB_ERROR_NO_DEVICE}}) {
        SCOPED_TRACE(c.name);
        UsbFaults faults;
        faults.*c.fault = 0;
        connect(faults);
        // The answer is already due, so an empty result can only come from the fault.
        chip_->answerAt(0, pattern(10));

        const Result hit = in();

        EXPECT_EQ(hit.status, c.status);
        EXPECT_TRUE(hit.bytes.empty());
        EXPECT_EQ(in().status, c.status) << "for good";
        EXPECT_EQ(out({0x87}).status, c.laterOut);
    }
}

TEST_F(UsbLinkTest, ModemErrorsMarkEveryPacketFromTheirTransferOnAndLeaveTheData)
{
    UsbFaults faults;
    // Unlike the one-off faults this one is a starting point: transfer 0 is clean, and transfer 1
    // and those after it are marked.
    faults.modemErrorsFrom = 1;
    connect(faults);
    const Bytes answer = pattern(1200);
    chip_->answerAt(0, Bytes(answer.begin(), answer.begin() + 10));

    EXPECT_EQ(in().bytes, (Bytes{0x32, 0x60, answer[0], answer[1], answer[2], answer[3], answer[4], answer[5],
                                 answer[6], answer[7], answer[8], answer[9]}))
        << "transfer 0 is before the fault";
    chip_->answerAt(0, answer);
    const Result marked = in();

    ASSERT_EQ(marked.status, 0);
    Bytes payload;
    // unframe cannot be used here because it expects an unmarked second status byte. The 1200
    // bytes fill packets of 510 + 510 + 180 payload bytes, 1206 with the status pairs, so the last
    // packet ends at the buffer's end instead of at 1536.
    for (std::size_t packet = 0; packet < marked.bytes.size(); packet += sim::usb::kPacketSize) {
        EXPECT_EQ(marked.bytes[packet], 0x32);
        EXPECT_EQ(marked.bytes[packet + 1], 0x60 | sim::usb::kLineErrorBits);
        const auto end = std::min(marked.bytes.size(), packet + sim::usb::kPacketSize);
        payload.insert(payload.end(), marked.bytes.begin() + static_cast<std::ptrdiff_t>(packet + 2),
                       marked.bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    EXPECT_EQ(payload, answer);
}

TEST_F(UsbLinkTest, AControlTransferStallsAloneOrFindsTheDeviceGone)
{
    // Two faults on one link: control transfers 0 and 2 succeed, 1 stalls and 3 finds the device
    // gone.
    UsbFaults faults;
    faults.stallAt = 1;
    faults.goneAt = 3;
    connect(faults);

    EXPECT_EQ(control(), 0);
    EXPECT_EQ(control(), LIBUSB_ERROR_PIPE);
    EXPECT_EQ(control(), 0) << "the next request clears a control stall";
    EXPECT_EQ(control(), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(out({0x87}).status, LIBUSB_ERROR_NO_DEVICE);
    EXPECT_FALSE(link_->present());
    // Only the two successful requests reached the chip; the stalled one and the one after the
    // device went were stopped in the link.
    EXPECT_EQ(chip_->calls, (std::vector<std::string>{"bitmode 0 2", "bitmode 0 2"}));
}

// A fault waits from its transfer on for one that it can hit.
TEST_F(UsbLinkTest, AFaultWaitsForTheFirstTransferItFits)
{
    // All three are due from transfer 0, yet each fires later, at the first transfer that fits it.
    // A timeout of 0 means no limit in libusb, which is why the first OUT cannot trigger
    // outTimeoutAt.
    UsbFaults faults;
    faults.inTimeoutAt = 0;
    faults.outTimeoutAt = 0;
    faults.shortPacketAt = 0;
    connect(faults);

    EXPECT_EQ(out({0x87}, 0).status, 0) << "transfer 0: an OUT without a timeout cannot time out";
    EXPECT_EQ(out({0x87}).status, LIBUSB_ERROR_TIMEOUT) << "transfer 1: the first OUT with one";
    EXPECT_EQ(in().status, LIBUSB_ERROR_TIMEOUT) << "transfer 2: the first IN";
    // The answer is due in 10 ms and the poll lasts 1 ms, so this IN brings no payload and leaves
    // the short-packet fault waiting.
    chip_->answerAt(clock_.nowUs() + 10'000, pattern(8));
    EXPECT_EQ(unframe(in().bytes).data.size(), 0U) << "transfer 3: nothing to cut short yet";
    clock_.sleepMs(10);
    EXPECT_EQ(unframe(in().bytes).data.size(), 4U) << "transfer 4: half of the answer";
    EXPECT_EQ(unframe(in().bytes).data.size(), 4U) << "transfer 5: the rest";
}

TEST_F(UsbLinkTest, LatencySpikeDelaysEveryNthTransferAndLosesNothing)
{
    UsbFaults faults;
    // 30 ms on every third transfer: counted from 0, those are transfers 2 and 5.
    faults.latency = sim::LatencySpike{30, 3};
    connect(faults);
    std::vector<std::uint64_t> tookMs;
    // Runs one transfer and notes the virtual time it took, so the delays can be compared exactly.
    const auto timed = [&](auto transfer) {
        const std::uint64_t start = clock_.nowMs();
        transfer();
        tookMs.push_back(clock_.nowMs() - start);
    };

    timed([&] { EXPECT_EQ(control(), 0); });
    timed([&] { EXPECT_EQ(out({0x01, 0x02}).status, 0); });
    chip_->answerAt(0, pattern(3));
    // This is the delayed IN; its limit of 100 ms leaves room for the 30 ms, which the default of
    // 1 ms would not.
    timed([&] { EXPECT_EQ(unframe(in(4096, 100).bytes).data, pattern(3)); });
    timed([&] { EXPECT_EQ(control(), 0); });
    timed([&] { EXPECT_EQ(out({0x03}).status, 0); });
    timed([&] { EXPECT_EQ(control(), 0); });

    EXPECT_EQ(tookMs, (std::vector<std::uint64_t>{0, 0, 30, 0, 0, 30}));
    EXPECT_EQ(chip_->written, (Bytes{0x01, 0x02, 0x03}));
}

} // namespace
