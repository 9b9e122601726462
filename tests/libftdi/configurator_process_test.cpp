// The built configurator on the libftdi driver, with the stand-in preloaded into it: the
// command-line scenarios of a user on Linux with the board plugged in.
#include "sim/bitstream.h"
#include "sim/board.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using process_testing::ChildProcess;

namespace {

constexpr auto kRunLimit = 120s; // generous for the sanitizer build on a busy machine

class ConfiguratorOverLibftdiTest : public testing::Test {
protected:
    ConfiguratorOverLibftdiTest()
    {
        fs::create_directories(dir / "bin");
        fs::copy_file(RMQ417_CONFIGURATOR, dir / "bin" / "TZN_RMQ417");
    }

    // Runs the program to its end: the exit status as a shell sees it, and its output.
    std::pair<int, std::string> run(const std::vector<std::string>& args) const
    {
        ChildProcess child(dir / "bin" / "TZN_RMQ417", args, dir.path(),
                           {{"RMQ417_DRIVER", "libftdi"},
                            {"LD_PRELOAD", RMQ417_USB_SIM_PRELOAD},
                            {"RMQ417_SIM_DIR", simDir().string()},
                            {"QT_QPA_PLATFORM", "offscreen"},
                            {"LSAN_OPTIONS", "suppressions=" RMQ417_LSAN_SUPPRESSIONS}});
        const int status = child.wait(kRunLimit);
        return {status, child.output()};
    }

    fs::path simDir() const { return dir / "sim"; }
    sim::StateFolder board() const { return sim::StateFolder(simDir()); }

    std::string flashStart(std::size_t count) const
    {
        std::string bytes(count, '\0');
        std::ifstream(board().flashFile(0), std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(count));
        return bytes;
    }

    testing_support::TempDir dir;
};

TEST_F(ConfiguratorOverLibftdiTest, ConfiguresTheFpgaAndProgramsTheRom)
{
    const auto stream = sim::bitstream::make({});
    dir.write("bin/good.bit", std::string(stream.begin(), stream.end()));
    std::string image(5000, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 29 + i / 256) & 0xFF);
    dir.write("bin/image.bin", image);

    const auto [configured, configureLog] = run({"-F", "good.bit", "-C", "-G", "1"});
    EXPECT_EQ(configured, 0) << configureLog;
    EXPECT_TRUE(board().fpgaDone(0));

    const auto [done, doneLog] = run({"-N", "-G", "1"});
    EXPECT_EQ(done, 1) << doneLog;

    const auto [programmed, programLog] = run({"-F", "image.bin", "-P", "-G", "1"});
    EXPECT_EQ(programmed, 0) << programLog;
    EXPECT_EQ(flashStart(image.size()), image);
}

TEST_F(ConfiguratorOverLibftdiTest, UnknownDescriptionAndUnpluggedBoardFail)
{
    const auto stream = sim::bitstream::make({});
    dir.write("bin/good.bit", std::string(stream.begin(), stream.end()));

    const auto [unknown, unknownLog] = run({"-D", "RMQ-417 Nowhere", "-N", "-G", "1"});
    EXPECT_EQ(unknown, 255) << unknownLog;

    ASSERT_TRUE(board().setSetting(0, sim::key::kUnplugAfter, "5000"));
    const auto [unplugged, unpluggedLog] = run({"-F", "good.bit", "-C", "-G", "1"});
    EXPECT_EQ(unplugged, 255) << unpluggedLog;
    EXPECT_FALSE(board().fpgaDone(0));
}

} // namespace
