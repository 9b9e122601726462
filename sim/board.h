#pragma once
// The simulated RMQ-417 board: a 232H-class FTDI chip (MPSSE engine, CBUS bit-bang) wired to
// an SPI configuration flash and a slave-serial FPGA, with its state kept in a folder so that
// consecutive runs, and other programs, see the same board.
//
// Wiring, as on the real board:
//   ADBUS0 clock, ADBUS1 data out (flash DI and FPGA DIN), ADBUS2 data in (flash DO),
//   ADBUS3 flash chip select (active low), ACBUS6 spare output,
//   CBUS2 FPGA PROG_B (reset, active low), CBUS3 FPGA DONE.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Clock;
}

namespace sim {

class BoardImpl;
struct FlashModel;

enum class Timing {
    kFast,      // no busy times, answers at once: for tests
    kDatasheet, // typical flash times, USB round trips, wire time at the MPSSE clock
};

// Datasheet timing: an answer that a command flushes with 0x87 reaches the host one USB round
// trip after the command; any other answer once the chip's latency timer has run out as well.
inline constexpr std::uint64_t kUsbRoundTripUs = 250;

// How the FPGA boots: from the host over slave serial, or by itself from the flash when its
// reset is released and at power-up.
enum class BootMode { kSlaveSerial, kMasterSpi };

// Faults on demand (keys of board.ini, see docs/simulated-board.md).
struct Faults {
    std::optional<std::uint64_t> unplugAfterBytes; // the board is gone once this many bytes were written
    bool flashStuckBusy = false;                   // the flash never leaves its busy state
    bool statusReadsFail = false;                  // READ STATUS answers nothing
    bool misoStuckLow = false;                     // every answer of the flash reads 0x00
    std::optional<std::uint64_t> flipToBoardAt;    // bit 0 of this written byte is inverted
    std::optional<std::uint64_t> flipFromBoardAt;  // bit 0 of this answer byte is inverted
};

// A latency spike: every `every`-th USB transfer (control or bulk) completes `ms` late.
struct LatencySpike {
    std::uint32_t ms = 0;
    std::uint64_t every = 0;
};

// Faults of the USB link, which only the USB stand-in (sim/usb) plays (keys fault-usb-*, see
// docs/simulated-board.md). Each names a transfer by its number, counted from 0 since the interface was
// claimed: among the bulk IN transfers, the bulk OUT transfers, or all transfers (control and
// bulk). A fault waits from there for the first transfer it fits, and fires once.
struct UsbFaults {
    std::optional<std::uint64_t> inTimeoutAt;     // IN: times out with nothing, the answer kept
    std::optional<std::uint64_t> outTimeoutAt;    // OUT: times out after half of its packets
    std::optional<std::uint64_t> shortPacketAt;   // IN: ends early with a short packet
    std::optional<std::uint64_t> extraBytesAt;    // IN: carries bytes that nobody asked for
    std::optional<std::uint64_t> modemErrorsFrom; // IN: from here on, packets report line errors
    std::optional<std::uint64_t> stallAt;         // all: the endpoint stalls (a bulk one for good)
    std::optional<std::uint64_t> goneAt;          // all: the device goes away in this transfer
    std::optional<LatencySpike> latency;
};

// The flash's page-program time varies around its typical value, as on real parts: each page
// takes typical x (1 + r), r uniform in [-percent, +percent] %, drawn from a generator seeded
// with seed, so that a run can be repeated.
struct PageTimeSpread {
    std::uint32_t percent = 0;
    std::uint64_t seed = 1;
};

struct BoardSettings {
    const FlashModel* flash = nullptr;
    Timing timing = Timing::kFast;
    BootMode mode = BootMode::kSlaveSerial;
    std::string description;
    std::string serialNumber;
    Faults faults;
    UsbFaults usbFaults;
    PageTimeSpread pageTimeSpread;
};

// Each board has a flash file of the flash's full size: the count is kept small so that a slip
// in board.ini cannot fill the disk.
inline constexpr int kMaxBoards = 16;

// Keys of board.ini, section [board]; a board k >= 2 may override any but "boards" in [board<k>].
namespace key {
inline constexpr std::string_view kFlash = "flash";
inline constexpr std::string_view kTiming = "timing";
inline constexpr std::string_view kBoards = "boards";
inline constexpr std::string_view kDescription = "description";
inline constexpr std::string_view kSerial = "serial";
inline constexpr std::string_view kMode = "mode";
inline constexpr std::string_view kUnplugAfter = "fault-unplug-after";
inline constexpr std::string_view kStuckBusy = "fault-stuck-busy";
inline constexpr std::string_view kStatusFails = "fault-status-fails";
inline constexpr std::string_view kMisoLow = "fault-miso-low";
inline constexpr std::string_view kFlipToBoard = "fault-flip-to-board";
inline constexpr std::string_view kFlipFromBoard = "fault-flip-from-board";
inline constexpr std::string_view kUsbInTimeout = "fault-usb-in-timeout";
inline constexpr std::string_view kUsbOutTimeout = "fault-usb-out-timeout";
inline constexpr std::string_view kUsbShortPacket = "fault-usb-short-packet";
inline constexpr std::string_view kUsbStall = "fault-usb-stall";
inline constexpr std::string_view kUsbExtraBytes = "fault-usb-extra-bytes";
inline constexpr std::string_view kUsbModemErrors = "fault-usb-modem-errors";
inline constexpr std::string_view kUsbGone = "fault-usb-gone";
inline constexpr std::string_view kUsbLatency = "fault-usb-latency";
inline constexpr std::string_view kPageTimeSpread = "page-time-spread";
} // namespace key

// The folder with board.ini, flash.bin and the FPGA's state. Creating the object creates the
// folder and its files on first use (error() says what failed).
class StateFolder {
public:
    explicit StateFolder(std::filesystem::path dir);
    // RMQ417_SIM_DIR as the user named it; else the user's own state folder, which is made on
    // first use and kept private (makePrivateFolder). Empty, with the reason in why, when there
    // is no such folder or it is not private. The files of any state folder are opened without
    // following a symbolic link.
    static std::filesystem::path defaultPath(std::string* why);

