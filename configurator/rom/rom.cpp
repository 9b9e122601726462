#include "configurator/rom/rom.h"

#include "platform/convert.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string_view>
#include <system_error>

namespace rmq417 {
namespace {

constexpr std::int32_t kSectorSize = 65536;
constexpr std::int32_t kPageSize = 256;
constexpr std::uint32_t kReadChunk = 32768;
constexpr std::uint32_t kBulkChunk = 65536;        // the most that one READ command returns
constexpr std::uint32_t kBytesPerDot = 256 * 1024; // about 0.14 s of reading at 15 MHz
constexpr int kPagesPerDot = 100;
// Pipelined pages: 16 a write (about 10 ms of work at 15 MHz) keep the round trip after each write
// small beside it, while what a busy answer makes the flash ignore stays a few pages; their 16
// status answers stay far within the chip's 1 KiB receive buffer, which nothing empties while the
// host is still writing.
constexpr std::size_t kPipelinedPages = 16;
constexpr std::uint32_t kClocksPerUs = 15; // the serial clock that MPSSE_Init sets
// Both ROMs the board carries program a page in 0.5 ms typically and 5 ms at most.
constexpr std::uint32_t kTypicalPageProgramUs = 500;
constexpr std::uint32_t kMaxPageProgramUs = 5000;
constexpr std::uint32_t kMinIdleClocks = kTypicalPageProgramUs / 2 * kClocksPerUs;
constexpr std::uint32_t kMaxIdleClocks = kMaxPageProgramUs * kClocksPerUs;
constexpr std::uint8_t kWriteInProgress = 0x01;
constexpr std::uint8_t kErasedByte = 0xFF;
// A loop count of 0 fails every wait, also for a flash that is done at once.
constexpr std::string_view kNoStatusChecks = "\"Config ROM Status Check Loop:\" is 0, which allows no status "
                                             "check: every erase and page program fails (the default is 100)";

// The configuration ROMs the board may carry, by the capacity code of their READ ID answer.
// The log shows these figures as they stand; they are not derived from one another.
struct RomModel {
    std::uint8_t capacityCode;
    std::string_view name;
    std::int32_t bytes;
    std::int32_t bits;
    std::int32_t sectors;
    std::int32_t pages;
};

constexpr std::array kRomModels{
    RomModel{0x16, "N25Q032", 4194304, 33554432, 64, 16384},
    RomModel{0x18, "N25Q128", 16777216, 134217728, 256, 65536},
};

const RomModel* findRomModel(std::uint8_t capacityCode)
{
    const auto it = std::find_if(kRomModels.begin(), kRomModels.end(),
                                 [&](const RomModel& m) { return m.capacityCode == capacityCode; });
    return it == kRomModels.end() ? nullptr : &*it;
}

std::string hexUpper(std::uint32_t value, std::size_t width = 0)
{
    std::string text = platform::upperCase(platform::hex(value));
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return text;
}

std::string num(std::int64_t value)
{
    return std::to_string(value);
}

std::uint8_t reversed(std::uint8_t byte)
{
    std::uint8_t result = 0;
    for (int bit = 0; bit < 8; ++bit) {
        result = static_cast<std::uint8_t>((result << 1) | (byte & 1));
        byte = static_cast<std::uint8_t>(byte >> 1);
    }
    return result;
}

bool allErased(const std::uint8_t* from, const std::uint8_t* to)
{
    return std::all_of(from, to, [](std::uint8_t byte) { return byte == kErasedByte; });
}

std::uint32_t byteSum(const std::vector<std::uint8_t>& bytes, std::size_t count)
{
    // Unsigned arithmetic wraps at 32 bits, as the logged checksum does.
    return std::accumulate(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count), std::uint32_t{0});
}

std::string hexBytes(const FlashId& id)
{
    std::string text;
    for (const std::uint8_t byte : id)
        text += (text.empty() ? "" : " ") + hexUpper(byte, 2);
    return text;
}

// With no flash answering, the data line from the flash stays at one level: a line that nobody
// drives reads high, one shorted to ground low.
std::string unknownIdReason(const FlashId& id)
{
    const auto all = [&](std::uint8_t value) {
        return std::all_of(id.begin(), id.end(), [&](auto b) { return b == value; });
    };
    if (all(0xFF))
        return "the flash answered READ ID with FF FF FF: no flash is answering (its data line MISO stays high: no "
               "flash on the lines, a flash without power, or one that stays busy)";
    if (all(0x00))
        return "the flash answered READ ID with 00 00 00: no flash is answering (its data line MISO stays low: "
               "shorted to ground, or a flash without power)";
    std::string known;
    for (const RomModel& model : kRomModels)
        known += (known.empty() ? "0x" : ", 0x") + hexUpper(model.capacityCode, 2) + " " + std::string(model.name);
    return "the flash answered the unknown capacity code 0x" + hexUpper(id[2], 2) + " (ID bytes " + hexBytes(id) +
           "; known: " + known + ")";
}

// Where two byte ranges of the same length differ, gathered chunk by chunk.
struct Difference {
    std::uint64_t compared = 0;
    std::uint64_t count = 0;
    std::uint64_t first = 0; // meaningful once count > 0
    std::uint8_t expected = 0;
    std::uint8_t actual = 0;

