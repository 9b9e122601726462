/*
 * Drives the simulated D2XX backend through the same calls a program makes on the real library,
 * and checks the status codes, lists and bytes that come back. Each fixture test gets its own
 * state folder, virtual clock and driver; settings written to the folder's board.ini after the
 * driver exists still shape its later calls. Where two programs compete for a board, a second
 * driver is created on the same folder, since the folder is what they share. The last tests cover
 * choosing a backend by name or environment and the error text when that fails.
 */
#include "d2xx/backend.h"
#include "d2xx/sim/sim_driver.h"

#include "platform/clock.h"
#include "platform/profile.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

using namespace d2xx;

// The clock and folder are declared before the driver, so the driver is destroyed first, ahead of
// the things it was created with.
class SimDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto choice = createSimDriver(dir_.path(), clock_);
        // A fatal failure in SetUp keeps the test body from running, so no test works on a null
        // driver.
        ASSERT_NE(choice.driver, nullptr) << choice.error;
        driver_ = std::move(choice.driver);
    }

    void setting(std::string_view section, std::string_view name, std::string_view value)
    {
        // The assertion leaves only this helper: a setting that cannot be written marks the test
        // failed, but the test goes on.
        ASSERT_TRUE(platform::ProfileFile(dir_ / "board.ini").writeString(section, name, value));
    }

    Handle open(const char* description = "RMQ-417 Kestrova")
    {
        Handle handle = nullptr;
        // A failed open is reported without stopping the test, which then goes on with the null
        // handle.
        EXPECT_EQ(driver_->openEx(description, kOpenByDescription, &handle), kOk);
        return handle;
    }

    Status write(Handle handle, std::vector<std::uint8_t> bytes)
    {
        // The driver must be given somewhere to store the count, but only the status is handed
        // back; a test that cares how many bytes went out has to call the driver itself.
        std::uint32_t written = 0;
        return driver_->write(handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written);
    }

    testing_support::TempDir dir_;
    platform::VirtualClock clock_;
    std::unique_ptr<D2xx> driver_;
};

TEST_F(SimDriverTest, ListsEveryBoardWithItsDescription)
{
    setting("board", "boards", "2");
    setting("board2", "description", "Second board");
    std::uint32_t count = 0;
    // The list is built first and copied out second. The count from the first call sizes the array
    // that the second one fills.
    ASSERT_EQ(driver_->createDeviceInfoList(&count), kOk);
    ASSERT_EQ(count, 2U);
    DeviceInfoNode nodes[2]{};
    ASSERT_EQ(driver_->getDeviceInfoList(nodes, &count), kOk);
    EXPECT_STREQ(nodes[0].Description, "RMQ-417 Kestrova");
    EXPECT_STREQ(nodes[1].Description, "Second board");
    EXPECT_STRNE(nodes[0].SerialNumber, nodes[1].SerialNumber);
    for (const auto& node : nodes) {
        EXPECT_EQ(node.Type, 8U);
        EXPECT_EQ(node.ID, 0x04036014U);
        // Bit 0 of the flags means opened and bit 1 high speed, so a closed board reads 2 and the
        // same board once opened reads 3.
        EXPECT_EQ(node.Flags, 2U) << "high speed, not opened";
    }
    Handle second = open("Second board");
    // The list is built again, because the open flag is checked in a list made after the open.
    ASSERT_EQ(driver_->createDeviceInfoList(&count), kOk);
    ASSERT_EQ(driver_->getDeviceInfoList(nodes, &count), kOk);
    EXPECT_EQ(nodes[1].Flags, 3U) << "opened";
    EXPECT_EQ(driver_->close(second), kOk);
}

TEST_F(SimDriverTest, NoBoardsListNothingAndOpenNothing)
{
    setting("board", "boards", "0");
    // The count starts at 7 so that reading 0 afterwards proves the call stored it.
    std::uint32_t count = 7;
    ASSERT_EQ(driver_->createDeviceInfoList(&count), kOk);
    EXPECT_EQ(count, 0U);
    Handle handle = nullptr;
    EXPECT_EQ(driver_->openEx("RMQ-417 Kestrova", kOpenByDescription, &handle), kDeviceNotFound);
}

TEST_F(SimDriverTest, OpenMatchesTheWholeDescriptionOnce)
{
    Handle handle = nullptr;
    // A leading part of the description is not enough, and neither is an empty one: both count as
    // no such board, not as the first match.
    EXPECT_EQ(driver_->openEx("RMQ-417", kOpenByDescription, &handle), kDeviceNotFound);
    EXPECT_EQ(driver_->openEx("", kOpenByDescription, &handle), kDeviceNotFound);
    Handle first = open();
    EXPECT_EQ(driver_->openEx("RMQ-417 Kestrova", kOpenByDescription, &handle), kDeviceNotOpened);
    // This driver shares nothing with the first but the state folder, so its refusal shows that an
    // open board is recorded there. Once the first driver closes the board, the second can open
    // it.
    auto other = createSimDriver(dir_.path(), clock_).driver;
    EXPECT_EQ(other->openEx("RMQ-417 Kestrova", kOpenByDescription, &handle), kDeviceNotOpened);
    EXPECT_EQ(driver_->close(first), kOk);
    EXPECT_EQ(driver_->close(first), kInvalidHandle);
    EXPECT_EQ(other->openEx("RMQ-417 Kestrova", kOpenByDescription, &handle), kOk);
    EXPECT_EQ(other->close(handle), kOk);
}

