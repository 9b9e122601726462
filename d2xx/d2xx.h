#pragma once
// The driver interface of the board's FTDI channel: the calls that the configurator makes (the
// vendor driver's fourteen functions; its open-ex call appears twice, for texts and locations).
// Status 0 is success; any other value is a failure that callers do not look into.
// Backends: sim (the simulated board in this process), libftdi (POSIX), ftd2xx (Windows).
#include <cstdint>
#include <memory>
#include <string>

namespace d2xx {

using Status = std::uint32_t;
using Handle = void*;

// Status words as the vendor driver numbers them.
inline constexpr Status kOk = 0;
inline constexpr Status kInvalidHandle = 1;
inline constexpr Status kDeviceNotFound = 2;
inline constexpr Status kDeviceNotOpened = 3;
inline constexpr Status kIoError = 4;
inline constexpr Status kInvalidParameter = 6;
inline constexpr Status kNotSupported = 17;
inline constexpr Status kOtherError = 18;

// How openEx names the device.
inline constexpr std::uint32_t kOpenBySerialNumber = 1;
inline constexpr std::uint32_t kOpenByDescription = 2;
inline constexpr std::uint32_t kOpenByLocation = 4;

inline constexpr std::uint32_t kPurgeRx = 1;
inline constexpr std::uint32_t kPurgeTx = 2;

// Bit modes of setBitMode.
inline constexpr std::uint8_t kModeReset = 0x00;
inline constexpr std::uint8_t kModeMpsse = 0x02;
inline constexpr std::uint8_t kModeCbusBitBang = 0x20;

// One entry of the driver's device-information list (100 bytes, the vendor's layout).
struct DeviceInfoNode {
    std::uint32_t Flags;
    std::uint32_t Type;
    std::uint32_t ID;
    std::uint32_t LocId;
    char SerialNumber[16];
    char Description[64];
    std::uint32_t Handle;
};
static_assert(sizeof(DeviceInfoNode) == 100);

// Bits of DeviceInfoNode::Flags.
inline constexpr std::uint32_t kFlagOpened = 0x1;    // some program has the device open
inline constexpr std::uint32_t kFlagHighSpeed = 0x2; // a high-speed (480 Mbit/s) chip

class D2xx {
public:
    virtual ~D2xx() = default;

    // Builds the driver's device-information list; count receives its length.
    virtual Status createDeviceInfoList(std::uint32_t* count) = 0;
    // Copies the list out; count is in/out.
    virtual Status getDeviceInfoList(DeviceInfoNode* list, std::uint32_t* count) = 0;
    // Opens the device whose description (flags = kOpenByDescription) or serial number
    // (kOpenBySerialNumber) is the NUL-terminated ANSI text; several devices of that text: the
    // first of the list.
    virtual Status openEx(const char* text, std::uint32_t flags, Handle* handle) = 0;
    // Opens the device at the LocId of its list entry: the same call with kOpenByLocation, whose
    // argument is the location itself instead of a text.
    virtual Status openExByLocation(std::uint32_t location, Handle* handle) = 0;
    virtual Status resetDevice(Handle handle) = 0;
    virtual Status purge(Handle handle, std::uint32_t mask) = 0;
    virtual Status setUSBParameters(Handle handle, std::uint32_t inSize, std::uint32_t outSize) = 0;
    virtual Status setTimeouts(Handle handle, std::uint32_t readMs, std::uint32_t writeMs) = 0;
    virtual Status setLatencyTimer(Handle handle, std::uint8_t ms) = 0;
    virtual Status setBitMode(Handle handle, std::uint8_t mask, std::uint8_t mode) = 0;
    // The instantaneous pin levels.
    virtual Status getBitMode(Handle handle, std::uint8_t* pins) = 0;
    virtual Status close(Handle handle) = 0;
    virtual Status write(Handle handle, const void* data, std::uint32_t count, std::uint32_t* written) = 0;
    virtual Status read(Handle handle, void* data, std::uint32_t count, std::uint32_t* received) = 0;
    virtual Status getStatus(Handle handle, std::uint32_t* rxQueue, std::uint32_t* txQueue,
                             std::uint32_t* eventStatus) = 0;

    // Why the last open that failed did so, in words for the user: no board of that description
    // (and the descriptions that are attached), no permission on the device node (and the fix),
    // in use by another program; the simulated board also tells why a later call failed (the
    // board removed). Each open starts afresh. Empty when the backend knows no more than the
    // status word.
    virtual std::string failureReason() const { return {}; }

    // Waits in the system until bytes reach the receive queue or timeoutUs pass, whichever comes
    // first: kOk then, whether bytes came or not. A backend whose driver cannot signal arriving
    // bytes answers kNotSupported at once, and its caller looks at the queue in short sleeps.
    // Windows' sleeps are too coarse for those, or do not sleep at all.
    virtual Status waitForReceive(Handle /*handle*/, std::uint64_t /*timeoutUs*/) { return kNotSupported; }
};

} // namespace d2xx