    void add(const std::uint8_t* expectedBytes, const std::uint8_t* actualBytes, std::size_t length)
    {
        for (std::size_t i = 0; i < length; ++i) {
            if (expectedBytes[i] == actualBytes[i])
                continue;
            if (count++ == 0) {
                first = compared + i;
                expected = expectedBytes[i];
                actual = actualBytes[i];
            }
        }
        compared += length;
    }

    // "first at 0x00000100 (read 0x5A, expected 0x00), 3 of 1000 bytes differ"
    std::string text() const
    {
        return "first at 0x" + hexUpper(static_cast<std::uint32_t>(first), 8) + " (read 0x" + hexUpper(actual, 2) +
               ", expected 0x" + hexUpper(expected, 2) + "), " + num(static_cast<std::int64_t>(count)) + " of " +
               num(static_cast<std::int64_t>(compared)) + (compared == 1 ? " byte differs" : " bytes differ");
    }
};

// A file that reports no size of its own (/proc) is only known to be larger than allowed.
std::string tooLargeReason(const std::string& path, std::size_t maxBytes, std::int32_t capacity)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(platform::pathFromUtf8(path), error);
    const std::string sizeText = !error && size > maxBytes
                                     ? num(static_cast<std::int64_t>(size)) + " bytes"
                                     : "more than " + num(static_cast<std::int64_t>(maxBytes)) + " bytes";
    const std::string rom = "the ROM of " + num(capacity) + " bytes";
    if (maxBytes < static_cast<std::size_t>(capacity))
        return "the file " + path + " is " + sizeText + ", too large for " + rom +
               " (an image to program must be smaller than the ROM)";
    return "the file " + path + " is " + sizeText + ", larger than " + rom;
}

// Why a new file could not take the place of path: what is in its way, else what the system may
// have refused.
std::string notWrittenReason(const std::string& path)
{
    const std::filesystem::path file = platform::pathFromUtf8(path);
    std::error_code error;
    std::string why = "no permission to write it or its folder, or the disk is full";
    if (std::filesystem::is_directory(file, error))
        why = "a folder of that name is in its place";
    else if (file.has_parent_path() && !std::filesystem::is_directory(file.parent_path(), error))
        why = "its folder does not exist";
    return "the file " + path + " cannot be written (" + why + "); it was left as it was";
}

} // namespace

TRom::TRom(TFtdi& ftdi, DeviceHost& host) : ftdi_(ftdi), host_(host) {}

// ---- ROM actions --------------------------------------------------------------------------

int TRom::ConfigDeviceProgram(const std::string& path)
{
    writeCounts_ = {};
    return runRomAction([&] {
        if (RomCheck() != 0 || FileCheck(path) != 0)
            return false;
        if (!skipUnchanged_)
            return EraseSectors(FileSize_) == 0 && ProgramPages() == 0 && Verify() == 0;
        // Verify reads the whole image back as always: it catches a pre-read that was wrong.
        const bool written = EraseSectors(FileSize_, EraseMode::kSkipUnchanged) == 0 && ProgramPages() == 0;
        reportWriteTotals();
        return written && Verify() == 0;
    });
}

int TRom::ConfigDeviceErase()
{
    host_.ReportMessage("Configuration Device Erase");
    writeCounts_ = {};
    return runRomAction([&] { return RomCheck() == 0 && EraseSectors(1, EraseMode::kEraseAndCheck) == 0; });
}

