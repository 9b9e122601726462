#include "configurator/fpga/fpga.h"

#include "configurator/ftdi/mpsse.h"
#include "platform/clock.h"
#include "platform/convert.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace rmq417 {

namespace {

constexpr std::uint32_t kResetPulseMs = 100;
// Sizes are signed 32-bit counts.
constexpr auto kMaxConfigBytes = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
constexpr std::uint32_t kDoneSettleMs = 100;

constexpr std::size_t kChunkBytes = 4096;
constexpr std::size_t kChunkHeaderBytes = 3; // data command and its 16-bit length operand
// Eight clocks without data: the FPGA's start-up clocks after the last byte.
constexpr std::uint8_t kClockBits[] = {mpsse::kClockBits, 0x07};

// Runs f when the scope ends, by return or by exception.
template <typename F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ~ScopeExit() { f_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F f_;
};

// Opens the port, runs the work and closes the port again, also when the work throws. A port
// that does not open gives -1 and is left alone.
template <typename Work, typename Close>
int withOpenPort(TFtdi& ftdi, Work work, Close close)
{
    if (ftdi.FTDI_PortOpen() != 0)
        return -1;
    const ScopeExit closing(std::move(close));
    return work();
}

} // namespace

TFpga::TFpga(TFtdi& ftdi, platform::Clock& clock, DeviceHost& host) : ftdi_(ftdi), clock_(clock), host_(host) {}

// ---------------------------------------------------------------------------------------------
// Configuration file

int TFpga::LoadConfigFile(const std::string& path)
{
    const std::string extension = platform::fileExtension(path);
    if (extension != ".bit" && extension != ".bin") {
        host_.ReportSystemMessage("Invalid file format");
        host_.reportFailureReason("the configuration file " + path +
                                  " is neither a .bit nor a .bin file (the extension is compared exactly, in lower "
                                  "case)");
        return -1;
    }

    // Shared for reading only: a file that another program is writing does not open.
    platform::FileContents file =
        platform::readWholeFile(platform::pathFromUtf8(path), kMaxConfigBytes, platform::Sharing::kDenyWrite);
    if (!platform::wasOpened(file.status)) {
        host_.ReportMessage("File open error");
        host_.reportFailureReason(platform::readFailureText(path, file));
        return -1;
    }
    host_.ReportMessage("File Open...OK");
    if (file.status != platform::ReadStatus::kOk) {
        const bool tooLarge = file.status == platform::ReadStatus::kTooLarge;
        host_.ReportMessage(tooLarge ? "File too large" : "File read error");
        host_.reportFailureReason(platform::readFailureText(path, file) + (tooLarge ? " (2 GiB or more)" : ""));
        return -1;
    }
    ConfigSize_ = static_cast<std::int32_t>(file.bytes.size());
    ConfigData_ = std::move(file.bytes);
    host_.fileLoaded(path, ConfigData_, false);
    return 0;
}

void TFpga::ReleaseConfigData()
{
    ConfigSize_ = 0;
    ConfigData_ = {};
}

// ---------------------------------------------------------------------------------------------
// Configuration stream

// Sends ConfigData in data commands of up to 4096 bytes, pausing MPSSE_Sleep ms after each, then
// the closing clocks. One command buffer serves every chunk, so only the first one allocates.
// A failed write does not stop the stream, a request to stop does; the result says whether the
// whole stream went through.
bool TFpga::SendConfigStream()
{
    // A text that is no whole number throws ConversionError for the window to show.
    const int pauseMs = std::max(0, platform::strictToInt(host_.mpsseSleepText()));
    const auto pause = static_cast<std::uint32_t>(pauseMs);
    host_.setProgressMax(ConfigSize_);
    host_.phaseBegins(Phase::kConfigure, 1);

    const auto size = static_cast<std::size_t>(ConfigSize_);
    const std::size_t full = size / kChunkBytes;
    const std::size_t rest = size - full * kChunkBytes;
    std::vector<std::uint8_t> command;
    std::size_t index = 0;
    bool allWritten = true;
    for (std::size_t chunk = 0; chunk < full && !host_.stopRequested(); ++chunk) {
        allWritten = sendChunk(command, index, kChunkBytes) && allWritten;
        index += kChunkBytes;
        host_.stepProgress(static_cast<int>(kChunkBytes));
        clock_.sleepMs(pause);
    }
    // The bar is not advanced for the last, partial chunk.
    if (rest > 0 && !host_.stopRequested()) {
        allWritten = sendChunk(command, index, rest) && allWritten;
        clock_.sleepMs(pause);
    }
    command.assign(std::begin(kClockBits), std::end(kClockBits));
    allWritten = ftdi_.FW_Write(command.data(), static_cast<std::uint32_t>(command.size())) == d2xx::kOk && allWritten;
    host_.setProgressPosition(0);
    host_.phaseEnds();
    return allWritten && !host_.stopRequested();
}

// One data command; whether it went through.
bool TFpga::sendChunk(std::vector<std::uint8_t>& command, std::size_t index, std::size_t count)
{
    const auto length = static_cast<std::uint32_t>(count - 1);
    command.clear();
    command.reserve(kChunkHeaderBytes + kChunkBytes);
    command.insert(command.end(), {mpsse::kBytesOutMsbFalling, mpsse::lowByte(length), mpsse::highByte(length)});
    const auto first = ConfigData_.begin() + static_cast<std::ptrdiff_t>(index);
    command.insert(command.end(), first, first + static_cast<std::ptrdiff_t>(count));
    return ftdi_.FW_Write(command.data(), static_cast<std::uint32_t>(command.size())) == d2xx::kOk;
}

