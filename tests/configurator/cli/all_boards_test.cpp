// --all with fake processes: which boards run and with what, their lines, the table and the
// exit code, and every way a board or the whole run can fail.
#include "configurator/cli/all_boards.h"

#include "platform/clock.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>

namespace {

using rmq417::AttachedBoard;
using testing::ElementsAre;
using testing::HasSubstr;

// A board's process as a test scripts it: what it writes when it starts, how many looks it takes
// to end (0: it never ends by itself) and how it ends.
struct Script {
    std::vector<std::string> output;
    std::vector<std::string> errors;
    int polls = 1;
    platform::ProgramEnd end{};
    bool startFails = false;
    bool writesItsFiles = true; // the report and the copy that its parameters name
};

class FakeProgram final : public platform::RunningProgram {
public:
    explicit FakeProgram(const Script& script) : script_(script), left_(script.polls) {}

    std::optional<platform::ProgramEnd> poll() override
    {
        if (killed_)
            return platform::ProgramEnd{-1, 9};
        if (left_ > 0 && --left_ == 0)
            ended_ = true;
        return ended_ ? std::optional(script_.end) : std::nullopt;
    }
    void kill() override { killed_ = true; }

private:
    Script script_;
    int left_;
    bool ended_ = false;
    bool killed_ = false;
};

AttachedBoard board(std::string description, std::string serialNumber)
{
    return {std::move(description), std::move(serialNumber), 0, 8, 0x11};
}

const std::string kKestrova{rmq417::kDefaultPortDescription};

class AllBoardsTest : public testing::Test {
protected:
    // Runs --all over the attached boards with these parameters; each process follows the script
    // of its serial number (by default: ends at the first look with 0).
    int Run(const std::vector<std::string>& params, std::optional<std::vector<AttachedBoard>> attached)
    {
        looks_ = 0;
        const rmq417::CommandLine commandLine = rmq417::parseCommandLine(params);
        const rmq417::StartConfigurator start = [this](const std::vector<std::string>& childParams,
                                                       platform::OutputSink output, platform::OutputSink errors,
                                                       std::string& why) -> std::unique_ptr<platform::RunningProgram> {
            started_.push_back(childParams);
            const Script& script = scripts_[childParams.at(1)];
            if (script.startFails) {
                why = "no such program";
                return nullptr;
            }
            if (script.writesItsFiles)
                writeFilesOf(childParams);
            for (const std::string& piece : script.output)
                output(piece);
            for (const std::string& piece : script.errors)
                errors(piece);
            return std::make_unique<FakeProgram>(script);
        };
        rmq417::AllBoards run{commandLine, std::move(attached), start, clock_};
        run.startFolder = cwd_.path();
        run.stopSignal = [this] { return ++looks_ > stopAfterLooks_ ? SIGTERM : 0; };
        run.nothingRan = [this](std::string_view reason) { nothingRan_.emplace_back(reason); };
        return rmq417::runOnAllBoards(run, out_, err_);
    }

    void writeFilesOf(const std::vector<std::string>& params) const
    {
        for (std::size_t i = 1; i < params.size(); ++i) {
            if (params[i - 1] == "--report" || params[i - 1] == "--read")
                cwd_.write(params[i], "written");
        }
    }

    // The lines of standard output after the boards' own lines: the table and its closing line.
    std::string table() const { return out_.str().substr(out_.str().rfind("\nserial ") + 1); }

