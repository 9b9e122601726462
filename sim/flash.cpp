/*
 * Plays an SPI flash chip on top of memory that the caller owns. select clears the state of the
 * last command, transfer and transferBits clock bytes through nextOut and accept, which step
 * phase_ from opcode to address to data as the command needs, and deselect carries out erases,
 * programs and latch changes. Time is whatever the caller passes in: busy merely compares it with
 * busyUntilUs_, so nothing runs in the background. Address arithmetic masks with size - 1, so each
 * model's size must be a power of two.
 */
#include "sim/flash.h"

#include "platform/text.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr std::uint64_t kMs = 1000;
constexpr std::uint64_t kS = 1000 * kMs;

// Typical times of the datasheets.
constexpr std::array<FlashModel, 3> kModels{{
    {"N25Q128", {0x20, 0xBA, 0x18}, 16U << 20, true, true, 500, 250 * kMs, 700 * kMs, 170 * kS},
    {"N25Q032", {0x20, 0xBA, 0x16}, 4U << 20, true, true, 500, 250 * kMs, 700 * kMs, 30 * kS},
    // 16 Mbit part without 4 KiB erase; the configurator must refuse it.
    {"M25P16", {0x20, 0x20, 0x15}, 2U << 20, false, false, 640, 0, 600 * kMs, 13 * kS},
}};

constexpr std::uint32_t kSubsectorSize = 4096;
constexpr std::uint32_t kSectorSize = 65536;
constexpr std::uint8_t kFloating = 0xFF; // DO is pulled up while the chip does not drive it
constexpr std::size_t kUniqueIdOffset = 6;

} // namespace

std::span<const FlashModel> flashModels()
{
    return kModels;
}

const FlashModel* findFlashModel(std::string_view name)
{
    for (const auto& model : kModels)
        if (platform::equalsIgnoringCase(model.name, name))
            return &model;
    return nullptr;
}

const FlashModel& defaultFlashModel()
{
    return kModels[0];
}

SpiFlash::SpiFlash(const FlashModel& model, std::span<std::uint8_t> memory, bool datasheetTiming,
                   std::span<const std::uint8_t> uniqueId)
    : model_(model), memory_(memory), datasheetTiming_(datasheetTiming)
{
    std::copy(model.jedecId.begin(), model.jedecId.end(), id_.begin());
    id_[3] = static_cast<std::uint8_t>(kReadIdLength - 4); // length of what follows
    // Bytes 4 and 5 stay zero. At most 14 bytes fit (20 - 6); a longer id is cut, a shorter one
    // leaves zeros.
    std::copy_n(uniqueId.begin(), std::min(uniqueId.size(), kReadIdLength - kUniqueIdOffset),
                id_.begin() + kUniqueIdOffset);
}

bool SpiFlash::busy(std::uint64_t nowUs) const
{
    return stuckBusy_ || nowUs < busyUntilUs_;
}

std::uint8_t SpiFlash::status(std::uint64_t nowUs) const
{
    // While an erase runs the result is 0x03, although startBusy has already cleared
    // writeEnabled_.
    std::uint8_t value = 0;
    if (busy(nowUs))
        value |= kStatusWriteInProgress;
    // The latch stays set until a program or erase has finished.
    if (writeEnabled_ || nowUs < busyUntilUs_)
        value |= kStatusWriteEnableLatch;
    return value;
}

void SpiFlash::select(std::uint64_t)
{
    selected_ = true;
    phase_ = Phase::kOpcode;
    opcode_ = 0;
    bitsClocked_ = 0;
    address_ = 0;
    addressBytes_ = 0;
    idIndex_ = 0;
    pageBytes_ = 0;
    // 0xFF changes nothing in program(), so bytes of the page that are not sent keep their
    // contents.
    page_.fill(0xFF);
    bitPos_ = 0;
}

void SpiFlash::deselect(std::uint64_t nowUs)
{
    if (!selected_)
        return;
    selected_ = false;
    // Commands that act on the rising edge of CS# run only after whole bytes.
    if (bitPos_ == 0)
        finishCommand(nowUs);
    bitPos_ = 0;
}

