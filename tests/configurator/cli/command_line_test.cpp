#include "configurator/cli/command_line.h"
#include "configurator/cli/log_echo.h"
#include "platform/convert.h"
#include "platform/settings_location.h"
#include "platform/system.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// The main window as the command line sees it: records what was asked of it.
class FakeWindow final : public rmq417::CommandLineWindow {
public:
    std::vector<std::string> reports;
    std::vector<std::string> actions;   // "C <path>", "R", "N", ...
    std::map<std::string, int> results; // action letter -> its result (0 when not listed)
    std::vector<std::string> ports;
    std::vector<std::string> serialNumbers; // "<serial>" or "<serial> with description"
    std::string dir = "saved-dir";
    std::string file = "saved.bit";
    bool debugTab = false;
    std::int32_t closeCount = 3;
    bool closeTimer = false;
    int closes = 0;
    std::vector<std::string> endedWithoutClosing;
    int exitCode = 0;
    std::map<std::string, std::string> reasons; // action letter -> the reason its failure gives
    std::vector<std::string> errors;            // lines on standard error
    std::string reason;
    std::vector<std::string> records; // "-p program" at an action's begin, "-> ok 0 <reason>" at its end
    std::string stopAt;               // the action letter during which a stop signal comes
    std::string reasonToStop;
    std::string throwAt; // the action letter that ends by a conversion error

    void ReportMessage(std::string_view text) override { reports.emplace_back(text); }
    void processMessages() override {}
    void usePortDescription(std::string_view description) override { ports.emplace_back(description); }
    void usePortSerialNumber(std::string_view serial, bool withDescription) override
    {
        serialNumbers.push_back(std::string(serial) + (withDescription ? " with description" : ""));
    }
    void usePortLocation(std::uint32_t location, bool withDescription) override
    {
        serialNumbers.push_back("location " + std::to_string(location) + (withDescription ? " with description" : ""));
    }
    std::string dirText() const override { return dir; }
    void setDirText(std::string_view text) override { dir = text; }
    std::string fileText() const override { return file; }
    void setFileText(std::string_view text) override { file = text; }
    void showDebugTab() override { debugTab = true; }
    void setCloseCount(std::int32_t count) override { closeCount = count; }
    void startCloseTimer() override { closeTimer = true; }
    void closeWindow() override { ++closes; }
    void endWithoutClosing(std::string_view text) override { endedWithoutClosing.emplace_back(text); }
    int FPGA_ConfigureNoCheck(const std::string& path) override { return act("A", path); }
    int FPGA_Configure(const std::string& path) override { return act("C", path); }
    int ConfigDeviceProgram(const std::string& path) override { return act("P", path); }
    int FPGA_Reset() override { return act("R"); }
    int ConfigDeviceErase() override { return act("E"); }
    int FPGA_DoneCheck() override { return act("N"); }
    int readRom(const std::string& path, std::optional<std::uint32_t> length) override
    {
        return act("read", path + (length ? " " + std::to_string(*length) : ""));
    }
    int verifyRom(const std::string& path) override { return act("verify", path); }
    std::string takeFailureReason() override { return std::exchange(reason, {}); }
    void writeError(std::string_view text) override { errors.emplace_back(text); }
    int ExitCode() const override { return exitCode; }
    void setExitCode(rmq417::ExitStatus status) override { exitCode = rmq417::code(status); }
    void actionBegins(std::string_view option, std::string_view action) override
    {
        records.push_back(std::string(option) + " " + std::string(action));
    }
    void actionEnds(rmq417::ActionOutcome outcome, rmq417::ExitStatus status, std::string_view why) override
    {
        static constexpr const char* kOutcomes[] = {"ok", "failed", "skipped", "interrupted"};
        records.push_back(std::string("-> ") + kOutcomes[static_cast<int>(outcome)] + " " +
                          std::to_string(rmq417::code(status)) + (why.empty() ? "" : " " + std::string(why)));
    }
    std::string stopReason() const override { return reasonToStop; }

private:
    int act(const std::string& letter, const std::string& path = {})
    {
        if (letter == stopAt)
            reasonToStop = "interrupted by SIGINT";
        if (letter == throwAt)
            throw platform::ConversionError("");
        actions.push_back(path.empty() ? letter : letter + " " + path);
        if (const auto given = reasons.find(letter); given != reasons.end())
            reason = given->second;
        const auto result = results.find(letter);
        return result == results.end() ? 0 : result->second;
    }
};

// The executable's folder with a few files; the current folder is somewhere else and comes back.
class CommandLineTest : public testing::Test {
protected:
    CommandLineTest() : cwd_(fs::current_path())
    {
        exe_.write("good.bit", "bits");
        exe_.write("a.rbf", "rbf");
        exe_.write("sub/x.bit", "bits");
        fs::current_path(elsewhere_.path());
    }
    ~CommandLineTest() override { fs::current_path(cwd_); }

    void run(std::vector<std::string> params)
    {
        rmq417::RunWithParams(window_, rmq417::parseCommandLine(params), exe_.path());
    }
    // A bare name's path: the executable's folder, its separator, then the joining one.
    std::string exeJoin() const { return rmq417::joinDirFile((exe_.path() / "").string(), ""); }

    testing_support::TempDir exe_;
    testing_support::TempDir elsewhere_;
    FakeWindow window_;

private:
    fs::path cwd_;
};

