#pragma once
// MPSSE byte streams as the configurator sends them, for driving the simulated board.
#include <cstdint>
#include <vector>

namespace sim_test {

using Bytes = std::vector<std::uint8_t>;

// Bit-mode change, set-up stream (15 MHz, chip select high, ACBUS6 low) and 524288 idle clocks.
Bytes mpsseSetup();
// One flash command: chip select low, the bytes out, answerLength bytes in (with 0x87), chip select high.
Bytes flashCommand(const Bytes& out, std::size_t answerLength = 0);
Bytes withAddress(std::uint8_t opcode, std::uint32_t address, const Bytes& data = {});
// The configuration stream: the data in byte-out commands of up to 4096 bytes, then 8 clocks.
Bytes configStream(const Bytes& data);

} // namespace sim_test
