// The built configurator on the libftdi driver, with the stand-in preloaded into it: the
// command-line scenarios of a user on Linux with the board plugged in.
#include "sim/bitstream.h"
#include "sim/board.h"
#include "tests/configurator/process/installation.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using process_testing::Installation;

namespace {

class ConfiguratorOverLibftdiTest : public testing::Test {
protected:
    // Runs the program to its end: the exit status as a shell sees it, and its output.
    std::pair<int, std::string> run(const std::vector<std::string>& args) const
    {
        const auto child = host.startOverUsb(args);
        const int status = child->wait(process_testing::kRunLimit);
        return {status, child->output()};
    }

    sim::StateFolder board() const { return sim::StateFolder(host.simDir()); }

    Installation host;
};

TEST_F(ConfiguratorOverLibftdiTest, ConfiguresTheFpgaAndProgramsTheRom)
{
    const auto stream = sim::bitstream::make({});
    host.writeFile("bin/good.bit", std::string(stream.begin(), stream.end()));
    std::string image(5000, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 29 + i / 256) & 0xFF);
    host.writeFile("bin/image.bin", image);

    const auto [configured, configureLog] = run({"-F", "good.bit", "-C", "-G", "1"});
    EXPECT_EQ(configured, 0) << configureLog;
    EXPECT_TRUE(board().fpgaDone(0));

    const auto [done, doneLog] = run({"-N", "-G", "1"});
    EXPECT_EQ(done, 1) << doneLog;

    const auto [programmed, programLog] = run({"-F", "image.bin", "-P", "-G", "1"});
    EXPECT_EQ(programmed, 0) << programLog;
    EXPECT_EQ(host.flashStart(image.size()), image);
}

TEST_F(ConfiguratorOverLibftdiTest, ReadsTheRomIntoAFileAndComparesItWithOne)
{
    std::string image(100000, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
    host.writeFile("sim/flash.bin", image);

    const auto [read, readLog] = run({"--read", "copy.bin", "--length", "100000", "-G", "1"});
    EXPECT_EQ(read, 0) << readLog;
    EXPECT_EQ(testing_support::readFile(host.elsewhere() / "copy.bin"), image);

    host.writeFile("bin/image.bin", image);
    const auto [same, sameLog] = run({"-F", "image.bin", "--verify-only", "-G", "1"});
    EXPECT_EQ(same, 0) << sameLog;
    image[99999] = static_cast<char>(~image[99999]);
    host.writeFile("bin/image.bin", image);
    const auto [differs, differsLog] = run({"-F", "image.bin", "--verify-only", "-G", "1"});
    EXPECT_EQ(differs, 255) << differsLog;
    EXPECT_NE(differsLog.find("first at 0x0001869F"), std::string::npos) << differsLog;
}

TEST_F(ConfiguratorOverLibftdiTest, UnknownDescriptionAndUnpluggedBoardFail)
{
    const auto stream = sim::bitstream::make({});
    host.writeFile("bin/good.bit", std::string(stream.begin(), stream.end()));

    const auto [unknown, unknownLog] = run({"-D", "RMQ-417 Nowhere", "-N", "-G", "1"});
    EXPECT_EQ(unknown, 255) << unknownLog;

    ASSERT_TRUE(board().setSetting(0, sim::key::kUnplugAfter, "5000"));
    const auto [unplugged, unpluggedLog] = run({"-F", "good.bit", "-C", "-G", "1"});
    EXPECT_EQ(unplugged, 255) << unpluggedLog;
    EXPECT_FALSE(board().fpgaDone(0));
}

// A link planted in the place of the board's flash file, pointing to a file that only root may
// write: the stand-in neither grows nor erases it.
TEST_F(ConfiguratorOverLibftdiTest, ALinkPlantedInTheStateFolderIsNotFollowed)
{
    const std::string secret = "24 bytes only root reads";
    const auto target = host.writeFile("secret", secret);
    std::filesystem::remove(host.simDir() / "flash.bin");
    std::filesystem::create_symlink(target, host.simDir() / "flash.bin");

    const auto [erased, log] = run({"-E", "-G", "1"});
    EXPECT_EQ(erased, 255) << log;
    EXPECT_EQ(testing_support::readFile(target), secret);
}

} // namespace