// The whole ROM, or length bytes of it, go to the file only once all of them have been read;
// the file is written after the board is released.
int TRom::readRom(const std::string& path, std::optional<std::uint32_t> length)
{
    host_.ReportMessage("Configuration Device Read");
    writeCounts_ = {};
    std::optional<std::vector<std::uint8_t>> bytes;
    if (withRomHeld([&] { return RomCheck() == 0 && (bytes = readRomBytes(length)).has_value(); }) != 0)
        return -1;
    host_.ReportMessage("File Write...");
    const std::string_view contents(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    const bool written = platform::replaceFile(platform::pathFromUtf8(path), contents);
    if (written)
        host_.fileWritten(path, *bytes);
    else
        host_.reportFailureReason(notWrittenReason(path));
    host_.ReportAppend(written ? "OK" : "NG");
    return written ? 0 : -1;
}

int TRom::verifyRom(const std::string& path)
{
    host_.ReportMessage("Configuration Device Verify");
    writeCounts_ = {};
    return withRomHeld([&] {
        if (RomCheck() != 0)
            return false;
        std::optional<std::vector<std::uint8_t>> image = checkImageFile(path, static_cast<std::size_t>(RomCapacity_));
        if (!image)
            return false;
        // Nothing compared is no match: an empty file says nothing of what the ROM holds.
        if (image->empty()) {
            host_.ReportAppend("NG");
            host_.reportFailureReason("the file " + path + " is empty: there is nothing to compare the ROM with");
            return false;
        }
        const bool bitsReversed = platform::fileExtension(path) == ".rbf";
        host_.fileLoaded(path, *image, bitsReversed);
        host_.ReportAppend("OK");
        if (bitsReversed)
            std::transform(image->begin(), image->end(), image->begin(), reversed);
        return compareWithRom(path, *image);
    });
}

// Checks the loop count that the erase and program waits use before anything is opened.
template <typename Work>
int TRom::runRomAction(Work work)
{
    if (!readLoopCount())
        return -1;
    return withRomHeld(work);
}

// The FPGA is held in reset while the ROM is driven, so that it leaves the shared SPI lines
// alone; the reset line is released and the channel closed on every path after the open.
template <typename Work>
int TRom::withRomHeld(Work work)
{
    if (ftdi_.FTDI_PortOpen() != 0)
        return -1;
    const bool ok = ftdi_.CBUS_Pin2Low() == 0 && ftdi_.MPSSE_Init() == 0 && work();
    ftdi_.CBUS_AllInput();
    ftdi_.PortCloseSimple();
    return ok ? 0 : -1;
}

// The debug tab's status-poll budget. Its edit takes digits only but may be empty, and the
// settings file may hold anything; such a text is reported instead of being used.
std::optional<int> TRom::readLoopCount()
{
    const std::string text = host_.romStatusCheckLoopText();
    const auto count = platform::parseStrictInteger(text);
    if (count && *count >= 0)
        return count;
    const std::string line = "Config ROM Status Check Loop: \"" + text + "\" is not a valid count";
    host_.ReportMessage(line);
    host_.reportFailureReason(line + " (a whole number of status reads, 0 or more; the debug tab and the settings "
                                     "file's [DEBUG] section hold it)");
    return std::nullopt;
}

// ---- Identification ------------------------------------------------------------------------

int TRom::RomCheck()
{
    std::uint8_t capacityCode = 0;
    FlashId id{};
    const bool answered = ftdi_.MPSSE_ReadID(&capacityCode, &id) == 0;
    const RomModel* model = answered ? findRomModel(capacityCode) : nullptr;
    if (answered && model == nullptr)
        host_.reportFailureReason(unknownIdReason(id));
    if (answered)
        host_.flashIdentified(id, model != nullptr ? model->name : "", model != nullptr ? model->bytes : 0);
    if (model != nullptr) {
        host_.ReportSystemMessage("Config Device ID:0x" + platform::hex(capacityCode) + " (" +
                                  std::string(model->name) + ")");
        host_.ReportSystemMessage("Density: " + num(model->bytes) + " Bytes (" + num(model->bits) + " bits)");
        host_.ReportSystemMessage(" = " + num(model->sectors) + " Sectors");
        host_.ReportSystemMessage(" = " + num(model->pages) + " Pages");
        RomCapacity_ = model->bytes;
    }
    host_.ReportMessage(model != nullptr ? "ROM Check...OK" : "ROM Check...NG");
    return model != nullptr ? 0 : -1;
}

// ---- File ----------------------------------------------------------------------------------

// The file must be smaller than the ROM.
int TRom::FileCheck(const std::string& path)
{
    const std::size_t limit = RomCapacity_ > 0 ? static_cast<std::size_t>(RomCapacity_) - 1 : 0;
    std::optional<std::vector<std::uint8_t>> image = checkImageFile(path, limit);
    if (!image)
        return -1;

    FileSize_ = static_cast<std::int32_t>(image->size());
    FileImage = std::move(*image);
    ProgramImage.assign(FileImage.size(), 0);
    ReadBackImage.assign(static_cast<std::size_t>(RomCapacity_), 0);
    const bool reversed = platform::fileExtension(path) == ".rbf";
    if (reversed)
        ReverseBits();
    else
        ProgramImage = FileImage;
    host_.fileLoaded(path, FileImage, reversed);
    host_.ReportAppend("OK");
    return 0;
}

// Writes "File Check..." and reads the file whole. It is shared for reading only: a file that
// another program is writing does not open. A file that opens but cannot be used ends the line
// in "NG"; one that does not open leaves it as it is.
std::optional<std::vector<std::uint8_t>> TRom::checkImageFile(const std::string& path, std::size_t maxBytes)
{
    host_.ReportMessage("File Check...");
    platform::FileContents file =
        platform::readWholeFile(platform::pathFromUtf8(path), maxBytes, platform::Sharing::kDenyWrite);
    if (file.status == platform::ReadStatus::kOk)
        return std::move(file.bytes);
    host_.reportFailureReason(file.status == platform::ReadStatus::kTooLarge
                                  ? tooLargeReason(path, maxBytes, RomCapacity_)
                                  : platform::readFailureText(path, file));
    if (platform::wasOpened(file.status))
        host_.ReportAppend("NG");
    return std::nullopt;
}

// A .rbf image holds each byte least significant bit first, while the flash commands send
// the most significant bit first.
void TRom::ReverseBits()
{
    std::transform(FileImage.begin(), FileImage.begin() + FileSize_, ProgramImage.begin(), reversed);
}

// ---- Erase ---------------------------------------------------------------------------------

// Erases exactly the sectors that an image of this size covers, and at least one: whatever
// the ROM keeps behind the image stays. With EraseMode::EraseAndCheck each sector must also read
// back erased, since nothing else would notice an erase command lost on the way.
int TRom::EraseSectors(std::int32_t size, EraseMode mode)
{
    const auto loopCount = readLoopCount();
    if (!loopCount)
        return -1;
    host_.ReportMessage("Erase...");

    const std::int32_t full = size / kSectorSize;
    const std::int32_t rest = size - full * kSectorSize;
    host_.ReportSystemMessage("File Size: " + num(size) + " Bytes (" + num(std::int64_t{size} * 8) + " bits)");
    host_.ReportSystemMessage("= " + num(full) + " Sectors(" + num(kSectorSize) + " Bytes) + " + num(rest) + " Bytes");

    const std::int32_t sectors = std::max(1, full + (rest != 0 ? 1 : 0));
    host_.setProgressPosition(0);
    host_.setProgressMax(sectors);
    host_.phaseBegins(Phase::kErase, kSectorSize);
    sectorHoldsImage_.assign(mode == EraseMode::kSkipUnchanged ? static_cast<std::size_t>(sectors) : 0, false);
    bool ok = true;
    for (std::int32_t sector = 0; ok && sector < sectors; ++sector) {
        ok = eraseSector(sector, *loopCount, mode);
        if (ok)
            host_.stepProgress(1);
    }
    return finish(ok);
}

// A sector that is only read gets a dot of its own: without an erase wait, whose timer ticks
// add the dots, a run over sectors that are already right would show nothing for seconds.
bool TRom::eraseSector(std::int32_t sector, int loopCount, EraseMode mode)
{
    const auto address = static_cast<std::uint32_t>(sector) * kSectorSize;
    const std::string where = "(Sector:" + num(sector) + " @0x" + hexUpper(address, 8) + ")";
    if (mode == EraseMode::kSkipUnchanged) {
        if (host_.stopRequested())
            return false;
        const auto content = readSectorContent(address);
        host_.processMessages();
        if (!content)
            return false;
        if (*content == SectorContent::kImage) {
            host_.ReportSystemMessage("SKIPPED " + where + ": already holds the image");
            sectorHoldsImage_[static_cast<std::size_t>(sector)] = true;
            ++writeCounts_.sectorsSkipped;
        }
        if (*content == SectorContent::kBlank) {
            host_.ReportSystemMessage("BLANK " + where + ": programmed without erase");
            ++writeCounts_.sectorsBlank;
        }
        if (*content != SectorContent::kOther) {
            host_.ReportAppend(".");
            return true;
        }
    }
    host_.ReportSystemMessage("ERASING " + where);
    ftdi_.MPSSE_SectorErase(address);
    if (WaitMemoryProcess(loopCount) != 0 || host_.stopRequested())
        return false;
    ++writeCounts_.sectorsErased;
    return mode != EraseMode::kEraseAndCheck || sectorReadsErased(address);
}

// The sector is read into its place in the read-back buffer, which verify fills again later, so
// the pre-read needs no memory of its own. It is compared with what an erase and the program
// would leave there: the image's bytes, then 0xFF. readFlash takes the answer as it arrives,
// without MPSSE_Read's 3 ms polls and their lines, and refuses an answer with bytes beyond it.
std::optional<TRom::SectorContent> TRom::readSectorContent(std::uint32_t address)
{
    std::uint8_t* held = ReadBackImage.data() + address;
    if (ftdi_.readFlash(address, held, static_cast<std::uint32_t>(kSectorSize)) != 0)
        return std::nullopt;
    const auto fileSize = static_cast<std::uint32_t>(FileSize_);
    const std::uint32_t imageBytes = fileSize > address ? std::min(fileSize - address, std::uint32_t{kSectorSize}) : 0;
    const std::uint8_t* end = held + kSectorSize;
    if (std::equal(held, held + imageBytes, ProgramImage.data() + address) && allErased(held + imageBytes, end))
        return SectorContent::kImage;
    return allErased(held, end) ? SectorContent::kBlank : SectorContent::kOther;
}

bool TRom::sectorReadsErased(std::uint32_t address)
{
    std::vector<std::uint8_t> sector(static_cast<std::size_t>(kSectorSize));
    if (ftdi_.MPSSE_Read(address, sector.data(), static_cast<std::uint32_t>(kSectorSize)) != 0)
        return false;
    writeCounts_.bytesVerified += kSectorSize;
    const auto left = std::find_if(sector.begin(), sector.end(), [](std::uint8_t byte) { return byte != kErasedByte; });
    if (left != sector.end())
        host_.reportFailureReason(
            "the sector at 0x" + hexUpper(address, 8) + " does not read back erased: the byte at 0x" +
            hexUpper(address + static_cast<std::uint32_t>(left - sector.begin()), 8) + " is 0x" + hexUpper(*left, 2) +
            ", not 0xFF (the erase command did not reach the flash whole, or the flash is write-protected)");
    return left == sector.end();
}

// Runs the window's memory-process timer until it stops; it counts busy status reads down
// from the loop count.
int TRom::WaitMemoryProcess(int loopCount)
{
    host_.startMemInProcessCheck(loopCount);
    while (host_.memInProcessCheckEnabled())
        host_.processMessages();
    if (loopCount == 0)
        host_.reportFailureReason(kNoStatusChecks);
    return host_.MemInProcessCheckCount() > 0 ? 0 : -1;
}

bool memInProcessCheckTick(TFtdi& ftdi, DeviceHost& host, int& count)
{
    if (host.stopRequested())
        return false;
    std::uint8_t status = 0;
    // A status read that fails counts as busy, so a flash that stopped answering ends the wait.
    const bool busy = ftdi.MPSSE_ReadStatus(&status) != 0 || (status & kWriteInProgress) != 0;
    bool running = busy;
    if (busy && --count < 0) {
        host.reportFailureReason("timed out waiting for the flash to finish erasing: still busy after the "
                                 "status checks that \"Config ROM Status Check Loop:\" allows");
        host.ReportSystemMessage("MEMORY PROCESS CHECK TIMEOUT");
        running = false;
    }
    host.ReportAppend(".");
    return running;
}

// ---- Program -------------------------------------------------------------------------------

int TRom::ProgramPages()
{
    const auto loopCount = readLoopCount();
    if (!loopCount)
        return -1;
    const auto polls = static_cast<unsigned>(*loopCount);
    host_.setProgressPosition(0);
    host_.setProgressMax(FileSize_);
    host_.ReportMessage("Program...");
    host_.phaseBegins(Phase::kProgram, 1);
    if (pipeline_)
        return programPagesPipelined(polls);

    const std::int32_t fullPages = FileSize_ / kPageSize;
    const std::int32_t lastPageBytes = FileSize_ % kPageSize;
    for (std::int32_t page = 0; page < fullPages; ++page) {
        if (host_.stopRequested())
            return finish(false);
        const auto address = static_cast<std::uint32_t>(page) * kPageSize;
        const bool programmed = pageNeedsProgramming(address, kPageSize);
        if (programmed) {
            host_.ReportSystemMessage("Programming (Page:" + num(page) + " @0x" + hexUpper(address, 8) + ")");
            if (programPage(address, kPageSize, polls) != 0)
                return finish(false);
        }
        host_.stepProgress(kPageSize);
        const bool dot = (page + 1) % kPagesPerDot == 0;
        if (dot)
            host_.ReportAppend(".");
        // A page left out takes no time: the window catches up at the next dot.
        if (programmed || dot)
            host_.processMessages();
    }
    if (lastPageBytes != 0) {
        if (host_.stopRequested())
            return finish(false);
        const auto address = static_cast<std::uint32_t>(fullPages) * kPageSize;
        const auto count = static_cast<std::uint32_t>(lastPageBytes);
        if (pageNeedsProgramming(address, count) && programPage(address, count, polls) != 0)
            return finish(false);
    }
    return finish(true);
}

// Without SkipUnchanged every page is written. With it, a page is left out where it would change
// nothing: in a sector that already holds the image, or where the image is all 0xFF, which the
// sector holds already (erased or read blank).
bool TRom::pageNeedsProgramming(std::uint32_t address, std::uint32_t count) const
{
    if (!skipUnchanged_)
        return true;
    const std::size_t sector = address / kSectorSize;
    if (sector < sectorHoldsImage_.size() && sectorHoldsImage_[sector])
        return false;
    const std::uint8_t* page = ProgramImage.data() + address;
    return !allErased(page, page + count);
}

int TRom::programPage(std::uint32_t address, std::uint32_t count, unsigned polls)
{
    if (ftdi_.MPSSE_PageProgram(address, ProgramImage.data() + address, count) != 0 || StatusCheck(polls) != 0)
        return -1;
    ++writeCounts_.pagesProgrammed;
    return 0;
}

// Pages go out kPipelinedPages a write, each followed by idle clocks for its program time and a
// status read. A page whose answer still shows the flash busy is waited for as StatusCheck waits;
// what followed it the flash ignored, so the run goes on from the page after it. The idle time
// starts at the typical page time, grows when a page is found busy and shrinks while none is,
// never again down to what has been too short. Verify reads everything back as always.
int TRom::programPagesPipelined(unsigned polls)
{
    pipelineCounts_ = {};
    idleClocks_ = kTypicalPageProgramUs * kClocksPerUs;
    idleFloor_ = kMinIdleClocks;
    highestPageSent_ = -1;
    const std::int32_t pageCount = (FileSize_ + kPageSize - 1) / kPageSize;
    bool ok = polls > 0 || StatusCheck(polls) == 0;
    for (std::int32_t next = 0; ok && next < pageCount;) {
        const std::optional<std::int32_t> done = host_.stopRequested() ? std::nullopt : sendBatch(next, polls);
        ok = done.has_value();
        if (ok)
            pagesConfirmed(next, *done);
        next = done.value_or(pageCount);
        host_.processMessages();
    }
    ok = ok && ftdi_.endPipelinedPages() == 0;
    host_.ReportSystemMessage("Pipeline: " + num(pipelineCounts_.pagesSent) + " pages sent, " +
                              num(pipelineCounts_.pagesFoundBusy) + " found busy, " +
                              num(pipelineCounts_.pagesSentAgain) + " sent again; idle " +
                              num(idleClocks_ / kClocksPerUs) + " us a page at the end");
    return finish(ok);
}

// One write of the pages from page on; the page up to which all are programmed (or left out), or
// nothing when the write, its answers or the wait for a busy page failed.
std::optional<std::int32_t> TRom::sendBatch(std::int32_t page, unsigned polls)
{
    std::int32_t done = nextBatch(page, batch_, batchPages_);
    if (batch_.empty())
        return done;
    std::array<std::uint8_t, kPipelinedPages> statuses{};
    if (ftdi_.sendPagesPipelined(batch_, idleClocks_, statuses.data()) != 0)
        return std::nullopt;
    const auto end = statuses.begin() + static_cast<std::ptrdiff_t>(batch_.size());
    const auto busy = std::find_if(statuses.begin(), end, [](auto status) { return (status & kWriteInProgress) != 0; });
    adaptIdle(busy != end);
    if (busy != end) {
        ++pipelineCounts_.pagesFoundBusy;
        done = batchPages_[static_cast<std::size_t>(busy - statuses.begin())] + 1;
        if (StatusCheck(polls) != 0)
            return std::nullopt;
    }
    writeCounts_.pagesProgrammed += static_cast<std::int32_t>(std::min(busy + 1, end) - statuses.begin());
    return done;
}

// The next pages that need programming from page on, at most kPipelinedPages; returns the page
// after the last one taken (after the last page when fewer are left).
std::int32_t TRom::nextBatch(std::int32_t page, std::vector<PageWrite>& batch, std::vector<std::int32_t>& pages)
{
    batch.clear();
    pages.clear();
    const std::int32_t fullPages = FileSize_ / kPageSize;
    const std::int32_t pageCount = (FileSize_ + kPageSize - 1) / kPageSize;
    for (; page < pageCount && batch.size() < kPipelinedPages; ++page) {
        const auto address = static_cast<std::uint32_t>(page) * kPageSize;
        const auto count = static_cast<std::uint32_t>(page < fullPages ? kPageSize : FileSize_ % kPageSize);
        if (!pageNeedsProgramming(address, count))
            continue;
        if (page < fullPages)
            host_.ReportSystemMessage("Programming (Page:" + num(page) + " @0x" + hexUpper(address, 8) + ")");
        ++pipelineCounts_.pagesSent;
        if (page <= highestPageSent_)
            ++pipelineCounts_.pagesSentAgain;
        highestPageSent_ = std::max(highestPageSent_, page);
        batch.push_back({address, ProgramImage.data() + address, count});
        pages.push_back(page);
    }
    return page;
}

// Progress and the dot every 100 pages, as the page loop without the pipeline shows them.
void TRom::pagesConfirmed(std::int32_t from, std::int32_t to)
{
    const std::int32_t fullPages = FileSize_ / kPageSize;
    for (std::int32_t page = from; page < std::min(to, fullPages); ++page) {
        host_.stepProgress(kPageSize);
        if ((page + 1) % kPagesPerDot == 0)
            host_.ReportAppend(".");
    }
}

void TRom::adaptIdle(bool foundBusy)
{
    if (foundBusy) {
        idleFloor_ = std::min(kMaxIdleClocks, std::max(idleFloor_, idleClocks_ + kClocksPerUs));
        idleClocks_ = std::min(kMaxIdleClocks, std::max(idleClocks_ + idleClocks_ / 8, idleFloor_));
        return;
    }
    if (idleClocks_ > idleFloor_)
        idleClocks_ -= std::min(idleClocks_ - idleFloor_, std::max(kClocksPerUs, (idleClocks_ - idleFloor_) / 16));
}

void TRom::reportWriteTotals()
{
    const RomWriteCounts& c = writeCounts_;
    host_.ReportSystemMessage("Sectors: " + num(c.sectorsSkipped) + " skipped, " + num(c.sectorsBlank) +
                              " programmed without erase, " + num(c.sectorsErased) + " erased; " +
                              num(c.pagesProgrammed) + " pages programmed");
}

int TRom::StatusCheck(unsigned loopCount)
{
    // A loop count of many thousands keeps a flash that stays busy polled for seconds.
    for (unsigned attempt = 0; attempt < loopCount && !host_.stopRequested(); ++attempt) {
        std::uint8_t status = 0;
        if (ftdi_.MPSSE_ReadStatus(&status) == 0 && (status & kWriteInProgress) == 0)
            return 0;
    }
    if (host_.stopRequested())
        return -1;
    if (loopCount == 0)
        host_.reportFailureReason(kNoStatusChecks);
    else
        host_.reportFailureReason("timed out waiting for the flash to finish programming a page: still busy after " +
                                  std::to_string(loopCount) + " status reads (\"Config ROM Status Check Loop:\")");
    return -1;
}

// ---- Verify --------------------------------------------------------------------------------

// A read-back that did not arrive in full fails the check even where the image happens to
// equal the buffer's untouched bytes.
int TRom::Verify()
{
    host_.ReportMessage("Verify...");
    host_.phaseBegins(Phase::Verify, 1);
    const bool readComplete = ReadBack() == 0;
    host_.phaseEnds();

    const auto count = static_cast<std::size_t>(FileSize_);
    host_.ReportSystemMessage("SUM SendData: 0x" + hexUpper(byteSum(ProgramImage, count)));
    host_.ReportSystemMessage("SUM VerifyData: 0x" + hexUpper(byteSum(ReadBackImage, count)));
    Difference difference;
    difference.add(ProgramImage.data(), ReadBackImage.data(), count);
    if (readComplete && difference.count != 0)
        host_.reportFailureReason("the flash does not read back what was programmed: " + difference.text());
    const bool ok = readComplete && difference.count == 0;
    host_.ReportAppend(ok ? "OK" : "NG");
    return ok ? 0 : -1;
}

int TRom::ReadBack()
{
    host_.setProgressPosition(0);
    host_.setProgressMax(FileSize_);
    const auto total = static_cast<std::uint32_t>(FileSize_);
    bool complete = true;
    for (std::uint32_t address = 0; address < total; address += kReadChunk) {
        if (host_.stopRequested()) {
            complete = false;
            break;
        }
        const std::uint32_t length = std::min(kReadChunk, total - address);
        const bool read = ftdi_.MPSSE_Read(address, ReadBackImage.data() + address, length) == 0;
        if (read)
            writeCounts_.bytesVerified += length;
        complete = read && complete;
        if (length == kReadChunk)
            host_.stepProgress(static_cast<int>(kReadChunk));
        // A long read-back (about 9 s for 15 MiB) must not freeze the window.
        host_.processMessages();
    }
    host_.setProgressPosition(0);
    return complete ? 0 : -1;
}

const RomWriteCounts& TRom::writeCounts() const
{
    return writeCounts_;
}

// ---- Read and compare ----------------------------------------------------------------------

// Reads length bytes from address 0 with the bulk read, 64 KiB at a time, as the phase's steps,
// and hands each chunk to take(address, bytes, count); the heading line gets a dot per 256 KiB.
// A stop request ends it at the next chunk.
template <typename Take>
bool TRom::readInChunks(Phase phase, std::uint32_t length, Take take)
{
    host_.setProgressPosition(0);
    host_.setProgressMax(static_cast<int>(length));
    host_.phaseBegins(phase, 1);
    std::vector<std::uint8_t> chunk(std::min(length, kBulkChunk));
    for (std::uint32_t address = 0; address < length; address += kBulkChunk) {
        const std::uint32_t count = std::min(kBulkChunk, length - address);
        if (host_.stopRequested() || ftdi_.readFlash(address, chunk.data(), count) != 0)
            return false;
        take(address, chunk.data(), count);
        host_.stepProgress(static_cast<int>(count));
        if ((address + count) % kBytesPerDot == 0)
            host_.ReportAppend(".");
        host_.processMessages();
    }
    return true;
}

// The ROM's first length bytes, or all of it; nothing when the ROM holds fewer or a read fails.
std::optional<std::vector<std::uint8_t>> TRom::readRomBytes(std::optional<std::uint32_t> length)
{
    const auto capacity = static_cast<std::uint32_t>(RomCapacity_);
    const std::uint32_t size = length.value_or(capacity);
    if (size > capacity) {
        host_.reportFailureReason("asked to read " + num(size) + " bytes, more than the ROM holds (" + num(capacity) +
                                  " bytes)");
        return std::nullopt;
    }
    host_.ReportMessage("Read...");
    host_.ReportSystemMessage("Read Size: " + num(size) + " Bytes (" + num(std::int64_t{size} * 8) + " bits)");
    std::vector<std::uint8_t> bytes(size);
    const bool read =
        readInChunks(Phase::kRead, size, [&](std::uint32_t address, const std::uint8_t* data, std::uint32_t count) {
            std::copy_n(data, count, bytes.data() + address);
        });
    if (read)
        host_.ReportSystemMessage("SUM ReadData: 0x" + hexUpper(byteSum(bytes, size)));
    if (finish(read) != 0)
        return std::nullopt;
    return bytes;
}

bool TRom::compareWithRom(const std::string& path, const std::vector<std::uint8_t>& image)
{
    host_.ReportMessage("Verify...");
    Difference difference;
    std::uint32_t readSum = 0;
    const auto size = static_cast<std::uint32_t>(image.size());
    const bool read =
        readInChunks(Phase::Verify, size, [&](std::uint32_t address, const std::uint8_t* data, std::uint32_t count) {
            difference.add(image.data() + address, data, count);
            readSum = std::accumulate(data, data + count, readSum);
            writeCounts_.bytesVerified += count;
        });
    host_.ReportSystemMessage("SUM SendData: 0x" + hexUpper(byteSum(image, size)));
    host_.ReportSystemMessage("SUM VerifyData: 0x" + hexUpper(readSum));
    if (read && difference.count != 0) {
        host_.ReportSystemMessage("Differ: " + difference.text());
        host_.reportFailureReason("the ROM differs from the file " + path + ": " + difference.text());
    }
    return finish(read && difference.count == 0) == 0;
}

// Ends a long step and its heading line: progress full and "OK", or "NG".
int TRom::finish(bool ok)
{
    host_.phaseEnds();
    if (ok)
        host_.setProgressPosition(host_.progressMax());
    host_.ReportAppend(ok ? "OK" : "NG");
    return ok ? 0 : -1;
}

} // namespace rmq417
