/*
 * Checks the JSON report of a run by driving a recorder through the calls a run makes, then
 * parsing the rendered text and comparing its fields. The fixture joins a virtual clock to a fixed
 * calendar start, so times move by exactly what a test advances and every stamp can be worked out
 * by hand. Calls outside an action, phases left open and unknown values are tried as well as the
 * ordinary sequence. The later tests take the timestamp formatter and the writing of the report to
 * disk on their own.
 */
#include "configurator/cli/run_report.h"
#include "platform/clock.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using rmq417::ActionOutcome;
using rmq417::ExitStatus;
using rmq417::Phase;
using namespace std::chrono_literals;

namespace {

// 2026-05-04T07:08:09.250Z
const std::chrono::system_clock::time_point kStart =
    std::chrono::sys_days{std::chrono::year{2026} / 5 / 4} + 7h + 8min + 9s + 250ms;

// The bytes are handed over without a terminator, so "abc" counts as size 3 and hashes as three
// bytes.
std::vector<std::uint8_t> bytesOf(std::string_view text)
{
    // The braces pick the iterator-range constructor, because string_view iterators do not convert
    // to a byte and so cannot form a two-element list.
    return {text.begin(), text.end()};
}

// Member order matters: recorder_ is built from clock_, so the clock must be declared first. Tests
// advance that same clock between calls to give actions and phases their lengths.
class RunReportTest : public testing::Test {
protected:
    // Renders the record afresh at every call, so it shows the state at that moment; call it after
    // runEnds when the end fields are checked. Going through text also proves that the output
    // parses.
    Json document() const { return Json::parse(rmq417::runReportJson(recorder_.record())); }

