#include "sim/flash.h"

#include "tests/support/mpsse_frames.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using sim::SpiFlash;
using sim_test::Bytes;
using sim_test::withAddress;
namespace op = sim::flash_op;

class FlashTest : public ::testing::Test {
protected:
    void make(std::string_view model, bool datasheet = false)
    {
        const auto* facts = sim::findFlashModel(model);
        ASSERT_NE(facts, nullptr);
        memory_.assign(facts->size, 0xFF);
        flash_.emplace(*facts, memory_, datasheet);
    }

    // One selection: the bytes out, then answerLength bytes in.
    Bytes command(const Bytes& out, std::size_t answerLength = 0)
    {
        flash_->select(nowUs_);
        flash_->transfer(out.data(), 0, nullptr, out.size(), nowUs_);
        Bytes in(answerLength);
        flash_->transfer(nullptr, 0, in.data(), answerLength, nowUs_);
        flash_->deselect(nowUs_);
        return in;
    }

    void writeEnable() { command({op::kWriteEnable}); }
    std::uint8_t status() { return command({op::kReadStatus}, 1)[0]; }
    void program(std::uint32_t address, const Bytes& data)
    {
        writeEnable();
        command(withAddress(op::kPageProgram, address, data));
    }
    Bytes read(std::uint32_t address, std::size_t n) { return command(withAddress(op::kRead, address), n); }

    std::vector<std::uint8_t> memory_;
    std::optional<SpiFlash> flash_;
    std::uint64_t nowUs_ = 1'000'000;
};

struct IdCase {
    const char* model;
    Bytes id;
    bool answers9E;
};

TEST_F(FlashTest, ReadIdAnswersTwentyBytesPerModel)
{
    for (const auto& c : {IdCase{"N25Q128", {0x20, 0xBA, 0x18}, true}, IdCase{"N25Q032", {0x20, 0xBA, 0x16}, true},
                          IdCase{"M25P16", {0x20, 0x20, 0x15}, false}}) {
        SCOPED_TRACE(c.model);
        make(c.model);
        const Bytes id = command({op::kReadId}, sim::kReadIdLength);
        EXPECT_EQ(Bytes(id.begin(), id.begin() + 3), c.id);
        EXPECT_EQ(id[3], 0x10); // length of the rest
        const Bytes alt = command({op::kReadIdAlt}, 3);
        EXPECT_EQ(alt, c.answers9E ? c.id : Bytes(3, 0xFF));
    }
}

TEST_F(FlashTest, ProgramNeedsWriteEnableAndOnlyClearsBits)
{
    make("N25Q128");
    command(withAddress(op::kPageProgram, 0x100, {0x00}));
    EXPECT_EQ(memory_[0x100], 0xFF) << "program without write enable";

    program(0x100, {0x0F, 0xF0});
    EXPECT_EQ(status() & sim::kStatusWriteEnableLatch, 0) << "latch cleared by the program";
    program(0x100, {0xF3, 0xFF});
    EXPECT_EQ(read(0x100, 3), (Bytes{0x03, 0xF0, 0xFF}));
}

TEST_F(FlashTest, WriteEnableLatchRules)
{
    make("N25Q128");
    writeEnable();
    EXPECT_EQ(status(), sim::kStatusWriteEnableLatch);
    command({op::kWriteDisable});
    EXPECT_EQ(status(), 0);
    command({op::kWriteEnable, 0x00}); // CS# raised after more than the opcode: not executed
    EXPECT_EQ(status(), 0);
    flash_->select(nowUs_);
    flash_->transferBits(op::kWriteEnable, 4, nowUs_); // half an opcode
    flash_->deselect(nowUs_);
    EXPECT_EQ(status(), 0);
}

TEST_F(FlashTest, PageProgramWrapsWithinThePage)
{
    make("N25Q032");
    Bytes data(32);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i);
    program(0x12F0, data);
    EXPECT_EQ(read(0x12F0, 16), Bytes(data.begin(), data.begin() + 16));
    EXPECT_EQ(read(0x1200, 16), Bytes(data.begin() + 16, data.end())) << "wrapped to the page start";
    EXPECT_EQ(read(0x1300, 1), Bytes{0xFF}) << "the next page is untouched";
}

TEST_F(FlashTest, MoreThanAPageKeepsTheLastBytes)
{
    make("N25Q128");
    Bytes data(300, 0xFF);
    data[0] = 0x00; // replaced by data[256]
    data[256] = 0x5A;
    program(0x400, data);
    EXPECT_EQ(read(0x400, 2), (Bytes{0x5A, 0xFF}));
}

struct EraseCase {
    std::uint8_t opcode;
    std::uint32_t address;
    std::uint32_t first;
    std::uint32_t size;
};

