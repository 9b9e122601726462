// The libftdi backend over the system's libftdi1, with the stand-in presenting simulated boards.
#include "d2xx/libftdi/libftdi_driver.h"
#include "tests/support/sim_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using d2xx::Handle;
using d2xx::kOk;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kPin2 = 0x04; // CBUS line 2: the FPGA's reset
constexpr char kBoard[] = "RMQ-417 Kestrova";

// The fixed driver settings with which the configurator opens its channel.
const Bytes kMpsseSetup = {0x85, 0x97, 0x8A, 0x86, 0x01, 0x00, 0x80, 0x08, 0x0B, 0x82, 0x00, 0x40};
const Bytes kReadId = {0x80, 0x00, 0x0B, 0x11, 0x00, 0x00, 0x9F, 0x20, 0x13, 0x00, 0x80, 0x08, 0x0B, 0x87};

class LibftdiDriverTest : public rmq417_tests::SimDirTest {
protected:
    LibftdiDriverTest()
    {
        auto choice = d2xx::createLibftdiDriver();
        EXPECT_NE(choice.driver, nullptr) << choice.error;
        driver_ = std::move(choice.driver);
    }

    Handle open(const char* description = kBoard)
    {
        Handle handle = nullptr;
        EXPECT_EQ(driver_->openEx(description, d2xx::kOpenByDescription, &handle), kOk);
        EXPECT_EQ(driver_->resetDevice(handle), kOk);
        EXPECT_EQ(driver_->purge(handle, d2xx::kPurgeRx | d2xx::kPurgeTx), kOk);
        EXPECT_EQ(driver_->setUSBParameters(handle, 4096, 65536), kOk);
        EXPECT_EQ(driver_->setTimeouts(handle, 0, 2000), kOk);
        EXPECT_EQ(driver_->setLatencyTimer(handle, 2), kOk);
        return handle;
    }

    d2xx::Status write(Handle handle, const Bytes& bytes)
    {
        std::uint32_t written = 0;
        return driver_->write(handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written);
    }

    std::uint32_t queued(Handle handle)
    {
        std::uint32_t rx = 0;
        std::uint32_t tx = 0;
        std::uint32_t events = 0;
        EXPECT_EQ(driver_->getStatus(handle, &rx, &tx, &events), kOk);
        return rx;
    }

    // Polls the receive queue as the configurator does, a bounded number of times.
    std::uint32_t waitForAnswer(Handle handle, std::uint32_t count)
    {
        std::uint32_t rx = queued(handle);
        for (int attempt = 0; attempt < 100 && rx < count; ++attempt)
            rx = queued(handle);
        return rx;
    }

    Bytes read(Handle handle, std::uint32_t count)
    {
        Bytes bytes(count);
        std::uint32_t received = 0;
        EXPECT_EQ(driver_->read(handle, bytes.data(), count, &received), kOk);
        bytes.resize(received);
        return bytes;
    }

    std::unique_ptr<d2xx::D2xx> driver_;
};

TEST_F(LibftdiDriverTest, ListsEveryBoardWithItsUsbIdentity)
{
    useBoards({{"RMQ-417 Kestrova", "RK417A01"}, {"RMQ-417 Second", "RK417A02"}});
    std::uint32_t count = 0;
    ASSERT_EQ(driver_->createDeviceInfoList(&count), kOk);
    ASSERT_EQ(count, 2U);

    const Handle held = open("RMQ-417 Second");
    ASSERT_EQ(driver_->createDeviceInfoList(&count), kOk);
    std::vector<d2xx::DeviceInfoNode> nodes(count);
    ASSERT_EQ(driver_->getDeviceInfoList(nodes.data(), &count), kOk);
    ASSERT_EQ(count, 2U);

    struct Expected {
        std::uint32_t flags;
        std::uint32_t locId;
        std::string serial;
        std::string description;
    };
    const Expected expected[] = {
        {0x2, 0x0102, "RK417A01", "RMQ-417 Kestrova"}, // high speed
        {0x3, 0x0103, "RK417A02", "RMQ-417 Second"},   // high speed, open here
    };
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(nodes[i].Flags, expected[i].flags);
        EXPECT_EQ(nodes[i].Type, 8U); // 232H
        EXPECT_EQ(nodes[i].ID, 0x04036014U);
        EXPECT_EQ(nodes[i].LocId, expected[i].locId);
        EXPECT_EQ(std::string(nodes[i].SerialNumber), expected[i].serial);
        EXPECT_EQ(std::string(nodes[i].Description), expected[i].description);
    }
    EXPECT_EQ(driver_->close(held), kOk);
}

