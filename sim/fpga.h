#pragma once
// The board's FPGA as its configuration pins see it: PROG_B, DONE, and in slave-serial mode
// a clock and a data line, most significant bit of each byte first. It looks for the sync word
// at any bit position, then takes the packets of sim/bitstream.h; anything wrong (a CRC, the
// order of the packets, another device's id) stops it with DONE low until PROG_B is pulsed.
#include "sim/bitstream.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace sim {

class Fpga {
public:
    explicit Fpga(bool configured = false, std::uint32_t deviceId = bitstream::kBoardDeviceId);

    bool done() const { return state_ == State::kDone; }
    bool failed() const { return state_ == State::kFailed; }

    // PROG_B low clears the configuration and holds the FPGA; high lets it wait for a stream.
    void setProgram(bool high);
    // Power lost and back: the configuration is gone, the FPGA waits for a stream.
    void powerUp();

    // Clocks with data, most significant bit first.
    void clockBytes(const std::uint8_t* data, std::size_t n);
    void clockBits(std::uint8_t bits, unsigned count); // the top count bits of bits
    // Clocks while the data line stays at one level.
    void clockIdle(std::uint64_t clocks, bool level);

    // Master SPI boot: the FPGA reads its stream from the flash, from address 0, with its own clock.
    void loadFrom(std::span<const std::uint8_t> memory);

private:
    enum class State { kReset, kHunting, kPackets, kStartup, kDone, kFailed };
    enum class Field { Type, kLength, kPayload, kCrc };

    void bit(unsigned b);
    void byte(std::uint8_t b);
    void packetByte(std::uint8_t b);
    void beginPacket(std::uint8_t type);
    void endPacket();
    void fail() { state_ = State::kFailed; }
    void startupClocks(std::uint64_t clocks);

    std::uint32_t deviceId_;
    State state_;

    std::uint32_t shift_ = 0; // the last 32 bits, while hunting for the sync word
    std::uint8_t partial_ = 0;
    unsigned partialBits_ = 0;

    Field field_ = Field::Type;
    std::uint8_t type_ = 0;
    std::uint32_t fieldValue_ = 0;
    unsigned fieldBytes_ = 0;
    std::uint32_t remaining_ = 0;
    std::uint32_t crc_ = 0;
    std::uint32_t payloadWord_ = 0;
    bool idSeen_ = false;
    bool framesSeen_ = false;
    std::uint64_t startupSeen_ = 0;
};

} // namespace sim
