// The stand-in under libftdi1's own calls: what a libftdi1 program sees of the simulated boards
// on the bus, and how the chip's framing and latency timer come through ftdi_read_data.
#include "tests/support/sim_dir.h"
#include "tests/usb/libftdi_flash_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rmq417_tests::Bytes;
using rmq417_tests::FlashReader;

constexpr char kBoard[] = "RMQ-417 Kestrova";

// Each test has two libftdi1 contexts to work with: context_ here, and the one inside a
// FlashReader, which together play two programs on the same bus.
class StandinTest : public rmq417_tests::SimDirTest {
protected:
    StandinTest() { context_ = ftdi_new(); }
    // ftdi_free also closes a device that is still open, so a test may leave context_ holding a
    // board.
    ~StandinTest() override { ftdi_free(context_); }

    ftdi_context* context_ = nullptr;
};

struct Strings {
    std::string manufacturer;
    std::string description;
    std::string serial;
};

TEST_F(StandinTest, EveryBoardIsAHighSpeedFtdiDeviceWithItsStrings)
{
    useBoards({{"RMQ-417 Kestrova", "RK417A01"}, {"RMQ-417 Second", "RK417A02"}});
    ftdi_device_list* list = nullptr;
    // Vendor and product both 0 make libftdi1 look for its own list of default FTDI ids; the
    // return value is the number of devices found.
    ASSERT_EQ(ftdi_usb_find_all(context_, &list, 0, 0), 2);
    std::vector<Strings> found;
    for (ftdi_device_list* entry = list; entry != nullptr; entry = entry->next) {
        char manufacturer[64] = {};
        char description[64] = {};
        char serial[64] = {};
        EXPECT_EQ(ftdi_usb_get_strings(context_, entry->dev, manufacturer, 64, description, 64, serial, 64), 0);
        // The strings are copied here because the char arrays last for one pass only. The list has
        // to stay allocated until the loop ends, since entry->dev belongs to it.
        found.push_back({manufacturer, description, serial});
    }
    ftdi_list_free(&list);
    ASSERT_EQ(found.size(), 2U);
    EXPECT_EQ(found[0].manufacturer, "FTDI");
    EXPECT_EQ(found[0].description, "RMQ-417 Kestrova");
    EXPECT_EQ(found[0].serial, "RK417A01");
    EXPECT_EQ(found[1].description, "RMQ-417 Second");
    EXPECT_EQ(found[1].serial, "RK417A02");
    EXPECT_EQ(ftdi_usb_find_all(context_, &list, 0x0403, 0x6001), 0);

    ASSERT_EQ(ftdi_usb_open_desc(context_, 0x0403, 0x6014, "RMQ-417 Second", nullptr), 0);
    EXPECT_EQ(context_->type, TYPE_232H);
    // libftdi1 cuts a read into packets of this size and strips two status bytes from each, so a
    // wrong value here would leave status bytes in the data.
    EXPECT_EQ(context_->max_packet_size, 512U);
    EXPECT_EQ(ftdi_usb_close(context_), 0);
}

TEST_F(StandinTest, BoardIsHeldFromClaimToClose)
{
    FlashReader first;
    ASSERT_TRUE(first.open(kBoard));
    // -5 is libftdi1's code for an interface it cannot claim: the board is still found and opened,
    // but the first program holds it.
    EXPECT_EQ(ftdi_usb_open_desc(context_, 0x0403, 0x6014, kBoard, nullptr), -5);
    ASSERT_EQ(ftdi_usb_close(first.context()), 0);
    EXPECT_EQ(ftdi_usb_open_desc(context_, 0x0403, 0x6014, kBoard, nullptr), 0);
}

TEST_F(StandinTest, ReadsThroughLibftdiFollowTheChipFramingAndLatencyTimer)
{
    Bytes contents(1500);
    // Mixing in the high byte makes the 256-byte blocks differ: byte 0 is 0x00, byte 256 is 0x01.
    // A block that is lost or repeated then shows up in the comparison.
    for (std::size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    writeFlash(contents);
    FlashReader reader;
    ASSERT_TRUE(reader.open(kBoard));
    ftdi_context* ftdi = reader.context();

    unsigned char latency = 0;
    ASSERT_EQ(ftdi_get_latency_timer(ftdi, &latency), 0);
    EXPECT_EQ(latency, 2);

    // Nothing to send: the chip's status-only packet, which libftdi1 reads as no data.
    Bytes buffer(4096);
    EXPECT_EQ(ftdi_read_data(ftdi, buffer.data(), 4096), 0);

    // 1500 bytes come in three packets; small reads take them in order across the boundaries.
    ASSERT_TRUE(reader.send(
        {0x80, 0x00, 0x0B, 0x11, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x20, 0xDB, 0x05, 0x80, 0x08, 0x0B, 0x87}));
    Bytes received;
    for (int attempt = 0; attempt < 100 && received.size() < contents.size(); ++attempt) {
        // A packet carries 510 bytes after its status pair, so 1500 is 510 + 510 + 480. A read of
        // 700 ends 190 bytes into the second packet, and libftdi1 keeps the remainder for the next
        // call.
        const int got = ftdi_read_data(ftdi, buffer.data(), 700);
        ASSERT_GE(got, 0);
        received.insert(received.end(), buffer.begin(), buffer.begin() + got);
    }
    EXPECT_EQ(received, contents);
    EXPECT_EQ(ftdi_read_data(ftdi, buffer.data(), 4096), 0);
}

TEST_F(StandinTest, AsynchronousReadWithoutAnswerCanBeCancelled)
{
    FlashReader reader;
    ASSERT_TRUE(reader.open(kBoard));
    Bytes buffer(512);
    ftdi_transfer_control* read = ftdi_read_data_submit(reader.context(), buffer.data(), 512);
    ASSERT_NE(read, nullptr);
    timeval wait{0, 1000};
    // Cancelling also frees the control block, so read must not be used afterwards. The buffer has
    // to live until here because the pending transfer writes into it.
    ftdi_transfer_data_cancel(read, &wait); // returns although the chip never answers
}

TEST_F(StandinTest, UnpluggedBoardFailsLibftdiCalls)
{
    unplugAfterBytes(16);
    FlashReader reader;
    // Opening sends 9 setup bytes, which stays under the limit of 16; the 32 bytes sent next go
    // past it.
    ASSERT_TRUE(reader.open(kBoard));
    EXPECT_FALSE(reader.send(Bytes(32, 0x80)));
    Bytes buffer(512);
    EXPECT_LT(ftdi_read_data(reader.context(), buffer.data(), 512), 0);
    unsigned char pins = 0;
    EXPECT_LT(ftdi_read_pins(reader.context(), &pins), 0);
    // The asynchronous calls are refused as well; libftdi1 would otherwise resubmit its read
    // for ever on the error completions.
    EXPECT_EQ(ftdi_read_data_submit(reader.context(), buffer.data(), 512), nullptr);
    EXPECT_EQ(ftdi_write_data_submit(reader.context(), buffer.data(), 16), nullptr);
}

} // namespace
