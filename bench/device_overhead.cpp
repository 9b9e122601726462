// What the configurator's device code adds to the time a job takes on the board.
//
// Each job runs on the simulated board with datasheet timing, on a virtual clock. The virtual
// time that passes is what the job takes on a real board: the waits the program prescribes plus
// the board's own times (flash busy, wire time, USB round trips). Sleeping on the virtual clock
// costs nothing, so the real time the job takes is what the program (and the simulator, which a
// real board does not need) adds on top. The figure to watch is that share: it must stay below 5%.
//
// The ROM jobs of the second table run each on a fresh board whose flash holds what the case
// says, with and without --skip-unchanged, and set the board time against the floor model of
// bench/floor.h; the flash is compared with the image after each run.
#include "bench/floor.h"
#include "configurator/cli/run_report.h"
#include "configurator/fpga/fpga.h"
#include "configurator/ftdi/ftdi.h"
#include "configurator/rom/rom.h"
#include "d2xx/sim/sim_driver.h"
#include "platform/clock.h"
#include "sim/bitstream.h"
#include "sim/board.h"
#include "tests/support/fake_host.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Bench {
    fs::path folder;
    platform::VirtualClock clock;
    d2xx::DriverChoice driver;
    testing_support::FakeHost host{clock};
    rmq417::TFtdi ftdi;
    rmq417::TFpga fpga{ftdi, clock, host};
    rmq417::TRom rom{ftdi, host};

    explicit Bench(const fs::path& dir)
        : folder(prepared(dir)), driver(d2xx::createSimDriver(folder, clock)), ftdi(*driver.driver, clock, host)
    {
        host.ShowSystemMessage = false;
        host.memInProcessTick = [this](int& count) { return rmq417::memInProcessCheckTick(ftdi, host, count); };
        ftdi.SetPortDescription("RMQ-417 Kestrova");
    }

    static fs::path prepared(const fs::path& dir)
    {
        fs::create_directories(dir);
        sim::StateFolder state(dir);
        state.setSetting(0, sim::key::kTiming, "datasheet");
        return dir;
    }
};

fs::path writeBitstream(const fs::path& dir, std::size_t frameBytes)
{
    sim::bitstream::Options options;
    options.frameBytes = frameBytes;
    const auto bytes = sim::bitstream::make(options);
    const fs::path file = dir / ("design-" + std::to_string(frameBytes) + ".bit");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
}

long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double realMsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                   .count()) /
           1000.0;
}

// The job's board time in ms.
double measure(const char* name, Bench& bench, const std::function<int()>& job)
{
    const std::uint64_t boardStart = bench.clock.nowUs();
    int result = 0;
    const double addedMs = realMsOf([&] { result = job(); });
    const double boardMs = static_cast<double>(bench.clock.nowUs() - boardStart) / 1000.0;
    std::printf("%-34s result %2d  board %10.1f ms  added %8.1f ms  %6.2f %%  peak RSS %6ld KiB\n", name, result,
                boardMs, addedMs, 100.0 * addedMs / boardMs, peakRssKiB());
    return boardMs;
}

// What --report adds to a job: the file's SHA-256 as it is loaded, and the document at the end.
void measureReport(const char* name, const fs::path& file, double boardMs)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    platform::VirtualClock clock;
    rmq417::RunRecorder recorder(clock, std::chrono::system_clock::now());
    const double addedMs = realMsOf([&] {
        recorder.fileLoaded(file.string(), bytes, false);
        rmq417::runReportJson(recorder.record());
    });
    std::printf("%-34s added %8.1f ms  %6.3f %% of the job's board time\n", name, addedMs, 100.0 * addedMs / boardMs);
}