TEST_F(SimDriverTest, BoardsOfOneDescriptionAreOpenedBySerialNumberOrLocation)
{
    setting("board", "boards", "3");
    setting("board2", "description", "RMQ-417 Kestrova");
    setting("board3", "description", "RMQ-417 Kestrova");
    // Gives one character per board in list order, x for opened and - for free, so "--x" means
    // only the third of three is held.
    const auto opened = [](D2xx& lister) {
        std::uint32_t count = 0;
        EXPECT_EQ(lister.createDeviceInfoList(&count), kOk);
        std::vector<DeviceInfoNode> nodes(count);
        EXPECT_EQ(lister.getDeviceInfoList(nodes.data(), &count), kOk);
        std::string flags;
        for (const auto& node : nodes)
            flags += (node.Flags & kFlagOpened) != 0 ? 'x' : '-';
        return flags;
    };
    auto other = createSimDriver(dir_.path(), clock_).driver; // another process
    Handle handle = nullptr;

    ASSERT_EQ(driver_->openEx("RMQ417-0003", kOpenBySerialNumber, &handle), kOk);
    EXPECT_EQ(opened(*driver_), "--x");
    EXPECT_EQ(opened(*other), "--x") << "held by another process";
    // The refused open gets its own variable, so that the handle still open is kept for the close
    // below.
    Handle busy = nullptr;
    EXPECT_EQ(other->openEx("RMQ417-0003", kOpenBySerialNumber, &busy), kDeviceNotOpened);
    EXPECT_EQ(driver_->close(handle), kOk);

    ASSERT_EQ(driver_->openExByLocation(0x12, &handle), kOk);
    EXPECT_EQ(opened(*driver_), "-x-");
    EXPECT_EQ(driver_->close(handle), kOk);

    // With three boards, serial 0004 and location 0x14 lie one past the last. A description passed
    // as a serial number finds nothing either, because each kind of open looks at its own field.
    EXPECT_EQ(driver_->openEx("RMQ417-0004", kOpenBySerialNumber, &handle), kDeviceNotFound);
    EXPECT_EQ(driver_->openEx("RMQ-417 Kestrova", kOpenBySerialNumber, &handle), kDeviceNotFound);
    EXPECT_EQ(driver_->openExByLocation(0x14, &handle), kDeviceNotFound);
    EXPECT_EQ(driver_->openEx("RMQ417-0001", 8, &handle), kInvalidParameter);
}

TEST_F(SimDriverTest, ReadIdExchangeThroughTheCalls)
{
    Handle handle = open();
    ASSERT_EQ(driver_->resetDevice(handle), kOk);
    ASSERT_EQ(driver_->purge(handle, kPurgeRx | kPurgeTx), kOk);
    ASSERT_EQ(driver_->setUSBParameters(handle, 4096, 65536), kOk);
    ASSERT_EQ(driver_->setTimeouts(handle, 0, 2000), kOk);
    ASSERT_EQ(driver_->setLatencyTimer(handle, 2), kOk);
    ASSERT_EQ(driver_->setBitMode(handle, 0x00, kModeMpsse), kOk);
    // The bytes are MPSSE commands. Their length fields hold the count minus one, so 0x13, 0x00
    // asks for 20 bytes, which is the receive count checked next.
    ASSERT_EQ(write(handle, {0x80, 0x08, 0x0B, 0x80, 0x00, 0x0B, 0x11, 0x00, 0x00, 0x9F, 0x20, 0x13, 0x00, 0x87, 0x80,
                             0x08, 0x0B}),
              kOk);
    std::uint32_t rx = 0, tx = 0, events = 0;
    ASSERT_EQ(driver_->getStatus(handle, &rx, &tx, &events), kOk);
    EXPECT_EQ(rx, 20U);
    std::uint8_t id[32]{};
    std::uint32_t received = 0;
    // The read asks for 32 bytes while 20 are queued. With a read timeout of 0 it returns those 20
    // with kOk and does not wait for the other 12.
    ASSERT_EQ(driver_->read(handle, id, 32, &received), kOk);
    EXPECT_EQ(received, 20U) << "timeout 0: what is there";
    EXPECT_EQ(id[2], 0x18);

    ASSERT_EQ(driver_->setBitMode(handle, 0x40, kModeCbusBitBang), kOk);
    // All bits start set, so the two low lines checked below must come from the call.
    std::uint8_t pins = 0xFF;
    ASSERT_EQ(driver_->getBitMode(handle, &pins), kOk);
    EXPECT_EQ(pins & 0x0C, 0x00) << "reset line low, DONE low";
    EXPECT_EQ(driver_->setBitMode(handle, 0x00, 0x01), kInvalidParameter);
    // D2XX wants transfer sizes in multiples of 64 bytes. 4096 was accepted above; 100 is not such
    // a multiple.
    EXPECT_EQ(driver_->setUSBParameters(handle, 100, 65536), kInvalidParameter);
    EXPECT_EQ(driver_->close(handle), kOk);
}

