#pragma once
// TFtdi: the board's FTDI channel. Opens it by its USB description (or, where several boards
// share one, by serial number or location), switches bit modes, moves bytes with bounded
// polling, sets up the MPSSE engine and builds the SPI flash commands.
#include "configurator/host.h"
#include "d2xx/d2xx.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Clock;
}

namespace rmq417 {

// CBUS bit-bang masks: the upper nibble sets CBUS lines 3..0 as outputs, the lower their levels.
inline constexpr std::uint8_t kCbusResetLow = 0x40; // line 2 (FPGA reset) driven low, others inputs
inline constexpr std::uint8_t kCbusAllInput = 0x00; // nothing driven: reset released, DONE readable
inline constexpr std::uint8_t kCbusDonePin = 0x08;  // DONE is line 3 of the pin byte

// One entry of the driver's device-information list, its texts in UTF-8.
struct AttachedBoard {
    std::string description;
    std::string serialNumber;
    std::uint32_t flags = 0;
    std::uint32_t type = 0;
    std::uint32_t location = 0;
};

// The boards that the driver lists, in its order; nothing when it cannot list them.
std::optional<std::vector<AttachedBoard>> listAttachedBoards(d2xx::D2xx& driver);

// Which board FTDI_PortOpen opens. Without a board, the first that carries PortDescription.
struct BoardChoice {
    std::optional<BoardId> board;
    bool descriptionToo = false; // the board must also carry PortDescription
};

// One page of a pipelined write (TFtdi::sendPagesPipelined): 1 to 256 bytes within one page.
struct PageWrite {
    std::uint32_t address = 0;
    const std::uint8_t* data = nullptr;
    std::uint32_t count = 0;
};

class TFtdi {
public:
    TFtdi(d2xx::D2xx& driver, platform::Clock& clock, ReportLog& log);

    // Channel listing and selection.
    int FTDI_PortList(PortListTarget& list);
    int SetPortDescription(std::string_view text); // ANSI text; always 0
    const std::string& PortDescription() const { return PortDescription_; }
    // Picks one board among several of a description; the description stays as it is.
    void selectBoard(BoardChoice choice) { board_ = std::move(choice); }
    // The board that FTDI_PortOpen opens, as the driver lists it now; nothing when it is not
    // attached or the list cannot be read.
    std::optional<AttachedBoard> chosenAttachedBoard();

    // Open, close and bit modes.
    int FTDI_PortOpen();
    int PortCloseSimple();
    d2xx::Status FW_Close();
    d2xx::Status FW_SetBitMode(std::uint8_t mask, std::uint8_t mode);
    d2xx::Status FW_GetBitMode(std::uint8_t* pins);
    int CBUS_Pin2Low();
    int CBUS_AllInput();

    // MPSSE transfers.
    d2xx::Status FW_Write(const std::uint8_t* data, std::uint32_t count);
    d2xx::Status FW_GetStatus(std::uint32_t* rxBytes, std::uint32_t* txBytes);
    int FW_Read(std::uint8_t* buffer, std::uint32_t count);
    int MPSSE_Init();
    d2xx::Status MPSSE_SetAcbus6(bool high);

    // SPI flash commands.
    int MPSSE_WriteEnable();
    int MPSSE_SectorErase(std::uint32_t address);
    int MPSSE_PageProgram(std::uint32_t address, const std::uint8_t* data, std::uint32_t count);
    // jedecId, when given, receives the answer's first three bytes (capacityCode is the third).
    int MPSSE_ReadID(std::uint8_t* capacityCode, FlashId* jedecId = nullptr);
    int MPSSE_ReadStatus(std::uint8_t* status);
    int MPSSE_Read(std::uint32_t address, std::uint8_t* buffer, std::uint32_t length);
    // The READ of MPSSE_Read for long reads: it waits as long as the answer needs on the wire
    // and writes no poll lines. 1 to 65536 bytes.
    int readFlash(std::uint32_t address, std::uint8_t* buffer, std::uint32_t length);
    // Pages without a round trip each: one write carries, for every page, WRITE ENABLE, PAGE
    // PROGRAM, idleClocks clocks with the flash deselected (its program time) and READ STATUS;
    // then the status answers, one a page, are read into statuses. A flash that is still busy at
    // a page's READ STATUS ignores what follows it in the write.
    int sendPagesPipelined(std::span<const PageWrite> pages, std::uint32_t idleClocks, std::uint8_t* statuses);
    // After the last pipelined batch: fails when bytes beyond the answers have come.
    int endPipelinedPages();

private:
    bool openChosenBoard(std::string& why);
    d2xx::Status openEx();
    bool chosenBoardHasDescription(std::string& why);
    bool isChosen(const AttachedBoard& board) const;
    std::vector<AttachedBoard>::const_iterator findChosen(const std::vector<AttachedBoard>& boards) const;
    std::string chosenBoard() const;
    std::string openFailure(d2xx::Status status);
    bool chosenBoardIsOpenElsewhere();
    int prepareChannel();
    void listDevice(int index, const d2xx::DeviceInfoNode& node);
    d2xx::Status FW_Write(std::span<const std::uint8_t> bytes);
    std::uint32_t rxQueued();
    std::string becauseOfStatus() const;
    // Looks at the receive queue every checkUs until count bytes are there or waitUs has passed.
    int readWithin(std::uint8_t* buffer, std::uint32_t count, std::uint64_t waitUs, std::string_view call,
                   std::uint64_t checkUs);
    int sendWriteEnabled(const std::vector<std::uint8_t>& frame, std::string_view operation);
    std::string driverFailure(std::string_view call, d2xx::Status status) const;
    d2xx::Status reportDriverFailure(std::string_view call, d2xx::Status status);

    d2xx::D2xx& driver_;
    platform::Clock& clock_;
    ReportLog& log_;
    d2xx::Handle PortHandle_{};
    std::string PortDescription_;
    BoardChoice board_;
    std::string statusFailure_;           // why the last status query failed; empty when it did not
    std::vector<std::uint8_t> pipelined_; // the stream of sendPagesPipelined, kept for the next batch
};

} // namespace rmq417
