#pragma once
// What any program needs on the simulated board for a job: the waits the job prescribes and the
// board's own times, nothing else. The benchmarks set the time a job takes against it.
//   open: 100 ms after the chip's reset and 100 ms after its settings; set-up: 524,288 idle
//   clocks; wire: 8 clocks a byte shifted, at 15 MHz; one USB round trip for each answer.
//   FPGA: 100 ms reset pulse and 100 ms before the DONE read, and MPSSE_Sleep (5 ms) after each
//   data command.
//   ROM: READ ID; each sector erase rounded up to the window's 100 ms status ticks; each page
//   its program time, its wire time (write enable, command, data, status read) and one round
//   trip for the status read that finds it done; each read-back chunk its wire time and one
//   round trip. Without --skip-unchanged every sector the image covers (at least one) is erased
//   and every page programmed. With it, each covered sector is read first (one 64 KiB read), and
//   only what needs it is erased (a sector that holds neither the image nor blank) and programmed
//   (pages not all 0xFF, outside sectors that hold the image already).
//   Read and verify-only: READ ID, then per 64 KiB READ command one round trip and the wire time
//   of its command and answer.
// The physical floor is what the board itself allows: the same, but no round trip for any page
// (their status reads pipelined behind their program time), each erase its own time rather than
// the window's status ticks, and for the FPGA no pause after the data commands.
#include "sim/flash.h"

#include <cstdint>
#include <vector>

namespace bench {

enum class Floor {
    kDesign,   // the procedure as designed: a round trip a page, MPSSE_Sleep after each FPGA block
    kPhysical, // the board's own limit
};

double fpgaFloorUs(std::uint64_t size, Floor floor = Floor::kDesign);
double romFloorUs(const sim::FlashModel& flash, std::uint64_t size, Floor floor = Floor::kDesign);
// image: the bytes written; before: the flash's first bytes before the run (at least the covered sectors).
double romSkipUnchangedFloorUs(const sim::FlashModel& flash, const std::vector<std::uint8_t>& image,
                               const std::vector<std::uint8_t>& before, Floor floor = Floor::kDesign);
// Reading the first size bytes of the ROM (--read, --verify-only).
double romReadFloorUs(std::uint64_t size);

} // namespace bench
