#pragma once
// TRom: identifies the configuration ROM, then erases 64 KiB sectors, programs 256-byte pages
// and verifies by reading back; or erases the first sector alone.
#include "configurator/ftdi/ftdi.h"
#include "configurator/host.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rmq417 {

// Whether an erase reads each sector back to see that it is erased.
enum class EraseCheck { None, ReadBack };

// What the last ROM action did to the flash, for the run's record.
struct RomWriteCounts {
    std::int32_t sectorsErased = 0;
    std::int32_t sectorsSkipped = 0; // already held the image: neither erased nor programmed
    std::int32_t sectorsBlank = 0;   // read blank: programmed without erase
    std::int32_t pagesProgrammed = 0;
    std::int64_t bytesVerified = 0;
};

class TRom {
public:
    // Every wait of TRom runs on the window's memory-process timer, so it needs no clock.
    TRom(TFtdi& ftdi, DeviceHost& host);

    int ConfigDeviceProgram(const std::string& path); // UTF-8 path
    int ConfigDeviceErase();

    int RomCheck();
    int FileCheck(const std::string& path);
    void ReverseBits();
    int EraseSectors(std::int32_t size, EraseCheck check = EraseCheck::None);
    int WaitMemoryProcess(int loopCount);
    int ProgramPages();
    int StatusCheck(unsigned loopCount);
    int Verify();
    int ReadBack(); // 0 when every chunk was read

    std::int32_t RomCapacity() const { return RomCapacity_; }
    // Counted from the start of the last ConfigDeviceProgram or ConfigDeviceErase, also when it
    // failed: what was done up to the failure.
    const RomWriteCounts& writeCounts() const;

private:
    template <typename Work>
    int RunRomAction(Work work);
    std::optional<int> ReadLoopCount();
    bool sectorReadsErased(std::uint32_t address);
    int ProgramPage(std::uint32_t address, std::uint32_t count, unsigned polls);
    int Finish(bool ok);

    TFtdi& ftdi_;
    DeviceHost& host_;
    std::vector<std::uint8_t> FileImage;
    std::vector<std::uint8_t> ProgramImage;
    std::vector<std::uint8_t> ReadBackImage;
    std::int32_t FileSize_ = 0;
    std::int32_t RomCapacity_ = 0;
    RomWriteCounts writeCounts_;
};

// One tick of the window's memory-process timer (every 100 ms during an erase wait): reads the
// flash status, counts busy ticks down and appends a dot. Returns whether the timer keeps running.
bool MemInProcessCheckTick(TFtdi& ftdi, DeviceHost& host, int& count);

} // namespace rmq417
