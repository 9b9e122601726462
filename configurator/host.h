#pragma once
// What the device classes use of the main window. TForm1 implements these; tests use fakes.
// Texts are UTF-8.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rmq417 {

// The report log: report lines are always shown, system lines only while
// "Show System Message" is on.
class ReportLog {
public:
    virtual ~ReportLog() = default;
    virtual void ReportMessage(std::string_view text) = 0;
    virtual void ReportSystemMessage(std::string_view text) = 0;
    // Why the operation under way fails, as precisely as it is known. Not a log line: the
    // command line writes the first reason of a failed action on standard error.
    virtual void reportFailureReason(std::string_view /*reason*/) {}
    // The board's channel is open, for the run's record. Not a log line.
    virtual void portOpened() {}
};

// The long steps of an action, each counted on the progress bar from 0 to its maximum.
enum class Phase { kErase, kProgram, Verify, kConfigure, kRead };

// The flash's READ ID answer: manufacturer, memory type, capacity code.
using FlashId = std::array<std::uint8_t, 3>;

// One board of the channel list, as FTDI_PortOpen finds it again: by its serial number, or by
// its location when it has none that tells it from the others.
struct BoardId {
    std::string serialNumber; // UTF-8; empty: by location
    std::uint32_t location = 0;

    friend bool operator==(const BoardId&, const BoardId&) = default;
};

// The channel list of the Option tab, as FTDI_PortList fills it.
class PortListTarget {
public:
    virtual ~PortListTarget() = default;
    virtual void clearList() = 0; // items and text
    virtual void setListText(std::string_view text) = 0;
    virtual void addEntry(std::string_view text) = 0;
    // An entry for an attached board: its text, the board's description and which board it is.
    virtual void addBoard(std::string_view text, std::string_view description, const BoardId& board) = 0;
};

class DeviceHost : public ReportLog {
public:
    // Inserts text at the end of the log's last line.
    virtual void ReportAppend(std::string_view text) = 0;

    // The shared progress bar.
    virtual void setProgressMax(int max) = 0;
    virtual int progressMax() const = 0;
    virtual void setProgressPosition(int position) = 0;
    virtual void stepProgress(int delta) = 0;

    // Texts of the debug tab's "MPSSE_Sleep" and "Config ROM Status Check Loop:" fields.
    virtual std::string mpsseSleepText() const = 0;
    virtual std::string romStatusCheckLoopText() const = 0;

    // Lets the window handle its pending messages (and, with it, its timers).
    virtual void processMessages() = 0;

    // The window's memory-process timer (100 ms) and its countdown MemInProcessCheckCount.
    virtual void startMemInProcessCheck(int count) = 0; // sets the count, enables the timer
    virtual bool memInProcessCheckEnabled() const = 0;
    virtual int MemInProcessCheckCount() const = 0;

    // The program was asked to stop (SIGINT, SIGTERM): a long step ends at its next unit of work
    // as failed, and the action releases the board as on any failure.
    virtual bool stopRequested() const { return false; }

    // What an action does, for the run's record and the progress line; not shown in the window.
    // A phase's progress unit is bytesPerStep bytes of the image or the flash.
    virtual void phaseBegins(Phase /*phase*/, std::int32_t /*bytesPerStep*/) {}
    virtual void phaseEnds() {}
    virtual void fileLoaded(std::string_view /*path*/, std::span<const std::uint8_t> /*bytes*/, bool /*bitsReversed*/)
    {
    }
    // A file that the action wrote whole (the copy of the ROM that --read makes).
    virtual void fileWritten(std::string_view /*path*/, std::span<const std::uint8_t> /*bytes*/) {}
    // name is empty and capacity 0 for a flash that the configurator does not know.
    virtual void flashIdentified(const FlashId& /*id*/, std::string_view /*name*/, std::int32_t /*capacity*/) {}
    virtual void doneRead(bool /*high*/) {}
};

} // namespace rmq417
