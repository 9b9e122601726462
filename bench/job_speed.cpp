// One whole job of the configurator on the real clock, over the backend that RMQ417_DRIVER names
// (sim, or libftdi over the USB stand-in), timed and set against the floor the board allows.
//
//   rmq417-job-speed [--pipeline] [--mpsse-sleep MS] [--floors] rom|rom-skip|fpga|read|verify FILE
//   rom: program and verify FILE; rom-skip: the same with --skip-unchanged; fpga: configure from
//   FILE; read: the whole ROM into FILE; verify: compare the ROM with FILE (as --verify-only);
//   --pipeline and --mpsse-sleep as the program's options; --floors: the floors alone, no job
//   prints: <seconds> <design floor seconds> <physical floor seconds> <result>
// rom-skip is the ROM job with --skip-unchanged.
//
// The device classes run as in the program; the window is stood in for by a host whose
// memory-process timer ticks every 100 ms of real time, as the window's timer does. The floor
// model (what any program needs on this board: bench/floor.h) takes the board's flash model, and
// for rom-skip what the flash holds before the job, from its state folder (RMQ417_SIM_DIR).
#include "bench/floor.h"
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
#include <fstream>
#include <iterator>
#include <optional>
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
    void setProgressMax(int max) override { max_ = max; }
    int progressMax() const override { return max_; }
    void setProgressPosition(int) override {}
    void stepProgress(int) override {}
    std::string mpsseSleepText() const override { return mpsseSleep; }
    std::string romStatusCheckLoopText() const override { return "100"; }

    // The timer's next tick comes 100 ms after the last one; until then nothing happens.
    void processMessages() override
    {
        if (!timerEnabled_)
            return;
        const std::uint64_t nowUs = clock_.nowUs();
        if (nowUs < nextTickUs_)
            clock_.sleepUs(nextTickUs_ - nowUs);
        nextTickUs_ += kTimerUs;
        timerEnabled_ = rmq417::memInProcessCheckTick(*ftdi_, *this, count_);
    }
    void startMemInProcessCheck(int count) override
    {
        count_ = count;
        timerEnabled_ = true;
        nextTickUs_ = clock_.nowUs() + kTimerUs;
    }
    bool memInProcessCheckEnabled() const override { return timerEnabled_; }
    int MemInProcessCheckCount() const override { return count_; }

    std::string mpsseSleep = "5";

private:
    platform::Clock& clock_;
    rmq417::TFtdi* ftdi_ = nullptr;
    int max_ = 100;
    bool timerEnabled_ = false;
    int count_ = 0;
    std::uint64_t nextTickUs_ = 0;
};

// The whole file: the image as written (the benchmarks write no .rbf), or the flash as it was.
std::vector<std::uint8_t> bytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int usage()
{
    std::fprintf(stderr, "usage: rmq417-job-speed [--pipeline] [--mpsse-sleep MS] rom|rom-skip|fpga|read|verify FILE   "
                         "(RMQ417_DRIVER, RMQ417_SIM_DIR as for the program)\n");
    return 2;
}

// Taken before the job starts: with --skip-unchanged the floor depends on what the flash holds.
double floorUsOf(std::string_view job, std::uint64_t size, const sim::FlashModel& flash,
                 const std::filesystem::path& flashFile, const std::string& file, bench::Floor floor)
{
    if (job == "fpga")
        return bench::fpgaFloorUs(size, floor);
    if (job == "read")
        return bench::romReadFloorUs(flash.size);
    if (job == "verify")
        return bench::romReadFloorUs(size);
    if (job == "rom")
        return bench::romFloorUs(flash, size, floor);
    return bench::romSkipUnchangedFloorUs(flash, bytes(file), bytes(flashFile), floor);
}

// The options before the job; false for an unknown one or a missing value.
struct Options {
    bool pipeline = false;
    bool floorsOnly = false;
    std::string mpsseSleep = "5";
};

bool takeOptions(int& argc, char**& argv, Options& options)
{
    for (; argc > 3; --argc, ++argv) {
        const std::string_view option = argv[1];
        if (option == "--pipeline") {
            options.pipeline = true;
        } else if (option == "--floors") {
            options.floorsOnly = true;
        } else if (option == "--mpsse-sleep") {
            options.mpsseSleep = argv[2];
            --argc;
            ++argv;
        } else {
            return false;
        }
    }
    return argc == 3;
}

int runJob(std::string_view job, const std::string& file, rmq417::TFpga& fpga, rmq417::TRom& rom)
{
    if (job == "fpga")
        return fpga.FPGA_Configure(file);
    if (job == "read")
        return rom.readRom(file, std::nullopt);
    if (job == "verify")
        return rom.verifyRom(file);
    rom.setSkipUnchanged(job == "rom-skip");
    return rom.ConfigDeviceProgram(file);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!takeOptions(argc, argv, options))
        return usage();
    const std::string_view job = argv[1];
    const std::string file = argv[2];
    if (job != "rom" && job != "rom-skip" && job != "fpga" && job != "read" && job != "verify")
        return usage();

    const std::filesystem::path folder = sim::StateFolder::defaultPath(nullptr);
    const auto settings = folder.empty() ? std::nullopt : sim::StateFolder(folder).settings(0);
    std::error_code error;
    // The file that a read makes need not exist yet.
    const auto size = job == "read" ? 0 : std::filesystem::file_size(file, error);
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
    host.mpsseSleep = options.mpsseSleep;
    rmq417::TFtdi ftdi(*choice.driver, clock, host);
    host.setFtdi(ftdi);
    rmq417::TFpga fpga(ftdi, clock, host);
    rmq417::TRom rom(ftdi, host);
    rom.setPipeline(options.pipeline);
    ftdi.SetPortDescription(settings->description);

    const std::filesystem::path flashFile = sim::StateFolder(folder).flashFile(0);
    const double floorUs = floorUsOf(job, size, *settings->flash, flashFile, file, bench::Floor::kDesign);
    const double physicalUs = floorUsOf(job, size, *settings->flash, flashFile, file, bench::Floor::kPhysical);
    if (options.floorsOnly) {
        std::printf("0 %.3f %.3f 0\n", floorUs / 1e6, physicalUs / 1e6);
        return 0;
    }

    const std::uint64_t start = clock.nowUs();
    const int result = runJob(job, file, fpga, rom);
    const double seconds = static_cast<double>(clock.nowUs() - start) / 1e6;
    std::printf("%.3f %.3f %.3f %d\n", seconds, floorUs / 1e6, physicalUs / 1e6, result);
    return result == 0 ? 0 : 1;
}
