/*
 * Adds up, in microseconds, the least time a job on the simulated board can take, from wire time,
 * round trips, flash busy times and fixed waits. Small helpers price single steps and the public
 * functions sum them for a whole job; the ROM sums begin with startUs. The Floor argument decides
 * whether the procedure's own pauses count too. Nothing is run or stored.
 */
#include "bench/floor.h"

#include "sim/board.h"

#include <algorithm>
#include <cstddef>

namespace bench {

namespace {

constexpr double kClockMHz = 15.0;
constexpr double kOpenUs = 200'000;
constexpr double kResetPulseUs = 100'000;
constexpr double kDoneWaitUs = 100'000;
constexpr double kSetupClocks = 524'288;
constexpr double kMpsseSleepUs = 5'000;
constexpr std::uint64_t kTimerUs = 100'000;
constexpr std::uint64_t kConfigChunk = 4096;
constexpr std::uint64_t kSector = 65536;
constexpr std::uint64_t kPage = sim::kPageSize;
constexpr std::uint64_t kReadChunk = 32768; // -P's read-back
constexpr std::uint64_t kBulkChunk = 65536; // --read, --verify-only
const double kRoundTripUs = static_cast<double>(sim::kUsbRoundTripUs);

// Bits divided by clocks per microsecond give microseconds directly: 65,536 bytes are 524,288
// clocks, about 34,953 us.
double wireUs(double bytes)
{
    return bytes * 8 / kClockMHz;
}

// Counts the steps that cover value rather than rounding value itself up: 65,537 in steps of
// 65,536 gives 2, and 0 gives 0.
std::uint64_t ceil(std::uint64_t value, std::uint64_t step)
{
    return (value + step - 1) / step;
}

double pageUs(const sim::FlashModel& flash, std::uint64_t bytes, Floor floor)
{
    // write enable (1), program command (4 + data), status read (1 out, 1 in)
    return static_cast<double>(flash.pageProgramUs) + (floor == Floor::kDesign ? kRoundTripUs : 0) +
           wireUs(1.0 + 4.0 + static_cast<double>(bytes) + 2.0);
}

double eraseUs(const sim::FlashModel& flash, Floor floor)
{
    // A step of 1 leaves the erase time as it is; with the timer's step, 250,000 us become 3
    // ticks, so 300,000 us.
    const std::uint64_t step = floor == Floor::kDesign ? kTimerUs : 1;
    return static_cast<double>(ceil(flash.sectorEraseUs, step) * step);
}

// One READ of that many bytes: command, answer, one round trip.
double readUs(std::uint64_t bytes)
{
    return kRoundTripUs + wireUs(4) + wireUs(static_cast<double>(bytes));
}

double startUs()
{
    return kOpenUs + wireUs(kSetupClocks / 8) + kRoundTripUs + wireUs(1 + 20); // open, set-up, READ ID
}

double verifyUs(std::uint64_t size)
{
    double us = 0;
    for (std::uint64_t at = 0; at < size; at += kReadChunk)
        us += readUs(std::min(kReadChunk, size - at));
    return us;
}

std::uint64_t coveredSectors(std::uint64_t size)
{
    // The minimum of one makes even an empty image cost a sector erase in romFloorUs.
    return std::max<std::uint64_t>(1, ceil(size, kSector));
}

bool allErased(const std::uint8_t* from, const std::uint8_t* to)
{
    return std::all_of(from, to, [](std::uint8_t byte) { return byte == 0xFF; });
}

} // namespace

double fpgaFloorUs(std::uint64_t size, Floor floor)
{
    const double pauseUs = floor == Floor::kDesign ? kMpsseSleepUs : 0;
    // At 65,536 bytes there are 16 chunks, so the design floor holds 16 pauses, 80,000 us.
    return kOpenUs + kResetPulseUs + wireUs(kSetupClocks / 8) + wireUs(static_cast<double>(size) + 1) +
           static_cast<double>(ceil(size, kConfigChunk)) * pauseUs + kDoneWaitUs;
}

double romFloorUs(const sim::FlashModel& flash, std::uint64_t size, Floor floor)
{
    double us = startUs() + static_cast<double>(coveredSectors(size)) * eraseUs(flash, floor);
    for (std::uint64_t at = 0; at < size; at += kPage)
        us += pageUs(flash, std::min(kPage, size - at), floor);
    return us + verifyUs(size);
}

double romSkipUnchangedFloorUs(const sim::FlashModel& flash, const std::vector<std::uint8_t>& image,
                               const std::vector<std::uint8_t>& before, Floor floor)
{
    const std::uint64_t size = image.size();
    // What each sector must hold afterwards: the image, then 0xFF.
    std::vector<std::uint8_t> wanted(static_cast<std::size_t>(coveredSectors(size) * kSector), 0xFF);
    std::copy(image.begin(), image.end(), wanted.begin());
    double us = startUs();
    for (std::uint64_t sector = 0; sector < coveredSectors(size); ++sector) {
        const std::uint64_t start = sector * kSector;
        // The comparison takes a whole sector from here without a length check, so before must
        // reach the end of the last covered sector even where the image ends earlier.
        const std::uint8_t* held = before.data() + start;
        us += readUs(kSector);
        if (std::equal(held, held + kSector, wanted.data() + start))
            continue;
        if (!allErased(held, held + kSector))
            us += eraseUs(flash, floor);
        // The sector counts as blank from here on, found so or just erased, so an image page of
        // nothing but 0xFF is already right and costs nothing.
        for (std::uint64_t at = start; at < std::min(size, start + kSector); at += kPage) {
            const std::uint64_t bytes = std::min(kPage, size - at);
            if (!allErased(image.data() + at, image.data() + at + bytes))
                us += pageUs(flash, bytes, floor);
        }
    }
    // The read-back covers the whole image, sectors skipped above included.
    return us + verifyUs(size);
}

double romReadFloorUs(std::uint64_t size)
{
    double us = startUs();
    for (std::uint64_t at = 0; at < size; at += kBulkChunk)
        us += readUs(std::min(kBulkChunk, size - at));
    return us;
}

} // namespace bench