    const std::filesystem::path& path() const { return dir_; }
    const std::string& error() const { return error_; }
    int boardCount() const;
    std::string description(int index) const;
    std::string serialNumber(int index) const;

    // The settings of board index (0-based); no value, with the reason in why, for a bad entry.
    std::optional<BoardSettings> settings(int index, std::string* why = nullptr) const;
    // A raw value of board.ini for board index, with its per-board override.
    std::string setting(int index, std::string_view name) const;
    // Writes a value into [board] (index 0) or [board<index+1>]; false when it cannot be written.
    bool setSetting(int index, std::string_view name, std::string_view value);
    // Empty when value is a valid entry for the key, else what is wrong with it.
    static std::string checkSetting(std::string_view name, std::string_view value);

    // False, with the reason in why, when the board's own state file cannot be read.
    bool usable(int index, std::string* why) const;
    // True while a process holds the board open.
    bool boardInUse(int index) const;

    // State that a board keeps while powered, as the last process left it.
    bool fpgaDone(int index) const;
    std::string acbus6(int index) const; // "low", "high" or "input"

    std::filesystem::path boardIni() const;
    std::filesystem::path flashFile(int index) const;
    std::filesystem::path stateFile(int index) const;
    std::filesystem::path lockFile(int index) const;

private:
    void createFiles();

    std::filesystem::path dir_;
    std::string error_;
};

// One board of the folder, opened by this process. A board is held by one process at a time;
// within the process, calls come from one thread at a time.
class Board {
public:
    // Null (with the reason in why) when the board does not exist or another process holds it.
    static std::unique_ptr<Board> open(const StateFolder& folder, int index, platform::Clock& clock,
                                       std::string* why = nullptr);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // False once the board has been unplugged (fault injection); every call below then fails.
    bool present() const;

    const BoardSettings& settings() const;
    // The FPGA's DONE line and ACBUS6 as the pins show them now.
    bool fpgaDone() const;
    std::string acbus6() const;
    // Power off and on: the FPGA loses its configuration (and in master-spi mode loads itself
    // from the flash); the flash keeps its contents.
    void powerCycle();

    // USB-side operations of the FTDI chip. Each returns false when the board is gone.
    bool reset();
    bool purge(bool rx, bool tx);
    bool setLatencyTimer(std::uint8_t ms);
    // Modes 0x00 (reset), 0x02 (MPSSE), 0x20 (CBUS bit-bang); false for any other mode.
    bool setBitMode(std::uint8_t mask, std::uint8_t mode);
    bool readPins(std::uint8_t* pins);
    // Bytes for the chip: MPSSE commands in MPSSE mode.
    bool write(const std::uint8_t* data, std::size_t count);
    // Answer bytes that have reached the host so far.
    std::size_t rxAvailable();
    // Takes up to count answer bytes from the receive queue; returns how many.
    std::size_t read(std::uint8_t* data, std::size_t count);

private:
    explicit Board(std::unique_ptr<BoardImpl> impl);
    std::unique_ptr<BoardImpl> impl_;
};

} // namespace sim
