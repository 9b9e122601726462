// The built configurator on the platform's real driver backend (RMQ417_DRIVER_UNDER_TEST), its
// boards played by a stand-in: libftdi with the libusb stand-in preloaded on POSIX, ftd2xx with
// the stand-in FTD2XX.DLL beside the program on Windows. The command-line scenarios of a user with
// the board plugged in.
#include "platform/profile.h"
#include "platform/settings_location.h"
#include "sim/bitstream.h"
#include "sim/board.h"
#include "tests/configurator/process/installation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using process_testing::ChildProcess;
using process_testing::Installation;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

constexpr const char* kSettingsFile = "TZN_RMQ417_setting.ini";

// The environment of a run on the driver under test, with the user's own settings folder in
// `user` (XDG_CONFIG_HOME on POSIX, APPDATA on Windows).
std::map<std::string, std::string> driverEnvironment(const Installation& host, const fs::path& user)
{
    auto environment = host.environment(RMQ417_DRIVER_UNDER_TEST);
#ifdef _WIN32
    environment["APPDATA"] = user.string();
#else
    environment["LD_PRELOAD"] = RMQ417_USB_SIM_PRELOAD;
    environment["XDG_CONFIG_HOME"] = user.string();
#endif
    return environment;
}

// Runs the program to its end: the exit status as a shell sees it, and its output.
std::pair<int, std::string> runProgram(const fs::path& program, const std::vector<std::string>& args,
                                       const fs::path& cwd, const std::map<std::string, std::string>& environment)
{
    ChildProcess child(program, args, cwd, environment);
    const int status = child.wait(process_testing::kRunLimit);
    return {status, child.output()};
}

class ConfiguratorOverDriverTest : public testing::Test {
protected:
    ConfiguratorOverDriverTest()
    {
#ifdef _WIN32
        // The vendor's driver library is looked up beside the program.
        fs::copy_file(RMQ417_DRIVER_LIBRARY, host_.bin() / "FTD2XX.DLL");
#endif
    }

    std::pair<int, std::string> run(const std::vector<std::string>& args) const
    {
        return runProgram(host_.program(), args, host_.elsewhere(), driverEnvironment(host_, userFolder()));
    }

    std::string writeBitstream(const char* name) const
    {
        const auto stream = sim::bitstream::make({});
        return host_.writeFile(std::string("bin/") + name, std::string(stream.begin(), stream.end())).string();
    }

    sim::StateFolder board() const
    {
        return sim::StateFolder(host_.simDir());
    }
    fs::path userFolder() const
    {
        return host_.elsewhere().parent_path() / "user";
    }

    Installation host_;
};

TEST_F(ConfiguratorOverDriverTest, ConfiguresTheFpgaAndProgramsTheRom)
{
    writeBitstream("good.bit");
    std::string image(5000, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 29 + i / 256) & 0xFF);
    host_.writeFile("bin/image.bin", image);

    const auto [configured, configureLog] = run({"-F", "good.bit", "-C", "-G", "1"});
    EXPECT_EQ(configured, 0) << configureLog;
    EXPECT_TRUE(board().fpgaDone(0));

    const auto [done, doneLog] = run({"-N", "-G", "1"});
    EXPECT_EQ(done, 1) << doneLog;

    const auto [programmed, programLog] = run({"-F", "image.bin", "-P", "-G", "1"});
    EXPECT_EQ(programmed, 0) << programLog;
    EXPECT_EQ(host_.flashStart(image.size()), image);
}

