#pragma once
// A driver that records every call with its arguments and bytes, in order, and answers from a
// script: status overrides per call, bytes for the receive queue, the device list, the pin byte.
//
//   RecordingDriver driver(&clock);           // one board "RMQ-417 Kestrova" attached
//   driver.failCall("setBitMode", 3);         // the 3rd setBitMode from here answers kIoError
//   driver.queueRx({0x20, 0x18}, 2);          // visible after two more getStatus polls
//   driver.queueRxAt({0x00}, 1'250);          // visible from 1.25 ms on the clock
//   driver.pinScript = {0x00, 0x08};          // DONE low at the next pin read, then high
//   ... run the code under test ...
//   EXPECT_EQ(driver.trace(), (std::vector<std::string>{"openEx RMQ-417 Kestrova 2", ...}));
#include "d2xx/d2xx.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Clock;
}

namespace testing_support {

inline constexpr const char* kDefaultDescription = "RMQ-417 Kestrova";

struct DriverCall {
    DriverCall() = default;
    DriverCall(std::string callName, d2xx::Handle callHandle, std::vector<std::uint32_t> callArgs = {},
               std::vector<std::uint8_t> callBytes = {})
        : name(std::move(callName)), handle(callHandle), args(std::move(callArgs)), bytes(std::move(callBytes))
    {
    }

    std::string name;                // the D2xx member: "openEx", "setBitMode", "write", ...
    d2xx::Handle handle{};           // null for the listing and open calls
    std::string text;                // openEx: the description or serial number
    std::vector<std::uint32_t> args; // the numeric arguments in declaration order
    // write: the bytes sent; read: the bytes handed out; setBitMode: mask and mode;
    // getBitMode: the pin byte handed out
    std::vector<std::uint8_t> bytes;
    std::uint64_t atUs = 0;          // the clock's time of the call (0 without a clock)
    d2xx::Status status = d2xx::kOk; // what the call answered

    friend bool operator==(const DriverCall&, const DriverCall&) = default;
};

// "name text args | bytes": arguments in decimal, bytes in upper-case hex, e.g.
// "openEx RMQ-417 Kestrova 2", "setBitMode | 40 20", "write 3 | 80 00 0B". Time and status
// are left out.
std::string describe(const DriverCall& call);
std::ostream& operator<<(std::ostream& out, const DriverCall& call);

// Bytes as "80 00 0B", for readable failures.
std::string hexBytes(const std::vector<std::uint8_t>& bytes);

class RecordingDriver final : public d2xx::D2xx {
public:
    // With a clock every call records its time; the driver itself never waits.
    explicit RecordingDriver(platform::Clock* clock = nullptr);

    // --- the script ---------------------------------------------------------------------
    // The nth call (1-based) of that name made from now on answers status instead of its normal
    // answer; failCall("write", 1) fails the next write. Name "*" counts calls of any name.
    void failCall(std::string_view name, int nth, d2xx::Status status = d2xx::kIoError);
    // Every call of that name from the nth one from now on fails (an unplugged device: "*", 1).
    void failFrom(std::string_view name, int nth, d2xx::Status status = d2xx::kIoError);
    // Bytes that reach the receive queue after `afterPolls` further getStatus calls. A failed
    // getStatus still fills in the queue counts, so tests see whether a caller ignores them.
    void queueRx(std::vector<std::uint8_t> bytes, int afterPolls = 0);
    // Bytes that reach the receive queue once the clock shows atUs (seen by the next getStatus).
    void queueRxAt(std::vector<std::uint8_t> bytes, std::uint64_t atUs);
    // The attached devices; an open succeeds for a description, serial number or location that
    // one of them carries.
    void setDevices(std::vector<d2xx::DeviceInfoNode> devices) { devices_ = std::move(devices); }
    static d2xx::DeviceInfoNode device(std::string_view description, std::string_view serial = "FT000001",
                                       std::uint32_t locId = 0x11);
    std::uint8_t pins = 0; // what getBitMode reports
    // What the next successful getBitMode calls report, in order, before `pins` again.
    std::deque<std::uint8_t> pinScript;
    d2xx::Handle openHandle = reinterpret_cast<d2xx::Handle>(std::uintptr_t{0x4170});

    // --- what happened -------------------------------------------------------------------
    const std::vector<DriverCall>& calls() const { return calls_; }
    std::vector<std::string> trace() const; // describe() of every call
    std::vector<std::string> names() const; // the call names alone
    std::vector<DriverCall> callsNamed(std::string_view name) const;
    std::vector<std::vector<std::uint8_t>> writes() const; // the bytes of each write
    std::size_t rxQueued() const { return rx_.size(); }    // visible bytes not yet read
    bool isOpen() const { return open_; }
    void clearCalls() { calls_.clear(); } // the script stays as it is

    // --- d2xx::D2xx ----------------------------------------------------------------------
    d2xx::Status createDeviceInfoList(std::uint32_t* count) override;
    d2xx::Status getDeviceInfoList(d2xx::DeviceInfoNode* list, std::uint32_t* count) override;
    d2xx::Status openEx(const char* text, std::uint32_t flags, d2xx::Handle* handle) override;
    d2xx::Status openExByLocation(std::uint32_t location, d2xx::Handle* handle) override;
    d2xx::Status resetDevice(d2xx::Handle handle) override;
    d2xx::Status purge(d2xx::Handle handle, std::uint32_t mask) override;
    d2xx::Status setUSBParameters(d2xx::Handle handle, std::uint32_t inSize, std::uint32_t outSize) override;
    d2xx::Status setTimeouts(d2xx::Handle handle, std::uint32_t readMs, std::uint32_t writeMs) override;
    d2xx::Status setLatencyTimer(d2xx::Handle handle, std::uint8_t ms) override;
    d2xx::Status setBitMode(d2xx::Handle handle, std::uint8_t mask, std::uint8_t mode) override;
    d2xx::Status getBitMode(d2xx::Handle handle, std::uint8_t* pinLevels) override;
    d2xx::Status close(d2xx::Handle handle) override;
    d2xx::Status write(d2xx::Handle handle, const void* data, std::uint32_t count, std::uint32_t* written) override;
    d2xx::Status read(d2xx::Handle handle, void* data, std::uint32_t count, std::uint32_t* received) override;
    d2xx::Status getStatus(d2xx::Handle handle, std::uint32_t* rxQueue, std::uint32_t* txQueue,
                           std::uint32_t* eventStatus) override;

private:
    struct Override {
        std::string name;
        int first; // counts of calls of that name, made since the driver was created
        int last;
        d2xx::Status status;
    };
    struct PendingRx {
        std::vector<std::uint8_t> bytes;
        int pollsLeft;
        std::uint64_t atUs;
    };

    // Records the call and returns its scripted status: an override, else `normal`.
    d2xx::Status record(DriverCall call, d2xx::Status normal);
    d2xx::Status handleStatus(d2xx::Handle handle) const;
    // An open that succeeds when an attached device matches and no device is open yet.
    d2xx::Status openIf(DriverCall call, const std::function<bool(const d2xx::DeviceInfoNode&)>& matches,
                        d2xx::Handle* handle);
    void addOverride(std::string_view name, int first, int last, d2xx::Status status);

    platform::Clock* clock_;
    std::vector<Override> overrides_;
    std::vector<DriverCall> calls_;
    std::map<std::string, int, std::less<>> callCounts_; // per name, and "*" for all; never cleared
    std::vector<d2xx::DeviceInfoNode> devices_;
    std::deque<PendingRx> pending_;
    std::deque<std::uint8_t> rx_;
    bool open_ = false;
};

} // namespace testing_support