std::vector<std::uint8_t> randomBytes(std::size_t count, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

void writeBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::size_t wholeSectors(std::size_t bytes)
{
    return (bytes + 65535) / 65536 * 65536;
}

// The flash holds the image, and 0xFF behind it to the end of its last sector.
bool flashHolds(const fs::path& flashFile, const std::vector<std::uint8_t>& image)
{
    std::vector<std::uint8_t> expected(image);
    expected.resize(wholeSectors(image.size()), 0xFF);
    std::vector<std::uint8_t> held(expected.size());
    std::ifstream(flashFile, std::ios::binary)
        .read(reinterpret_cast<char*>(held.data()), static_cast<std::streamsize>(held.size()));
    return held == expected;
}

struct RomCase {
    const char* name;
    std::size_t size;
    std::size_t alreadyRight; // bytes at the start of the flash that hold the image before the run
    bool earlierDesign;       // the rest of the covered sectors holds an earlier design; else blank
    bool skipUnchanged;
};

// On a fresh board whose flash holds what the case says; with pipeline, -P --pipeline.
void measureRomCase(const fs::path& dir, const RomCase& rc, bool pipeline)
{
    Bench bench(dir);
    const auto image = randomBytes(rc.size, 1);
    std::vector<std::uint8_t> before =
        rc.earlierDesign ? randomBytes(rc.size, 2) : std::vector<std::uint8_t>(rc.size, 0xFF);
    std::copy(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(rc.alreadyRight), before.begin());
    before.resize(wholeSectors(rc.size), 0xFF);
    const sim::StateFolder folder(dir);
    writeBytes(folder.flashFile(0), before);
    const fs::path file = dir / "image.bin";
    writeBytes(file, image);
    const sim::FlashModel& flash = *folder.settings(0)->flash;
    const auto floorUs = [&](bench::Floor floor) {
        return rc.skipUnchanged ? bench::romSkipUnchangedFloorUs(flash, image, before, floor)
                                : bench::romFloorUs(flash, image.size(), floor);
    };
    const double designUs = floorUs(bench::Floor::kDesign);
    const double physicalUs = floorUs(bench::Floor::kPhysical);

    bench.rom.setSkipUnchanged(rc.skipUnchanged);
    bench.rom.setPipeline(pipeline);
    const std::uint64_t boardStart = bench.clock.nowUs();
    const auto realStart = std::chrono::steady_clock::now();
    const int result = bench.rom.ConfigDeviceProgram(file.string());
    const auto realUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - realStart).count();
    const double boardUs = static_cast<double>(bench.clock.nowUs() - boardStart);
    const std::string name = std::string(rc.name) + (pipeline ? ", --pipeline" : "");
    std::printf("%-60s result %2d  board %7.1f s  floor %7.1f s %5.3fx  physical %7.1f s %5.3fx  flash %-5s  "
                "added %5.2f %%\n",
                name.c_str(), result, boardUs / 1e6, designUs / 1e6, boardUs / designUs, physicalUs / 1e6,
                boardUs / physicalUs, flashHolds(folder.flashFile(0), image) ? "ok" : "WRONG",
                100.0 * static_cast<double>(realUs) / boardUs);
}

} // namespace

int main()
{
    const fs::path dir = fs::temp_directory_path() / ("rmq417-bench-" + std::to_string(::getpid()));
    std::printf("Jobs on the simulated board, datasheet timing. 'board': time on a real board (prescribed\n"
                "waits + flash busy + wire time + USB round trips); 'added': real time the program and the\n"
                "simulator spend on top of it.\n\n");
    {
        Bench bench(dir / "state");
        // First, so that it also carries the one-time cost of creating the board's state folder.
        measure("FPGA reset", bench, [&] { return bench.fpga.FPGA_Reset(); });
        for (const std::size_t size : {std::size_t{65536}, std::size_t{340 * 1024}, std::size_t{4 * 1024 * 1024}}) {
            const std::string file = writeBitstream(dir, size).string();
            const std::string label = std::to_string(size / 1024) + " KiB";
            measure(("FPGA configuration, " + label).c_str(), bench, [&] { return bench.fpga.FPGA_Configure(file); });
            measure(("ROM program + verify, " + label).c_str(), bench,
                    [&] { return bench.rom.ConfigDeviceProgram(file); });
        }
        // The largest image the 128 Mbit flash takes in whole MiB: its board time is the figure to watch.
        const std::string large = writeBitstream(dir, std::size_t{15} * 1024 * 1024).string();
        const double largeMs =
            measure("ROM program + verify, 15 MiB", bench, [&] { return bench.rom.ConfigDeviceProgram(large); });
        measureReport("its run report (--report)", large, largeMs);
        measure("ROM erase (first sector)", bench, [&] { return bench.rom.ConfigDeviceErase(); });
    }
    std::printf("\nROM program + verify of random images, each on a fresh board holding what it says, with and\n"
                "without --pipeline, against the design and the physical floor of bench/floor.h; the flash\n"
                "compared with the image afterwards:\n\n");
    constexpr std::size_t kMiB = 1024 * 1024;
    const RomCase romCases[] = {
        {"15 MiB over an earlier design", 15 * kMiB, 0, true, false},
        {"15 MiB on a blank board, --skip-unchanged", 15 * kMiB, 0, false, true},
        {"15 MiB on a board that holds it, --skip-unchanged", 15 * kMiB, 15 * kMiB, false, true},
        {"4 MiB, first 2 MiB right, the rest earlier", 4 * kMiB, 2 * kMiB, true, false},
        {"the same, --skip-unchanged", 4 * kMiB, 2 * kMiB, true, true},
    };
    int caseNumber = 0;
    for (const RomCase& rc : romCases)
        for (const bool pipeline : {false, true})
            measureRomCase(dir / ("rom-" + std::to_string(++caseNumber)), rc, pipeline);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
