#include "configurator/cli/run_report.h"

#include "configurator/cli/command_line.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/sha256.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>

namespace rmq417 {

namespace {

// Keys in the order written, so that a person reads the document top down.
using Json = nlohmann::ordered_json;

std::string_view outcomeName(ActionOutcome outcome)
{
    switch (outcome) {
    case ActionOutcome::kSucceeded:
        return "ok";
    case ActionOutcome::kFailed:
        return "failed";
    case ActionOutcome::kSkipped:
        return "skipped";
    case ActionOutcome::kInterrupted:
        return "interrupted";
    }
    return "failed";
}

double inMilliseconds(std::uint64_t us)
{
    return static_cast<double>(us) / 1000.0;
}

Json textOrNull(const std::string& text)
{
    return text.empty() ? Json(nullptr) : Json(text);
}

template <typename T, typename ToJson>
Json orNull(const std::optional<T>& value, ToJson toJson)
{
    return value ? toJson(*value) : Json(nullptr);
}

// "20 BA 18", as a hex dump shows the bytes.
std::string idText(const FlashId& id)
{
    std::array<char, 9> text{};
    std::snprintf(text.data(), text.size(), "%02X %02X %02X", id[0], id[1], id[2]);
    return text.data();
}

Json boardJson(const BoardRecord& board)
{
    return Json{{"description", board.description},
                {"serialNumber", board.serialNumber},
                {"location", board.location},
                {"type", board.type}};
}

Json flashJson(const FlashRecord& flash)
{
    return Json{{"jedecId", idText(flash.id)},
                {"name", textOrNull(flash.name)},
                {"capacity", flash.capacity > 0 ? Json(flash.capacity) : Json(nullptr)}};
}

Json fileJson(const FileRecord& file)
{
    return Json{{"path", file.path}, {"size", file.size}, {"sha256", file.sha256}, {"bitsReversed", file.bitsReversed}};
}

Json countsJson(const RomWriteCounts& counts)
{
    return Json{{"sectorsErased", counts.sectorsErased},
                {"sectorsSkipped", counts.sectorsSkipped},
                {"sectorsBlank", counts.sectorsBlank},
                {"pagesProgrammed", counts.pagesProgrammed},
                {"bytesVerified", counts.bytesVerified}};
}

Json actionJson(const ActionRecord& action, std::chrono::system_clock::time_point runStart)
{
    Json phases = Json::array();
    for (const PhaseRecord& phase : action.phases)
        phases.push_back({{"name", phaseName(phase.phase)}, {"durationMs", inMilliseconds(phase.durationUs)}});
    return Json{{"option", action.option},
                {"action", action.action},
                {"result", outcomeName(action.outcome)},
                {"exitCode", action.exitCode},
                {"reason", textOrNull(action.reason)},
                {"start", isoUtc(runStart + std::chrono::microseconds(action.startUs))},
                {"durationMs", inMilliseconds(action.durationUs)},
                {"phases", phases},
                {"counts", orNull(action.counts, countsJson)},
                {"done", orNull(action.done, [](bool done) { return Json(done); })},
                {"written", orNull(action.written, [](const FileRecord& file) {
                     return Json{{"path", file.path}, {"size", file.size}, {"sha256", file.sha256}};
                 })}};
}

} // namespace

std::string_view phaseName(Phase phase)
{
    switch (phase) {
    case Phase::kErase:
        return "erase";
    case Phase::kProgram:
        return "program";
    case Phase::Verify:
        return "verify";
    case Phase::kConfigure:
        return "configure";
    case Phase::kRead:
        return "read";
    }
    return "erase";
}

std::string isoUtc(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(time);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss clock{ms - day};
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text.data();
}

std::string runReportJson(const RunRecord& record)
{
    Json actions = Json::array();
    for (const ActionRecord& action : record.actions)
        actions.push_back(actionJson(action, record.start));
    const Json document{
        {"format", kRunReportFormat},
        {"program", {{"name", "TZN_RMQ417"}, {"version", kVersion}}},
        {"os", {{"name", record.osName}, {"machine", record.osMachine}, {"summary", record.osSummary}}},
        {"start", isoUtc(record.start)},
        {"end", isoUtc(record.start + std::chrono::microseconds(record.durationUs))},
        {"durationMs", inMilliseconds(record.durationUs)},
        {"parameters", record.parameters},
        {"driver", record.driver},
        {"board", orNull(record.board, boardJson)},
        {"flash", orNull(record.flash, flashJson)},
        {"file", orNull(record.file, fileJson)},
        {"actions", actions},
        {"exitCode", record.exitCode},
        {"interrupted", !record.signal.empty()},
        {"signal", textOrNull(record.signal)},
        {"reason", textOrNull(record.reason)},
    };
    // Texts that are not UTF-8 (a path in another encoding) are written with U+FFFD in place.
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + '\n';
}

RunRecorder::RunRecorder(platform::Clock& clock, std::chrono::system_clock::time_point start)
    : clock_(clock), startUs_(clock.nowUs())
{
    record_.start = start;
}

std::uint64_t RunRecorder::sinceStart()
{
    return clock_.nowUs() - startUs_;
}

void RunRecorder::actionBegins(std::string_view option, std::string_view action)
{
    ActionRecord& record = record_.actions.emplace_back();
    record.option = option;
    record.action = action;
    record.startUs = sinceStart();
    actionUnderWay_ = true;
}

void RunRecorder::actionEnds(ActionOutcome outcome, ExitStatus status, std::string_view reason)
{
    if (!actionUnderWay_)
        return;
    phaseEnds();
    ActionRecord& record = action();
    record.outcome = outcome;
    record.exitCode = code(status);
    record.reason = reason;
    record.durationUs = sinceStart() - record.startUs;
    actionUnderWay_ = false;
}

void RunRecorder::phaseBegins(Phase phase)
{
    if (!actionUnderWay_)
        return;
    phaseEnds();
    action().phases.push_back({phase, 0});
    phaseStartUs_ = sinceStart();
}

void RunRecorder::phaseEnds()
{
    if (!phaseStartUs_)
        return;
    action().phases.back().durationUs = sinceStart() - *phaseStartUs_;
    phaseStartUs_.reset();
}

namespace {

FileRecord fileRecord(std::string_view path, std::span<const std::uint8_t> bytes, bool bitsReversed)
{
    return {std::string(path), static_cast<std::int64_t>(bytes.size()), platform::sha256Hex(bytes), bitsReversed};
}

} // namespace

void RunRecorder::fileLoaded(std::string_view path, std::span<const std::uint8_t> bytes, bool bitsReversed)
{
    record_.file = fileRecord(path, bytes, bitsReversed);
}

void RunRecorder::fileWritten(std::string_view path, std::span<const std::uint8_t> bytes)
{
    if (actionUnderWay_)
        action().written = fileRecord(path, bytes, false);
}

void RunRecorder::flashIdentified(const FlashId& id, std::string_view name, std::int32_t capacity)
{
    record_.flash = FlashRecord{id, std::string(name), capacity};
}

void RunRecorder::doneRead(bool high)
{
    if (actionUnderWay_)
        action().done = high;
}

void RunRecorder::romCounts(const RomWriteCounts& counts)
{
    if (actionUnderWay_)
        action().counts = counts;
}

void RunRecorder::runFailed(std::string_view reason)
{
    if (record_.reason.empty())
        record_.reason = reason;
}

void RunRecorder::runEnds(int exitCode, std::string_view signal)
{
    // An action that ended by an exception (the window shows it) did not report its end.
    if (actionUnderWay_)
        actionEnds(ActionOutcome::kFailed, ExitStatus::kFailure, "");
    record_.exitCode = exitCode;
    record_.signal = signal;
    record_.durationUs = sinceStart();
}

std::optional<std::string> RunReport::write(int exitCode, std::string_view signal)
{
    recorder_.runEnds(exitCode, signal);
    written_ = true;
    if (platform::replaceFile(path_, runReportJson(recorder_.record())))
        return std::nullopt;
    return "the run report cannot be written to " + path_.string();
}

} // namespace rmq417
