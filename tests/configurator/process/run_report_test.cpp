// The built configurator's run report (--report), its progress line on a terminal, --quiet and
// what SIGINT and SIGTERM do to a run. Every report is checked against docs/run-report.schema.json
// by scripts/check-run-report.py (Debian's python3-jsonschema).
#include "platform/sha256.h"
#include "tests/configurator/process/installation.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <random>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using process_testing::ChildProcess;
using process_testing::Installation;
using process_testing::kRunLimit;
using process_testing::Output;
using testing::HasSubstr;
using testing::Not;
using Json = nlohmann::json;

namespace {

// The report at path, after the schema has passed it.
Json checkedReport(const fs::path& path)
{
    ChildProcess check(RMQ417_PYTHON, {RMQ417_REPORT_CHECK, path.string()}, path.parent_path());
    EXPECT_EQ(check.wait(kRunLimit), 0) << check.output();
    return Json::parse(testing_support::readFile(path));
}

std::string randomBytes(std::size_t count)
{
    std::mt19937 random(417);
    std::string bytes(count, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

std::string sha256Of(const std::string& bytes)
{
    return platform::sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// A good run: the board, the flash, the file and each action with its phases and counts, and
// the copy of the ROM that --read wrote. The
// report's relative path is taken from the folder of the start, although the relative -F path
// makes the program's folder the current one.
TEST(RunReportProcess, AGoodRunRecordsEveryAction)
{
    const Installation board;
    board.bitstream(board.bin() / "good.bit");
    const std::string image = testing_support::readFile(board.bin() / "good.bit");
    const std::vector<std::string> params{
        "-F", "./good.bit", "-P",       "--read", "copy.bin", "--length", std::to_string(image.size()),
        "-C", "-N",         "--report", "r.json", "-G",       "1"};

    auto [status, output] = board.run(params);

    ASSERT_EQ(status, 1) << output;
    const Json report = checkedReport(board.elsewhere() / "r.json");
    EXPECT_FALSE(fs::exists(board.bin() / "r.json"));
    EXPECT_EQ(report["parameters"], Json(params));
    EXPECT_EQ(report["driver"], "sim");
    EXPECT_EQ(report["exitCode"], 1);
    EXPECT_EQ(report["interrupted"], false);
    EXPECT_EQ(
        report["board"],
        Json({{"description", "RMQ-417 Kestrova"}, {"serialNumber", "RMQ417-0001"}, {"location", 0x11}, {"type", 8}}));
    EXPECT_EQ(report["flash"], Json({{"jedecId", "20 BA 18"}, {"name", "N25Q128"}, {"capacity", 16777216}}));
    EXPECT_EQ(report["file"]["sha256"], sha256Of(image));
    EXPECT_EQ(report["file"]["size"], image.size());
    EXPECT_EQ(report["file"]["bitsReversed"], false);

    const Json& actions = report["actions"];
    ASSERT_EQ(actions.size(), 4U);
    std::vector<std::string> phases;
    for (const Json& phase : actions[0]["phases"])
        phases.push_back(phase["name"]);
    EXPECT_THAT(phases, testing::ElementsAre("erase", "program", "verify"));
    EXPECT_EQ(actions[0]["counts"]["pagesProgrammed"], (image.size() + 255) / 256);
    EXPECT_EQ(actions[0]["counts"]["bytesVerified"], image.size());
    EXPECT_TRUE(actions[0]["written"].is_null());
    EXPECT_EQ(actions[1]["action"], "read");
    EXPECT_EQ(actions[1]["written"]["path"], (board.elsewhere() / "copy.bin").string());
    EXPECT_EQ(actions[1]["written"]["size"], image.size());
    EXPECT_EQ(actions[1]["written"]["sha256"], sha256Of(image));
    EXPECT_EQ(actions[2]["action"], "configure");
    EXPECT_EQ(actions[2]["done"], true);
    EXPECT_EQ(actions[3]["exitCode"], 1);
    for (const Json& action : actions)
        EXPECT_EQ(action["result"], "ok");
}

// Failed runs leave their report too: an action that fails, a flash that is refused, a skipped
// file action, a run that runs nothing, a driver that does not exist, --all without
// boards, a closing delay that is no number.
TEST(RunReportProcess, AFailedRunLeavesItsReport)
{
    struct Case {
        std::vector<std::string> settings; // rmq417-sim set ...
        std::string driver;
        std::vector<std::string> params;
        int status;
        std::vector<std::string> results; // of the actions, in order
        std::string reasonPart;           // in the last action's reason, or in the run's
        bool boardSeen;
    };
    const Case cases[] = {
        {{"boards=0"}, "sim", {"-N"}, 255, {"failed"}, "no board with the description", false},
        {{"flash=M25P16"}, "sim", {"-E"}, 255, {"failed"}, "unknown capacity code 0x15", true},
        {{}, "sim", {"-C", "-R"}, 0, {"skipped", "ok"}, "", true},
        {{}, "sim", {"-F", "missing.bit", "-C"}, 255, {}, "-F: no file at ", false},
        {{}, "no-such-driver", {"-N"}, 255, {}, "RMQ417_DRIVER=no-such-driver names no driver", false},
        {{"boards=0"}, "sim", {"--all", "-N"}, 255, {}, "--all: no board with the description", false},
        {{}, "sim", {"-N", "-G", "abc"}, 255, {}, "'abc' is not a valid integer value", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.params) + " " + testing::PrintToString(c.settings));
        const Installation board;
        if (!c.settings.empty()) {
            std::vector<std::string> set{"set"};
            set.insert(set.end(), c.settings.begin(), c.settings.end());
            board.sim(set);
        }
        std::vector<std::string> params = c.params;
        params.insert(params.end(), {"--report", "r.json", "-G", "1"});
        ChildProcess run(board.bin() / "TZN_RMQ417", params, board.elsewhere(), board.environment(c.driver));

        ASSERT_EQ(run.wait(kRunLimit), c.status) << run.output();

        const Json report = checkedReport(board.elsewhere() / "r.json");
        EXPECT_EQ(report["exitCode"], c.status == 255 ? -1 : c.status);
        EXPECT_EQ(report["driver"], c.driver);
        std::vector<std::string> results;
        for (const Json& action : report["actions"])
            results.push_back(action["result"]);
        EXPECT_EQ(results, c.results);
        const Json& reason = results.empty() ? report["reason"] : report["actions"].back()["reason"];
        if (c.reasonPart.empty())
            EXPECT_TRUE(reason.is_null());
        else
            EXPECT_THAT(reason.get<std::string>(), HasSubstr(c.reasonPart));
        EXPECT_EQ(report["board"].is_object(), c.boardSeen);
    }
}

// Where the report cannot go, nothing runs: the board is not touched for a run that keeps no
// record.
TEST(RunReportProcess, AReportThatCannotBeWrittenRunsNothing)
{
    const Installation board;
    const fs::path nowhere = board.elsewhere() / "no" / "r.json";

    auto [status, output] = board.run({"-E", "--report", nowhere.string(), "-G", "1"});

    EXPECT_EQ(status, 255);
    EXPECT_THAT(output, HasSubstr("TZN_RMQ417: --report: there is no folder " + nowhere.parent_path().string() +
                                  ": nothing runs\n"));
    EXPECT_THAT(output, Not(HasSubstr("Configuration Device Erase")));
    EXPECT_THAT(output, Not(HasSubstr("cannot be written")));
}

// SIGINT or SIGTERM in the middle of a step: the step fails at once, the board is released, the
// program ends without its countdown with -1, and the report says so.
TEST(RunReportProcess, AnInterruptedRunReleasesTheBoardAndSaysSo)
{
    struct Case {
        int signal;
        std::string during; // the log line of the step that the signal comes in
        std::string name;
    };
    for (const Case& c : {Case{SIGINT, "Erase...", "SIGINT"}, Case{SIGTERM, "Program...", "SIGTERM"}}) {
        SCOPED_TRACE(c.name);
        const Installation board;
        board.sim({"set", "timing=datasheet"});
        board.writeFile("bin/image.bin", randomBytes(200'000));
        auto run = board.start({"-F", "image.bin", "-P", "-N", "--report", "r.json", "-G", "10"});
        ASSERT_TRUE(run->waitForOutput(c.during, kRunLimit)) << run->output();
        const auto signalled = std::chrono::steady_clock::now();

        run->signal(c.signal);

        EXPECT_EQ(run->wait(kRunLimit), 255) << run->output();
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s) << "no closing countdown";
        EXPECT_THAT(run->output(), HasSubstr("TZN_RMQ417: -P failed: interrupted by " + c.name + "\n"));
        EXPECT_THAT(run->output(), Not(HasSubstr("Verify...")));
        const Json report = checkedReport(board.elsewhere() / "r.json");
        EXPECT_EQ(report["interrupted"], true);
        EXPECT_EQ(report["signal"], c.name);
        EXPECT_EQ(report["exitCode"], -1);
        ASSERT_EQ(report["actions"].size(), 1U) << "-N did not run";
        EXPECT_EQ(report["actions"][0]["result"], "interrupted");
        EXPECT_THAT(board.sim({"status"}), HasSubstr("in-use=0"));
        EXPECT_THAT(board.sim({"status"}), HasSubstr("acbus6=input")) << "the chip left in its plain mode";
    }
}

// A stop signal at the very start, sent while the program is still being loaded (and held
// blocked until it takes stop signals), ends the run before its actions as one during them does:
// -1, the signal named, the report written.
TEST(RunReportProcess, AStopSignalAtTheStartEndsTheRunWithItsReasonAndReport)
{
    for (const auto& [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}}) {
        SCOPED_TRACE(name);
        const Installation board;
        board.writeFile("bin/image.bin", randomBytes(1000));
        sigset_t stop;
        sigset_t before;
        sigemptyset(&stop);
        sigaddset(&stop, signal);
        pthread_sigmask(SIG_BLOCK, &stop, &before);
        auto run = board.start({"-F", "image.bin", "-P", "-N", "--report", "r.json", "-G", "10"});
        pthread_sigmask(SIG_SETMASK, &before, nullptr);

        run->signal(signal);

        EXPECT_EQ(run->wait(kRunLimit), 255) << run->output();
        EXPECT_THAT(run->output(), HasSubstr("TZN_RMQ417: interrupted by " + std::string(name) +
                                             ": -P and the actions after it did not run\n"));
        EXPECT_THAT(run->output(), Not(HasSubstr("Erase...")));
        const Json report = checkedReport(board.elsewhere() / "r.json");
        EXPECT_EQ(report["exitCode"], -1);
        EXPECT_TRUE(report["actions"].empty()) << report["actions"];
        EXPECT_THAT(board.sim({"status"}), HasSubstr("in-use=0"));
    }
}

// A signal after the actions ends the closing countdown at once with the run's exit code; the
// report of the finished run stays as written.
TEST(RunReportProcess, ASignalAfterTheActionsClosesAtOnceWithTheRunsExitCode)
{
    const Installation board;
    auto run = board.start({"-N", "--report", "r.json", "-G", "10"});
    ASSERT_TRUE(run->waitForOutput("App will be closed with ExitCode(2)", kRunLimit)) << run->output();

    run->signal(SIGTERM);

    EXPECT_EQ(run->wait(5s), 2) << run->output();
    const Json report = checkedReport(board.elsewhere() / "r.json");
    EXPECT_EQ(report["interrupted"], false);
    EXPECT_EQ(report["exitCode"], 2);
}

// On a terminal a long step shows one line of progress that is drawn again in place and erased
// at its end; the log keeps its lines, and with --quiet neither appears.
TEST(RunReportProcess, AProgressLineOnATerminal)
{
    const Installation board;
    board.sim({"set", "timing=datasheet"});
    board.writeFile("bin/image.bin", randomBytes(130'000));
    const std::vector<std::string> params{"-F", "image.bin", "-P", "-G", "1"};

    ChildProcess shared(board.bin() / "TZN_RMQ417", params, board.elsewhere(), board.environment("sim"),
                        Output{.terminal = true});
    ASSERT_EQ(shared.wait(kRunLimit), 0) << shared.output();
    const std::string& screen = shared.output();
    EXPECT_THAT(screen, testing::ContainsRegex("\rprogram +[0-9]+%  [0-9.]+ KiB of 127.0 KiB  0:[0-9]+ left"));
    EXPECT_THAT(screen, HasSubstr(" | Erase...\n\rerase "));
    EXPECT_THAT(screen, testing::ContainsRegex("\r +\r\\.+OK\n[0-9:]+ \\| Program\\.\\.\\.\n"));

    // The log into a file, as a script keeps it: exactly the log; the progress on the terminal.
    const fs::path log = board.elsewhere() / "log.txt";
    ChildProcess logged(board.bin() / "TZN_RMQ417", params, board.elsewhere(), board.environment("sim"),
                        Output{.terminal = true, .stdoutFile = log});
    ASSERT_EQ(logged.wait(kRunLimit), 0) << logged.output();
    EXPECT_THAT(logged.output(), HasSubstr("\rprogram "));
    const std::string logText = testing_support::readFile(log);
    EXPECT_THAT(logText, testing::ContainsRegex(" \\| Erase\\.\\.\\.\\.+OK\n"));
    EXPECT_THAT(logText, Not(HasSubstr("\r")));

    std::vector<std::string> quietParams = params;
    quietParams.push_back("--quiet");
    ChildProcess quiet(board.bin() / "TZN_RMQ417", quietParams, board.elsewhere(), board.environment("sim"),
                       Output{.terminal = true});
    ASSERT_EQ(quiet.wait(kRunLimit), 0) << quiet.output();
    EXPECT_THAT(quiet.output(), Not(HasSubstr("\r")));
    EXPECT_THAT(quiet.output(), Not(HasSubstr(" | ")));
}

// Standard error that is no terminal gets no progress line; --quiet leaves the reasons there.
TEST(RunReportProcess, QuietKeepsTheReasonsAndTheExitCode)
{
    const Installation board;
    board.sim({"set", "boards=0"});

    auto [status, output] = board.run({"-N", "--quiet", "-G", "1"});

    EXPECT_EQ(status, 255);
    EXPECT_THAT(output, HasSubstr("TZN_RMQ417: -N failed: no board with the description"));
    EXPECT_THAT(output, Not(HasSubstr(" | ")));
    EXPECT_THAT(output, Not(HasSubstr("\r")));
}

} // namespace
