#include "sim/mpsse.h"

#include <algorithm>
#include <optional>

namespace sim {

namespace {

// The bits of a data-shifting opcode (0x10-0x3F, 0x4A-0x6F).
constexpr std::uint8_t kWriteOnFalling = 0x01;
constexpr std::uint8_t kBitMode = 0x02;
constexpr std::uint8_t kReadOnFalling = 0x04;
constexpr std::uint8_t kLsbFirst = 0x08;
constexpr std::uint8_t kWritesData = 0x10;
constexpr std::uint8_t kReadsData = 0x20;

constexpr std::uint8_t kGpiol1 = 0x20; // ADBUS5, the engine's wait input

bool isDataShift(std::uint8_t op)
{
    if ((op & 0xC0) != 0 || (op & (kWritesData | kReadsData)) == 0)
        return false;
    const bool writes = (op & kWritesData) != 0;
    const bool reads = (op & kReadsData) != 0;
    if (writes && !reads)
        return (op & kReadOnFalling) == 0;
    if (reads && !writes)
        return (op & kWriteOnFalling) == 0;
    // Reading and writing on the same edge is no command.
    return ((op & kWriteOnFalling) != 0) != ((op & kReadOnFalling) != 0);
}

bool isTms(std::uint8_t op)
{
    return op == 0x4A || op == 0x4B || op == 0x6A || op == 0x6B || op == 0x6E || op == 0x6F;
}

// The engine's commands other than the data shifts, as the chip knows them.
enum class Op : std::uint8_t {
    SetLowPins = 0x80,
    ReadLowPins = 0x81,
    SetHighPins = 0x82,
    ReadHighPins = 0x83,
    LoopbackOn = 0x84,
    LoopbackOff = 0x85,
    SetDivisor = 0x86,
    SendImmediate = 0x87,
    WaitUntilHigh = 0x88,
    WaitUntilLow = 0x89,
    DivideBy5Off = 0x8A,
    DivideBy5On = 0x8B,
    ThreePhaseOn = 0x8C,
    ThreePhaseOff = 0x8D,
    ClockBits = 0x8E,
    ClockBytes = 0x8F,
    ClockUntilHigh = 0x94,
    ClockUntilLow = 0x95,
    AdaptiveOn = 0x96,
    AdaptiveOff = 0x97,
    ClockBytesUntilHigh = 0x9C,
    ClockBytesUntilLow = 0x9D,
    OpenDrainOutputs = 0x9E,
};

// Operand bytes that follow the opcode; none for an opcode the engine does not know.
std::optional<std::size_t> operandCount(std::uint8_t op)
{
    if (isDataShift(op))
        return (op & kBitMode) != 0 ? ((op & kWritesData) != 0 ? 2 : 1) : 2;
    if (isTms(op))
        return 2;
    switch (static_cast<Op>(op)) {
    case Op::SetLowPins:
    case Op::SetHighPins:
    case Op::SetDivisor:
    case Op::ClockBytes:
    case Op::ClockBytesUntilHigh:
    case Op::ClockBytesUntilLow:
    case Op::OpenDrainOutputs:
        return 2;
    case Op::ClockBits:
        return 1;
    case Op::ReadLowPins:
    case Op::ReadHighPins:
    case Op::LoopbackOn:
    case Op::LoopbackOff:
    case Op::SendImmediate:
    case Op::WaitUntilHigh:
    case Op::WaitUntilLow:
    case Op::DivideBy5Off:
    case Op::DivideBy5On:
    case Op::ThreePhaseOn:
    case Op::ThreePhaseOff:
    case Op::ClockUntilHigh:
    case Op::ClockUntilLow:
    case Op::AdaptiveOn:
    case Op::AdaptiveOff:
        return 0;
    }
    return std::nullopt;
}

std::uint8_t reverseBits(std::uint8_t b)
{
    b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

} // namespace

MpsseEngine::MpsseEngine(MpsseWiring& wiring) : wiring_(wiring) {}

void MpsseEngine::reset()
{
    dropPartialCommand();
    stalled_ = false;
    divisor_ = 0;
    divideBy5_ = true;
    threePhase_ = false;
    loopback_ = false;
    setLowPins(0, 0);
    highLevels_ = 0;
    highDirections_ = 0;
    wiring_.highPinsChanged(0, 0);
}

void MpsseEngine::dropPartialCommand()
{
    inCommand_ = false;
    dataLeft_ = 0;
    operandsHave_ = 0;
    stalled_ = false;
}

std::uint32_t MpsseEngine::clockHz() const
{
    const std::uint32_t base = divideBy5_ ? 12'000'000U : 60'000'000U;
    return base / ((1U + divisor_) * 2U);
}

void MpsseEngine::write(const std::uint8_t* data, std::size_t n)
{
    std::size_t i = 0;
    while (i < n && !stalled_) {
        if (dataLeft_ > 0) {
            i += streamData(data + i, n - i);
        } else if (!inCommand_) {
            startCommand(data[i++]);
        } else {
            operands_[operandsHave_++] = data[i++];
            if (operandsHave_ == operandsNeed_)
                execute();
        }
    }
}

void MpsseEngine::startCommand(std::uint8_t op)
{
    const auto count = operandCount(op);
    if (!count) {
        const std::uint8_t reply[2] = {kBadCommand, op};
        wiring_.answer(reply, 2);
        return;
    }
    op_ = op;
    operandsHave_ = 0;
    operandsNeed_ = *count;
    inCommand_ = true;
    if (operandsNeed_ == 0)
        execute();
}

void MpsseEngine::execute()
{
    inCommand_ = false;
    const std::uint8_t a = operands_[0];
    const std::uint8_t b = operands_[1];
    const std::size_t length = std::size_t{a} + (std::size_t{b} << 8) + 1;
    if (isDataShift(op_)) {
        if ((op_ & kBitMode) != 0)
            shiftBits(op_, (a & 7U) + 1, b);
        else if ((op_ & kWritesData) != 0)
            dataLeft_ = length; // the data bytes follow in the stream
        else
            readBytes(op_, length);
        return;
    }
    if (isTms(op_)) {
        shiftTms(op_, (a & 7U) + 1, b);
        return;
    }
    switch (static_cast<Op>(op_)) {
    case Op::SetLowPins:
        setLowPins(a, b);
        break;
    case Op::SetHighPins:
        highLevels_ = a;
        highDirections_ = b;
        wiring_.highPinsChanged(a, b);
        break;
    case Op::ReadLowPins:
        answerByte(wiring_.readLowPins());
        break;
    case Op::ReadHighPins:
        answerByte(wiring_.readHighPins());
        break;
    case Op::LoopbackOn:
        loopback_ = true;
        break;
    case Op::LoopbackOff:
        loopback_ = false;
        break;
    case Op::SetDivisor:
        divisor_ = static_cast<std::uint16_t>(a | (b << 8));
        break;
    case Op::SendImmediate:
        wiring_.sendImmediate();
        break;
    case Op::WaitUntilHigh:
        waitForGpio(true, 0);
        break;
    case Op::WaitUntilLow:
        waitForGpio(false, 0);
        break;
    case Op::DivideBy5Off:
        divideBy5_ = false;
        break;
    case Op::DivideBy5On:
        divideBy5_ = true;
        break;
    case Op::ThreePhaseOn:
        threePhase_ = true;
        break;
    case Op::ThreePhaseOff:
        threePhase_ = false;
        break;
    case Op::ClockBits:
        idleClocks((a & 7U) + 1);
        break;
    case Op::ClockBytes:
        idleClocks(std::uint64_t{length} * 8);
        break;
    case Op::ClockUntilHigh:
        waitForGpio(true, UINT64_MAX);
        break;
    case Op::ClockUntilLow:
        waitForGpio(false, UINT64_MAX);
        break;
    case Op::ClockBytesUntilHigh:
        waitForGpio(true, std::uint64_t{length} * 8);
        break;
    case Op::ClockBytesUntilLow:
        waitForGpio(false, std::uint64_t{length} * 8);
        break;
    case Op::AdaptiveOn:
    case Op::AdaptiveOff:
    case Op::OpenDrainOutputs:
        break; // nothing to model on this board
    }
}

// Data bytes of a write command go to the wire as they arrive.
std::size_t MpsseEngine::streamData(const std::uint8_t* data, std::size_t n)
{
    const std::size_t count = std::min(n, dataLeft_);
    const bool lsbFirst = (op_ & kLsbFirst) != 0;
    const bool reads = (op_ & kReadsData) != 0;
    const std::uint8_t* out = data;
    if (lsbFirst) {
        scratch_.resize(count);
        std::transform(data, data + count, scratch_.begin(), reverseBits);
        out = scratch_.data();
    }
    std::vector<std::uint8_t> in(reads ? count : 0);
    wiring_.clockBytes(out, reads ? in.data() : nullptr, count);
    if (reads) {
        if (loopback_)
            std::copy(out, out + count, in.begin());
        if (lsbFirst)
            std::transform(in.begin(), in.end(), in.begin(), reverseBits);
        wiring_.answer(in.data(), count);
    }
    elapse(std::uint64_t{count} * 8);
    dataLeft_ -= count;
    return count;
}

void MpsseEngine::readBytes(std::uint8_t op, std::size_t count)
{
    scratch_.resize(count);
    wiring_.clockBytes(nullptr, scratch_.data(), count);
    if (loopback_)
        std::fill(scratch_.begin(), scratch_.end(), (lowLevels_ & 0x02) != 0 ? 0xFF : 0x00);
    if ((op & kLsbFirst) != 0)
        std::transform(scratch_.begin(), scratch_.end(), scratch_.begin(), reverseBits);
    wiring_.answer(scratch_.data(), count);
    elapse(std::uint64_t{count} * 8);
}

// Bit commands: out from the top of the byte (most significant first) or from bit 0 (least
// significant first); read bits shift in from bit 0, or from bit 7 when least significant first.
void MpsseEngine::shiftBits(std::uint8_t op, unsigned count, std::uint8_t data)
{
    const bool lsbFirst = (op & kLsbFirst) != 0;
    const bool writes = (op & kWritesData) != 0;
    const std::uint8_t held = (lowLevels_ & 0x02) != 0 ? 0xFF : 0x00;
    const std::uint8_t out = writes ? (lsbFirst ? reverseBits(data) : data) : held;
    std::uint8_t in = wiring_.clockBits(out, count);
    if (loopback_)
        in = out;
    if ((op & kReadsData) != 0) {
        const auto top = static_cast<std::uint8_t>(in & (0xFF << (8 - count)));
        answerByte(lsbFirst ? static_cast<std::uint8_t>(reverseBits(top) << (8 - count))
                            : static_cast<std::uint8_t>(top >> (8 - count)));
    }
    elapse(count);
}

// TMS is ADBUS3: bits 0..count-1 of data go out on it one clock each while TDI holds bit 7.
void MpsseEngine::shiftTms(std::uint8_t op, unsigned count, std::uint8_t data)
{
    const std::uint8_t tdi = (data & 0x80) != 0 ? 0xFF : 0x00;
    std::uint8_t in = 0;
    for (unsigned k = 0; k < count; ++k) {
        const auto tms = static_cast<std::uint8_t>(((unsigned{data} >> k) & 1U) << 3U);
        setLowPins(static_cast<std::uint8_t>((lowLevels_ & ~0x0A) | tms | (tdi & 0x02)), lowDirections_);
        const std::uint8_t bit = loopback_ ? tdi : wiring_.clockBits(tdi, 1);
        in = static_cast<std::uint8_t>((in >> 1) | (bit & 0x80));
    }
    if ((op & kReadsData) != 0)
        answerByte(in);
    elapse(count);
}

// The wait commands watch GPIOL1. A level that has not come when the command runs never comes
// on this board, so the engine hangs until a reset or purge, as the real one would.
void MpsseEngine::waitForGpio(bool high, std::uint64_t maxClocks)
{
    const bool level = (wiring_.readLowPins() & kGpiol1) != 0;
    if (level == high)
        return;
    if (maxClocks == UINT64_MAX || maxClocks == 0) {
        stalled_ = true;
        return;
    }
    idleClocks(maxClocks);
}

void MpsseEngine::idleClocks(std::uint64_t clocks)
{
    wiring_.clockIdle(clocks);
    elapse(clocks);
}

void MpsseEngine::elapse(std::uint64_t clocks)
{
    std::uint64_t ns = clocks * 1'000'000'000ULL / clockHz();
    if (threePhase_)
        ns = ns * 3 / 2;
    wiring_.wireTime(ns);
}

void MpsseEngine::setLowPins(std::uint8_t levels, std::uint8_t directions)
{
    lowLevels_ = levels;
    lowDirections_ = directions;
    wiring_.lowPinsChanged(levels, directions);
}

void MpsseEngine::answerByte(std::uint8_t value)
{
    wiring_.answer(&value, 1);
}

} // namespace sim
