#pragma once
// The board's SPI configuration flash: the chip facts of each model, and one flash chip as it
// behaves on its four wires (clock, DI, DO, CS#), byte by byte or bit by bit.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace sim {

struct FlashModel {
    std::string_view name;
    std::array<std::uint8_t, 3> jedecId; // manufacturer, memory type, capacity code
    std::uint32_t size;
    bool hasSubsectorErase; // 4 KiB erase (0x20)
    bool answersReadId9E;   // READ ID also under opcode 0x9E
    // Typical times of the datasheet, in microseconds.
    std::uint64_t pageProgramUs;
    std::uint64_t subsectorEraseUs;
    std::uint64_t sectorEraseUs;
    std::uint64_t bulkEraseUs;
};

std::span<const FlashModel> flashModels();
// Case-insensitive lookup; null for an unknown name.
const FlashModel* findFlashModel(std::string_view name);
const FlashModel& defaultFlashModel();

namespace flash_op {
inline constexpr std::uint8_t kWriteEnable = 0x06;
inline constexpr std::uint8_t kWriteDisable = 0x04;
inline constexpr std::uint8_t kReadStatus = 0x05;
inline constexpr std::uint8_t kRead = 0x03;
inline constexpr std::uint8_t kFastRead = 0x0B;
inline constexpr std::uint8_t kPageProgram = 0x02;
inline constexpr std::uint8_t kSubsectorErase = 0x20;
inline constexpr std::uint8_t kSectorErase = 0xD8;
inline constexpr std::uint8_t kBulkErase = 0xC7;
inline constexpr std::uint8_t kReadId = 0x9F;
inline constexpr std::uint8_t kReadIdAlt = 0x9E;
} // namespace flash_op

inline constexpr std::uint8_t kStatusWriteInProgress = 0x01;
inline constexpr std::uint8_t kStatusWriteEnableLatch = 0x02;
inline constexpr std::size_t kReadIdLength = 20;
inline constexpr std::uint32_t kPageSize = 256;

// One flash chip over memory that its owner keeps (a mapped file or a buffer). Times are
// passed in by the caller, in microseconds, so that the chip follows the board's clock.
// Program and erase change the memory when the command is accepted; the chip then stays busy
// (WIP set, everything but READ STATUS ignored) for the model's time when datasheetTiming is on.
class SpiFlash {
public:
    SpiFlash(const FlashModel& model, std::span<std::uint8_t> memory, bool datasheetTiming,
             std::span<const std::uint8_t> uniqueId = {});

    const FlashModel& model() const { return model_; }
    void setStuckBusy(bool stuck) { stuckBusy_ = stuck; }
    // Each page program then takes the typical time x (1 + r), r uniform in [-percent, +percent] %,
    // from a generator started at seed.
    void setPageTimeSpread(std::uint32_t percent, std::uint64_t seed);

    // Chip select edges.
    void select(std::uint64_t nowUs);
    void deselect(std::uint64_t nowUs);
    bool selected() const { return selected_; }

    // Clocks n whole bytes while selected: mosi (null: every byte is fill), answer into miso
    // (null: dropped). Unselected, the chip ignores the clocks and its DO floats high.
    void transfer(const std::uint8_t* mosi, std::uint8_t fill, std::uint8_t* miso, std::size_t n, std::uint64_t nowUs);
    // Clocks count (1..8) bits, most significant first from the top of mosi; returns the DO bits
    // in the same positions.
    std::uint8_t transferBits(std::uint8_t mosi, unsigned count, std::uint64_t nowUs);

    std::uint8_t status(std::uint64_t nowUs) const;
    bool busy(std::uint64_t nowUs) const;
    // The opcode of the command in progress; 0 before the first byte of a selection.
    std::uint8_t opcode() const { return opcode_; }

private:
    enum class Phase { kOpcode, kAddress, kDummy, kReadData, kReadId, kReadStatus, kProgram, kDone, kIgnore };

    std::uint8_t nextOut(std::uint64_t nowUs) const;
    void accept(std::uint8_t mosi, std::uint64_t nowUs);
    void startCommand(std::uint8_t op, std::uint64_t nowUs);
    void afterAddress();
    void finishCommand(std::uint64_t nowUs);
    void program();
    void erase(std::uint32_t start, std::uint32_t length, std::uint64_t busyUs, std::uint64_t nowUs);
    void startBusy(std::uint64_t busyUs, std::uint64_t nowUs);
    std::uint64_t pageProgramUs();
    void readRun(std::uint8_t* miso, std::size_t n);

    const FlashModel& model_;
    std::span<std::uint8_t> memory_;
    bool datasheetTiming_;
    std::array<std::uint8_t, kReadIdLength> id_{};
    bool stuckBusy_ = false;
    std::uint32_t spreadPercent_ = 0;
    std::uint64_t spreadState_ = 0;

    bool writeEnabled_ = false;
    std::uint64_t busyUntilUs_ = 0;

    bool selected_ = false;
    Phase phase_ = Phase::kOpcode;
    std::uint8_t opcode_ = 0;
    std::uint64_t bitsClocked_ = 0; // since select
    std::uint32_t address_ = 0;
    unsigned addressBytes_ = 0;
    std::size_t idIndex_ = 0;
    std::array<std::uint8_t, kPageSize> page_{};
    std::uint32_t pageBytes_ = 0;

    // Bit-level clocking: the byte being shifted.
    unsigned bitPos_ = 0;
    std::uint8_t shiftIn_ = 0;
    std::uint8_t shiftOut_ = 0xFF;
};

} // namespace sim
