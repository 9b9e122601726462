#pragma once
// The host's MPSSE vocabulary: the engine commands the configurator sends and the pins it
// drives. The set-up stream, the FPGA configuration stream, the flash frames and the ACBUS6
// commands are all built from these. (The simulated chip states the commands on its own, so
// that a wrong constant on either side shows up in the tests.)
#include <cstdint>

namespace rmq417::mpsse {

// Engine commands. A length operand n is the count minus one, low byte first.
inline constexpr std::uint8_t kBytesOutMsbFalling = 0x11; // n low, n high, then n + 1 data bytes
inline constexpr std::uint8_t kBytesInMsbRising = 0x20;   // n low, n high: n + 1 answer bytes
inline constexpr std::uint8_t kSetLowPins = 0x80;         // value, direction (1 = output) of ADBUS
inline constexpr std::uint8_t kSetHighPins = 0x82;        // value, direction of ACBUS
inline constexpr std::uint8_t kLoopbackOff = 0x85;
inline constexpr std::uint8_t kSetClockDivisor = 0x86; // divisor low, divisor high
inline constexpr std::uint8_t kSendImmediate = 0x87;   // the answer gathered so far to the host
inline constexpr std::uint8_t kDivideBy5Off = 0x8A;    // 60 MHz base clock
inline constexpr std::uint8_t kClockBits = 0x8E;       // n: n + 1 clocks without data
inline constexpr std::uint8_t kClockBytes = 0x8F;      // n low, n high: (n + 1) * 8 clocks without data
inline constexpr std::uint8_t kAdaptiveClockingOff = 0x97;

// The length operands count bytes minus one in 16 bits.
inline constexpr std::uint32_t kMaxTransferBytes = 0x10000;

// Low pin byte (ADBUS): 0 clock, 1 data out, 2 data in, 3 flash chip select (active low).
inline constexpr std::uint8_t kLowDirections = 0x0B;
inline constexpr std::uint8_t kLowIdle = 0x08;     // chip select high, clock and data low
inline constexpr std::uint8_t kLowSelected = 0x00; // chip select low

// High pin byte (ACBUS): only ACBUS6 is an output.
inline constexpr std::uint8_t kAcbus6 = 0x40;
inline constexpr std::uint8_t kHighDirections = kAcbus6;

inline constexpr std::uint8_t lowByte(std::uint32_t value)
{
    return static_cast<std::uint8_t>(value & 0xFFU);
}

inline constexpr std::uint8_t highByte(std::uint32_t value)
{
    return static_cast<std::uint8_t>((value >> 8U) & 0xFFU);
}

} // namespace rmq417::mpsse
