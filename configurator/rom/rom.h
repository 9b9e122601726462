#pragma once
// TRom: identifies the configuration ROM, then erases 64 KiB sectors, programs 256-byte pages
// and verifies by reading back; or erases the first sector alone; or only reads the ROM, into a
// file or to compare it with one. With setSkipUnchanged, a program run reads each sector first
// and leaves alone what already holds the image.
#include "configurator/ftdi/ftdi.h"
#include "configurator/host.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rmq417 {

// How an erase treats each sector of its range.
enum class EraseMode {
    kErase,
    kEraseAndCheck, // then reads it back to see that it is erased
    kSkipUnchanged, // reads it first: a sector that holds the image, or reads blank, is not erased
};

// What the last ROM action did to the flash, for the run's record.
struct RomWriteCounts {
    std::int32_t sectorsErased = 0;
    std::int32_t sectorsSkipped = 0; // already held the image: neither erased nor programmed
    std::int32_t sectorsBlank = 0;   // read blank: programmed without erase
    std::int32_t pagesProgrammed = 0;
    std::int64_t bytesVerified = 0;
};

// What a pipelined program run did with its pages.
struct PipelineCounts {
    std::int32_t pagesSent = 0;      // every page command sent, those sent again included
    std::int32_t pagesFoundBusy = 0; // status answers that still showed the flash busy
    std::int32_t pagesSentAgain = 0; // sent after a busy answer had made the flash ignore them
};

class TRom {
public:
    // Every wait of TRom runs on the window's memory-process timer, so it needs no clock.
    TRom(TFtdi& ftdi, DeviceHost& host);

    int ConfigDeviceProgram(const std::string& path); // UTF-8 path
    int ConfigDeviceErase();
    // Reads the ROM from address 0, length bytes or the whole ROM, into the file at path, which
    // is replaced whole or not at all.
    int readRom(const std::string& path, std::optional<std::uint32_t> length);
    // Compares the ROM from address 0 with the file at path, bit-reversed where
    // ConfigDeviceProgram reverses it; erases and writes nothing. The file may be as large as the ROM.
    int verifyRom(const std::string& path);

    int RomCheck();
    int FileCheck(const std::string& path);
    void ReverseBits();
    int EraseSectors(std::int32_t size, EraseMode mode = EraseMode::kErase);
    int WaitMemoryProcess(int loopCount);
    int ProgramPages();
    int StatusCheck(unsigned loopCount);
    int Verify();
    int ReadBack(); // 0 when every chunk was read

    // Whether ConfigDeviceProgram leaves alone the sectors that already hold the image, programs
    // blank ones without erasing them, and writes no page of the image that is all 0xFF.
    void setSkipUnchanged(bool skip) { skipUnchanged_ = skip; }
    // Whether ProgramPages sends its pages pipelined (TFtdi::sendPagesPipelined): many pages a
    // write, each page's idle time covering its program time, instead of a status poll each.
    void setPipeline(bool pipeline) { pipeline_ = pipeline; }
    const PipelineCounts& pipelineCounts() const { return pipelineCounts_; }

    std::int32_t RomCapacity() const { return RomCapacity_; }
    // Counted from the start of the last ROM action (a read changes nothing, verifyRom counts the
    // bytes it compared), also when it failed: what was done up to the failure.
    const RomWriteCounts& writeCounts() const;

private:
    // What a sector held before a SkipUnchanged erase, against what erase and program leave there.
    enum class SectorContent { kImage, kBlank, kOther };

    template <typename Work>
    int runRomAction(Work work);
    template <typename Work>
    int withRomHeld(Work work);
    std::optional<int> readLoopCount();
    bool eraseSector(std::int32_t sector, int loopCount, EraseMode mode);
    std::optional<std::vector<std::uint8_t>> checkImageFile(const std::string& path, std::size_t maxBytes);
    template <typename Take>
    bool readInChunks(Phase phase, std::uint32_t length, Take take);
    std::optional<std::vector<std::uint8_t>> readRomBytes(std::optional<std::uint32_t> length);
    bool compareWithRom(const std::string& path, const std::vector<std::uint8_t>& image);
    bool sectorReadsErased(std::uint32_t address);
    std::optional<SectorContent> readSectorContent(std::uint32_t address);
    bool pageNeedsProgramming(std::uint32_t address, std::uint32_t count) const;
    int programPage(std::uint32_t address, std::uint32_t count, unsigned polls);
    int programPagesPipelined(unsigned polls);
    std::optional<std::int32_t> sendBatch(std::int32_t page, unsigned polls);
    std::int32_t nextBatch(std::int32_t page, std::vector<PageWrite>& batch, std::vector<std::int32_t>& pages);
    void pagesConfirmed(std::int32_t from, std::int32_t to);
    void adaptIdle(bool foundBusy);
    void reportWriteTotals();
    int finish(bool ok);

    TFtdi& ftdi_;
    DeviceHost& host_;
    std::vector<std::uint8_t> FileImage;
    std::vector<std::uint8_t> ProgramImage;
    std::vector<std::uint8_t> ReadBackImage;
    std::int32_t FileSize_ = 0;
    std::int32_t RomCapacity_ = 0;
    bool skipUnchanged_ = false;
    bool pipeline_ = false;
    PipelineCounts pipelineCounts_;
    std::uint32_t idleClocks_ = 0; // of each pipelined page: adapts within the run
    std::uint32_t idleFloor_ = 0;  // above every idle time that has let a page be found busy
    std::int32_t highestPageSent_ = -1;
    std::vector<PageWrite> batch_; // the pages of the pipelined write under way, and their numbers
    std::vector<std::int32_t> batchPages_;
    std::vector<bool> sectorHoldsImage_; // by the last SkipUnchanged erase: the sector is left alone
    RomWriteCounts writeCounts_;
};

// One tick of the window's memory-process timer (every 100 ms during an erase wait): reads the
// flash status, counts busy ticks down and appends a dot. Returns whether the timer keeps running.
bool memInProcessCheckTick(TFtdi& ftdi, DeviceHost& host, int& count);

} // namespace rmq417
