#include "sim/fpga.h"

namespace sim {

namespace {

constexpr std::uint32_t kSync = (std::uint32_t{bitstream::kSyncWord[0]} << 24) |
                                (std::uint32_t{bitstream::kSyncWord[1]} << 16) |
                                (std::uint32_t{bitstream::kSyncWord[2]} << 8) | bitstream::kSyncWord[3];

} // namespace

Fpga::Fpga(bool configured, std::uint32_t deviceId)
    : deviceId_(deviceId), state_(configured ? State::kDone : State::kHunting)
{
}

void Fpga::setProgram(bool high)
{
    if (!high) {
        state_ = State::kReset;
    } else if (state_ == State::kReset) {
        powerUp();
    }
}

void Fpga::powerUp()
{
    state_ = State::kHunting;
    shift_ = 0;
    partialBits_ = 0;
    field_ = Field::Type;
    fieldValue_ = 0;
    fieldBytes_ = 0;
    crc_ = 0;
    idSeen_ = false;
    framesSeen_ = false;
}

void Fpga::clockBytes(const std::uint8_t* data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        byte(data[i]);
}

void Fpga::clockBits(std::uint8_t bits, unsigned count)
{
    for (unsigned k = 0; k < count; ++k)
        bit((unsigned{bits} >> (7 - k)) & 1U);
}

void Fpga::clockIdle(std::uint64_t clocks, bool level)
{
    if (state_ == State::kStartup) {
        startupClocks(clocks);
        return;
    }
    // A steady line fills the hunting window after 32 clocks; more change nothing.
    if (state_ == State::kHunting && clocks > 32)
        clocks = 32;
    for (std::uint64_t k = 0; k < clocks && state_ != State::kStartup; ++k)
        bit(level ? 1U : 0U);
    if (state_ == State::kStartup)
        startupClocks(0);
}

void Fpga::loadFrom(std::span<const std::uint8_t> memory)
{
    for (std::size_t i = 0; i < memory.size() && (state_ == State::kHunting || state_ == State::kPackets); ++i)
        byte(memory[i]);
    if (state_ == State::kStartup)
        startupClocks(bitstream::kStartupClocks); // the FPGA gives its own start-up clocks
}

void Fpga::byte(std::uint8_t b)
{
    switch (state_) {
    case State::kHunting:
        // Fast way through erased flash and idle lines: the window cannot change.
        if ((shift_ == 0 && b == 0x00) || (shift_ == 0xFFFFFFFFU && b == 0xFF))
            return;
        clockBits(b, 8);
        return;
    case State::kPackets:
        if (partialBits_ == 0)
            packetByte(b);
        else
            clockBits(b, 8);
        return;
    case State::kStartup:
        startupClocks(8);
        return;
    case State::kReset:
    case State::kDone:
    case State::kFailed:
        return;
    }
}

void Fpga::bit(unsigned b)
{
    switch (state_) {
    case State::kHunting:
        shift_ = (shift_ << 1) | b;
        if (shift_ == kSync) {
            state_ = State::kPackets;
            partialBits_ = 0;
        }
        return;
    case State::kPackets:
        partial_ = static_cast<std::uint8_t>((unsigned{partial_} << 1U) | b);
        if (++partialBits_ == 8) {
            partialBits_ = 0;
            packetByte(partial_);
        }
        return;
    case State::kStartup:
        startupClocks(1);
        return;
    case State::kReset:
    case State::kDone:
    case State::kFailed:
        return;
    }
}

void Fpga::packetByte(std::uint8_t b)
{
    if (field_ != Field::kCrc)
        crc_ = bitstream::crc32(crc_, &b, 1);
    switch (field_) {
    case Field::Type:
        beginPacket(b);
        return;
    case Field::kLength:
        fieldValue_ = (fieldValue_ << 8) | b;
        if (++fieldBytes_ < 3)
            return;
        remaining_ = fieldValue_;
        if ((type_ == bitstream::kDeviceIdPacket && remaining_ != 4) ||
            (type_ == bitstream::kStartupPacket && remaining_ != 0))
            return fail();
        field_ = remaining_ > 0 ? Field::kPayload : Field::kCrc;
        fieldValue_ = 0;
        fieldBytes_ = 0;
        return;
    case Field::kPayload:
        payloadWord_ = (payloadWord_ << 8) | b;
        if (--remaining_ == 0)
            field_ = Field::kCrc;
        return;
    case Field::kCrc:
        fieldValue_ = (fieldValue_ << 8) | b;
        if (++fieldBytes_ == 4)
            endPacket();
        return;
    }
}

void Fpga::beginPacket(std::uint8_t type)
{
    const bool inOrder = (type == bitstream::kDeviceIdPacket && !idSeen_) ||
                         (type == bitstream::kFrameDataPacket && idSeen_) ||
                         (type == bitstream::kStartupPacket && framesSeen_);
    if (!inOrder)
        return fail();
    type_ = type;
    field_ = Field::kLength;
    fieldValue_ = 0;
    fieldBytes_ = 0;
}

void Fpga::endPacket()
{
    if (fieldValue_ != crc_)
        return fail();
    crc_ = 0;
    field_ = Field::Type;
    fieldValue_ = 0;
    fieldBytes_ = 0;
    switch (type_) {
    case bitstream::kDeviceIdPacket:
        if (payloadWord_ != deviceId_)
            return fail();
        idSeen_ = true;
        return;
    case bitstream::kFrameDataPacket:
        framesSeen_ = true;
        return;
    default:
        state_ = State::kStartup;
        startupSeen_ = 0;
        return;
    }
}

void Fpga::startupClocks(std::uint64_t clocks)
{
    startupSeen_ += clocks;
    if (startupSeen_ >= bitstream::kStartupClocks)
        state_ = State::kDone;
}

} // namespace sim