// ---------------------------------------------------------------------------------------------
// Reset and DONE lines (CBUS bit-bang)

// Holds the FPGA in reset for 100 ms, then releases the line (an input again, never driven high).
int TFpga::PulseReset()
{
    if (ftdi_.FW_SetBitMode(kCbusResetLow, d2xx::kModeCbusBitBang) != d2xx::kOk)
        return -1;
    clock_.sleepMs(kResetPulseMs);
    if (ftdi_.FW_SetBitMode(kCbusAllInput, d2xx::kModeCbusBitBang) != d2xx::kOk)
        return -1;
    return 0;
}

// A pin read that fails counts as DONE low.
int TFpga::ReadDonePin()
{
    return doneLevel().value_or(false) ? 1 : 0;
}

// DONE's level; nothing when the pins could not be read. A pin byte is DONE's only when the chip
// is in CBUS bit-bang mode: in any other mode the read gives the ADBUS lines, whose bit 3 is the
// ROM's chip select, high at rest.
std::optional<bool> TFpga::doneLevel()
{
    if (ftdi_.FW_SetBitMode(kCbusAllInput, d2xx::kModeCbusBitBang) != d2xx::kOk)
        return std::nullopt;
    std::uint8_t pins = 0;
    if (ftdi_.FW_GetBitMode(&pins) != d2xx::kOk)
        return std::nullopt;
    const bool high = (pins & kCbusDonePin) != 0;
    host_.doneRead(high);
    return high;
}

// ---------------------------------------------------------------------------------------------
// Top-level operations; each opens the port at its start and closes it at its end.

// Reset pulse, file, set-up and stream, ending in CBUS bit-bang with every line an input. The
// image lives only for the stream, also when the stream ends by an exception. Nothing when the
// run stopped before the stream or was asked to stop during it; else whether the stream and the
// final bit mode went through. A checked run logs the reset and stops when the FPGA configured
// itself before the stream, or when DONE cannot be read there.
std::optional<bool> TFpga::resetAndSend(const std::string& path, bool checked)
{
    if (PulseReset() != 0)
        return std::nullopt;
    if (checked)
        host_.ReportMessage("FPGA Reset... OK");
    if (LoadConfigFile(path) != 0)
        return std::nullopt;
    const ScopeExit release([this] { ReleaseConfigData(); });
    if (checked && configuredItself())
        return std::nullopt;
    const bool setUp = ftdi_.MPSSE_Init() == 0;
    const bool streamWritten = SendConfigStream();
    const bool released = ftdi_.FW_SetBitMode(kCbusAllInput, d2xx::kModeCbusBitBang) == d2xx::kOk;
    if (host_.stopRequested())
        return std::nullopt;
    return released && setUp && streamWritten;
}

// DONE is read here at the last moment before the stream, still in CBUS bit-bang mode: only
// there does the read leave the stream alone (the CBUS lines cannot be read in MPSSE mode, and
// leaving it would release the clock and data lines). DONE high with nothing of the stream sent
// means the FPGA loaded itself from the configuration ROM when its reset was released. A level
// that cannot be read counts as that too: DONE after the stream could then be the ROM's doing.
bool TFpga::configuredItself()
{
    const std::optional<bool> done = doneLevel();
    if (!done) {
        host_.reportFailureReason("DONE could not be read after the reset pulse, so whether the FPGA configured "
                                  "itself from the configuration ROM is not known: the stream was not sent");
        return true;
    }
    if (!*done)
        return false;
    host_.reportFailureReason("DONE was already high after the reset pulse, before any of the configuration stream "
                              "was sent: the FPGA configured itself from the configuration ROM (the board boots from "
                              "its ROM: check its mode setting, switch SW2 as the window's \"SW2 setting\" shows)");
    return true;
}

int TFpga::FPGA_Configure(const std::string& path)
{
    return withOpenPort(
        ftdi_,
        [&] {
            // A stream that did not go through is judged by DONE, as a damaged one is.
            if (!resetAndSend(path, true).has_value())
                return -1;
            clock_.sleepMs(kDoneSettleMs);
            if (ReadDonePin() == 1)
                return 0;
            host_.reportFailureReason("the FPGA did not raise DONE after the configuration stream "
                                      "(a damaged file, or one for another device)");
            return -1;
        },
        [this] { ftdi_.PortCloseSimple(); });
}

// Without the reset log line and the DONE check; ends with the chip still in CBUS bit-bang mode.
// With no DONE to judge the stream by, a set-up or stream write that did not go through fails
// the run: the file was not sent.
int TFpga::FPGA_ConfigureNoCheck(const std::string& path)
{
    return withOpenPort(
        ftdi_, [&] { return resetAndSend(path, false).value_or(false) ? 0 : -1; }, [this] { ftdi_.FW_Close(); });
}

int TFpga::FPGA_Reset()
{
    return withOpenPort(
        ftdi_, [this] { return PulseReset(); }, [this] { ftdi_.PortCloseSimple(); });
}

// A pin read that fails gives -1: the level is not known, and neither answer may be made up.
int TFpga::FPGA_DoneCheck()
{
    return withOpenPort(
        ftdi_,
        [this] {
            const std::optional<bool> done = doneLevel();
            return done ? (*done ? 1 : 0) : -1;
        },
        [this] { ftdi_.PortCloseSimple(); });
}

} // namespace rmq417
