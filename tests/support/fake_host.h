#pragma once
// The main window as the device classes see it, for tests: the log as the memo would show it,
// the progress bar with its history, the two debug fields, and the memory-process timer ticked
// on a virtual clock.
#include "configurator/host.h"

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace platform {
class VirtualClock;
}

namespace testing_support {

struct LogLine {
    enum class Kind { Report, System };
    Kind kind;
    std::string text; // without the time stamp; appends are added to it

    friend bool operator==(const LogLine&, const LogLine&) = default;
};

// Shorthands for expected logs: {report("Port open"), sys("Port Close")}.
LogLine report(std::string text);
LogLine sys(std::string text);
std::ostream& operator<<(std::ostream& out, const LogLine& line);

// One change of the progress bar, in order.
struct ProgressEvent {
    enum class Kind { Max, Position, Step };
    Kind kind;
    int value;

    friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};
std::ostream& operator<<(std::ostream& out, const ProgressEvent& event);

class FakeHost final : public rmq417::DeviceHost {
public:
    // ProcessMessages advances the clock by the timer's 100 ms while the timer runs.
    explicit FakeHost(platform::VirtualClock& clock) : clock_(clock) {}

    // --- the window's state, as tests set and read it --------------------------------------
    bool ShowSystemMessage = true;
    std::string MpsseSleep = "5";
    std::string RomStatusCheckLoop = "100";
    std::vector<LogLine> lines;
    std::vector<std::string> reasons; // ReportFailureReason, apart from the log
    std::vector<ProgressEvent> progress;
    int progressMax = 100;
    int progressPosition = 0;
    int processMessagesCalls = 0;
    std::function<void()> onProcessMessages; // runs in every ProcessMessages, when set
    // One tick of the memory-process timer; returns whether the timer keeps running. Tests of
    // the ROM wire it to rmq417::MemInProcessCheckTick.
    std::function<bool(int& count)> memInProcessTick;
    // What the device classes tell the run's record, in order: "port open",
    // "phase erase 65536", "phase end", "file <path> <size> reversed" (or "as read"),
    // "flash 20 BA 18 N25Q128 16777216", "done high" (or "low").
    std::vector<std::string> record;
    std::function<bool()> stopWhen; // StopRequested answers it, when set

    std::vector<std::string> texts() const; // the line texts alone
    // The memo's text: "hh:mm:ss | text" and "hh:mm:ss |\ttext" lines with the stamp "00:00:00".
    std::string memo() const;

    // --- rmq417::DeviceHost ------------------------------------------------------------------
    void ReportMessage(std::string_view text) override;
    void ReportSystemMessage(std::string_view text) override;
    void ReportFailureReason(std::string_view why) override { reasons.emplace_back(why); }
    void PortOpened() override { record.emplace_back("port open"); }
    void ReportAppend(std::string_view text) override;
    void SetProgressMax(int max) override;
    int ProgressMax() const override { return progressMax; }
    void SetProgressPosition(int position) override;
    void StepProgress(int delta) override;
    std::string MpsseSleepText() const override { return MpsseSleep; }
    std::string RomStatusCheckLoopText() const override { return RomStatusCheckLoop; }
    void ProcessMessages() override;
    void StartMemInProcessCheck(int count) override;
    bool MemInProcessCheckEnabled() const override { return timerEnabled_; }
    int MemInProcessCheckCount() const override { return timerCount_; }
    bool StopRequested() const override { return stopWhen && stopWhen(); }
    void PhaseBegins(rmq417::Phase phase, std::int32_t bytesPerStep) override;
    void PhaseEnds() override { record.emplace_back("phase end"); }
    void FileLoaded(std::string_view path, std::span<const std::uint8_t> bytes, bool bitsReversed) override;
    void FlashIdentified(const rmq417::FlashId& id, std::string_view name, std::int32_t capacity) override;
    void DoneRead(bool high) override { record.emplace_back(high ? "done high" : "done low"); }

private:
    platform::VirtualClock& clock_;
    bool timerEnabled_ = false;
    int timerCount_ = 0;
};

} // namespace testing_support
