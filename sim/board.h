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
#include <string>

namespace platform {
class Clock;
}

namespace sim {

class BoardImpl;

enum class Timing {
    Fast,      // no busy times, answers at once: for tests
    Datasheet, // typical flash times, USB round trips, wire time at the MPSSE clock
};

// The folder with board.ini, flash.bin and the FPGA's state. Creating the object creates the
// folder and its files on first use.
class StateFolder {
public:
    explicit StateFolder(std::filesystem::path dir);
    // RMQ417_SIM_DIR, else a per-user state folder.
    static std::filesystem::path defaultPath();

    const std::filesystem::path& path() const { return dir_; }
    int boardCount() const;
    std::string description(int index) const;
    std::string serialNumber(int index) const;

private:
    std::filesystem::path dir_;
};

// One board of the folder, opened by this process. A board is held by one process at a time.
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

    // USB-side operations of the FTDI chip. Each returns false when the board is gone.
    bool reset();
    bool purge(bool rx, bool tx);
    bool setLatencyTimer(std::uint8_t ms);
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
