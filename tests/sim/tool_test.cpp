#include "sim/tool/sim_tool.h"

#include "sim/board.h"
#include "sim/fpga.h"

#include "platform/clock.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using testing_support::readFile;

class ToolTest : public ::testing::Test {
protected:
    int run(std::vector<std::string> args)
    {
        out_.str({});
        err_.str({});
        args.insert(args.begin(), {"--dir", dir_.path().string()});
        return sim::runSimTool(args, out_, err_);
    }

    bool configures(const std::filesystem::path& file)
    {
        const std::string bytes = readFile(file);
        sim::Fpga fpga;
        fpga.clockBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        fpga.clockIdle(8, false);
        return fpga.done();
    }

    testing_support::TempDir dir_;
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(ToolTest, StatusCreatesTheFolderAndShowsTheBoard)
{
    const auto folder = dir_ / "state";
    out_.str({});
    EXPECT_EQ(sim::runSimTool({"--dir", folder.string(), "status"}, out_, err_), sim::kToolOk);
    EXPECT_TRUE(std::filesystem::exists(folder / "flash.bin"));
    for (const char* line : {"done=0\n", "flash=N25Q128\n", "timing=fast\n", "boards=1\n", "mode=slave-serial\n",
                             "acbus6=input\n", "description=RMQ-417 Kestrova\n", "fault-unplug-after=\n"})
        EXPECT_NE(out_.str().find(line), std::string::npos) << line;
}

TEST_F(ToolTest, StatusShowsEveryBoardOrTheChosenOne)
{
    ASSERT_EQ(run({"set", "boards=3", "board2.description=RMQ-417 Kestrova", "board3.description=RMQ-417 Kestrova"}),
              sim::kToolOk);
    const auto blocks = [this] {
        std::vector<std::string> found;
        std::istringstream lines(out_.str());
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("board=") || line.starts_with("description=") || line.starts_with("serial="))
                found.push_back(line);
        return found;
    };
    ASSERT_EQ(run({"status"}), sim::kToolOk);
    EXPECT_THAT(blocks(), testing::ElementsAre("board=1", "description=RMQ-417 Kestrova", "serial=RMQ417-0001",
                                               "board=2", "description=RMQ-417 Kestrova", "serial=RMQ417-0002",
                                               "board=3", "description=RMQ-417 Kestrova", "serial=RMQ417-0003"));
    ASSERT_EQ(run({"--board", "2", "status"}), sim::kToolOk);
    EXPECT_THAT(blocks(), testing::ElementsAre("board=2", "description=RMQ-417 Kestrova", "serial=RMQ417-0002"));
}

TEST_F(ToolTest, SetChecksKeysAndValues)
{
    EXPECT_EQ(run({"set", "flash=N25Q032", "timing=datasheet", "board2.description=Second", "boards=2",
                   "page-time-spread=10/7"}),
              sim::kToolOk);
    const sim::StateFolder folder(dir_.path());
    EXPECT_EQ(folder.setting(0, sim::key::kFlash), "N25Q032");
    EXPECT_EQ(folder.description(1), "Second");
    EXPECT_EQ(std::filesystem::file_size(folder.flashFile(1)), 4U << 20);

    for (const auto& bad :
         {"flash=W25Q", "colour=red", "boards=-1", "boards=17", "fault-unplug-after=x", "board2.boards=3",
          "board17.serial=x", "flash", "fault-usb-stall=x", "fault-usb-latency=50", "fault-usb-latency=0/3",
          "fault-usb-latency=101/3", "fault-usb-latency=5/0", "page-time-spread=101", "page-time-spread=-1",
          "page-time-spread=10/x", "page-time-spread=x"}) {
        EXPECT_EQ(run({"set", bad}), sim::kToolUsage) << bad;
        EXPECT_NE(err_.str().find("usage:"), std::string::npos);
    }
    EXPECT_EQ(folder.setting(0, sim::key::kFlash), "N25Q032") << "nothing written by a refused set";
}

