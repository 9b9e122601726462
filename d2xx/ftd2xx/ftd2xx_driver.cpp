#include "d2xx/ftd2xx/ftd2xx_driver.h"

#include "d2xx/device_list.h"
#include "d2xx/ftd2xx/ftd2xx_library.h"
#include "d2xx/reasons.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace d2xx {

namespace {

constexpr const wchar_t* kLibrary = L"FTD2XX.DLL";
// The driver tells one status for a board held by another program and one it has no driver for.
const std::string kInUseOrNoDriver = std::string(kInUseByAnotherProgram) + " (or its USB driver is not installed)";

using ftd2xx::LibraryNode;

// The fourteen functions, each of the type the library exports it with.
struct Functions {
    decltype(&FT_CreateDeviceInfoList) createDeviceInfoList;
    decltype(&FT_GetDeviceInfoList) getDeviceInfoList;
    decltype(&FT_OpenEx) openEx;
    decltype(&FT_ResetDevice) resetDevice;
    decltype(&FT_Purge) purge;
    decltype(&FT_SetUSBParameters) setUSBParameters;
    decltype(&FT_SetTimeouts) setTimeouts;
    decltype(&FT_SetLatencyTimer) setLatencyTimer;
    decltype(&FT_SetBitMode) setBitMode;
    decltype(&FT_GetBitMode) getBitMode;
    decltype(&FT_Close) close;
    decltype(&FT_Write) write;
    decltype(&FT_Read) read;
    decltype(&FT_GetStatus) getStatus;
    decltype(&FT_SetEventNotification) setEventNotification; // null where the library lacks it
};

// Looks the functions up by name and remembers the first that is missing.
class Binder {
public:
    explicit Binder(HMODULE library) : library_(library) {}

    template <typename Fn>
    void operator()(Fn& slot, const char* name)
    {
        // Through the generic function pointer type, which converts to any other without a warning.
        slot = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(library_, name)));
        if (slot == nullptr && missing_.empty())
            missing_ = name;
    }

    const std::string& missing() const { return missing_; }

private:
    HMODULE library_;
    std::string missing_;
};

std::string bindAll(HMODULE library, Functions& f)
{
    Binder bind(library);
    bind(f.createDeviceInfoList, "FT_CreateDeviceInfoList");
    bind(f.getDeviceInfoList, "FT_GetDeviceInfoList");
    bind(f.openEx, "FT_OpenEx");
    bind(f.resetDevice, "FT_ResetDevice");
    bind(f.purge, "FT_Purge");
    bind(f.setUSBParameters, "FT_SetUSBParameters");
    bind(f.setTimeouts, "FT_SetTimeouts");
    bind(f.setLatencyTimer, "FT_SetLatencyTimer");
    bind(f.setBitMode, "FT_SetBitMode");
    bind(f.getBitMode, "FT_GetBitMode");
    bind(f.close, "FT_Close");
    bind(f.write, "FT_Write");
    bind(f.read, "FT_Read");
    bind(f.getStatus, "FT_GetStatus");
    const std::string missing = bind.missing();
    // Not one of the fourteen: without it the receive queue is polled.
    f.setEventNotification = reinterpret_cast<decltype(&FT_SetEventNotification)>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "FT_SetEventNotification")));
    return missing;
}

// Our node keeps the handle in 32 bits; in a 64-bit process only its low half fits. The
// configurator shows the value and opens devices by description, serial number or location,
// never by this handle.
DeviceInfoNode toNode(const LibraryNode& from)
{
    DeviceInfoNode node{};
    ftd2xx::copySharedFields(node, from);
    node.Handle = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(from.Handle));
    return node;
}

class Ftd2xxDriver final : public D2xx {
public:
    Ftd2xxDriver(HMODULE library, const Functions& functions) : library_(library), f_(functions) {}
    ~Ftd2xxDriver() override
    {
        for (const auto& [handle, event] : receiveEvents_)
            CloseHandle(event);
        FreeLibrary(library_);
    }
    Ftd2xxDriver(const Ftd2xxDriver&) = delete;
    Ftd2xxDriver& operator=(const Ftd2xxDriver&) = delete;

    Status createDeviceInfoList(std::uint32_t* count) override
    {
        DWORD n = 0;
        const Status status = f_.createDeviceInfoList(&n);
        if (status == kOk)
            listed_ = n; // a failed listing leaves the library's last list in place
        *count = n;
        return status;
    }

    // The library writes its whole list, as long as the last listing found it, whatever the
    // caller's room: it goes into a buffer of that length, and the caller gets what fits.
    Status getDeviceInfoList(DeviceInfoNode* list, std::uint32_t* count) override
    {
        std::vector<LibraryNode> nodes(std::max<std::size_t>(listed_, 1));
        DWORD n = static_cast<DWORD>(nodes.size());
        const Status status = f_.getDeviceInfoList(nodes.data(), &n);
        if (status != kOk)
            return status;
        std::vector<DeviceInfoNode> listed(std::min<std::size_t>(n, nodes.size()));
        std::transform(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(listed.size()), listed.begin(),
                       toNode);
        return copyDeviceInfoList(listed, list, count);
    }

    Status openEx(const char* text, std::uint32_t flags, Handle* handle) override
    {
        const Status status = f_.openEx(text, flags, handle);
        if (status == kOk)
            notifyReceive(*handle);
        failure_.clear();
        if (status == kDeviceNotFound && text != nullptr && flags == kOpenByDescription)
            failure_ = noBoardWithDescription(text, attachedDescriptions());
        else if (status == kDeviceNotOpened)
            failure_ = kInUseOrNoDriver;
        return status;
    }

