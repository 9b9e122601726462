#include "configurator/ftdi/ftdi.h"

#include "configurator/ftdi/mpsse.h"
#include "d2xx/reasons.h"
#include "platform/clock.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

namespace rmq417 {

namespace {

constexpr std::uint32_t kPurgeRxTx = d2xx::kPurgeRx | d2xx::kPurgeTx;
constexpr std::uint32_t kUsbInSize = 4096;
constexpr std::uint32_t kUsbOutSize = 65536;
constexpr std::uint32_t kReadTimeoutMs = 0;
constexpr std::uint32_t kWriteTimeoutMs = 2000;
constexpr std::uint8_t kLatencyMs = 2;
constexpr std::uint32_t kOpenSettleMs = 100;

// FW_Read's bound: five polls 10 ms apart. The queue is looked at far more often within it, so
// that an answer (one USB round trip, about 0.25 ms) is taken as soon as it is there.
constexpr int kReadAttempts = 5;
constexpr std::uint64_t kReadPollUs = 10'000;
constexpr std::uint64_t kReadWaitUs = kReadAttempts * kReadPollUs;
constexpr std::uint64_t kReadCheckUs = 50;
// FW_Read's answers are a few bytes a round trip after their command: looked for more often than
// the long answers of readFlash, whose wire time dwarfs the check.
constexpr std::uint64_t kAnswerCheckUs = 10;
constexpr int kFlashReadPolls = 100;
constexpr std::uint64_t kClockMHz = 15; // the serial clock that MPSSE_Init sets
constexpr std::uint32_t kFlashReadPollMs = 3;

constexpr std::uint32_t kFlashHeaderBytes = 4; // opcode and 24-bit address
constexpr std::uint32_t kMaxPageProgramBytes = mpsse::kMaxTransferBytes - kFlashHeaderBytes;

// SPI flash opcodes.
constexpr std::uint8_t kFlashWriteEnable = 0x06;
constexpr std::uint8_t kFlashSectorErase = 0xD8;
constexpr std::uint8_t kFlashPageProgram = 0x02;
constexpr std::uint8_t kFlashReadId = 0x9F;
constexpr std::uint8_t kFlashReadStatus = 0x05;
constexpr std::uint8_t kFlashRead = 0x03;

constexpr std::uint32_t kReadIdAnswerBytes = 20;
constexpr std::size_t kCapacityCodeIndex = 2;

// ANSI text of the driver in UTF-8.
std::string utf8(std::string_view ansiText)
{
    return platform::utf16ToUtf8(platform::ansiToUtf16(ansiText));
}

// A fixed-size text field of the driver's list, which may lack its terminating NUL.
std::string fieldText(const char* field, std::size_t size)
{
    return utf8(std::string_view(field, strnlen(field, size)));
}

// UTF-8 text as the driver takes it: ANSI in the system code page.
std::string ansi(std::string_view text)
{
    return platform::utf16ToAnsi(platform::utf8ToUtf16(text));
}

AttachedBoard decode(const d2xx::DeviceInfoNode& node)
{
    return {fieldText(node.Description, sizeof node.Description),
            fieldText(node.SerialNumber, sizeof node.SerialNumber), node.Flags, node.Type, node.LocId};
}

std::vector<AttachedBoard> decode(const std::vector<d2xx::DeviceInfoNode>& nodes)
{
    std::vector<AttachedBoard> boards;
    std::transform(nodes.begin(), nodes.end(), std::back_inserter(boards),
                   [](const d2xx::DeviceInfoNode& node) { return decode(node); });
    return boards;
}

bool sharesDescription(const std::vector<AttachedBoard>& boards, std::size_t i)
{
    return std::count_if(boards.begin(), boards.end(),
                         [&](const AttachedBoard& b) { return b.description == boards[i].description; }) > 1;
}

// An entry of the channel list: the description, and where other boards share it, the serial
// number (else the location) after it, so that the entries can be told apart.
std::string entryText(const std::vector<AttachedBoard>& boards, std::size_t i)
{
    if (!sharesDescription(boards, i))
        return boards[i].description;
    const std::string& serial = boards[i].serialNumber;
    return boards[i].description + " (" + (serial.empty() ? "0x" + platform::hex(boards[i].location) : serial) + ")";
}

// A board is found again by its serial number when no other board carries the same one.
BoardId idOf(const std::vector<AttachedBoard>& boards, std::size_t i)
{
    const std::string& serial = boards[i].serialNumber;
    const bool unique = !serial.empty() && std::count_if(boards.begin(), boards.end(), [&](const AttachedBoard& b) {
                                               return b.serialNumber == serial;
                                           }) == 1;
    return {unique ? serial : std::string(), boards[i].location};
}

// Opcode and a 24-bit address, most significant byte first; higher address bits are dropped.
std::vector<std::uint8_t> flashCommand(std::uint8_t opcode, std::uint32_t address)
{
    return {opcode, mpsse::lowByte(address >> 16U), mpsse::highByte(address), mpsse::lowByte(address)};
}

// One SPI flash command as a single MPSSE stream: chip select low, the sent bytes clocked out,
// the answer clocked in and flushed to the host (answerBytes > 0), chip select high.
// sent holds 1 to 65536 bytes and answerBytes at most 65536.
std::vector<std::uint8_t> flashFrame(std::span<const std::uint8_t> sent, std::uint32_t answerBytes = 0)
{
    using namespace mpsse;
    const auto sentLength = static_cast<std::uint32_t>(sent.size()) - 1U;
    std::vector<std::uint8_t> frame;
    frame.reserve(sent.size() + 13);
    frame.insert(frame.end(), {kSetLowPins, kLowSelected, kLowDirections, kBytesOutMsbFalling, lowByte(sentLength),
                               highByte(sentLength)});
    frame.insert(frame.end(), sent.begin(), sent.end());
    if (answerBytes > 0) {
        const auto answerLength = answerBytes - 1U;
        frame.insert(frame.end(), {kBytesInMsbRising, lowByte(answerLength), highByte(answerLength), kSendImmediate});
    }
    frame.insert(frame.end(), {kSetLowPins, kLowIdle, kLowDirections});
    return frame;
}

// Clocks with no data: whole bytes of clocks, then the bits that are left.
void appendIdleClocks(std::vector<std::uint8_t>& stream, std::uint32_t clocks)
{
    using namespace mpsse;
    for (std::uint32_t bytes = clocks / 8; bytes > 0;) {
        const std::uint32_t now = std::min(bytes, kMaxTransferBytes);
        stream.insert(stream.end(), {kClockBytes, lowByte(now - 1), highByte(now - 1)});
        bytes -= now;
    }
    if (clocks % 8 != 0)
        stream.insert(stream.end(), {kClockBits, static_cast<std::uint8_t>(clocks % 8 - 1)});
}

std::string byteCount(std::uint32_t count)
{
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

} // namespace

TFtdi::TFtdi(d2xx::D2xx& driver, platform::Clock& clock, ReportLog& log) : driver_(driver), clock_(clock), log_(log) {}

// ---------------------------------------------------------------------------------------------
// Channel listing and selection

int TFtdi::SetPortDescription(std::string_view text)
{
    PortDescription_ = ansi(text);
    return 0;
}

int TFtdi::FTDI_PortList(PortListTarget& list)
{
    list.clearList();
    list.setListText("Select Port...");

    std::uint32_t count = 0;
    if (driver_.createDeviceInfoList(&count) != d2xx::kOk) {
        list.addEntry("No Device detected");
        return -1;
    }
    log_.ReportMessage("Number of detected channels: " + std::to_string(count));
    if (count == 0)
        return -1;

    std::vector<d2xx::DeviceInfoNode> nodes(count);
    if (driver_.getDeviceInfoList(nodes.data(), &count) != d2xx::kOk)
        return -1;
    // The driver may report more entries than it was given room for.
    nodes.resize(std::min<std::size_t>(count, nodes.size()));
    const std::vector<AttachedBoard> boards = decode(nodes);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        listDevice(static_cast<int>(i), nodes[i]);
        list.addBoard(entryText(boards, i), boards[i].description, idOf(boards, i));
    }
    return 0;
}

void TFtdi::listDevice(int index, const d2xx::DeviceInfoNode& node)
{
    log_.ReportMessage("No." + std::to_string(index) + ":");
    log_.ReportMessage("  Flags: 0x" + platform::hex(node.Flags));
    log_.ReportMessage("  Type: 0x" + platform::hex(node.Type));
    log_.ReportMessage("  ID: 0x" + platform::hex(node.ID));
    log_.ReportMessage("  LocId: 0x" + platform::hex(node.LocId));
    log_.ReportMessage("  SerialNumber: " + fieldText(node.SerialNumber, sizeof node.SerialNumber));
    log_.ReportMessage("  Handle: 0x" + platform::hex(node.Handle));
    log_.ReportMessage("  Description: " + fieldText(node.Description, sizeof node.Description));
}

std::optional<std::vector<AttachedBoard>> listAttachedBoards(d2xx::D2xx& driver)
{
    std::uint32_t count = 0;
    if (driver.createDeviceInfoList(&count) != d2xx::kOk)
        return std::nullopt;
    std::vector<d2xx::DeviceInfoNode> nodes(count);
    if (count > 0 && driver.getDeviceInfoList(nodes.data(), &count) != d2xx::kOk)
        return std::nullopt;
    nodes.resize(std::min<std::size_t>(count, nodes.size()));
    return decode(nodes);
}

// Why a driver call failed: what the driver knows, else the call and its status.
std::string TFtdi::driverFailure(std::string_view call, d2xx::Status status) const
{
    const std::string known = driver_.failureReason();
    return known.empty() ? std::string(call) + " failed with " + d2xx::statusText(status) : known;
}

// A failed driver call gives the log host its reason. Returns the status unchanged.
d2xx::Status TFtdi::reportDriverFailure(std::string_view call, d2xx::Status status)
{
    if (status != d2xx::kOk)
        log_.reportFailureReason(driverFailure(call, status));
    return status;
}

// ---------------------------------------------------------------------------------------------
// Open, close and bit modes

// Takes at least 200 ms: the chip settles 100 ms after its reset and 100 ms after the settings.
int TFtdi::FTDI_PortOpen()
{
    std::string why;
    if (!openChosenBoard(why)) {
        log_.ReportSystemMessage("PORT OPEN ERROR");
        log_.reportFailureReason(why);
        return -1;
    }
    if (prepareChannel() != 0) {
        log_.ReportSystemMessage("Error::FTDI_PortOpen()::Setting()");
        // A handle left open would make every later open fail until the program restarts.
        FW_Close();
        return -1;
    }
    clock_.sleepMs(kOpenSettleMs);
    log_.ReportSystemMessage("Port open");
    log_.portOpened();
    return 0;
}

// Opens the board of PortDescription, or the chosen one; false with the reason in why.
bool TFtdi::openChosenBoard(std::string& why)
{
    if (board_.board && board_.descriptionToo && !chosenBoardHasDescription(why))
        return false;
    const d2xx::Status status = openEx();
    if (status != d2xx::kOk)
        why = openFailure(status);
    return status == d2xx::kOk;
}

d2xx::Status TFtdi::openEx()
{
    if (!board_.board)
        return driver_.openEx(PortDescription_.c_str(), d2xx::kOpenByDescription, &PortHandle_);
    const BoardId& id = *board_.board;
    if (id.serialNumber.empty())
        return driver_.openExByLocation(id.location, &PortHandle_);
    return driver_.openEx(ansi(id.serialNumber).c_str(), d2xx::kOpenBySerialNumber, &PortHandle_);
}

// False, with the reason, when the chosen board is attached with another description or the
// list cannot be read to tell. A board that is not attached is left to the open to report.
bool TFtdi::chosenBoardHasDescription(std::string& why)
{
    const auto boards = listAttachedBoards(driver_);
    if (!boards) {
        why = "the list of attached boards cannot be read to check the description of the board " + chosenBoard();
        return false;
    }
    const std::string wanted = utf8(PortDescription_);
    const auto board = findChosen(*boards);
    if (board == boards->end() || board->description == wanted)
        return true;
    why = "the board " + chosenBoard() + " has the description \"" + board->description + "\", not \"" + wanted + "\"";
    return false;
}

std::optional<AttachedBoard> TFtdi::chosenAttachedBoard()
{
    const auto boards = listAttachedBoards(driver_);
    if (!boards)
        return std::nullopt;
    const auto board = findChosen(*boards);
    return board == boards->end() ? std::nullopt : std::optional<AttachedBoard>(*board);
}

// The first board of the list that FTDI_PortOpen would take, as the driver's open does.
std::vector<AttachedBoard>::const_iterator TFtdi::findChosen(const std::vector<AttachedBoard>& boards) const
{
    return std::find_if(boards.begin(), boards.end(), [&](const AttachedBoard& b) { return isChosen(b); });
}

bool TFtdi::isChosen(const AttachedBoard& board) const
{
    if (!board_.board)
        return board.description == utf8(PortDescription_);
    const BoardId& id = *board_.board;
    return id.serialNumber.empty() ? board.location == id.location : board.serialNumber == id.serialNumber;
}

// How the reasons name the board to open: "with the serial number "RMQ417-0002"".
std::string TFtdi::chosenBoard() const
{
    if (!board_.board)
        return "with the description \"" + utf8(PortDescription_) + "\"";
    const BoardId& id = *board_.board;
    if (id.serialNumber.empty())
        return "at location 0x" + platform::hex(id.location);
    return "with the serial number \"" + id.serialNumber + "\"";
}

std::string TFtdi::openFailure(d2xx::Status status)
{
    if (!board_.board) { // by description: in the driver's own words, which name the boards attached
        const std::string known = driver_.failureReason();
        return known.empty() ? "FT_OpenEx failed with " + d2xx::statusText(status) : known;
    }
    // What the driver knows (no permission on the device node, in use) comes after our own words.
    const std::string known = driver_.failureReason();
    if (status == d2xx::kDeviceNotFound)
        return "no board " + chosenBoard() + " is attached" + (known.empty() ? "" : "; " + known);
    if (status == d2xx::kDeviceNotOpened && chosenBoardIsOpenElsewhere())
        return "the board " + chosenBoard() + " is in use by another program";
    if (!known.empty())
        return "the board " + chosenBoard() + " cannot be opened: " + known;
    if (status == d2xx::kDeviceNotOpened)
        return "the board " + chosenBoard() +
               " cannot be opened: another program may hold it, or this user may not open it";
    return "the board " + chosenBoard() + " cannot be opened (driver status " + std::to_string(status) + ")";
}

// The driver's list marks the chosen board as opened (by another program: a failed open leaves
// none of ours).
bool TFtdi::chosenBoardIsOpenElsewhere()
{
    const auto boards = listAttachedBoards(driver_);
    return boards && std::any_of(boards->begin(), boards->end(), [&](const AttachedBoard& b) {
               return isChosen(b) && (b.flags & d2xx::kFlagOpened) != 0;
           });
}

// The fixed driver settings of an opened channel; stops at the first failure.
int TFtdi::prepareChannel()
{
    const auto succeeds = [this](std::string_view call, d2xx::Status status) {
        return reportDriverFailure(call, status) == d2xx::kOk;
    };
    if (!succeeds("FT_ResetDevice", driver_.resetDevice(PortHandle_)))
        return -1;
    clock_.sleepMs(kOpenSettleMs);
    const bool ok = succeeds("FT_Purge", driver_.purge(PortHandle_, kPurgeRxTx)) &&
                    succeeds("FT_SetUSBParameters", driver_.setUSBParameters(PortHandle_, kUsbInSize, kUsbOutSize)) &&
                    succeeds("FT_SetTimeouts", driver_.setTimeouts(PortHandle_, kReadTimeoutMs, kWriteTimeoutMs)) &&
                    succeeds("FT_SetLatencyTimer", driver_.setLatencyTimer(PortHandle_, kLatencyMs));
    return ok ? 0 : -1;
}

int TFtdi::PortCloseSimple()
{
    if (FW_SetBitMode(0x00, d2xx::kModeReset) != d2xx::kOk) {
        log_.ReportSystemMessage("Error::PortCloseSimple()::FT_SetBitMode()");
        // Still released, or every later open would fail.
        FW_Close();
        return -1;
    }
    if (FW_Close() != d2xx::kOk) {
        log_.ReportSystemMessage("Error::PortCloseSimple()::FT_Close()");
        return -1;
    }
    log_.ReportSystemMessage("Port Close");
    return 0;
}

d2xx::Status TFtdi::FW_Close()
{
    return driver_.close(PortHandle_);
}

d2xx::Status TFtdi::FW_SetBitMode(std::uint8_t mask, std::uint8_t mode)
{
    return reportDriverFailure("FT_SetBitMode", driver_.setBitMode(PortHandle_, mask, mode));
}

d2xx::Status TFtdi::FW_GetBitMode(std::uint8_t* pins)
{
    return reportDriverFailure("FT_GetBitMode", driver_.getBitMode(PortHandle_, pins));
}

int TFtdi::CBUS_Pin2Low()
{
    return FW_SetBitMode(kCbusResetLow, d2xx::kModeCbusBitBang) == d2xx::kOk ? 0 : -1;
}

int TFtdi::CBUS_AllInput()
{
    return FW_SetBitMode(kCbusAllInput, d2xx::kModeCbusBitBang) == d2xx::kOk ? 0 : -1;
}

// ---------------------------------------------------------------------------------------------
// MPSSE transfers

d2xx::Status TFtdi::FW_Write(const std::uint8_t* data, std::uint32_t count)
{
    std::uint32_t written = 0;
    return reportDriverFailure("FT_Write", driver_.write(PortHandle_, data, count, &written));
}

d2xx::Status TFtdi::FW_Write(std::span<const std::uint8_t> bytes)
{
    return FW_Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

d2xx::Status TFtdi::FW_GetStatus(std::uint32_t* rxBytes, std::uint32_t* txBytes)
{
    std::uint32_t eventStatus = 0;
    return driver_.getStatus(PortHandle_, rxBytes, txBytes, &eventStatus);
}

// A failed status query counts as an empty receive queue; why it failed is kept for the reason
// of a wait that then runs out.
std::uint32_t TFtdi::rxQueued()
{
    std::uint32_t rxBytes = 0;
    std::uint32_t txBytes = 0;
    const d2xx::Status status = FW_GetStatus(&rxBytes, &txBytes);
    statusFailure_ = status == d2xx::kOk ? std::string() : driverFailure("FT_GetStatus", status);
    return status == d2xx::kOk ? rxBytes : 0;
}

// ": why", when the last look at the receive queue failed.
std::string TFtdi::becauseOfStatus() const
{
    return statusFailure_.empty() ? std::string() : ": " + statusFailure_;
}

// Waits up to about 50 ms for the whole count, looking at the receive queue whenever the driver
// signals arriving bytes, or every 10 us where it cannot, and reads only once it is all there,
// so the read itself never waits; bytes beyond it stay queued.
// A status poll learns of a finished page within 10 us of its answer's arrival.
int TFtdi::FW_Read(std::uint8_t* buffer, std::uint32_t count)
{
    return readWithin(buffer, count, kReadWaitUs, "FW_Read", kAnswerCheckUs);
}

int TFtdi::readWithin(std::uint8_t* buffer, std::uint32_t count, std::uint64_t waitUs, std::string_view call,
                      std::uint64_t checkUs)
{
    const std::uint64_t deadlineUs = clock_.nowUs() + waitUs;
    for (;;) {
        if (rxQueued() >= count) {
            std::uint32_t received = 0;
            const auto status = driver_.read(PortHandle_, buffer, count, &received);
            // A read that fails with the bytes announced means the device has gone.
            reportDriverFailure("FT_Read", status == d2xx::kOk && received != count ? d2xx::kIoError : status);
            return status == d2xx::kOk && received == count ? 0 : -1;
        }
        const std::uint64_t nowUs = clock_.nowUs();
        if (nowUs >= deadlineUs) {
            log_.reportFailureReason("timed out waiting for " + byteCount(count) + " from the board (" +
                                     std::string(call) + ")" + becauseOfStatus());
            return -1;
        }
        if (driver_.waitForReceive(PortHandle_, deadlineUs - nowUs) != d2xx::kOk)
            clock_.sleepUs(std::min(checkUs, deadlineUs - nowUs));
    }
}

// Pins after the set-up (the FPGA stream and every flash command rely on them):
//   ADBUS0 clock        out, idle low        ADBUS1 data out  out, low
//   ADBUS2 data in      in (flash DO)        ADBUS3 flash CS  out, high (low during a command)
//   ADBUS4-7            in, unused           ACBUS6 spare     out, low
int TFtdi::MPSSE_Init()
{
    using namespace mpsse;
    // One command a line.
    // clang-format off
    static constexpr std::array<std::uint8_t, 15> kSetup{
        kLoopbackOff,
        kAdaptiveClockingOff,
        kDivideBy5Off,                          // 60 MHz base clock
        kSetClockDivisor, 0x01, 0x00,           // divisor 1: 60 MHz / ((1 + 1) * 2) = 15 MHz
        kSetLowPins, kLowIdle, kLowDirections,  // chip select high, clock and data low
        kSetHighPins, 0x00, kHighDirections,    // ACBUS6 an output, low
        kClockBytes, 0xFF, 0xFF,                // 65536 * 8 idle clocks with the flash deselected
    };
    // clang-format on
    if (FW_SetBitMode(0x00, d2xx::kModeMpsse) != d2xx::kOk)
        return -1;
    return FW_Write(kSetup) == d2xx::kOk ? 0 : -1;
}

// ADBUS as at rest, ACBUS6 an output at the given level. Sends no set-up first: meaningful only
// once the chip is in MPSSE mode.
d2xx::Status TFtdi::MPSSE_SetAcbus6(bool high)
{
    using namespace mpsse;
    const std::array<std::uint8_t, 6> command{
        kSetLowPins, kLowIdle, kLowDirections, kSetHighPins, high ? kAcbus6 : std::uint8_t{0x00}, kHighDirections,
    };
    return FW_Write(command);
}

// ---------------------------------------------------------------------------------------------
// SPI flash commands. None waits for the flash: erase and program end with the command sent,
// and the caller polls the status register for the write-in-progress bit.

int TFtdi::sendWriteEnabled(const std::vector<std::uint8_t>& frame, std::string_view operation)
{
    if (MPSSE_WriteEnable() != 0) {
        log_.ReportSystemMessage("Error::" + std::string(operation) + "::MPSSE_WriteEnable");
        return -1;
    }
    if (FW_Write(frame) != d2xx::kOk) {
        log_.ReportSystemMessage("Error::" + std::string(operation) + "::FW_Write");
        return -1;
    }
    return 0;
}

// Sets the write-enable latch; takes effect at once.
int TFtdi::MPSSE_WriteEnable()
{
    static constexpr std::array<std::uint8_t, 1> kOpcode{kFlashWriteEnable};
    if (FW_Write(flashFrame(kOpcode)) != d2xx::kOk) {
        log_.ReportSystemMessage("Error::MPSSE_WriteEnable::FW_Write");
        return -1;
    }
    return 0;
}

// Erases the 64 KiB sector holding the address; the flash stays busy for up to seconds.
int TFtdi::MPSSE_SectorErase(std::uint32_t address)
{
    return sendWriteEnabled(flashFrame(flashCommand(kFlashSectorErase, address)), "MPSSE_SectorErase");
}

// Programs up to one page (256 bytes, wrapping within the page); busy for about a millisecond.
int TFtdi::MPSSE_PageProgram(std::uint32_t address, const std::uint8_t* data, std::uint32_t count)
{
    // The 16-bit length operand cannot carry more; the rest would reach the engine as commands.
    if (count > kMaxPageProgramBytes)
        return -1;
    std::vector<std::uint8_t> sent = flashCommand(kFlashPageProgram, address);
    sent.insert(sent.end(), data, data + count);
    return sendWriteEnabled(flashFrame(sent), "MPSSE_PageProgram");
}

// Answers at once, also while the flash is busy; the answer arrives after one USB round trip.
int TFtdi::MPSSE_ReadID(std::uint8_t* capacityCode, FlashId* jedecId)
{
    static constexpr std::array<std::uint8_t, 1> kOpcode{kFlashReadId};
    if (FW_Write(flashFrame(kOpcode, kReadIdAnswerBytes)) != d2xx::kOk)
        return -1;
    std::array<std::uint8_t, kReadIdAnswerBytes> answer{};
    if (FW_Read(answer.data(), kReadIdAnswerBytes) != 0)
        return -1;
    *capacityCode = answer[kCapacityCodeIndex];
    if (jedecId != nullptr)
        std::copy_n(answer.begin(), jedecId->size(), jedecId->begin());
    return 0;
}

// Answers at once, also while the flash is busy; bit 0 is write-in-progress.
int TFtdi::MPSSE_ReadStatus(std::uint8_t* status)
{
    static constexpr std::array<std::uint8_t, 1> kOpcode{kFlashReadStatus};
    FW_Write(flashFrame(kOpcode, 1));
    return FW_Read(status, 1);
}

// The answer arrives after its wire time (about 0.5 us a byte at 15 MHz) and a USB round trip;
// polls up to 100 times, 3 ms apart (at least 300 ms before it gives up).
int TFtdi::MPSSE_Read(std::uint32_t address, std::uint8_t* buffer, std::uint32_t length)
{
    if (length == 0 || length > mpsse::kMaxTransferBytes)
        return -1;
    FW_Write(flashFrame(flashCommand(kFlashRead, address), length));
    std::uint32_t rxBytes = 0;
    for (int poll = 0; poll < kFlashReadPolls; ++poll) {
        rxBytes = rxQueued();
        const std::string pollLine = "RxBytes:" + std::to_string(rxBytes) + ", Loop:" + std::to_string(poll);
        if (rxBytes == length) {
            const int result = FW_Read(buffer, length);
            log_.ReportSystemMessage(pollLine);
            return result;
        }
        log_.ReportSystemMessage(pollLine);
        clock_.sleepMs(kFlashReadPollMs);
    }
    // More than asked: bytes that no command asked for came with the answer.
    const std::string more = rxBytes > length ? ": " + byteCount(rxBytes) + " came instead" : std::string();
    log_.reportFailureReason("timed out waiting for the flash's answer of " + byteCount(length) + " (MPSSE_Read)" +
                             (statusFailure_.empty() ? more : becauseOfStatus()));
    return -1;
}

// MPSSE_Read's 3 ms polls would add up to 3 ms to every chunk of a long read; this one takes the
// answer within 50 us of its arrival and gives up 50 ms after its wire time.
int TFtdi::readFlash(std::uint32_t address, std::uint8_t* buffer, std::uint32_t length)
{
    if (length == 0 || length > mpsse::kMaxTransferBytes)
        return -1;
    if (FW_Write(flashFrame(flashCommand(kFlashRead, address), length)) != d2xx::kOk)
        return -1;
    const std::uint64_t wireUs = std::uint64_t{length} * 8 / kClockMHz + 1;
    if (readWithin(buffer, length, wireUs + kReadWaitUs, "readFlash", kReadCheckUs) != 0)
        return -1;
    // Bytes beyond the answer would have shifted it: the chunk cannot be trusted.
    if (const std::uint32_t extra = rxQueued(); extra != 0) {
        log_.reportFailureReason("the board sent " + byteCount(extra) + " more than the flash's answer (readFlash)");
        return -1;
    }
    return 0;
}

int TFtdi::sendPagesPipelined(std::span<const PageWrite> pages, std::uint32_t idleClocks, std::uint8_t* statuses)
{
    static constexpr std::array<std::uint8_t, 1> kWriteEnable{kFlashWriteEnable};
    static constexpr std::array<std::uint8_t, 1> kReadStatus{kFlashReadStatus};
    pipelined_.clear();
    const auto append = [this](const std::vector<std::uint8_t>& frame) {
        pipelined_.insert(pipelined_.end(), frame.begin(), frame.end());
    };
    for (const PageWrite& page : pages) {
        if (page.count == 0 || page.count > kMaxPageProgramBytes)
            return -1;
        std::vector<std::uint8_t> sent = flashCommand(kFlashPageProgram, page.address);
        sent.insert(sent.end(), page.data, page.data + page.count);
        append(flashFrame(kWriteEnable));
        append(flashFrame(sent));
        appendIdleClocks(pipelined_, idleClocks);
        append(flashFrame(kReadStatus, 1));
    }
    if (FW_Write(pipelined_) != d2xx::kOk) {
        log_.ReportSystemMessage("Error::MPSSE_PageProgram::FW_Write");
        return -1;
    }
    return FW_Read(statuses, static_cast<std::uint32_t>(pages.size()));
}

// A look at the receive queue costs a poll that waits for the chip (about 1 ms over libftdi): it
// is made once, after the last batch. A byte beyond the answers would have shifted them.
int TFtdi::endPipelinedPages()
{
    if (const std::uint32_t extra = rxQueued(); extra != 0) {
        log_.reportFailureReason("the board sent " + byteCount(extra) +
                                 " more than the status answers of the pipelined pages");
        return -1;
    }
    return 0;
}

} // namespace rmq417