    testing_support::TempDir cwd_; // the current folder of the run
    platform::VirtualClock clock_;
    std::map<std::string, Script> scripts_;
    std::vector<std::vector<std::string>> started_;
    int stopAfterLooks_ = 1'000'000; // the looks at the stop request before a SIGTERM is seen
    int looks_ = 0;
    std::vector<std::string> nothingRan_;
    std::ostringstream out_;
    std::ostringstream err_;
};

// Boards of another description are left alone; each board of this one gets a process with its
// serial number in front of the parameters as given, without --all.
TEST_F(AllBoardsTest, EveryBoardOfTheDescriptionRunsInAProcessOfItsOwn)
{
    for (const char* serial : {"S-1", "S-2", "S-4"})
        scripts_[serial].end = {1, 0};
    const std::vector<AttachedBoard> attached{board(kKestrova, "S-1"), board(kKestrova, "S-2"), board("Other", "S-3"),
                                              board(kKestrova, "S-4")};

    EXPECT_EQ(Run({"-F", "x.bit", "-p", "--all", "-C", "-N", "-G", "1"}, attached), 1);

    const std::vector<std::string> tail{"-F", "x.bit", "-p", "-C", "-N", "-G", "1"};
    ASSERT_EQ(started_.size(), 3U);
    for (std::size_t i = 0; i < started_.size(); ++i) {
        EXPECT_THAT(std::vector(started_[i].begin(), started_[i].begin() + 2),
                    ElementsAre("--serial", std::vector<std::string>{"S-1", "S-2", "S-4"}[i]));
        EXPECT_EQ(std::vector(started_[i].begin() + 2, started_[i].end()), tail);
    }
    EXPECT_EQ(table(), "serial  actions   result     exit code  time\n"
                       "S-1     -p -C -N  DONE high  1          0.0 s\n"
                       "S-2     -p -C -N  DONE high  1          0.0 s\n"
                       "S-4     -p -C -N  DONE high  1          0.0 s\n"
                       "exit code 1: the same on all 3 boards\n");
    EXPECT_EQ(err_.str(), "");
}

TEST_F(AllBoardsTest, TheDescriptionOfDashDChoosesTheBoards)
{
    const std::vector<AttachedBoard> attached{board(kKestrova, "S-1"), board("Line 2", "S-2"), board("Line 2", "S-3")};

    EXPECT_EQ(Run({"--all", "-D", "Line 1", "-d", "Line 2", "-R"}, attached), 0);

    ASSERT_EQ(started_.size(), 2U);
    EXPECT_THAT(started_[0], ElementsAre("--serial", "S-2", "-D", "Line 1", "-d", "Line 2", "-R"));
    EXPECT_EQ(started_[1].at(1), "S-3");
}

// One report and one copy of the ROM per board, beside the file asked for; a serial number's
// characters that do not belong in a file name do not reach it.
TEST_F(AllBoardsTest, EachBoardWritesItsOwnFiles)
{
    const std::vector<AttachedBoard> attached{board(kKestrova, "S-1"), board(kKestrova, "../x y")};
    std::filesystem::create_directories(cwd_ / "out");

    EXPECT_EQ(Run({"--all", "--report", "out/run.json", "--read", "rom.bin"}, attached), 0);

    const std::filesystem::path folder = "out";
    ASSERT_EQ(started_.size(), 2U);
    EXPECT_THAT(started_[0], ElementsAre("--serial", "S-1", "--report", (folder / "run-S-1.json").string(), "--read",
                                         "rom-S-1.bin"));
    EXPECT_THAT(started_[1], ElementsAre("--serial", "../x y", "--report", (folder / "run-.._x_y.json").string(),
                                         "--read", "rom-.._x_y.bin"));
}

// Names that coincide once made safe (or, on Windows, once case is ignored) would leave one
// report for two boards: nothing starts. Without files of their own the boards run.
TEST_F(AllBoardsTest, BoardsWhoseFilesWouldTakeOneNameRunNothing)
{
    const std::vector<AttachedBoard> attached{board(kKestrova, "a/b"), board(kKestrova, "a_b"),
                                              board(kKestrova, "S-3")};

    EXPECT_EQ(Run({"--all", "--report", "run.json", "-N"}, attached), -1);

    EXPECT_TRUE(started_.empty());
    EXPECT_THAT(err_.str(), HasSubstr("TZN_RMQ417: --all: [a/b] --report and [a_b] --report name one file, "));
    EXPECT_THAT(err_.str(), HasSubstr("run-a_b.json: nothing runs\n"));
    ASSERT_EQ(nothingRan_.size(), 1U);
    EXPECT_EQ(Run({"--all", "-N"}, attached), 0);
}

// A board that ends with success but left no report (it could not write it) is no success.
TEST_F(AllBoardsTest, ABoardWhoseReportWasNotWrittenFails)
{
    scripts_["S-2"].writesItsFiles = false;

    EXPECT_EQ(
        Run({"--all", "-N", "--report", "run.json"}, std::vector{board(kKestrova, "S-1"), board(kKestrova, "S-2")}),
        -1);

    EXPECT_THAT(table(), HasSubstr("S-1     -N       OK"));
    EXPECT_THAT(table(),
                HasSubstr("S-2     -N       failed: " + (cwd_ / "run-S-2.json").string() + " was not written"));
}

// The listing shows 15 characters of a serial number: a board whose serial fills them is opened
// by its location, which the cut value cannot miss.
TEST_F(AllBoardsTest, ABoardWhoseSerialTheListingMayHaveCutIsOpenedByItsLocation)
{
    AttachedBoard cut = board(kKestrova, "RMQ417-00000001");
    cut.location = 0x1a2;
    EXPECT_EQ(Run({"--all", "-N"}, std::vector{cut, board(kKestrova, "S-2")}), 0);

    ASSERT_EQ(started_.size(), 2U);
    EXPECT_THAT(started_[0], ElementsAre("--location", "0x1a2", "-N"));
    EXPECT_THAT(started_[1], ElementsAre("--serial", "S-2", "-N"));
}

// Pieces end anywhere in a line; each line comes out whole, in its own stream, with the board in
// front. A last line without its break is ended when the process ends.
TEST_F(AllBoardsTest, EachLineComesOutWholeWithItsBoardInFront)
{
    scripts_["S-1"] = {{"12:00:00 | Start wi", "th param\n12:00:00 | Erase", "...", "OK\r\n12:00:01 | Verify..."},
                       {"TZN_RMQ417: -P fa", "iled: why\n"}};
    scripts_["S-2"] = {{"12:00:00 | Start with param\n"}, {}, 3};

    EXPECT_EQ(Run({"--all", "-P"}, std::vector{board(kKestrova, "S-1"), board(kKestrova, "S-2")}), 0);

    EXPECT_EQ(out_.str().substr(0, out_.str().find("\nserial ")), "[S-1] 12:00:00 | Start with param\n"
                                                                  "[S-1] 12:00:00 | Erase...OK\n"
                                                                  "[S-2] 12:00:00 | Start with param\n"
                                                                  "[S-1] 12:00:01 | Verify...\n");
    EXPECT_EQ(err_.str(), "[S-1] TZN_RMQ417: -P failed: why\n");
}

TEST_F(AllBoardsTest, BoardsThatDisagreeEndTheRunWithMinusOneAndTheTableSaysWhich)
{
    scripts_["S-1"].end = {0, 0};
    scripts_["S-2"] = {{}, {}, 5, {-1, 0}};
    scripts_["S-3"].end = {0, 0};
    const std::vector<AttachedBoard> attached{board(kKestrova, "S-1"), board(kKestrova, "S-2"),
                                              board(kKestrova, "S-3")};

    EXPECT_EQ(Run({"--all", "-E"}, attached), -1);

    EXPECT_EQ(table(), "serial  actions  result  exit code  time\n"
                       "S-1     -E       OK      0          0.0 s\n"
                       "S-2     -E       failed  -1         0.1 s  differs\n"
                       "S-3     -E       OK      0          0.0 s\n"
                       "exit code -1: the boards differ; most ended with 0\n");
}

// With no code shared by most boards, every board is marked.
TEST_F(AllBoardsTest, BoardsSplitEvenlyAreAllMarked)
{
    scripts_["S-1"].end = {-1, 0};

    EXPECT_EQ(Run({"--all", "-E"}, std::vector{board(kKestrova, "S-1"), board(kKestrova, "S-2")}), -1);

    EXPECT_EQ(table(), "serial  actions  result  exit code  time\n"
                       "S-1     -E       failed  -1         0.0 s  differs\n"
                       "S-2     -E       OK      0          0.0 s  differs\n"
                       "exit code -1: the boards differ; no exit code is the most common\n");
}

// A stop signal is said once and ends nothing: the boards' processes are waited for (each gets
// the terminal's signal itself, or runs to its end), and the run fails. A board not started yet
// when it comes is not started.
TEST_F(AllBoardsTest, AStopSignalWaitsForEveryBoardAndFailsTheRun)
{
    stopAfterLooks_ = 2; // one look before each board's start
    scripts_["S-1"].polls = 5;
    scripts_["S-2"].polls = 8;

    EXPECT_EQ(Run({"--all", "-P"}, std::vector{board(kKestrova, "S-1"), board(kKestrova, "S-2")}), -1);

    EXPECT_EQ(err_.str(), "TZN_RMQ417: --all: SIGTERM: waiting for the boards' processes to end\n");
    EXPECT_EQ(table(), "serial  actions  result  exit code  time\n"
                       "S-1     -P       OK      0          0.1 s\n"
                       "S-2     -P       OK      0          0.1 s\n"
                       "exit code -1: stopped by SIGTERM\n");

    started_.clear();
    err_.str("");
    out_.str("");
    stopAfterLooks_ = 1; // after the first board's start

    EXPECT_EQ(Run({"--all", "-P"}, std::vector{board(kKestrova, "S-1"), board(kKestrova, "S-2")}), -1);

    ASSERT_EQ(started_.size(), 1U);
    EXPECT_EQ(table(), "serial  actions  result                           exit code  time\n"
                       "S-1     -P       OK                               0          0.1 s  differs\n"
                       "S-2     -P       not started: stopped by SIGTERM  -1         -      differs\n"
                       "exit code -1: stopped by SIGTERM\n");
}

// Nothing starts, and standard error says why.
TEST_F(AllBoardsTest, WithoutBoardsOfTheDescriptionNothingRuns)
{
    struct Case {
        std::vector<std::string> params;
        std::optional<std::vector<AttachedBoard>> attached;
        std::string reason;
    };
    const Case cases[] = {
        {{"--all", "-N"},
         std::vector<AttachedBoard>{},
         "TZN_RMQ417: --all: no board with the description \"RMQ-417 Kestrova\" is attached\n"},
        {{"--all", "-D", "Line 2", "-N"},
         std::vector{board(kKestrova, "S-1"), board("Line 3", "S-2")},
         "TZN_RMQ417: --all: no board with the description \"Line 2\" is attached (attached: \"RMQ-417 Kestrova\", "
         "\"Line 3\")\n"},
        {{"--all", "-N"}, std::nullopt, "TZN_RMQ417: --all: the driver cannot list the attached boards\n"},
        {{"--all", "--serial", "S-1", "-N"},
         std::vector{board(kKestrova, "S-1")},
         "TZN_RMQ417: --all runs every board of the description: it takes no --serial or --location\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        err_.str("");
        out_.str("");

        EXPECT_EQ(Run(c.params, c.attached), -1);

        EXPECT_EQ(err_.str(), c.reason);
        EXPECT_EQ(out_.str(), "");
        EXPECT_TRUE(started_.empty());
        const std::string prefix = "TZN_RMQ417: ";
        EXPECT_THAT(nothingRan_, ElementsAre(c.reason.substr(prefix.size(), c.reason.size() - prefix.size() - 1)))
            << "the run's report is told";
        nothingRan_.clear();
    }
}

// A board without a serial number of its own cannot be opened by it, and a process that cannot
// be started does nothing: each such board fails in the table while the others run.
TEST_F(AllBoardsTest, ABoardThatCannotBeRunFailsAloneAndTheOthersRun)
{
    scripts_["S-4"].startFails = true;
    const std::vector<AttachedBoard> attached{board(kKestrova, ""), board(kKestrova, "S-2"), board(kKestrova, "S-2"),
                                              board(kKestrova, "S-4"), board(kKestrova, "S-5")};

    EXPECT_EQ(Run({"--all", "-R"}, attached), -1);

    ASSERT_EQ(started_.size(), 2U);
    EXPECT_EQ(started_[1].at(1), "S-5");
    EXPECT_EQ(table(),
              "serial  actions  result                                                 exit code  time\n"
              "        -R       not run: the board has no serial number to open it by  -1         -\n"
              "S-2     -R       not run: another board has the same serial number      -1         -\n"
              "S-2     -R       not run: another board has the same serial number      -1         -\n"
              "S-4     -R       not started: no such program                           -1         -\n"
              "S-5     -R       OK                                                     0          0.0 s  differs\n"
              "exit code -1: the boards differ; most ended with -1\n");
}

// Every wait is bounded: a process that does not end is ended at the limit. One that a signal
// ended has failed.
TEST_F(AllBoardsTest, AProcessThatDoesNotEndIsEndedAtTheLimitAndASignalIsAFailure)
{
    scripts_["S-1"].polls = 0;
    scripts_["S-2"].end = {-1, 11};

    EXPECT_EQ(Run({"--all", "-P"}, std::vector{board(kKestrova, "S-1"), board(kKestrova, "S-2")}), -1);

    EXPECT_GE(clock_.nowUs(), rmq417::kBoardRunLimitMs * 1000);
    EXPECT_LT(clock_.nowUs(), (rmq417::kBoardRunLimitMs + 1000) * 1000);
    EXPECT_THAT(table(), HasSubstr("S-1     -P       timed out: ended after 120 minutes  -1         7200.0 s\n"));
    EXPECT_THAT(table(), HasSubstr("S-2     -P       ended by signal 11                  -1         0.0 s\n"));
    EXPECT_THAT(table(), HasSubstr("exit code -1: the same on all 2 boards\n"));
}

} // namespace