TEST_F(ToolTest, MakeBitstreamWritesGoodAndBrokenFiles)
{
    struct Case {
        std::vector<std::string> options;
        const char* file;
        bool good;
    };
    for (const auto& c :
         {Case{{}, "good.bit", true}, Case{{"--no-header"}, "plain.bit", true},
          Case{{"--size", "0x100"}, "small.bin", true}, Case{{"--broken", "truncated"}, "cut.bit", false},
          Case{{"--broken", "flipped"}, "flip.bin", false}, Case{{"--broken", "other-device"}, "other.bit", false},
          Case{{"--device", "0x12345678"}, "foreign.bit", false}}) {
        std::vector<std::string> args{"make-bitstream"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back((dir_ / c.file).string());
        ASSERT_EQ(run(args), sim::kToolOk) << err_.str();
        EXPECT_EQ(configures(dir_ / c.file), c.good) << c.file;
    }
    EXPECT_EQ(readFile(dir_ / "good.bit").substr(0, 4), "RMQH");
    EXPECT_EQ(readFile(dir_ / "small.bin").substr(0, 4), "\x5B\xA7\x1E\xC3");
    EXPECT_LT(readFile(dir_ / "small.bin").size(), 300U);
}

TEST_F(ToolTest, DumpFlashRawOrHex)
{
    ASSERT_EQ(run({"status"}), sim::kToolOk);
    {
        std::fstream file(dir_ / "flash.bin", std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(0x20);
        file.write("\x01\x02", 2);
    }
    ASSERT_EQ(run({"dump-flash", "--offset", "0x20", "--length", "2", (dir_ / "part.bin").string()}), sim::kToolOk);
    EXPECT_EQ(readFile(dir_ / "part.bin"), "\x01\x02");
    ASSERT_EQ(run({"dump-flash", "--offset", "16", "--length", "18"}), sim::kToolOk);
    EXPECT_EQ(out_.str(), "00000010  ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff\n00000020  01 02\n");
    EXPECT_EQ(run({"dump-flash", "--offset", "0xFFFFFF", "--length", "2"}), sim::kToolFailed);
}

TEST_F(ToolTest, StatusOfABoardWithABadSettingFailsAndSaysWhyOnStandardError)
{
    ASSERT_EQ(run({"status"}), sim::kToolOk);
    dir_.write("board.ini", "[board]\ntiming=slow\n");
    EXPECT_EQ(run({"status"}), sim::kToolFailed);
    EXPECT_NE(out_.str().find("error="), std::string::npos) << out_.str();
    EXPECT_NE(err_.str().find("rmq417-sim: board 1: "), std::string::npos) << err_.str();
    EXPECT_NE(err_.str().find("the timing is fast or datasheet"), std::string::npos) << err_.str();
}

TEST_F(ToolTest, PowerCycleNeedsTheBoardFree)
{
    ASSERT_EQ(run({"status"}), sim::kToolOk);
    platform::VirtualClock clock;
    {
        const sim::StateFolder folder(dir_.path());
        auto board = sim::Board::open(folder, 0, clock);
        ASSERT_NE(board, nullptr);
        EXPECT_EQ(run({"power-cycle"}), sim::kToolFailed);
        EXPECT_NE(err_.str().find("in use"), std::string::npos);
    }
    EXPECT_EQ(run({"power-cycle"}), sim::kToolOk);
    EXPECT_EQ(out_.str(), "done=0\n");
}

// Either prints and ends before the state folder is looked at: nothing is made.
TEST_F(ToolTest, HelpAndVersionPrintAndEndWithoutTheStateFolder)
{
    const auto folder = dir_ / "state";
    for (const char* option : {"--help", "-h", "--version"}) {
        out_.str({});
        err_.str({});
        EXPECT_EQ(sim::runSimTool({"--dir", folder.string(), option, "status"}, out_, err_), sim::kToolOk) << option;
        EXPECT_EQ(err_.str(), "") << option;
        EXPECT_FALSE(std::filesystem::exists(folder)) << option;
    }
    const std::string version = out_.str(); // "rmq417-sim N\n"
    ASSERT_THAT(version, testing::StartsWith("rmq417-sim "));
    EXPECT_EQ(version.find_first_not_of("0123456789", 11), version.size() - 1) << version;
    EXPECT_GT(version.size(), 12U) << version;
    EXPECT_EQ(version.back(), '\n');
    EXPECT_EQ(run({"--help"}), sim::kToolOk);
    EXPECT_THAT(out_.str(), testing::StartsWith("usage: rmq417-sim "));
}

TEST_F(ToolTest, UsageErrors)
{
    for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                  {"frobnicate"},
                                                                  {"status", "extra"},
                                                                  {"make-bitstream", "x.rbf"},
                                                                  {"make-bitstream", "--size"},
                                                                  {"make-bitstream", "--broken", "bent", "x.bit"},
                                                                  {"--board", "0", "status"},
                                                                  {"dump-flash", "--offset", "x"}}) {
        EXPECT_EQ(run(args), sim::kToolUsage);
        EXPECT_NE(err_.str().find("usage:"), std::string::npos);
    }
    EXPECT_EQ(run({"--board", "3", "dump-flash"}), sim::kToolFailed);
}

} // namespace