TEST_F(FlashTest, EraseCoversItsBlockOnly)
{
    for (const auto& c :
         {EraseCase{op::kSubsectorErase, 0x23456, 0x23000, 4096}, EraseCase{op::kSectorErase, 0x23456, 0x20000, 65536},
          EraseCase{op::kSectorErase, 0xFF123456, 0x120000, 65536}, // top address byte dropped
          EraseCase{op::kBulkErase, 0, 0, 16U << 20}}) {
        SCOPED_TRACE(c.opcode);
        make("N25Q128");
        std::fill(memory_.begin(), memory_.end(), 0x00);
        writeEnable();
        command(c.opcode == op::kBulkErase ? Bytes{c.opcode} : withAddress(c.opcode, c.address));
        EXPECT_EQ(std::count(memory_.begin(), memory_.end(), 0xFF), c.size);
        EXPECT_EQ(memory_[c.first], 0xFF);
        EXPECT_EQ(memory_[c.first + c.size - 1], 0xFF);
        if (c.first > 0) {
            EXPECT_EQ(memory_[c.first - 1], 0x00);
        }
    }
}

TEST_F(FlashTest, EraseIgnoredWithoutLatchWithExtraBytesOrUnknownToTheModel)
{
    make("N25Q128");
    std::fill(memory_.begin(), memory_.end(), 0x00);
    command(withAddress(op::kSectorErase, 0));
    writeEnable();
    command(withAddress(op::kSectorErase, 0, {0x00}));
    EXPECT_EQ(std::count(memory_.begin(), memory_.end(), 0xFF), 0);

    make("M25P16");
    std::fill(memory_.begin(), memory_.end(), 0x00);
    writeEnable();
    command(withAddress(op::kSubsectorErase, 0));
    EXPECT_EQ(std::count(memory_.begin(), memory_.end(), 0xFF), 0);
}

TEST_F(FlashTest, DatasheetBusyTimeRefusesAllButReadStatus)
{
    make("N25Q128", true);
    memory_[0x10000] = 0x00;
    writeEnable();
    command(withAddress(op::kSectorErase, 0x10000));
    EXPECT_EQ(status(), sim::kStatusWriteInProgress | sim::kStatusWriteEnableLatch);
    EXPECT_EQ(read(0x10000, 1), Bytes{0xFF}) << "no answer while busy";
    writeEnable();
    EXPECT_EQ(command({op::kReadId}, 3), Bytes(3, 0xFF));

    nowUs_ += 700'000 - 1;
    EXPECT_TRUE(flash_->busy(nowUs_));
    nowUs_ += 1;
    EXPECT_EQ(status(), 0) << "done, latch cleared, the write enable while busy was ignored";

    writeEnable();
    command(withAddress(op::kPageProgram, 0, {0x00}));
    EXPECT_EQ(status() & sim::kStatusWriteInProgress, sim::kStatusWriteInProgress);
    nowUs_ += 500;
    EXPECT_EQ(status(), 0);
}

// Each page takes its own time within the spread; the same seed gives the same times.
TEST_F(FlashTest, PageTimeSpreadsWithinItsBoundsAndRepeatsForASeed)
{
    make("N25Q128", true);
    const auto pageTimes = [&](std::uint32_t percent, std::uint64_t seed) {
        flash_->setPageTimeSpread(percent, seed);
        std::vector<std::uint64_t> times;
        for (std::uint32_t page = 0; page < 200; ++page) {
            program(page * 256, {0x00});
            std::uint64_t us = 0;
            while (flash_->busy(nowUs_ + us))
                ++us;
            times.push_back(us);
            nowUs_ += us;
        }
        return times;
    };
    const auto spread = pageTimes(20, 7);
    const auto [shortest, longest] = std::minmax_element(spread.begin(), spread.end());
    EXPECT_GE(*shortest, 400U);
    EXPECT_LE(*longest, 600U);
    EXPECT_GT(*longest - *shortest, 150U);
    EXPECT_EQ(pageTimes(20, 7), spread);
    EXPECT_NE(pageTimes(20, 8), spread);
    EXPECT_EQ(pageTimes(0, 7), std::vector<std::uint64_t>(200, 500));
}

TEST_F(FlashTest, FastProfileIsNeverBusyButStuckBusyIs)
{
    make("N25Q128");
    writeEnable();
    command({op::kBulkErase});
    EXPECT_EQ(status(), 0);

    flash_->setStuckBusy(true);
    EXPECT_EQ(status() & sim::kStatusWriteInProgress, sim::kStatusWriteInProgress);
    program(0, {0x00});
    EXPECT_EQ(memory_[0], 0xFF);
}

TEST_F(FlashTest, ReadsWrapAtTheTopAndFastReadSkipsADummyByte)
{
    make("N25Q032");
    memory_[0] = 0x11;
    memory_.back() = 0x22;
    EXPECT_EQ(read(0x3FFFFF, 2), (Bytes{0x22, 0x11}));
    EXPECT_EQ(command(withAddress(op::kFastRead, 0x3FFFFF, {0x00}), 2), (Bytes{0x22, 0x11}));
}

TEST_F(FlashTest, BitWiseClockingMatchesByteWise)
{
    make("N25Q128");
    memory_[0x40] = 0xA5;
    flash_->select(nowUs_);
    for (const std::uint8_t b : withAddress(op::kRead, 0x40)) {
        flash_->transferBits(b, 3, nowUs_);
        flash_->transferBits(static_cast<std::uint8_t>(b << 3), 5, nowUs_);
    }
    const std::uint8_t high = flash_->transferBits(0, 4, nowUs_);
    const std::uint8_t low = flash_->transferBits(0, 4, nowUs_);
    flash_->deselect(nowUs_);
    EXPECT_EQ(high | (low >> 4), 0xA5);
}

} // namespace