    Status openExByLocation(std::uint32_t location, Handle* handle) override
    {
        const Status status =
            f_.openEx(reinterpret_cast<const void*>(std::uintptr_t{location}), kOpenByLocation, handle);
        if (status == kOk)
            notifyReceive(*handle);
        failure_.clear();
        if (status == kDeviceNotOpened)
            failure_ = kInUseOrNoDriver;
        return status;
    }

    std::string failureReason() const override { return failure_; }

    Status resetDevice(Handle handle) override { return f_.resetDevice(handle); }
    Status purge(Handle handle, std::uint32_t mask) override { return f_.purge(handle, mask); }

    Status setUSBParameters(Handle handle, std::uint32_t inSize, std::uint32_t outSize) override
    {
        return f_.setUSBParameters(handle, inSize, outSize);
    }

    Status setTimeouts(Handle handle, std::uint32_t readMs, std::uint32_t writeMs) override
    {
        return f_.setTimeouts(handle, readMs, writeMs);
    }

    Status setLatencyTimer(Handle handle, std::uint8_t ms) override { return f_.setLatencyTimer(handle, ms); }

    Status setBitMode(Handle handle, std::uint8_t mask, std::uint8_t mode) override
    {
        return f_.setBitMode(handle, mask, mode);
    }

    Status getBitMode(Handle handle, std::uint8_t* pins) override { return f_.getBitMode(handle, pins); }
    Status close(Handle handle) override
    {
        const Status status = f_.close(handle);
        forgetReceive(handle);
        return status;
    }

    Status write(Handle handle, const void* data, std::uint32_t count, std::uint32_t* written) override
    {
        DWORD n = 0;
        const Status status = f_.write(handle, data, count, &n);
        *written = n;
        return status;
    }

    Status read(Handle handle, void* data, std::uint32_t count, std::uint32_t* received) override
    {
        DWORD n = 0;
        const Status status = f_.read(handle, data, count, &n);
        *received = n;
        return status;
    }

    Status getStatus(Handle handle, std::uint32_t* rxQueue, std::uint32_t* txQueue, std::uint32_t* eventStatus) override
    {
        DWORD rx = 0;
        DWORD tx = 0;
        DWORD events = 0;
        const Status status = f_.getStatus(handle, &rx, &tx, &events);
        *rxQueue = rx;
        *txQueue = tx;
        *eventStatus = events;
        return status;
    }

    // The library wakes the wait when bytes arrive: one look at the queue per arrival, not a
    // sleep that Windows rounds up to its timer tick (or does not sleep at all).
    Status waitForReceive(Handle handle, std::uint64_t timeoutUs) override
    {
        const auto found = receiveEvents_.find(handle);
        if (found == receiveEvents_.end())
            return kNotSupported;
        const std::uint64_t timeoutMs = (timeoutUs + 999) / 1000;
        WaitForSingleObject(found->second, static_cast<DWORD>(std::min<std::uint64_t>(timeoutMs, INFINITE - 1)));
        return kOk;
    }

private:
    // An auto-reset event: bytes that arrive between a look at the queue and the wait leave it
    // set, so the wait ends at once.
    void notifyReceive(Handle handle)
    {
        if (f_.setEventNotification == nullptr)
            return;
        const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (event == nullptr)
            return;
        if (f_.setEventNotification(handle, ftd2xx::kEventRxChar, event) != kOk) {
            CloseHandle(event);
            return;
        }
        forgetReceive(handle);
        receiveEvents_[handle] = event;
    }

    void forgetReceive(Handle handle)
    {
        const auto found = receiveEvents_.find(handle);
        if (found == receiveEvents_.end())
            return;
        CloseHandle(found->second);
        receiveEvents_.erase(found);
    }

    std::vector<std::string> attachedDescriptions()
    {
        std::uint32_t count = 0;
        if (createDeviceInfoList(&count) != kOk)
            return {};
        std::vector<DeviceInfoNode> nodes(count);
        if (count == 0 || getDeviceInfoList(nodes.data(), &count) != kOk)
            return {};
        std::vector<std::string> descriptions;
        for (std::uint32_t i = 0; i < count; ++i)
            descriptions.emplace_back(nodes[i].Description, strnlen(nodes[i].Description, sizeof nodes[i].Description));
        return descriptions;
    }

    HMODULE library_;
    Functions f_;
    DWORD listed_ = 0;                       // length of the library's list after the last listing
    std::string failure_;                    // why the last open failed; cleared by each open
    std::map<Handle, HANDLE> receiveEvents_; // of each open handle whose arriving bytes the library signals
};

// The user's way out of every failure here is the board's driver package.
std::string withInstallHint(const std::string& failure)
{
    return failure + ": install the board's USB driver (SETUP_KSV)";
}

std::string loadFailure(DWORD error)
{
    if (error == ERROR_MOD_NOT_FOUND)
        return withInstallHint("FTD2XX.DLL not found");
    return withInstallHint("FTD2XX.DLL cannot be loaded (Windows error " + std::to_string(error) + ")");
}

} // namespace

DriverChoice createFtd2xxDriver()
{
    // The program's own folder and the system folders only: never the current folder or PATH,
    // from where another program could slip in a library of the same name.
    HMODULE library = LoadLibraryExW(kLibrary, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (library == nullptr)
        return {nullptr, loadFailure(GetLastError())};
    Functions functions{};
    const std::string missing = bindAll(library, functions);
    if (!missing.empty()) {
        FreeLibrary(library);
        return {nullptr, withInstallHint("FTD2XX.DLL has no function " + missing)};
    }
    return {std::make_unique<Ftd2xxDriver>(library, functions), {}};
}

} // namespace d2xx