TEST_F(LibftdiDriverTest, OpenFailsForAnUnknownDescriptionOrAnotherOpenMode)
{
    Handle handle = nullptr;
    EXPECT_EQ(driver_->openEx("RMQ-417 Nowhere", d2xx::kOpenByDescription, &handle), d2xx::kDeviceNotFound);
    EXPECT_EQ(driver_->openEx("", d2xx::kOpenByDescription, &handle), d2xx::kDeviceNotFound);
    EXPECT_EQ(driver_->openEx(kBoard, 8, &handle), d2xx::kInvalidParameter);
    EXPECT_EQ(driver_->close(&handle), d2xx::kInvalidHandle);
}

// Which entry of the list shows the opened flag.
std::vector<std::uint32_t> openedFlags(d2xx::D2xx& driver)
{
    std::uint32_t count = 0;
    EXPECT_EQ(driver.createDeviceInfoList(&count), kOk);
    std::vector<d2xx::DeviceInfoNode> nodes(count);
    EXPECT_EQ(driver.getDeviceInfoList(nodes.data(), &count), kOk);
    std::vector<std::uint32_t> flags;
    for (const auto& node : nodes)
        flags.push_back(node.Flags & d2xx::kFlagOpened);
    return flags;
}

TEST_F(LibftdiDriverTest, BoardsOfOneDescriptionAreOpenedBySerialNumberOrLocation)
{
    useBoards({{kBoard, "RK417A01"}, {kBoard, "RK417A02"}});
    Handle handle = nullptr;
    ASSERT_EQ(driver_->openEx("RK417A02", d2xx::kOpenBySerialNumber, &handle), kOk);
    EXPECT_THAT(openedFlags(*driver_), testing::ElementsAre(0U, d2xx::kFlagOpened));
    EXPECT_EQ(driver_->close(handle), kOk);

    ASSERT_EQ(driver_->openExByLocation(0x0102, &handle), kOk);
    EXPECT_THAT(openedFlags(*driver_), testing::ElementsAre(d2xx::kFlagOpened, 0U));
    EXPECT_EQ(driver_->close(handle), kOk);

    EXPECT_EQ(driver_->openEx("RK417A03", d2xx::kOpenBySerialNumber, &handle), d2xx::kDeviceNotFound);
    EXPECT_EQ(driver_->openEx(kBoard, d2xx::kOpenBySerialNumber, &handle), d2xx::kDeviceNotFound);
    EXPECT_EQ(driver_->openExByLocation(0x0104, &handle), d2xx::kDeviceNotFound);
}

TEST_F(LibftdiDriverTest, BoardIsHeldByOneOpenAtATime)
{
    const Handle first = open();
    // The failed open must free its device list before its libusb context: the stand-in's
    // devices belong to their context, so the sanitizer build reports the wrong order.
    Handle second = nullptr;
    EXPECT_EQ(driver_->openEx(kBoard, d2xx::kOpenByDescription, &second), d2xx::kDeviceNotOpened);
    EXPECT_EQ(driver_->close(first), kOk);
    EXPECT_EQ(driver_->openEx(kBoard, d2xx::kOpenByDescription, &second), kOk);
    EXPECT_EQ(driver_->close(second), kOk);
}

TEST_F(LibftdiDriverTest, CbusBitBangDrivesTheResetLineAndReadsItBack)
{
    const Handle handle = open();
    std::uint8_t pins = 0;
    ASSERT_EQ(driver_->setBitMode(handle, 0x40, d2xx::kModeCbusBitBang), kOk);
    ASSERT_EQ(driver_->getBitMode(handle, &pins), kOk);
    EXPECT_EQ(pins & kPin2, 0);
    ASSERT_EQ(driver_->setBitMode(handle, 0x00, d2xx::kModeCbusBitBang), kOk);
    ASSERT_EQ(driver_->getBitMode(handle, &pins), kOk);
    EXPECT_EQ(pins & kPin2, kPin2);
    EXPECT_EQ(driver_->setBitMode(handle, 0x00, d2xx::kModeReset), kOk);
    EXPECT_EQ(driver_->close(handle), kOk);
}