TEST_F(CommandLineTest, LogsEveryParameterNumberedFromOne)
{
    run({"-F", "good.bit", "-C", "-G", "1"});
    EXPECT_THAT(std::vector(window_.reports.begin(), window_.reports.begin() + 6),
                ElementsAre("Start with param", "Param(1):-F", "Param(2):good.bit", "Param(3):-C", "Param(4):-G",
                            "Param(5):1"));
}

struct Case {
    std::vector<std::string> params;
    std::map<std::string, int> results;
    std::vector<std::string> actions; // "<exe>" stands for the executable's folder with its separator,
                                      // "<cwd>" for the current folder with its separator
    int exitCode;
    std::int32_t closeCount; // what "-G" left; 3 when untouched
    bool closeTimer;
    int closes;
};

class CommandLineCases : public CommandLineTest, public testing::WithParamInterface<Case> {};

TEST_P(CommandLineCases, RunsTheActionsAndEndsAsTheCommandLineSays)
{
    const Case& c = GetParam();
    window_.results = c.results;
    run(c.params);
    std::vector<std::string> expected;
    for (std::string action : c.actions) {
        if (const auto at = action.find("<exe>"); at != std::string::npos)
            action.replace(at, 5, exeJoin());
        if (const auto at = action.find("<cwd>"); at != std::string::npos)
            action.replace(at, 5, (elsewhere_.path() / "").string());
        expected.push_back(action);
    }
    EXPECT_EQ(window_.actions, expected);
    EXPECT_EQ(window_.exitCode, c.exitCode);
    EXPECT_EQ(window_.closeCount, c.closeCount);
    EXPECT_EQ(window_.closeTimer, c.closeTimer);
    EXPECT_EQ(window_.closes, c.closes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineCases,
    testing::Values(
        Case{{"-F", "good.bit", "-C", "-G", "1"}, {}, {"C <exe>good.bit"}, 0, 1, true, 0},
        Case{{"-N", "-G", "1"}, {{"N", 1}}, {"N"}, 1, 1, true, 0},
        Case{{"-N", "-G", "1"}, {{"N", 0}}, {"N"}, 2, 1, true, 0},
        Case{{"-N", "-G", "1"}, {{"N", -1}}, {"N"}, -1, 1, true, 0},
        // A file action without "-F" is skipped with -2 and the rest goes on.
        Case{{"-C", "-G", "1"}, {}, {}, -2, 1, true, 0}, Case{{"-A", "-R", "-G", "2"}, {}, {"R"}, 0, 2, true, 0},
        Case{{"-R", "-C"}, {}, {"R"}, -2, 3, false, 1},
        // The delay: clamped to 10, negative gives 3, missing value gives 3, 0 keeps the window open.
        Case{{"-R", "-G", "50"}, {}, {"R"}, 0, 10, true, 0}, Case{{"-R", "-G", "-5"}, {}, {"R"}, 0, 3, true, 0},
        Case{{"-R", "-G"}, {}, {"R"}, 0, 3, true, 0}, Case{{"-R", "-G", "0"}, {}, {"R"}, 0, 0, false, 0},
        // Without "-G" the window closes at once (through its closing question).
        Case{{"-R"}, {}, {"R"}, 0, 3, false, 1}, Case{{"-unknown"}, {}, {}, -1, 3, false, 1},
        // Lower case, the action before the file: the file is taken in the first pass.
        Case{{"-p", "-f", "a.rbf", "-g", "1"}, {}, {"P <exe>a.rbf"}, 0, 1, true, 0},
        // A failed action ends the pass; the end is still arranged.
        Case{{"-F", "a.rbf", "-P", "-E", "-G", "1"}, {{"P", -1}}, {"P <exe>a.rbf"}, -1, 1, true, 0},
        Case{{"-F", "good.bit", "-A", "-R", "-E", "-N"}, {{"R", 5}}, {"A <exe>good.bit", "R"}, -1, 3, false, 1},
        // The last action handled decides.
        Case{{"-N", "-C", "-G", "1"}, {{"N", 1}}, {"N"}, -2, 1, true, 0},
        Case{{"-C", "-R", "-G", "1"}, {}, {"R"}, 0, 1, true, 0},
        // Option values are not actions.
        Case{{"-D", "-e", "-G", "1"}, {}, {}, -1, 1, true, 0},
        Case{{"-F", "good.bit", "-G", "1", "-R"}, {}, {"R"}, 0, 1, true, 0},
        // --read and --verify-only are actions where they stand; --read's file is taken from the
        // current folder, also after -F made the program's folder the current one.
        Case{{"-R", "--read", "b.bin", "-N", "-G", "1"}, {{"N", 1}}, {"R", "read <cwd>b.bin", "N"}, 1, 1, true, 0},
        Case{{"-F", "sub/x.bit", "--read", "b.bin", "--length", "0x100", "-G", "1"},
             {},
             {"read <cwd>b.bin 256"},
             0,
             1,
             true,
             0},
        Case{{"--read", "a.bin", "--read", "-E"}, {}, {"read <cwd>a.bin", "read <cwd>-E"}, 0, 3, false, 1},
        Case{{"--read", "b.bin", "-E", "-G", "1"}, {{"read", -1}}, {"read <cwd>b.bin"}, -1, 1, true, 0},
        Case{{"--verify-only", "-f", "a.rbf", "-G", "1"}, {}, {"verify <exe>a.rbf"}, 0, 1, true, 0},
        Case{{"-F", "a.rbf", "--verify-only", "-R"}, {{"verify", -1}}, {"verify <exe>a.rbf"}, -1, 3, false, 1},
        Case{{"--verify-only", "-G", "1"}, {}, {}, -2, 1, true, 0},
        // In any case, as every option.
        Case{{"--VERIFY-ONLY", "--Read", "b.bin", "-G", "1"}, {}, {"read <cwd>b.bin"}, 0, 1, true, 0}));

// A value that is missing, no byte count or no pause is known before any action runs: nothing runs.
TEST_F(CommandLineTest, ReadWithoutFileOrWithABadLengthOrPauseRunsNothing)
{
    struct BadCase {
        std::vector<std::string> params;
        std::string report;
        std::string error;
    };
    const BadCase cases[] = {
        {{"-R", "--read"}, "No value for option --read", "--read has no value: nothing runs"},
        {{"-R", "--read", ""}, "No value for option --read", "--read has no value: nothing runs"},
        {{"--read", "b.bin", "--length"}, "No value for option --length", "--length has no value: nothing runs"},
        {{"--read", "b.bin", "--length", "abc"},
         "Invalid value for option --length: abc",
         "--length abc is no byte count (a whole number above 0, decimal or 0x hexadecimal): nothing runs"},
        {{"--read", "b.bin", "--length", "0"},
         "Invalid value for option --length: 0",
         "--length 0 is no byte count (a whole number above 0, decimal or 0x hexadecimal): nothing runs"},
        {{"--length", "-5", "--read", "b.bin"},
         "Invalid value for option --length: -5",
         "--length -5 is no byte count (a whole number above 0, decimal or 0x hexadecimal): nothing runs"},
        {{"-C", "--mpsse-sleep"}, "No value for option --mpsse-sleep", "--mpsse-sleep has no value: nothing runs"},
        {{"--mpsse-sleep", "-1", "-C"},
         "Invalid value for option --mpsse-sleep: -1",
         "--mpsse-sleep -1 is no pause (whole milliseconds from 0 to 1000, decimal): nothing runs"},
        {{"--mpsse-sleep", "1001", "-C"},
         "Invalid value for option --mpsse-sleep: 1001",
         "--mpsse-sleep 1001 is no pause (whole milliseconds from 0 to 1000, decimal): nothing runs"},
        {{"--mpsse-sleep", "0x5", "-C"},
         "Invalid value for option --mpsse-sleep: 0x5",
         "--mpsse-sleep 0x5 is no pause (whole milliseconds from 0 to 1000, decimal): nothing runs"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.report);
        FakeWindow fresh;
        rmq417::RunWithParams(fresh, rmq417::parseCommandLine(c.params), exe_.path());
        EXPECT_EQ(fresh.reports.back(), c.report);
        EXPECT_THAT(fresh.errors, ElementsAre(c.error));
        EXPECT_THAT(fresh.actions, IsEmpty());
        EXPECT_EQ(fresh.exitCode, -1);
        EXPECT_FALSE(fresh.closeTimer);
        EXPECT_EQ(fresh.closes, 1) << "no -G: it closes at once, with the question";
    }
}

TEST_F(CommandLineTest, PortDescriptionAndDebugTabComeFromTheFirstPass)
{
    run({"-E", "-D", "My Board", "-DEBUG", "-G", "1"});
    EXPECT_THAT(window_.ports, ElementsAre("My Board"));
    EXPECT_TRUE(window_.debugTab);
    EXPECT_THAT(window_.actions, ElementsAre("E"));
}

TEST_F(CommandLineTest, SerialNumberHoldsForTheWholeRunAndIsNoAction)
{
    struct SerialCase {
        std::vector<std::string> params;
        std::vector<std::string> serialNumbers;
        std::vector<std::string> actions;
    };
    const SerialCase cases[] = {
        {{"-R", "--serial", "-E", "-G", "1"}, {"-E"}, {"R"}},
        {{"-R", "--serial", "B2", "-D", "My Board", "-G", "1"}, {"B2 with description"}, {"R"}},
        {{"-D", "My Board", "-N", "--serial", "B2", "-G", "1"}, {"B2 with description"}, {"N"}},
        {{"-R", "-G", "1"}, {}, {"R"}},
    };
    for (const SerialCase& c : cases) {
        FakeWindow fresh;
        rmq417::RunWithParams(fresh, rmq417::parseCommandLine(c.params), exe_.path());
        EXPECT_EQ(fresh.serialNumbers, c.serialNumbers);
        EXPECT_EQ(fresh.actions, c.actions);
    }
    FakeWindow noValue;
    rmq417::RunWithParams(noValue, rmq417::parseCommandLine({"-R", "--serial"}), exe_.path());
    EXPECT_EQ(noValue.reports.back(), "No value for option --serial");
    EXPECT_THAT(noValue.actions, IsEmpty());
    EXPECT_THAT(noValue.errors, ElementsAre("--serial has no value: nothing runs"));
}

TEST_F(CommandLineTest, MissingFileRunsNothingAndClosesByTheCountdown)
{
    run({"-F", "missing.bit", "-C", "-G", "1"});
    EXPECT_EQ(window_.reports.back(), "The file path is not exist");
    EXPECT_THAT(window_.actions, IsEmpty());
    EXPECT_EQ(window_.exitCode, -1);
    EXPECT_TRUE(window_.closeTimer);
    EXPECT_EQ(window_.closes, 0);
}

TEST_F(CommandLineTest, FolderIsNotAFile)
{
    run({"-F", "sub", "-C"});
    EXPECT_EQ(window_.reports.back(), "The file path is not exist");
    EXPECT_THAT(window_.actions, IsEmpty());
}

TEST_F(CommandLineTest, OptionWithoutValueRunsNothing)
{
    for (const char* option : {"-D", "-F", "-f"}) {
        FakeWindow fresh;
        rmq417::RunWithParams(fresh, rmq417::parseCommandLine({"-R", "-G", "1", option}), exe_.path());
        EXPECT_EQ(fresh.reports.back(), std::string("No value for option ") + option);
        EXPECT_THAT(fresh.actions, IsEmpty());
        EXPECT_THAT(fresh.ports, IsEmpty());
        EXPECT_EQ(fresh.exitCode, -1);
        EXPECT_TRUE(fresh.closeTimer) << "a run that stops before its actions closes by its countdown too";
        EXPECT_EQ(fresh.closeCount, 1);
        EXPECT_EQ(fresh.closes, 0);
    }
}

// Wherever "-G" stands, also behind what stopped the run: N > 0 counts down, none closes at once
// (with the question), 0 and a value that is no number keep the window open.
TEST_F(CommandLineTest, ARunThatStopsBeforeItsActionsEndsByTheDelayGivenAnywhere)
{
    struct DelayCase {
        std::vector<std::string> params;
        bool closeTimer;
        int closes;
    };
    for (const DelayCase& c :
         {DelayCase{{"-F", "missing.bit", "-C", "-G", "2"}, true, 0}, DelayCase{{"-F", "missing.bit", "-C"}, false, 1},
          DelayCase{{"-R", "-F", "missing.bit", "-G", "0"}, false, 0},
          DelayCase{{"-F", "missing.bit", "-G", "abc"}, false, 0}, DelayCase{{"-F", "missing.bit", "-G"}, true, 0}}) {
        FakeWindow fresh;
        rmq417::RunWithParams(fresh, rmq417::parseCommandLine(c.params), exe_.path());
        EXPECT_THAT(fresh.actions, IsEmpty());
        EXPECT_EQ(fresh.exitCode, -1);
        EXPECT_EQ(fresh.closeTimer, c.closeTimer) << c.params.back();
        EXPECT_EQ(fresh.closes, c.closes) << c.params.back();
    }
}

TEST_F(CommandLineTest, CloseDelayThatIsNoNumberThrowsBeforeAnyAction)
{
    EXPECT_THROW(run({"-R", "-G", "abc"}), platform::ConversionError);
    EXPECT_THAT(window_.actions, IsEmpty());
    EXPECT_EQ(window_.exitCode, -1);
}

TEST_F(CommandLineTest, FileIsFoundBesideTheExecutableWhateverTheCurrentFolder)
{
    elsewhere_.write("good.bit", "decoy");
    elsewhere_.write("sub/x.bit", "decoy");

    run({"-F", "good.bit", "-C", "-G", "1"});
    EXPECT_EQ(window_.dir, (exe_.path() / "").string());
    EXPECT_EQ(window_.file, "good.bit");

    window_.actions.clear();
    run({"-F", "sub/../sub/x.bit", "-C", "-G", "1"});
    EXPECT_EQ(window_.dir, (exe_.path() / "sub").string());
    EXPECT_EQ(window_.file, "x.bit");
    EXPECT_THAT(window_.actions, ElementsAre("C " + (exe_.path() / "sub" / "x.bit").string()));
}

TEST_F(CommandLineTest, AbsolutePathIsTakenAsItIs)
{
    const fs::path other = elsewhere_.write("y.bit", "bits");
    const fs::path copy = exe_.path() / "copy.bin";
    run({"-F", other.string(), "-C", "--read", copy.string(), "-G", "1"});
    EXPECT_EQ(window_.dir, elsewhere_.path().string());
    EXPECT_THAT(window_.actions, ElementsAre("C " + other.string(), "read " + copy.string()));
}

TEST_F(CommandLineTest, WithoutFileOptionTheEditsNameThePath)
{
    // The path is built from the edits (as the settings file left them) but a file action still
    // needs "-F".
    run({"-C", "-R", "-G", "1"});
    EXPECT_EQ(window_.dir, "saved-dir");
    EXPECT_THAT(window_.actions, ElementsAre("R"));
}

TEST(CloseTimerTick, NoticeThenCountdownThenClose)
{
    FakeWindow window;
    window.exitCode = -2;
    std::int32_t count = 3;
    bool noticePending = true;
    for (int tick = 0; tick < 4; ++tick)
        rmq417::closeTimerTick(window, count, noticePending);
    EXPECT_THAT(window.reports, ElementsAre("App will be closed with ExitCode(-2)", "2", "1"));
    EXPECT_EQ(window.closes, 1);
    EXPECT_FALSE(noticePending);

    // A window that does not close: no count below 0, and three ticks later the program ends once.
    for (int tick = 0; tick < 10; ++tick)
        rmq417::closeTimerTick(window, count, noticePending);
    EXPECT_EQ(window.reports.size(), 3U);
    EXPECT_EQ(window.closes, 1);
    EXPECT_THAT(window.endedWithoutClosing,
                ElementsAre("the window did not close when the countdown ended: the program ends with exit code -2"));
}

TEST(LogEcho, AppendsContinueTheLineAndTheLastLineEndsAtTheEnd)
{
    std::ostringstream out;
    {
        rmq417::LogEcho echo(out);
        echo.append("."); // on an empty log
        echo.line("12:00:00 | Erase...");
        echo.append(".");
        echo.append("OK");
        EXPECT_EQ(out.str(), ".\n12:00:00 | Erase....OK");
        echo.line("12:00:01 | done");
    }
    EXPECT_EQ(out.str(), ".\n12:00:00 | Erase....OK\n12:00:01 | done\n");
}

TEST(LogEcho, BreakingTheLineLetsOtherOutputStartALineOfItsOwn)
{
    std::ostringstream out;
    rmq417::LogEcho echo(out);
    echo.line("12:00:00 | Erase...");
    echo.breakLine();
    echo.breakLine();
    echo.append("OK");
    echo.line("12:00:01 | done");
    echo.breakLine();
    EXPECT_EQ(out.str(), "12:00:00 | Erase...\nOK\n12:00:01 | done\n");
}

TEST(JoinDirFile, JoinsWithTheNativeSeparatorNeverDoubled)
{
    const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));
    EXPECT_EQ(rmq417::joinDirFile("/a/", "b.bit"), "/a/b.bit");
    EXPECT_EQ(rmq417::joinDirFile("/a" + separator, "b.bit"), "/a" + separator + "b.bit");
    EXPECT_EQ(rmq417::joinDirFile("/a", "b.bit"), "/a" + separator + "b.bit");
    EXPECT_EQ(rmq417::joinDirFile("", "b.bit"), separator + "b.bit");
}

} // namespace

