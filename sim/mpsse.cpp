#include "sim/mpsse.h"

#include <algorithm>
#include <array>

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

constexpr bool isDataShift(std::uint8_t op)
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

constexpr bool isTms(std::uint8_t op)
{
    return op == 0x4A || op == 0x4B || op == 0x6A || op == 0x6B || op == 0x6E || op == 0x6F;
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
    setHighPins(0, 0);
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
    const Command& command = commandFor(op);
    if (command.run == nullptr) {
        const std::uint8_t reply[2] = {kBadCommand, op};
        wiring_.answer(reply, 2);
        return;
    }
    op_ = op;
    operandsHave_ = 0;
    operandsNeed_ = command.operands;
    inCommand_ = true;
    if (operandsNeed_ == 0)
        execute();
}

void MpsseEngine::execute()
{
    inCommand_ = false;
    commandFor(op_).run(*this);
}

// The two operands as one 16-bit value, low byte first.
std::uint16_t MpsseEngine::operandWord() const
{
    return static_cast<std::uint16_t>(operands_[0] | operands_[1] << 8);
}

// A byte count in the operands stands for one byte more.
std::size_t MpsseEngine::operandLength() const
{
    return std::size_t{operandWord()} + 1;
}

// The shift commands' bit count (1-8) in the first operand.
unsigned MpsseEngine::operandBits() const
{
    return (operands_[0] & 7U) + 1;
}

// What the engine does with the opcode's operands, and how many it takes: the data shifts and
// TMS commands by their bits, the others by their opcode.
constexpr MpsseEngine::Command MpsseEngine::commandOf(std::uint8_t op)
{
    using E = MpsseEngine;
    if (isDataShift(op) && (op & kBitMode) != 0)
        return {(op & kWritesData) != 0 ? 2U : 1U, [](E& e) { e.shiftBits(e.op_, e.operandBits(), e.operands_[1]); }};
    if (isDataShift(op) && (op & kWritesData) != 0)
        return {2, [](E& e) { e.dataLeft_ = e.operandLength(); }}; // the data bytes follow in the stream
    if (isDataShift(op))
        return {2, [](E& e) { e.readBytes(e.op_, e.operandLength()); }};
    if (isTms(op))
        return {2, [](E& e) { e.shiftTms(e.op_, e.operandBits(), e.operands_[1]); }};

    // The commands other than the data shifts, as the chip knows them.
    struct Row {
        std::uint8_t op;
        Command command;
    };
    constexpr auto kNothing = [](E&) {}; // nothing to model on this board
    constexpr Row kRows[] = {
        {0x80, {2, [](E& e) { e.setLowPins(e.operands_[0], e.operands_[1]); }}},               // set low pins
        {0x81, {0, [](E& e) { e.answerByte(e.wiring_.readLowPins()); }}},                      // read low pins
        {0x82, {2, [](E& e) { e.setHighPins(e.operands_[0], e.operands_[1]); }}},              // set high pins
        {0x83, {0, [](E& e) { e.answerByte(e.wiring_.readHighPins()); }}},                     // read high pins
        {0x84, {0, [](E& e) { e.loopback_ = true; }}},                                         // loopback on
        {0x85, {0, [](E& e) { e.loopback_ = false; }}},                                        // loopback off
        {0x86, {2, [](E& e) { e.divisor_ = e.operandWord(); }}},                               // set divisor
        {0x87, {0, [](E& e) { e.wiring_.sendImmediate(); }}},                                  // send immediate
        {0x88, {0, [](E& e) { e.waitForGpio(true, 0); }}},                                     // wait until high
        {0x89, {0, [](E& e) { e.waitForGpio(false, 0); }}},                                    // wait until low
        {0x8A, {0, [](E& e) { e.divideBy5_ = false; }}},                                       // divide by 5 off
        {0x8B, {0, [](E& e) { e.divideBy5_ = true; }}},                                        // divide by 5 on
        {0x8C, {0, [](E& e) { e.threePhase_ = true; }}},                                       // three phase on
        {0x8D, {0, [](E& e) { e.threePhase_ = false; }}},                                      // three phase off
        {0x8E, {1, [](E& e) { e.idleClocks(e.operandBits()); }}},                              // clock bits
        {0x8F, {2, [](E& e) { e.idleClocks(std::uint64_t{e.operandLength()} * 8); }}},         // clock bytes
        {0x94, {0, [](E& e) { e.waitForGpio(true, UINT64_MAX); }}},                            // clock until high
        {0x95, {0, [](E& e) { e.waitForGpio(false, UINT64_MAX); }}},                           // clock until low
        {0x96, {0, kNothing}},                                                                 // adaptive on
        {0x97, {0, kNothing}},                                                                 // adaptive off
        {0x9C, {2, [](E& e) { e.waitForGpio(true, std::uint64_t{e.operandLength()} * 8); }}},  // clock bytes until high
        {0x9D, {2, [](E& e) { e.waitForGpio(false, std::uint64_t{e.operandLength()} * 8); }}}, // clock bytes until low
        {0x9E, {2, kNothing}},                                                                 // open drain outputs
    };
    for (const Row& row : kRows) {
        if (row.op == op)
            return row.command;
    }
    return {}; // no command of the chip
}

const MpsseEngine::Command& MpsseEngine::commandFor(std::uint8_t op)
{
    static constexpr std::array<Command, 256> kCommands = [] {
        std::array<Command, 256> commands{};
        for (std::size_t code = 0; code < commands.size(); ++code)
            commands[code] = commandOf(static_cast<std::uint8_t>(code));
        return commands;
    }();
    return kCommands[op];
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

void MpsseEngine::setHighPins(std::uint8_t levels, std::uint8_t directions)
{
    highLevels_ = levels;
    highDirections_ = directions;
    wiring_.highPinsChanged(levels, directions);
}

void MpsseEngine::answerByte(std::uint8_t value)
{
    wiring_.answer(&value, 1);
}

} // namespace sim
