// The flash reader, a libftdi1 program of its own, reads the simulated flash's ID and contents
// through the stand-in: the stand-in serves other libftdi1 clients, not only our backend.
#include "tests/support/sim_dir.h"
#include "tests/usb/libftdi_flash_reader.h"

#include <gtest/gtest.h>

namespace {

using rmq417_tests::Bytes;
using rmq417_tests::FlashReader;

class FlashReaderTest : public rmq417_tests::SimDirTest {};

TEST_F(FlashReaderTest, ReadsTheFlashIdAndContentsThroughLibftdiAlone)
{
    Bytes contents(3000);
    for (std::size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<std::uint8_t>(i * 13 + 5);
    writeFlash(contents);

    FlashReader reader;
    ASSERT_TRUE(reader.open("RMQ-417 Kestrova"));

    const Bytes id = reader.command({0x9F}, 20);
    ASSERT_EQ(id.size(), 20U);
    EXPECT_EQ(Bytes(id.begin(), id.begin() + 3), (Bytes{0x20, 0xBA, 0x18}));

    // 3000 bytes come back in six 512-byte packets, each with its own status bytes.
    EXPECT_EQ(reader.command({0x03, 0x00, 0x00, 0x00}, contents.size()), contents);
    EXPECT_EQ(reader.command({0x03, 0x00, 0x0B, 0xB8}, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

} // namespace