TEST_F(ConfiguratorOverDriverTest, ReadsTheRomIntoAFileAndComparesItWithOne)
{
    std::string image(100000, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
    host_.writeFile("sim/flash.bin", image);

    const auto [read, readLog] = run({"--read", "copy.bin", "--length", "100000", "-G", "1"});
    EXPECT_EQ(read, 0) << readLog;
    EXPECT_EQ(testing_support::readFile(host_.elsewhere() / "copy.bin"), image);

    host_.writeFile("bin/image.bin", image);
    const auto [same, sameLog] = run({"-F", "image.bin", "--verify-only", "-G", "1"});
    EXPECT_EQ(same, 0) << sameLog;
    image[99999] = static_cast<char>(~image[99999]);
    host_.writeFile("bin/image.bin", image);
    const auto [differs, differsLog] = run({"-F", "image.bin", "--verify-only", "-G", "1"});
    EXPECT_EQ(differs, 255) << differsLog;
    EXPECT_NE(differsLog.find("first at 0x0001869F"), std::string::npos) << differsLog;
}

#ifdef _WIN32
// Win32 opens a device for a reserved name in any folder: such an output is refused before any
// action, as /dev/null is on Linux, and no report or ROM copy is lost in it.
TEST_F(ConfiguratorOverDriverTest, AnOutputWithADeviceNameRunsNothing)
{
    struct Case {
        std::vector<std::string> params;
        std::string reason;
    };
    const std::vector<Case> cases{
        {{"-N", "--report", "nul.json", "-G", "1"}, "--report: "},
        {{"--read", "NUL", "--length", "16", "-G", "1"}, "--read: "},
        {{"--read=Com1.bin", "--length", "16", "-G", "1"}, "--read: "},
        {{"-N", "--report", "Aux. ", "-G", "1"}, "--report: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params[1]);
        const auto [status, log] = run(c.params);
        EXPECT_EQ(status, 255) << log;
        EXPECT_THAT(log, HasSubstr("TZN_RMQ417: " + c.reason));
        EXPECT_THAT(log, HasSubstr(" is a device: nothing runs"));
        EXPECT_THAT(log, testing::Not(HasSubstr("Configuration Device Read")));
    }
}
#endif

// The README's main job on a fresh board: the design into the ROM, the FPGA configured from the
// file, DONE read. The settings file is written beside the program, whose folder is writable.
TEST_F(ConfiguratorOverDriverTest, MainJobOnAFreshBoardEndsWithDoneHighAndKeepsItsSettingsBesideTheProgram)
{
    const std::string design = testing_support::readFile(writeBitstream("design.bit"));

    const auto [status, log] = run({"-F", "design.bit", "-P", "-C", "-N", "-G", "1"});
    EXPECT_EQ(status, 1) << log;
    EXPECT_EQ(host_.flashStart(design.size()), design);
    EXPECT_TRUE(board().fpgaDone(0));
    EXPECT_EQ(host_.setting("Command", "File:"), "design.bit");
    EXPECT_FALSE(fs::exists(userFolder() / "rmq417" / kSettingsFile));
}

TEST_F(ConfiguratorOverDriverTest, UnknownDescriptionAndUnpluggedBoardFail)
{
    writeBitstream("good.bit");

    const auto [unknown, unknownLog] = run({"-D", "RMQ-417 Nowhere", "-N", "-G", "1"});
    EXPECT_EQ(unknown, 255) << unknownLog;

    ASSERT_TRUE(board().setSetting(0, sim::key::kUnplugAfter, "5000"));
    const auto [unplugged, unpluggedLog] = run({"-F", "good.bit", "-C", "-G", "1"});
    EXPECT_EQ(unplugged, 255) << unpluggedLog;
    EXPECT_FALSE(board().fpgaDone(0));
}

// The reason is on standard error; the log stays on standard output.
TEST_F(ConfiguratorOverDriverTest, WithoutABoardDoneCheckFailsWithItsReason)
{
    host_.sim({"set", "boards=0"});
    const fs::path log = host_.simDir().parent_path() / "stdout.txt";
    ChildProcess child(host_.program(), {"-N", "-G", "1"}, host_.elsewhere(), driverEnvironment(host_, userFolder()),
                       {.stdoutFile = log});
    EXPECT_EQ(child.wait(process_testing::kRunLimit), 255) << child.output();
    EXPECT_THAT(child.output(), testing::StartsWith("TZN_RMQ417: -N failed: no board with the description \"RMQ-417 "
                                                    "Kestrova\" is attached"));
    EXPECT_EQ(std::count(child.output().begin(), child.output().end(), '\n'), 1) << "that line alone";
    EXPECT_THAT(testing_support::readFile(log), HasSubstr(" | Start with param"));
}

TEST_F(ConfiguratorOverDriverTest, ListsBothBoardsOfOneDescription)
{
    host_.sim({"set", "boards=2", "board2.description=RMQ-417 Kestrova"});
    const auto [status, log] = run({"--list"});
    EXPECT_EQ(status, 0) << log;
    // Index, description, serial number, then the type and location as the driver gives them.
    std::istringstream lines(log);
    std::vector<std::string> boards;
    for (std::string line; std::getline(lines, line);)
        boards.push_back(line.substr(0, line.find("\t0x")));
    EXPECT_THAT(boards, testing::ElementsAre("0\tRMQ-417 Kestrova\tRMQ417-0001", "1\tRMQ-417 Kestrova\tRMQ417-0002"));
}

#ifndef _WIN32
// A link planted in the place of the board's flash file, pointing to a file that only root may
// write: the USB stand-in neither grows nor erases it.
TEST_F(ConfiguratorOverDriverTest, ALinkPlantedInTheStateFolderIsNotFollowed)
{
    const std::string secret = "24 bytes only root reads";
    const auto target = host_.writeFile("secret", secret);
    fs::remove(host_.simDir() / "flash.bin");
    fs::create_symlink(target, host_.simDir() / "flash.bin");

    const auto [erased, log] = run({"-E", "-G", "1"});
    EXPECT_EQ(erased, 255) << log;
    EXPECT_EQ(testing_support::readFile(target), secret);
}
#endif

#ifdef _WIN32
// A copy whose folder its user cannot write (made by the CTest fixture read_only_program_folder):
// its settings go to a file of its own below %APPDATA%\rmq417\portable\, along the folder's path,
// and once there they are the ones read.
TEST_F(ConfiguratorOverDriverTest, InstalledCopyKeepsItsSettingsInTheUsersAppData)
{
    const fs::path installed = RMQ417_READ_ONLY_PROGRAM_FOLDER;
    const fs::path program = installed / host_.program().filename();
    const fs::path perUser =
        platform::SettingsLocation{installed, userFolder() / "rmq417", kSettingsFile}.portableFallback();
    auto environment = driverEnvironment(host_, userFolder());

    const auto [first, firstLog] =
        runProgram(program, {"-D", "RMQ-417 Kestrova", "-N", "-G", "1"}, host_.elsewhere(), environment);
    EXPECT_EQ(first, 2) << firstLog; // DONE low on a fresh board
    EXPECT_FALSE(fs::exists(installed / kSettingsFile));
    platform::ProfileFile settings(perUser);
    EXPECT_EQ(settings.readString("Option", "Channel", "<missing>"), "RMQ-417 Kestrova") << firstLog;

    ASSERT_TRUE(settings.writeBool("Option", "Show System Message", true));
    const auto [second, secondLog] = runProgram(program, {"-N", "-G", "1"}, host_.elsewhere(), environment);
    EXPECT_EQ(second, 2) << secondLog;
    EXPECT_THAT(secondLog, HasSubstr(" |\tPort open"));
    const std::vector<fs::directory_entry> files{fs::directory_iterator(installed), fs::directory_iterator()};
    EXPECT_EQ(files.size(), 2U) << "only the program and the driver library";
}
#endif

} // namespace
