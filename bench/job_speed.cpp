// One whole job of the configurator on the real clock, over the backend that RMQ417_DRIVER names
// (sim, or libftdi over the USB stand-in), timed and set against the floor the board allows.
//
//   rmq417-job-speed rom|fpga FILE
//   prints: <seconds> <floor seconds> <result>
//
// The device classes run as in the program; the window is stood in for by a host whose
// memory-process timer ticks every 100 ms of real time, as the window's timer does. The floor
// model (what any program needs on this board, see Floor below) takes the board's flash model
// from its state folder (RMQ417_SIM_DIR).
#include "configurator/fpga/fpga.h"
#include "configurator/ftdi/ftdi.h"
#include "configurator/rom/rom.h"
#include "d2xx/backend.h"
#include "platform/clock.h"
#include "sim/board.h"
#include "sim/flash.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

constexpr std::uint64_t kTimerUs = 100'000;

// The window as the device classes see it, on the real clock; the log is not kept.
class RealTimeHost final : public rmq417::DeviceHost {
public:
    explicit RealTimeHost(platform::Clock& clock) : clock_(clock) {}
    void setFtdi(rmq417::TFtdi& ftdi) { ftdi_ = &ftdi; }

    void ReportMessage(std::string_view) override {}
    void ReportSystemMessage(std::string_view) override {}
    void ReportAppend(std::string_view) override {}
    void SetProgressMax(int max) override { max_ = max; }
    int ProgressMax() const override { return max_; }
    void SetProgressPosition(int) override {}
    void StepProgress(int) override {}
    std::string MpsseSleepText() const override { return "5"; }
    std::string RomStatusCheckLoopText() const override { return "100"; }

    // The timer's next tick comes 100 ms after the last one; until then nothing happens.
    void ProcessMessages() override
    {
        if (!timerEnabled_)
            return;
        const std::uint64_t nowUs = clock_.nowUs();
        if (nowUs < nextTickUs_)
            clock_.sleepUs(nextTickUs_ - nowUs);
        nextTickUs_ += kTimerUs;
        timerEnabled_ = rmq417::MemInProcessCheckTick(*ftdi_, *this, count_);
    }
    void StartMemInProcessCheck(int count) override
    {
        count_ = count;
        timerEnabled_ = true;
        nextTickUs_ = clock_.nowUs() + kTimerUs;
    }
    bool MemInProcessCheckEnabled() const override { return timerEnabled_; }
    int MemInProcessCheckCount() const override { return count_; }

private:
    platform::Clock& clock_;
    rmq417::TFtdi* ftdi_ = nullptr;
    int max_ = 100;
    bool timerEnabled_ = false;
    int count_ = 0;
    std::uint64_t nextTickUs_ = 0;
};

// The floor: the waits the job prescribes and the board's own times, nothing else.
//   open: 100 ms after the chip's reset and 100 ms after its settings; FPGA: 100 ms reset pulse
//   and 100 ms before the DONE read, and MPSSE_Sleep (5 ms) after each data command;
//   set-up: 524,288 idle clocks; wire: 8 clocks a byte shifted, at 15 MHz;
//   ROM: each sector erase rounded up to the window's 100 ms status ticks, for the sectors the
//   image covers (at least one); each page its program time, the page's wire time (write
//   enable, command, data, status read) and one USB round trip for the status read that finds
//   it done; each read-back chunk its wire time and one round trip.
constexpr double kClockMHz = 15.0;
constexpr double kOpenUs = 200'000;
constexpr double kResetPulseUs = 100'000;
constexpr double kDoneWaitUs = 100'000;
constexpr double kSetupClocks = 524'288;
constexpr double kMpsseSleepUs = 5'000;
constexpr std::uint64_t kConfigChunk = 4096;
constexpr std::uint64_t kSector = 65536;
constexpr std::uint64_t kPage = sim::kPageSize;
constexpr std::uint64_t kReadChunk = 32768;
const double kRoundTripUs = static_cast<double>(sim::kUsbRoundTripUs);

double WireUs(double bytes)
{
    return bytes * 8 / kClockMHz;
}

std::uint64_t Ceil(std::uint64_t value, std::uint64_t step)
{
    return (value + step - 1) / step;
}

double PageUs(const sim::FlashModel& flash, std::uint64_t bytes)
{
    // write enable (1), program command (4 + data), status read (1 out, 1 in)
    return static_cast<double>(flash.pageProgramUs) + kRoundTripUs +
           WireUs(1.0 + 4.0 + static_cast<double>(bytes) + 2.0);
}

double RomFloorUs(const sim::FlashModel& flash, std::uint64_t size)
{
    const std::uint64_t sectors = std::max<std::uint64_t>(1, Ceil(size, kSector));
    double us = kOpenUs + WireUs(kSetupClocks / 8) + kRoundTripUs + WireUs(1 + 20); // open, set-up, READ ID
    us += static_cast<double>(sectors * Ceil(flash.sectorEraseUs, kTimerUs) * kTimerUs);
    us += static_cast<double>(size / kPage) * PageUs(flash, kPage);
    if (size % kPage != 0)
        us += PageUs(flash, size % kPage);
    us += static_cast<double>(Ceil(size, kReadChunk)) * (kRoundTripUs + WireUs(4)) + WireUs(static_cast<double>(size));
    return us;
}

double FpgaFloorUs(std::uint64_t size)
{
    return kOpenUs + kResetPulseUs + WireUs(kSetupClocks / 8) + WireUs(static_cast<double>(size) + 1) +
           static_cast<double>(Ceil(size, kConfigChunk)) * kMpsseSleepUs + kDoneWaitUs;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: rmq417-job-speed rom|fpga FILE   (RMQ417_DRIVER, RMQ417_SIM_DIR as for the program)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return Usage();
    const std::string_view job = argv[1];
    const std::string file = argv[2];
    if (job != "rom" && job != "fpga")
        return Usage();

    const std::filesystem::path folder = sim::StateFolder::defaultPath(nullptr);
    const auto settings = folder.empty() ? std::nullopt : sim::StateFolder(folder).settings(0);
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (!settings || error) {
        std::fprintf(stderr, "rmq417-job-speed: no simulated board or no file %s\n", file.c_str());
        return 1;
    }
    platform::Clock& clock = platform::systemClock();
    auto choice = d2xx::createDriverFromEnvironment(clock);
    if (!choice.driver) {
        std::fprintf(stderr, "rmq417-job-speed: %s\n", choice.error.c_str());
        return 1;
    }
    RealTimeHost host(clock);
    rmq417::TFtdi ftdi(*choice.driver, clock, host);
    host.setFtdi(ftdi);
    rmq417::TFpga fpga(ftdi, clock, host);
    rmq417::TRom rom(ftdi, host);
    ftdi.SetPortDescription(settings->description);

    const std::uint64_t start = clock.nowUs();
    const int result = job == "rom" ? rom.ConfigDeviceProgram(file) : fpga.FPGA_Configure(file);
    const double seconds = static_cast<double>(clock.nowUs() - start) / 1e6;
    const double floorUs = job == "rom" ? RomFloorUs(*settings->flash, size) : FpgaFloorUs(size);
    std::printf("%.3f %.3f %d\n", seconds, floorUs / 1e6, result);
    return result == 0 ? 0 : 1;
}