    // Stamps come from kStart plus the time elapsed since construction, so a start other than zero
    // shows that the raw reading does not leak into the report.
    platform::VirtualClock clock_{5'000'000}; // what it reads at the start does not matter
    rmq417::RunRecorder recorder_{clock_, kStart};
};

// A run of -P, -N, a skipped -C and --read, each action with its times, phases and what it found
// or wrote.
TEST_F(RunReportTest, RecordsEachActionWithItsPhasesInOrder)
{
    recorder_.record().parameters = {"-F", "a.rbf", "-P", "-N", "-C"};
    recorder_.record().driver = "sim";
    recorder_.record().board = rmq417::BoardRecord{"RMQ-417 Kestrova", "RMQ417-0001", 0x11, 0x8};

    // Ten milliseconds before the first action separate its start (09.260) from the start of the
    // run (09.250).
    clock_.advanceMs(10);
    recorder_.actionBegins("-P", "program");
    recorder_.flashIdentified({0x20, 0xBA, 0x18}, "N25Q128", 16777216);
    recorder_.fileLoaded("/x/a.rbf", bytesOf("abc"), true);
    for (const Phase phase : {Phase::kErase, Phase::kProgram, Phase::Verify}) {
        recorder_.phaseBegins(phase);
        clock_.advanceMs(700);
        recorder_.phaseEnds();
    }
    // Time inside the action but outside any phase: the action lasts 3 x 700 + 1 = 2101 ms while
    // its phases add up to 2100.
    clock_.advanceMs(1);
    recorder_.romCounts({1, 0, 0, 1, 3});
    recorder_.actionEnds(ActionOutcome::kSucceeded, ExitStatus::kSuccess, "");
    recorder_.actionBegins("-N", "done-check");
    recorder_.doneRead(true);
    clock_.advanceMs(2);
    recorder_.actionEnds(ActionOutcome::kSucceeded, ExitStatus::kDoneHigh, "");
    recorder_.actionBegins("-C", "configure");
    // The clock is not advanced between begin and end here, hence the duration of 0 checked below.
    recorder_.actionEnds(ActionOutcome::kSkipped, ExitStatus::kNoFile, "no existing file was named by -F");
    recorder_.actionBegins("--read", "read");
    recorder_.fileWritten("/x/rom.bin", bytesOf("abc"));
    recorder_.actionEnds(ActionOutcome::kSucceeded, ExitStatus::kSuccess, "");
    clock_.advanceMs(1000);
    // The exit code of the run is passed in by the caller, separately from those of the actions,
    // which here are 0, 1, -2 and 0.
    recorder_.runEnds(-2, "");

    // Being const, the report cannot gain a missing key through operator[], so the null checks
    // below need the keys to be present with a null value.
    const Json report = document();
    EXPECT_EQ(report["format"], 1);
    EXPECT_EQ(report["program"], Json({{"name", "TZN_RMQ417"}, {"version", 11}}));
    EXPECT_EQ(report["start"], "2026-05-04T07:08:09.250Z");
    // 10 + 2101 + 2 + 1000 = 3113 ms after 09.250 gives 12.363.
    EXPECT_EQ(report["end"], "2026-05-04T07:08:12.363Z");
    EXPECT_EQ(report["durationMs"], 3113.0);
    EXPECT_EQ(report["parameters"], Json({"-F", "a.rbf", "-P", "-N", "-C"}));
    EXPECT_EQ(report["driver"], "sim");
    EXPECT_EQ(
        report["board"],
        Json({{"description", "RMQ-417 Kestrova"}, {"serialNumber", "RMQ417-0001"}, {"location", 17}, {"type", 8}}));
    EXPECT_EQ(report["flash"], Json({{"jedecId", "20 BA 18"}, {"name", "N25Q128"}, {"capacity", 16777216}}));
    // The digest is that of the plain bytes "abc" as passed to fileLoaded; the reversal flag is
    // reported beside it and does not change it.
    EXPECT_EQ(report["file"], Json({{"path", "/x/a.rbf"},
                                    {"size", 3},
                                    {"sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                                    {"bitsReversed", true}}));
    EXPECT_EQ(report["exitCode"], -2);
    EXPECT_EQ(report["interrupted"], false);
    EXPECT_TRUE(report["signal"].is_null());
    EXPECT_TRUE(report["reason"].is_null());

    const Json& actions = report["actions"];
    // Fatal on purpose: indexing a const JSON array past its end is undefined, so the test must
    // stop here if an action is missing.
    ASSERT_EQ(actions.size(), 4U);
    const Json& program = actions[0];
    EXPECT_EQ(program["option"], "-P");
    EXPECT_EQ(program["action"], "program");
    EXPECT_EQ(program["result"], "ok");
    EXPECT_EQ(program["exitCode"], 0);
    EXPECT_TRUE(program["reason"].is_null());
    EXPECT_EQ(program["start"], "2026-05-04T07:08:09.260Z");
    EXPECT_EQ(program["durationMs"], 2101.0);
    EXPECT_EQ(program["phases"], Json::parse(R"([{"name": "erase", "durationMs": 700.0},
        {"name": "program", "durationMs": 700.0}, {"name": "verify", "durationMs": 700.0}])"));
    // The names follow the order of the values given to romCounts: {1, 0, 0, 1, 3}.
    EXPECT_EQ(program["counts"], Json({{"sectorsErased", 1},
                                       {"sectorsSkipped", 0},
                                       {"sectorsBlank", 0},
                                       {"pagesProgrammed", 1},
                                       {"bytesVerified", 3}}));
    EXPECT_TRUE(program["done"].is_null());
    EXPECT_TRUE(program["written"].is_null());

    EXPECT_EQ(actions[1]["exitCode"], 1);
    // The result of doneRead belongs to the action open at the time, so it is null for -P and true
    // here.
    EXPECT_EQ(actions[1]["done"], true);
    EXPECT_TRUE(actions[1]["counts"].is_null());
    EXPECT_EQ(actions[1]["phases"], Json::array());
    EXPECT_EQ(actions[2]["result"], "skipped");
    EXPECT_EQ(actions[2]["exitCode"], -2);
    EXPECT_EQ(actions[2]["reason"], "no existing file was named by -F");
    EXPECT_EQ(actions[2]["durationMs"], 0.0);
    EXPECT_EQ(actions[3]["written"],
              Json({{"path", "/x/rom.bin"},
                    {"size", 3},
                    {"sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}}));
}

// A phase that never ended (a failure or a stop in the middle) ends with its action; a new
// phase ends the one before; nothing is recorded outside an action.
TEST_F(RunReportTest, PhasesEndWithTheirActionAndNothingIsRecordedOutsideOne)
{
    // No action is open yet, so these four calls must leave no trace; the single entry in the
    // actions array below shows it.
    recorder_.phaseBegins(Phase::kErase);
    recorder_.doneRead(true);
    recorder_.romCounts({5, 0, 0, 0, 0});
    recorder_.actionEnds(ActionOutcome::kFailed, ExitStatus::kFailure, "x");
    recorder_.actionBegins("-C", "configure");
    recorder_.phaseBegins(Phase::kConfigure);
    clock_.advanceMs(3);
    // Begins without a phaseEnds before it, which closes "configure" at 3 ms; "verify" is then
    // closed at 4 ms by actionEnds.
    recorder_.phaseBegins(Phase::Verify);
    clock_.advanceMs(4);
    recorder_.actionEnds(ActionOutcome::kInterrupted, ExitStatus::kFailure, "interrupted by SIGTERM");
    recorder_.runEnds(-1, "SIGTERM");

    const Json report = document();
    ASSERT_EQ(report["actions"].size(), 1U);
    const Json& configure = report["actions"][0];
    EXPECT_EQ(configure["phases"], Json::parse(R"([{"name": "configure", "durationMs": 3.0},
        {"name": "verify", "durationMs": 4.0}])"));
    EXPECT_EQ(configure["result"], "interrupted");
    EXPECT_EQ(configure["reason"], "interrupted by SIGTERM");
    // Still null, although doneRead(true) was called before the action began: an early reading is
    // not carried over into the next action.
    EXPECT_TRUE(configure["done"].is_null());
    EXPECT_EQ(report["interrupted"], true);
    EXPECT_EQ(report["signal"], "SIGTERM");
    EXPECT_EQ(report["exitCode"], -1);
}

// What was not seen stays null: no board opened, a flash of unknown kind, no file loaded; the
// first reason of a run that ran nothing is kept; an action that ended by an exception failed.
TEST_F(RunReportTest, WhatWasNotSeenIsNull)
{
    recorder_.runFailed("-F: no file at /x/missing.bit: nothing runs");
    recorder_.runFailed("a later line");
    // Left without an actionEnds, as when an exception leaves the action; runEnds has to close it
    // as failed with exit code -1.
    recorder_.actionBegins("-E", "erase");
    // A capacity of 0 is reported as null, while the identifier bytes are kept as they were read.
    recorder_.flashIdentified({0xFF, 0xFF, 0xFF}, "", 0);
    recorder_.runEnds(-1, "");

    const Json report = document();
    EXPECT_TRUE(report["board"].is_null());
    EXPECT_TRUE(report["file"].is_null());
    EXPECT_EQ(report["flash"], Json({{"jedecId", "FF FF FF"}, {"name", nullptr}, {"capacity", nullptr}}));
    EXPECT_EQ(report["reason"], "-F: no file at /x/missing.bit: nothing runs");
    EXPECT_EQ(report["actions"][0]["result"], "failed");
    EXPECT_EQ(report["actions"][0]["exitCode"], -1);
}

// A path that is not UTF-8 (a file name of another encoding) does not stop the report.
TEST_F(RunReportTest, TextThatIsNotUtf8IsReplaced)
{
    // 0xE9 opens a three-byte UTF-8 sequence, but the dot after it is no continuation byte. The
    // JSON library throws on such text by default when it serialises, so the report has to ask for
    // replacement.
    recorder_.record().parameters = {"-F", "caf\xE9.bit"};
    recorder_.runEnds(0, "");
    // EF BF BD is the UTF-8 form of U+FFFD, which stands in for the one bad byte; the text around
    // it is kept.
    EXPECT_EQ(document()["parameters"][1], "caf\xEF\xBF\xBD.bit");
}

TEST(IsoUtc, DatesAndTimesInUtcToTheMillisecond)
{
    using namespace std::chrono;
    struct Case {
        system_clock::time_point time;
        const char* text;
    };
    // The rows cover the epoch, a leap day at its last millisecond, and the last day of 2100,
    // which is not a leap year. Fractions are cut off, not rounded: 999 us gives .000.
    const Case cases[] = {
        {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
        {sys_days{year{2024} / 2 / 29} + 23h + 59min + 59s + 999ms, "2024-02-29T23:59:59.999Z"},
        {sys_days{year{2024} / 3 / 1} + 999us, "2024-03-01T00:00:00.000Z"},
        {sys_days{year{2100} / 12 / 31} + 1ms, "2100-12-31T00:00:00.001Z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rmq417::isoUtc(c.time), c.text);
}

// Written whole into place, replacing the last report, once; where it cannot go, the answer
// says why and nothing is left behind.
TEST(RunReport, ReplacesTheFileWholeOrSaysWhyNot)
{
    const testing_support::TempDir dir;
    platform::VirtualClock clock;
    // The old content is not JSON, so parsing the file after the write fails unless it was
    // replaced completely.
    const fs::path path = dir.write("r.json", "old report");
    rmq417::RunReport report(path, clock, kStart);
    EXPECT_FALSE(report.written());

    // write returns no value on success and a message on failure.
    EXPECT_EQ(report.write(1, ""), std::nullopt);
    EXPECT_TRUE(report.written());
    EXPECT_EQ(Json::parse(testing_support::readFile(path))["exitCode"], 1);

    // The parent directory does not exist, and write is expected to fail rather than create it.
    const fs::path nowhere = dir / "missing" / "r.json";
    rmq417::RunReport lost(nowhere, clock, kStart);
    EXPECT_EQ(lost.write(-1, "SIGINT"), "the run report cannot be written to " + nowhere.string());
    // The one entry is r.json: neither a temporary file from either write nor the "missing"
    // directory may remain.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

} // namespace