struct ParseCase {
    std::vector<std::string> params;
    std::vector<std::string> ignored;
    rmq417::Extensions extensions;
};

class ParseCommandLineCases : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineCases, SortsOptionsValuesExtensionsAndTheRest)
{
    const ParseCase& c = GetParam();
    const rmq417::CommandLine line = rmq417::parseCommandLine(c.params);
    EXPECT_EQ(line.params, c.params);
    EXPECT_EQ(line.ignored, c.ignored);
    EXPECT_EQ(line.extensions.help, c.extensions.help);
    EXPECT_EQ(line.extensions.version, c.extensions.version);
    EXPECT_EQ(line.extensions.verbose, c.extensions.verbose);
    EXPECT_EQ(line.extensions.list, c.extensions.list);
    EXPECT_EQ(line.extensions.serialNumber, c.extensions.serialNumber);
    EXPECT_EQ(line.extensions.skipUnchanged, c.extensions.skipUnchanged);
    EXPECT_EQ(line.extensions.all, c.extensions.all);
    EXPECT_EQ(line.extensions.readLength, c.extensions.readLength);
    EXPECT_EQ(line.extensions.pipeline, c.extensions.pipeline);
    EXPECT_EQ(line.extensions.mpsseSleep, c.extensions.mpsseSleep);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseCommandLineCases,
    testing::Values(ParseCase{{"-F", "x.bit", "-c", "-G", "1"}, {}, {}}, ParseCase{{"--help"}, {}, {.help = true}},
                    ParseCase{{"-h", "-N"}, {}, {.help = true}}, ParseCase{{"--version"}, {}, {.version = true}},
                    ParseCase{{"--verbose", "-N", "-G", "1"}, {}, {.verbose = true}},
                    ParseCase{{"--list", "-N"}, {}, {.list = true}},
                    ParseCase{{"-N", "--serial", "-R"}, {}, {.serialNumber = "-R"}},
                    ParseCase{{"-N", "--serial"}, {}, {.serialNumber = ""}},
                    ParseCase{{"-F", "a.bin", "-P", "--skip-unchanged"}, {}, {.skipUnchanged = true}},
                    ParseCase{{"--all", "-N"}, {}, {.all = true}},
                    // A value is only a value, also when it reads as an extension.
                    ParseCase{{"-D", "--help", "-N"}, {}, {}}, ParseCase{{"-F", "-h"}, {}, {}},
                    // Long options match in any case, as the legacy ones do.
                    ParseCase{{"--HELP", "-H", "stray", "-X", "-N"}, {"stray", "-X"}, {.help = true}},
                    // "-G" as the last parameter has no value; what follows "-G" is its value, number or not.
                    ParseCase{{"-N", "-G"}, {}, {}}, ParseCase{{"-G", "abc", "-R"}, {}, {}},
                    ParseCase{{"--read", "-h", "--length", "--serial"}, {}, {.readLength = "--serial"}},
                    ParseCase{{"--verify-only", "--read"}, {}, {}},
                    ParseCase{{"-F", "a.bin", "-P", "--pipeline"}, {}, {.pipeline = true}},
                    ParseCase{{"-F", "a.bit", "--mpsse-sleep", "0", "-C"}, {}, {.mpsseSleep = "0"}}));