void SpiFlash::transfer(const std::uint8_t* mosi, std::uint8_t fill, std::uint8_t* miso, std::size_t n,
                        std::uint64_t nowUs)
{
    if (!selected_) {
        if (miso != nullptr)
            std::memset(miso, kFloating, n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t out = mosi != nullptr ? mosi[i] : fill;
        // Earlier transferBits calls left a part byte, so each byte here spans two of the chip's.
        // Eight bits leave bitPos_ where it was, so the rest of the buffer goes this way too.
        if (bitPos_ != 0) {
            const std::uint8_t in = transferBits(out, 8, nowUs);
            if (miso != nullptr)
                miso[i] = in;
            continue;
        }
        if (phase_ == Phase::kReadData) {
            readRun(miso != nullptr ? miso + i : nullptr, n - i);
            return;
        }
        // Before accept: a byte going out cannot depend on the one coming in. During the opcode
        // 0x9F the answer is 0xFF; the first id byte comes with the next byte.
        if (miso != nullptr)
            miso[i] = nextOut(nowUs);
        accept(out, nowUs);
        bitsClocked_ += 8;
    }
}

// A READ streams the memory from the address counter, wrapping at the top of the memory; DI is
// not looked at any more.
void SpiFlash::readRun(std::uint8_t* miso, std::size_t n)
{
    bitsClocked_ += 8 * std::uint64_t{n};
    while (n > 0) {
        // With a 4 MiB model, address 0x3FFFFF and n = 3, the first run is 1 byte, the counter
        // returns to 0 and the second run is 2 bytes.
        const std::size_t run = std::min<std::size_t>(n, model_.size - address_);
        if (miso != nullptr) {
            std::memcpy(miso, memory_.data() + address_, run);
            miso += run;
        }
        address_ = static_cast<std::uint32_t>((address_ + run) & (model_.size - 1));
        n -= run;
    }
}

std::uint8_t SpiFlash::transferBits(std::uint8_t mosi, unsigned count, std::uint64_t nowUs)
{
    if (!selected_)
        return kFloating;
    std::uint8_t in = 0;
    for (unsigned k = 0; k < count; ++k) {
        // The output byte is fixed at its first bit, so a status cannot change halfway through.
        if (bitPos_ == 0)
            shiftOut_ = nextOut(nowUs);
        const unsigned outBit = (unsigned{shiftOut_} >> (7 - bitPos_)) & 1U;
        const unsigned inBit = (unsigned{mosi} >> (7 - k)) & 1U;
        shiftIn_ = static_cast<std::uint8_t>((unsigned{shiftIn_} << 1U) | inBit);
        in = static_cast<std::uint8_t>(in | (outBit << (7 - k)));
        ++bitsClocked_;
        if (++bitPos_ == 8) {
            bitPos_ = 0;
            accept(shiftIn_, nowUs);
        }
    }
    return in;
}

std::uint8_t SpiFlash::nextOut(std::uint64_t nowUs) const
{
    switch (phase_) {
    case Phase::kReadData:
        return memory_[address_];
    case Phase::kReadId:
        return idIndex_ < id_.size() ? id_[idIndex_] : 0x00;
    case Phase::kReadStatus:
        // Taken afresh for each byte, so one selection can poll until the chip is ready; within
        // one transfer call the time stands still.
        return status(nowUs);
    default:
        return kFloating;
    }
}

void SpiFlash::accept(std::uint8_t mosi, std::uint64_t nowUs)
{
    switch (phase_) {
    case Phase::kOpcode:
        startCommand(mosi, nowUs);
        break;
    case Phase::kAddress:
        address_ = (address_ << 8) | mosi;
        if (++addressBytes_ == 3)
            afterAddress();
        break;
    case Phase::kDummy:
        phase_ = Phase::kReadData;
        break;
    case Phase::kReadData:
        address_ = (address_ + 1) & (model_.size - 1);
        break;
    case Phase::kReadId:
        ++idIndex_;
        break;
    case Phase::kProgram:
        // Data beyond the end of the page wraps to its start; later bytes replace earlier ones.
        page_[(address_ + pageBytes_) % kPageSize] = mosi;
        // Stays within 1 to 256. From address 0x1FE three bytes land in slots 254, 255 and 0.
        pageBytes_ = pageBytes_ % kPageSize + 1;
        break;
    case Phase::kReadStatus:
    case Phase::kDone:
    case Phase::kIgnore:
        break;
    }
}

void SpiFlash::startCommand(std::uint8_t op, std::uint64_t nowUs)
{
    using namespace flash_op;
    opcode_ = op;
    // Decided once, at the opcode: a command that starts while busy stays ignored even if the chip
    // becomes ready before deselect.
    if (busy(nowUs) && op != kReadStatus) {
        phase_ = Phase::kIgnore;
        return;
    }
    switch (op) {
    case kReadStatus:
        phase_ = Phase::kReadStatus;
        break;
    case kWriteEnable:
    case kWriteDisable:
    case kBulkErase:
        phase_ = Phase::kDone;
        break;
    case kRead:
    case kFastRead:
    case kPageProgram:
    case kSectorErase:
        phase_ = Phase::kAddress;
        break;
    case kSubsectorErase:
        phase_ = model_.hasSubsectorErase ? Phase::kAddress : Phase::kIgnore;
        break;
    case kReadId:
        phase_ = Phase::kReadId;
        break;
    case kReadIdAlt:
        phase_ = model_.answersReadId9E ? Phase::kReadId : Phase::kIgnore;
        break;
    default:
        phase_ = Phase::kIgnore;
        break;
    }
}

void SpiFlash::afterAddress()
{
    address_ &= model_.size - 1; // address bits above the memory are not decoded
    switch (opcode_) {
    case flash_op::kRead:
        phase_ = Phase::kReadData;
        break;
    case flash_op::kFastRead:
        phase_ = Phase::kDummy;
        break;
    case flash_op::kPageProgram:
        phase_ = Phase::kProgram;
        break;
    default:
        phase_ = Phase::kDone;
        break;
    }
}

// What acts on the rising edge of CS#: the latch commands and the erases need exactly their
// opcode and address bits, a program at least one data byte.
void SpiFlash::finishCommand(std::uint64_t nowUs)
{
    using namespace flash_op;
    // 8 opcode bits, or 8 plus 24 address bits. Surplus bytes are still counted in kDone, so they
    // void the command.
    const bool opcodeOnly = phase_ == Phase::kDone && bitsClocked_ == 8;
    const bool withAddress = phase_ == Phase::kDone && bitsClocked_ == 32;
    switch (opcode_) {
    case kWriteEnable:
        if (opcodeOnly)
            writeEnabled_ = true;
        break;
    case kWriteDisable:
        if (opcodeOnly)
            writeEnabled_ = false;
        break;
    case kBulkErase:
        if (opcodeOnly && writeEnabled_)
            erase(0, model_.size, model_.bulkEraseUs, nowUs);
        break;
    case kSectorErase:
        // Any address inside the block will do: 0x012345 erases from 0x010000 here, and from
        // 0x012000 as a subsector.
        if (withAddress && writeEnabled_)
            erase(address_ & ~(kSectorSize - 1), kSectorSize, model_.sectorEraseUs, nowUs);
        break;
    case kSubsectorErase:
        if (withAddress && writeEnabled_)
            erase(address_ & ~(kSubsectorSize - 1), kSubsectorSize, model_.subsectorEraseUs, nowUs);
        break;
    case kPageProgram:
        if (phase_ == Phase::kProgram && bitsClocked_ > 32 && writeEnabled_) {
            program();
            // Only an accepted program draws from the generator, so refused ones do not shift the
            // sequence of times.
            startBusy(pageProgramUs(), nowUs);
        }
        break;
    default:
        break;
    }
}

// Programming only clears bits.
void SpiFlash::program()
{
    // page_ is already laid out from the start of the page, so the address is rounded down. 0xF0
    // in memory programmed with 0x3C becomes 0x30.
    std::uint8_t* page = memory_.data() + (address_ & ~(kPageSize - 1));
    for (std::uint32_t j = 0; j < kPageSize; ++j)
        page[j] &= page_[j];
}

void SpiFlash::erase(std::uint32_t start, std::uint32_t length, std::uint64_t busyUs, std::uint64_t nowUs)
{
    std::memset(memory_.data() + start, 0xFF, length);
    startBusy(busyUs, nowUs);
}

void SpiFlash::setPageTimeSpread(std::uint32_t percent, std::uint64_t seed)
{
    // Above 100 the unsigned subtraction in pageProgramUs would wrap around.
    spreadPercent_ = std::min<std::uint32_t>(percent, 100);
    spreadState_ = seed;
}

// splitmix64: a fixed sequence for a seed, on every platform.
std::uint64_t SpiFlash::pageProgramUs()
{
    if (spreadPercent_ == 0)
        return model_.pageProgramUs;
    std::uint64_t z = (spreadState_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // For 500 us and 10 %, span is 10000 and low is 45000, so the result runs from 450 to 550 us;
    // the + 1 includes the upper end.
    const std::uint64_t span = std::uint64_t{2} * spreadPercent_ * model_.pageProgramUs; // in hundredths
    const std::uint64_t low = (100 - std::uint64_t{spreadPercent_}) * model_.pageProgramUs;
    return (low + z % (span + 1)) / 100;
}

void SpiFlash::startBusy(std::uint64_t busyUs, std::uint64_t nowUs)
{
    // Each program or erase uses up the latch, so the next one needs its own write enable.
    writeEnabled_ = false;
    // Without datasheet timing the end is now, so the chip is ready at once.
    busyUntilUs_ = nowUs + (datasheetTiming_ ? busyUs : 0);
}

} // namespace sim