TEST_F(LibftdiDriverTest, MpsseReadIdAnswerIsQueuedAndReadByExactCounts)
{
    const Handle handle = open();
    ASSERT_EQ(driver_->setBitMode(handle, 0x40, d2xx::kModeCbusBitBang), kOk);
    ASSERT_EQ(driver_->setBitMode(handle, 0x00, d2xx::kModeMpsse), kOk);
    ASSERT_EQ(write(handle, kMpsseSetup), kOk);
    ASSERT_EQ(write(handle, kReadId), kOk);

    ASSERT_EQ(waitForAnswer(handle, 20), 20U);
    EXPECT_EQ(read(handle, 3), (Bytes{0x20, 0xBA, 0x18}));
    EXPECT_EQ(queued(handle), 17U); // the rest stays queued
    EXPECT_EQ(read(handle, 17).size(), 17U);
    EXPECT_EQ(queued(handle), 0U);
    EXPECT_EQ(driver_->close(handle), kOk);
}

TEST_F(LibftdiDriverTest, LongAnswerIsQueuedInFullBeforeTheConfiguratorGivesUp)
{
    Bytes contents(30000);
    for (std::size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
    writeFlash(contents);
    const Handle handle = open();
    ASSERT_EQ(driver_->setBitMode(handle, 0x40, d2xx::kModeCbusBitBang), kOk);
    ASSERT_EQ(driver_->setBitMode(handle, 0x00, d2xx::kModeMpsse), kOk);
    ASSERT_EQ(write(handle, kMpsseSetup), kOk);
    // READ of 30000 bytes from address 0: more than five USB read chunks.
    ASSERT_EQ(write(handle, {0x80, 0x00, 0x0B, 0x11, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x20, 0x2F, 0x75, 0x80, 0x08,
                             0x0B, 0x87}),
              kOk);

    // The configurator polls five times before it gives up.
    std::uint32_t rx = 0;
    for (int attempt = 0; attempt < 5 && rx < contents.size(); ++attempt)
        rx = queued(handle);
    ASSERT_EQ(rx, contents.size());
    EXPECT_EQ(read(handle, rx), contents);
    EXPECT_EQ(driver_->close(handle), kOk);
}

TEST_F(LibftdiDriverTest, UnpluggedBoardFailsCleanly)
{
    unplugAfterBytes(16);
    const Handle handle = open();
    ASSERT_EQ(driver_->setBitMode(handle, 0x00, d2xx::kModeMpsse), kOk);
    write(handle, kMpsseSetup);
    EXPECT_NE(write(handle, kReadId), kOk);
    std::uint32_t rx = 0;
    std::uint32_t tx = 0;
    std::uint32_t events = 0;
    EXPECT_NE(driver_->getStatus(handle, &rx, &tx, &events), kOk);
    std::uint8_t pins = 0;
    EXPECT_NE(driver_->getBitMode(handle, &pins), kOk);
    EXPECT_NE(driver_->setBitMode(handle, 0x00, d2xx::kModeReset), kOk);
    driver_->close(handle);
    EXPECT_EQ(driver_->close(handle), d2xx::kInvalidHandle); // the handle is gone either way
}

// Faults of the USB link (played by the stand-in): the call they hit fails, and the reason
// says what USB did. Transfers are counted from the claim of the interface, which libftdi's open
// follows with requests of its own, so each case repeats its call until the fault has come.
TEST_F(LibftdiDriverTest, UsbFailuresFailTheCallAndSayWhatUsbDid)
{
    struct Case {
        const char* setting;
        const char* value;
        const char* call;
        std::string reason;
    };
    const Case cases[] = {
        {"fault-usb-out-timeout", "0", "write",
         "USB: writing 14 bytes to the board failed after 0 bytes: the transfer timed out after 40 ms"},
        {"fault-usb-stall", "8", "write",
         "USB: writing 14 bytes to the board failed after 0 bytes: the board's USB endpoint stalled"},
        {"fault-usb-gone", "8", "write",
         "USB: writing 14 bytes to the board failed after 0 bytes: the board is no longer attached"},
        {"fault-usb-stall", "8", "getStatus", "USB: reading from the board failed: the board's USB endpoint stalled"},
        {"fault-usb-gone", "8", "getStatus", "USB: reading from the board failed: the board is no longer attached"},
        {"fault-usb-gone", "8", "getBitMode", "USB: reading the pins failed: the board is no longer attached"},
        // A control request stalls alone, so the look at the chip afterwards finds it well.
        {"fault-usb-stall", "8", "getBitMode",
         "USB: reading the pins failed: the chip did not take it, though it still answers (libftdi: read pins failed)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + "=" + c.value + ", " + c.call);
        setBoard(c.setting, c.value);
        const Handle handle = open();
        ASSERT_EQ(driver_->setTimeouts(handle, 0, 40), kOk);
        const std::string call = c.call;
        const auto attempt = [&] {
            std::uint32_t rx = 0;
            std::uint32_t tx = 0;
            std::uint32_t events = 0;
            std::uint8_t pins = 0;
            if (call == "write")
                return write(handle, kReadId);
            if (call == "getStatus")
                return driver_->getStatus(handle, &rx, &tx, &events);
            return driver_->getBitMode(handle, &pins);
        };
        d2xx::Status status = kOk;
        for (int tries = 0; tries < 10 && status == kOk; ++tries) {
            EXPECT_EQ(driver_->failureReason(), "") << "a call that went through leaves no reason";
            status = attempt();
        }

        EXPECT_EQ(status, d2xx::kIoError);
        EXPECT_EQ(driver_->failureReason(), c.reason);
        driver_->close(handle);
        setBoard(c.setting, "");
    }
}

// What a program should ride out: the answers come whole and in order.
TEST_F(LibftdiDriverTest, AnswersComeWholeThroughTimeoutsShortPacketsLineErrorsAndLatency)
{
    struct Case {
        const char* setting;
        const char* value;
        std::uint32_t extra; // bytes that came with the answer
    };
    for (const Case& c : {Case{"fault-usb-in-timeout", "0", 0}, Case{"fault-usb-short-packet", "0", 0},
                          Case{"fault-usb-modem-errors", "0", 0}, Case{"fault-usb-latency", "60/2", 0},
                          Case{"fault-usb-extra-bytes", "0", 2}}) {
        SCOPED_TRACE(std::string(c.setting) + "=" + c.value);
        setBoard(c.setting, c.value);
        const Handle handle = open();
        ASSERT_EQ(driver_->setBitMode(handle, 0x40, d2xx::kModeCbusBitBang), kOk);
        ASSERT_EQ(driver_->setBitMode(handle, 0x00, d2xx::kModeMpsse), kOk);
        ASSERT_EQ(write(handle, kMpsseSetup), kOk);
        ASSERT_EQ(write(handle, kReadId), kOk);

        ASSERT_EQ(waitForAnswer(handle, 20 + c.extra), 20U + c.extra);
        const Bytes answer = read(handle, 20 + c.extra);
        // Extra bytes come before the answer or after it, as the polls fall.
        const Bytes extra(c.extra, 0x00);
        const bool extraFirst = std::equal(extra.begin(), extra.end(), answer.begin());
        const Bytes id(answer.begin() + (extraFirst ? c.extra : 0), answer.begin() + (extraFirst ? c.extra : 0) + 3);
        EXPECT_EQ(id, (Bytes{0x20, 0xBA, 0x18}));
        EXPECT_EQ(driver_->failureReason(), "");
        EXPECT_EQ(driver_->close(handle), kOk);
        setBoard(c.setting, "");
    }
}

TEST_F(LibftdiDriverTest, DeviceWithoutPermissionIsListedAndTheHintPrintedOnce)
{
    ::setenv("RMQ417_SIM_USB_NO_ACCESS", "1", 1);
    testing::internal::CaptureStderr();
    std::uint32_t count = 0;
    EXPECT_EQ(driver_->createDeviceInfoList(&count), kOk);
    Handle handle = nullptr;
    EXPECT_EQ(driver_->openEx(kBoard, d2xx::kOpenByDescription, &handle), d2xx::kDeviceNotFound);
    const std::string hint = testing::internal::GetCapturedStderr();
    ::unsetenv("RMQ417_SIM_USB_NO_ACCESS");

    EXPECT_EQ(count, 1U);
    EXPECT_THAT(hint, testing::HasSubstr("no permission to open the FTDI device on USB bus 001, device 002"));
    EXPECT_THAT(hint, testing::HasSubstr("udev rule"));
    EXPECT_EQ(hint.find("no permission"), hint.rfind("no permission"));
}

} // namespace
