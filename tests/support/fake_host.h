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
    enum class Kind { kReport, kSystem };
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
    enum class Kind { kMax, kPosition, kStep };
    Kind kind;
    int value;

    friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};
std::ostream& operator<<(std::ostream& out, const ProgressEvent& event);

class FakeHost final : public rmq417::DeviceHost {
public:
    // processMessages advances the clock by the timer's 100 ms while the timer runs.
    explicit FakeHost(platform::VirtualClock& clock) : clock_(clock) {}

    // --- the window's state, as tests set and read it --------------------------------------
    bool ShowSystemMessage = true;
    std::string mpsseSleep = "5";
    std::string romStatusCheckLoop = "100";
    std::vector<LogLine> lines;
    std::vector<std::string> reasons; // ReportFailureReason, apart from the log
    std::vector<ProgressEvent> progress;
    int maxProgress = 100;
    int progressPosition = 0;
    int processMessagesCalls = 0;
    std::function<void()> onProcessMessages; // runs in every processMessages, when set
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
    void reportFailureReason(std::string_view why) override { reasons.emplace_back(why); }
    void portOpened() override { record.emplace_back("port open"); }
    void ReportAppend(std::string_view text) override;
    void setProgressMax(int max) override;
    int progressMax() const override { return maxProgress; }
    void setProgressPosition(int position) override;
    void stepProgress(int delta) override;
    std::string mpsseSleepText() const override { return mpsseSleep; }
    std::string romStatusCheckLoopText() const override { return romStatusCheckLoop; }
    void processMessages() override;
    void startMemInProcessCheck(int count) override;
    bool memInProcessCheckEnabled() const override { return timerEnabled_; }
    int MemInProcessCheckCount() const override { return timerCount_; }
    bool stopRequested() const override { return stopWhen && stopWhen(); }
    void phaseBegins(rmq417::Phase phase, std::int32_t bytesPerStep) override;
    void phaseEnds() override { record.emplace_back("phase end"); }
    void fileLoaded(std::string_view path, std::span<const std::uint8_t> bytes, bool bitsReversed) override;
    void flashIdentified(const rmq417::FlashId& id, std::string_view name, std::int32_t capacity) override;
    void doneRead(bool high) override { record.emplace_back(high ? "done high" : "done low"); }

private:
    platform::VirtualClock& clock_;
    bool timerEnabled_ = false;
    int timerCount_ = 0;
};

} // namespace testing_support
