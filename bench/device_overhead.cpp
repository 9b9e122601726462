// What the configurator's device code adds to the time a job takes on the board.
//
// Each job runs on the simulated board with datasheet timing, on a virtual clock. The virtual
// time that passes is what the job takes on a real board: the waits the program prescribes plus
// the board's own times (flash busy, wire time, USB round trips). Sleeping on the virtual clock
// costs nothing, so the real time the job takes is what the program (and the simulator, which a
// real board does not need) adds on top. The figure to watch is that share: it must stay below 5%.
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
        host.memInProcessTick = [this](int& count) { return rmq417::MemInProcessCheckTick(ftdi, host, count); };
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
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
