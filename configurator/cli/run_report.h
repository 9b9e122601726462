#pragma once
// The record of one command-line run (--report): which board, flash and file, each action with
// its phases, times and outcome, and the exit code, written as one JSON document after the run.
// docs/run-report.schema.json describes the document; docs/command-line.md's "Run report" section too.
#include "configurator/cli/exit_status.h"
#include "configurator/host.h"
#include "configurator/rom/rom.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {
class Clock;
}

namespace rmq417 {

// The version of the document's layout; a change that readers must know of raises it.
inline constexpr int kRunReportFormat = 1;

// Names in the document and on the progress line.
std::string_view phaseName(Phase phase);

struct BoardRecord {
    std::string description;
    std::string serialNumber;
    std::uint32_t location = 0;
    std::uint32_t type = 0;
};

struct FlashRecord {
    FlashId id{};
    std::string name;          // empty: a flash that the configurator does not know
    std::int32_t capacity = 0; // bytes; 0 when not known
};

struct FileRecord {
    std::string path;
    std::int64_t size = 0;
    std::string sha256; // of the file as read
    bool bitsReversed = false;
};

struct PhaseRecord {
    Phase phase = Phase::kErase;
    std::uint64_t durationUs = 0;
};

struct ActionRecord {
    std::string option; // as given: "-p"
    std::string action; // "program"
    ActionOutcome outcome = ActionOutcome::kSucceeded;
    int exitCode = 0;
    std::string reason;        // why it failed or was skipped; empty otherwise
    std::uint64_t startUs = 0; // since the run's start
    std::uint64_t durationUs = 0;
    std::vector<PhaseRecord> phases;
    std::optional<RomWriteCounts> counts; // ROM actions
    std::optional<bool> done;             // DONE, where it was read
    std::optional<FileRecord> written;    // the file it wrote (--read's copy of the ROM)
};

struct RunRecord {
    std::string osName;
    std::string osMachine;
    std::string osSummary;
    std::chrono::system_clock::time_point start;
    std::uint64_t durationUs = 0;
    std::vector<std::string> parameters;
    std::string driver;
    std::optional<BoardRecord> board;
    std::optional<FlashRecord> flash;
    std::optional<FileRecord> file;
    std::vector<ActionRecord> actions;
    int exitCode = code(ExitStatus::kFailure);
    std::string signal; // the stop signal that interrupted the run ("SIGINT"); empty: none
    std::string reason; // why the run ended without running its actions, or could not start
};

// The document, indented by two spaces, ending in a line break.
std::string runReportJson(const RunRecord& record);

// "2026-05-04T07:08:09.123Z"
std::string isoUtc(std::chrono::system_clock::time_point time);

// Follows a run as it goes and keeps its record; measures times on the given clock from the
// wall-clock start on.
class RunRecorder {
public:
    RunRecorder(platform::Clock& clock, std::chrono::system_clock::time_point start);

    RunRecord& record() { return record_; }
    const RunRecord& record() const { return record_; }

    void actionBegins(std::string_view option, std::string_view action);
    void actionEnds(ActionOutcome outcome, ExitStatus status, std::string_view reason);
    void phaseBegins(Phase phase);
    void phaseEnds();
    void fileLoaded(std::string_view path, std::span<const std::uint8_t> bytes, bool bitsReversed);
    void fileWritten(std::string_view path, std::span<const std::uint8_t> bytes);
    void flashIdentified(const FlashId& id, std::string_view name, std::int32_t capacity);
    void doneRead(bool high);
    void romCounts(const RomWriteCounts& counts);
    // A failure of the run outside its actions; the first one is kept.
    void runFailed(std::string_view reason);
    // The end: the exit code and, when a stop signal ended the run, its name.
    void runEnds(int exitCode, std::string_view signal);

    bool actionUnderWay() const { return actionUnderWay_; }

private:
    std::uint64_t sinceStart();
    ActionRecord& action() { return record_.actions.back(); }

    platform::Clock& clock_;
    std::uint64_t startUs_;
    RunRecord record_;
    bool actionUnderWay_ = false; // the last of record_.actions
    std::optional<std::uint64_t> phaseStartUs_;
};

// --report: the record of the run and the file it goes to, written once, when the run ends.
class RunReport {
public:
    RunReport(std::filesystem::path path, platform::Clock& clock, std::chrono::system_clock::time_point start)
        : path_(std::move(path)), recorder_(clock, start)
    {
    }

    RunRecorder& recorder() { return recorder_; }
    bool written() const { return written_; }

    // Ends the record and replaces the file with its document in one step (a temporary file
    // beside it, then a rename): the file holds a whole report or the one before. Returns why
    // it could not be written, or nothing.
    std::optional<std::string> write(int exitCode, std::string_view signal);

private:
    std::filesystem::path path_;
    RunRecorder recorder_;
    bool written_ = false;
};

} // namespace rmq417