TEST_F(SimDriverTest, ReadTimeoutWaitsOnTheClock)
{
    Handle handle = open();
    ASSERT_EQ(driver_->setTimeouts(handle, 50, 2000), kOk);
    std::uint8_t byte = 0;
    std::uint32_t received = 9;
    // The wait passes on the virtual clock: 50 ms go by for the driver while the test itself need
    // not sleep. Running out of time is no error, so the status is kOk with 0 bytes, and the
    // preset 9 shows that the count was written.
    const auto start = clock_.nowMs();
    EXPECT_EQ(driver_->read(handle, &byte, 1, &received), kOk);
    EXPECT_EQ(received, 0U);
    EXPECT_EQ(clock_.nowMs() - start, 50U);
    driver_->close(handle);
}

TEST_F(SimDriverTest, UnpluggedBoardFailsEveryCallAndLeavesTheList)
{
    setting("board", "fault-unplug-after", "4");
    Handle handle = open();
    ASSERT_EQ(driver_->setBitMode(handle, 0x00, kModeMpsse), kOk);
    // Six bytes are sent to a board set to vanish after four, so the loss falls inside this write
    // and the write itself reports it.
    EXPECT_EQ(write(handle, {0x80, 0x08, 0x0B, 0x82, 0x00, 0x40}), kIoError);
    std::uint32_t a = 0, b = 0, c = 0;
    std::uint8_t byte = 0;
    EXPECT_EQ(write(handle, {0x87}), kIoError);
    EXPECT_EQ(driver_->read(handle, &byte, 1, &a), kIoError);
    EXPECT_EQ(driver_->getStatus(handle, &a, &b, &c), kIoError);
    EXPECT_EQ(driver_->getBitMode(handle, &byte), kIoError);
    EXPECT_EQ(driver_->setBitMode(handle, 0, 0), kIoError);
    EXPECT_EQ(driver_->resetDevice(handle), kIoError);
    EXPECT_EQ(driver_->purge(handle, 3), kIoError);
    EXPECT_EQ(driver_->setLatencyTimer(handle, 2), kIoError);
    // Listing needs no handle, so it still succeeds and simply finds no board.
    EXPECT_EQ(driver_->createDeviceInfoList(&a), kOk);
    EXPECT_EQ(a, 0U);
    // Closing reports the lost board and still gives the handle up, which the next call proves by
    // getting kInvalidHandle instead of kIoError.
    EXPECT_EQ(driver_->close(handle), kIoError);
    EXPECT_EQ(driver_->resetDevice(handle), kInvalidHandle) << "the handle is released all the same";
}

TEST(BackendTest, SimIsChosenByNameAndUnknownNamesAreAClearError)
{
    testing_support::TempDir dir;
    testing_support::setEnvironment("RMQ417_SIM_DIR", dir.path().string());
    platform::VirtualClock clock;
    EXPECT_NE(createDriver("sim", clock).driver, nullptr);
    EXPECT_TRUE(std::filesystem::exists(dir / "board.ini")) << "the sim backend uses RMQ417_SIM_DIR";

    // The name begins with "sim", so this also rules out matching by prefix. The error quotes the
    // variable setting a user would have to correct.
    const auto unknown = createDriver("simulator", clock);
    EXPECT_EQ(unknown.driver, nullptr);
    EXPECT_NE(unknown.error.find("RMQ417_DRIVER=simulator"), std::string::npos) << unknown.error;

    testing_support::setEnvironment("RMQ417_DRIVER", "sim");
    EXPECT_NE(createDriverFromEnvironment(clock).driver, nullptr);
    testing_support::setEnvironment("RMQ417_DRIVER", "bogus");
    EXPECT_EQ(createDriverFromEnvironment(clock).driver, nullptr);
    // The environment belongs to the whole process, so the bogus name must not be left for tests
    // that run later.
    testing_support::setEnvironment("RMQ417_DRIVER", "sim");
    testing_support::setEnvironment("RMQ417_SIM_DIR", "");
}

TEST(BackendTest, UnusableStateFolderIsAClearError)
{
    testing_support::TempDir dir;
    const auto file = dir.write("plain-file", "x");
    platform::VirtualClock clock;
    // The parent of the wanted folder is a plain file, so the folder cannot be created, whatever
    // rights the user has.
    const auto choice = createSimDriver(file / "state", clock);
    EXPECT_EQ(choice.driver, nullptr);
    EXPECT_NE(choice.error.find("state folder"), std::string::npos) << choice.error;
}

} // namespace