// What --all takes from the command line for each board: the description to match and the
// actions for its table, read as the run reads them.
TEST(parseCommandLine, PortDescriptionAndActionsAsTheRunReadsThem)
{
    struct Case {
        std::vector<std::string> params;
        std::optional<std::string> description;
        std::vector<std::string> actions;
    };
    const Case cases[] = {
        {{"-F", "x.bit", "-P", "-c", "-N", "-G", "1"}, std::nullopt, {"-P", "-c", "-N"}},
        {{"-D", "Board A", "-e", "-d", "Board B", "-R"}, "Board B", {"-e", "-R"}}, // the last one counts
        {{"-D", "-N", "-A"}, "-N", {"-A"}},                                        // a value is no action
        {{"-N", "-D"}, std::nullopt, {"-N"}},                                      // "-D" without a value
        {{"-F", "-P", "--serial", "-E", "--all"}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        const rmq417::CommandLine line = rmq417::parseCommandLine(c.params);
        EXPECT_EQ(rmq417::portDescriptionOf(line), c.description);
        EXPECT_EQ(rmq417::actionsOf(line), c.actions);
    }
}

TEST(parseCommandLine, IgnoredParametersGetOneLineEach)
{
    std::ostringstream err;
    rmq417::reportIgnored(err, rmq417::parseCommandLine({"-N", "foo", "-G", "1", "bar", "--"}));
    EXPECT_EQ(err.str(), "TZN_RMQ417: ignored parameter: foo\nTZN_RMQ417: ignored parameter: bar\n"
                         "TZN_RMQ417: ignored parameter: --\n");
}

// Long options as POSIX tools take them: either form of the value, any case; a mistyped one, or
// a value where none belongs, is a problem that stops the run, never a warning.
TEST(parseCommandLine, LongOptionsTakeTheirValueEitherWayInAnyCaseAndAMistypedOneIsAProblem)
{
    struct Case {
        std::vector<std::string> params;
        std::optional<std::string> report;
        std::optional<std::string> length;
        std::string problem;
    };
    const auto here = [](const char* name) { return (std::filesystem::current_path() / name).string(); };
    const Case cases[] = {
        {{"-N", "--report", "r.json"}, here("r.json"), std::nullopt, ""},
        {{"-N", "--report=r.json"}, here("r.json"), std::nullopt, ""},
        {{"-N", "--REPORT", "r.json", "--Length=0x10"}, here("r.json"), "0x10", ""},
        {{"-N", "--report=a=b"}, here("a=b"), std::nullopt, ""},
        {{"-N", "--report="}, "", std::nullopt, ""},
        {{"-N", "--reprot", "r.json"}, std::nullopt, std::nullopt, "unknown option --reprot"},
        {{"-N", "--quiet=yes"}, std::nullopt, std::nullopt, "--quiet takes no value (--quiet=yes)"},
        {{"-N", "--report", "a.json", "--Report=b.json"}, here("b.json"), std::nullopt, "--report is given twice"},
        {{"-F", "--reprot", "-N"}, std::nullopt, std::nullopt, ""}, // a value of -F, not an option
    };
    for (const Case& c : cases) {
        const rmq417::CommandLine line = rmq417::parseCommandLine(c.params);
        EXPECT_EQ(line.extensions.reportPath, c.report) << c.params.back();
        EXPECT_EQ(line.extensions.readLength, c.length) << c.params.back();
        EXPECT_EQ(line.problem, c.problem) << c.params.back();
    }
    const rmq417::CommandLine read = rmq417::parseCommandLine({"--READ=a.bin", "--read", "b.bin", "-n"});
    EXPECT_EQ(rmq417::actionsOf(read), (std::vector<std::string>{"--READ=a.bin", "--read", "-n"}));
    const std::vector<rmq417::OutputParam> outputs = rmq417::outputParamsOf(read);
    ASSERT_EQ(outputs.size(), 2U);
    EXPECT_EQ(outputs[0].index, 0U);
    EXPECT_EQ(outputs[0].prefix, "--READ=");
    EXPECT_EQ(outputs[0].path, "a.bin");
    EXPECT_EQ(outputs[1].index, 2U);
    EXPECT_EQ(outputs[1].prefix, "");
}

TEST_F(CommandLineTest, ExtensionsAreNoActionsAndLeaveTheGrammarAsItIs)
{
    run({"--verbose", "-R", "-G", "1", "--help"});
    EXPECT_THAT(window_.actions, ElementsAre("R"));
    EXPECT_EQ(window_.exitCode, 0);
    EXPECT_EQ(window_.reports[1], "Param(1):--verbose");
}

TEST(Usage, NamesEveryOptionExitCodeVariableAndTheSettingsFile)
{
    std::ostringstream out;
    rmq417::printUsage(out, "/some/where/TZN_RMQ417_setting.ini");
    for (const char* text : {"-D DESCRIPTION",
                             "-F FILE",
                             "-G SECONDS",
                             "-DEBUG",
                             "-A ",
                             "-C ",
                             "-P ",
                             "-R ",
                             "-E ",
                             "-N ",
                             "--help, -h",
                             "--version",
                             "--verbose",
                             "--report FILE",
                             "--quiet",
                             "--skip-unchanged",
                             "--all",
                             "--read FILE",
                             "--length BYTES",
                             "--verify-only",
                             "--pipeline",
                             "--mpsse-sleep MS",
                             "  -1 ",
                             "  -2 ",
                             "  1 ",
                             "  2 ",
                             "RMQ417_DRIVER",
                             "QT_QPA_PLATFORM",
#ifdef _WIN32
                             "APPDATA",
                             "cmd's %ERRORLEVEL% shows -1 and -2",
#else
                             "XDG_CONFIG_HOME",
                             "a shell sees -1 as 255 and -2 as 254",
#endif
                             "/some/where/TZN_RMQ417_setting.ini"})
        EXPECT_THAT(out.str(), testing::HasSubstr(text));
    std::ostringstream version;
    rmq417::printVersion(version);
    EXPECT_EQ(version.str(), "TZN_RMQ417 11\n");
}

std::vector<std::string> usageLines(const fs::path& settingsFile, const rmq417::UsageWording& wording)
{
    std::ostringstream out;
    rmq417::printUsage(out, settingsFile, wording);
    std::istringstream text(out.str());
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

std::size_t characters(std::string_view utf8)
{
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

TEST(Usage, FitsEightyColumnsInTheWordingOfEitherSystem)
{
    const struct {
        rmq417::UsageWording wording;
        const char* settingsFile;
    } systems[] = {
        {{platform::kNegativeExitCodesSeenOnPosix, platform::kUserSettingsVariableOnPosix},
         "/home/someone/.config/rmq417/TZN_RMQ417_setting.ini"},
        {{platform::kNegativeExitCodesSeenOnWindows, platform::kUserSettingsVariableOnWindows},
         "C:\\Users\\someone\\AppData\\Roaming\\rmq417\\TZN_RMQ417_setting.ini"},
    };
    for (const auto& system : systems) {
        SCOPED_TRACE(system.wording.userSettingsVariable);
        std::string words;
        for (const std::string& line : usageLines(system.settingsFile, system.wording)) {
            EXPECT_LE(characters(line), 80U) << line;
            // A table row goes on in its meaning column, where the bash completion reads no option.
            if (line.starts_with("   ")) {
                EXPECT_EQ(line.find_first_not_of(' '), 22U) << line;
            }
            words += line + ' ';
        }
        std::erase(words, ' ');
        std::string wording(system.wording.negativeExitCodesSeen);
        std::erase(wording, ' ');
        EXPECT_THAT(words, testing::HasSubstr("Exitcodes(" + wording + "):")) << "wrapped whole, word for word";
        EXPECT_THAT(words, testing::HasSubstr(std::string(system.wording.userSettingsVariable) + "holdsrmq417/"));
        EXPECT_THAT(words, testing::HasSubstr(std::string("Settingsfile:") + system.settingsFile));
    }
}

TEST(Usage, CountsCharactersNotBytesAndBreaksNoPath)
{
    // "Exit codes (" and "):" around 66 characters of 132 bytes: 80 columns, one line.
    std::string wide;
    for (int i = 0; i < 66; ++i)
        wide += "\u00FC";
    const auto lines = usageLines("/s.ini", {wide, "HOME"});
    EXPECT_THAT(lines, testing::Contains("Exit codes (" + wide + "):"));

    const std::string fits = "/" + std::string(64, 'p'); // after "Settings file: ": 80 columns
    EXPECT_EQ(usageLines(fits, {"x", "HOME"}).back(), "Settings file: " + fits);
    const std::string longer = fits + "p";
    const auto own = usageLines(longer, {"x", "HOME"});
    EXPECT_EQ(own.back(), "  " + longer);
    EXPECT_EQ(own[own.size() - 2], "Settings file:");
}

TEST_F(CommandLineTest, EveryFailedActionSaysWhyOnStandardError)
{
    window_.reason = "stale: from before the run";
    window_.results = {{"R", -1}};
    window_.reasons = {{"R", "no board with the description \"X\" is attached"}};
    run({"-c", "-E", "-R", "-N", "-G", "1"});
    EXPECT_THAT(window_.errors, ElementsAre("-c skipped: no existing file was named by -F",
                                            "-R failed: no board with the description \"X\" is attached"));

    FakeWindow verifyOnly;
    rmq417::RunWithParams(verifyOnly, rmq417::parseCommandLine({"--verify-only", "-G", "1"}), exe_.path());
    EXPECT_THAT(verifyOnly.errors, ElementsAre("--verify-only skipped: no existing file was named by -F"));

    FakeWindow quiet;
    quiet.results = {{"N", -1}};
    rmq417::RunWithParams(quiet, rmq417::parseCommandLine({"-N", "-G", "1"}), exe_.path());
    EXPECT_THAT(quiet.errors, ElementsAre("-N failed: see the log"));
}

namespace {

// Every action that begins also ends, with its outcome, exit code and reason; values and options
// that run nothing are no actions.
TEST_F(CommandLineTest, EachActionIsRecordedWithItsOutcome)
{
    struct RecordCase {
        std::vector<std::string> params;
        std::map<std::string, int> results;
        std::vector<std::string> records;
    };
    window_.reasons = {{"E", "the flash does not answer"}};
    const RecordCase cases[] = {
        {{"-F", "good.bit", "-p", "-N", "-G", "1"}, {{"N", 1}}, {"-p program", "-> ok 0", "-N done-check", "-> ok 1"}},
        {{"-C", "-R", "-A"},
         {},
         {"-C configure", "-> skipped -2 no existing file was named by -F", "-R reset", "-> ok 0",
          "-A configure-no-check", "-> skipped -2 no existing file was named by -F"}},
        {{"-D", "-e", "-R", "-E", "-N", "-G", "1"},
         {{"E", -1}},
         {"-R reset", "-> ok 0", "-E erase", "-> failed -1 the flash does not answer"}},
        {{"-N"}, {{"N", 0}}, {"-N done-check", "-> ok 2"}},
        {{"-N"}, {{"N", -1}}, {"-N done-check", "-> failed -1"}},
        {{"--read", "b.bin", "--verify-only", "-F", "good.bit", "--verify-only"},
         {{"verify", -1}},
         {"--read read", "-> ok 0", "--verify-only verify-only", "-> failed -1"}},
        {{"--verify-only"}, {}, {"--verify-only verify-only", "-> skipped -2 no existing file was named by -F"}},
    };
    for (const RecordCase& c : cases) {
        FakeWindow fresh;
        fresh.results = c.results;
        fresh.reasons = window_.reasons;
        rmq417::RunWithParams(fresh, rmq417::parseCommandLine(c.params), exe_.path());
        EXPECT_EQ(fresh.records, c.records) << testing::PrintToString(c.params);
    }
}

// A stop signal fails the action under way, whatever its result, or keeps the next one from
// beginning; the run ends with -1 and says why on standard error.
TEST_F(CommandLineTest, AStopSignalEndsTheRunWithFailure)
{
    struct StopCase {
        std::string stopAt;
        std::map<std::string, int> results;
        std::vector<std::string> actions;
        std::vector<std::string> records;
        std::vector<std::string> errors;
    };
    const StopCase cases[] = {
        {"E",
         {{"E", -1}},
         {"R", "E"},
         {"-R reset", "-> ok 0", "-E erase", "-> interrupted -1 interrupted by SIGINT"},
         {"-E failed: interrupted by SIGINT"}},
        // The reset went through before the signal was seen: the next action does not begin.
        {"R", {}, {"R"}, {"-R reset", "-> ok 0"}, {"interrupted by SIGINT: -E and the actions after it did not run"}},
    };
    for (const StopCase& c : cases) {
        FakeWindow fresh;
        fresh.stopAt = c.stopAt;
        fresh.results = c.results;
        rmq417::RunWithParams(fresh, rmq417::parseCommandLine({"-R", "-E", "-N", "-G", "1"}), exe_.path());
        EXPECT_EQ(fresh.actions, c.actions);
        EXPECT_EQ(fresh.records, c.records);
        EXPECT_EQ(fresh.errors, c.errors);
        EXPECT_EQ(fresh.exitCode, -1);
        EXPECT_TRUE(fresh.closeTimer) << "the end is arranged as after any failure";
    }
}

// The report's place is checked before any action: a run whose record cannot be kept does not
// touch the board.
TEST_F(CommandLineTest, AReportThatCannotBeWrittenRunsNothing)
{
    const fs::path folder = elsewhere_.path();
    struct ReportCase {
        std::vector<std::string> params;
        std::vector<std::string> actions;
        std::vector<std::string> errors;
    };
    const ReportCase cases[] = {
        {{"-R", "--report", (folder / "r.json").string()}, {"R"}, {}},
        {{"-R", "--report", "relative.json"}, {"R"}, {}},
        {{"-R", "--report"}, {}, {"--report has no value: nothing runs"}},
        {{"-R", "--report", (folder / "no" / "r.json").string()},
         {},
         {"--report: there is no folder " + (folder / "no").string() + ": nothing runs"}},
        {{"-R", "--report", folder.string()}, {}, {"--report: " + folder.string() + " is a folder: nothing runs"}},
    };
    for (const ReportCase& c : cases) {
        FakeWindow fresh;
        rmq417::RunWithParams(fresh, rmq417::parseCommandLine(c.params), exe_.path());
        EXPECT_EQ(fresh.actions, c.actions) << testing::PrintToString(c.params);
        EXPECT_EQ(fresh.errors, c.errors);
    }
}

// A relative report path is taken from the current folder at the start: the run may change the
// current folder later (a relative -F path).
TEST_F(CommandLineTest, TheReportPathIsMadeAbsoluteWhenTheCommandLineIsRead)
{
    const rmq417::CommandLine line = rmq417::parseCommandLine({"--report", "out/r.json", "--quiet", "-N"});
    EXPECT_EQ(line.extensions.reportPath, (fs::current_path() / "out" / "r.json").string());
    EXPECT_TRUE(line.extensions.quiet);
    EXPECT_THAT(line.ignored, IsEmpty());
    EXPECT_EQ(rmq417::parseCommandLine({"-N", "--report"}).extensions.reportPath, "");
}

} // namespace

// The window shows the error of an action that throws; the exit code must not keep the success of
// the action before it.
TEST_F(CommandLineTest, AnActionThatEndsByAnErrorFailsTheRun)
{
    window_.throwAt = "C";
    EXPECT_THROW(run({"-F", "good.bit", "-R", "-C", "-N", "-G", "1"}), platform::ConversionError);
    EXPECT_EQ(window_.exitCode, -1);
    EXPECT_THAT(window_.actions, ElementsAre("R"));
    EXPECT_THAT(window_.errors, ElementsAre("-C failed: '' is not a valid integer value"));
    EXPECT_EQ(window_.records.back(), "-> failed -1 '' is not a valid integer value");
    EXPECT_FALSE(window_.closeTimer);
}
