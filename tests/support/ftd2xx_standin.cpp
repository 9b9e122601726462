// A stand-in for the vendor's driver library (FTD2XX.DLL): the functions the ftd2xx backend binds,
// exported by name with the library's calling convention, playing the simulated boards of
// RMQ417_SIM_DIR through the in-process sim backend. With it, the backend's loading, binding and
// calls run under Windows as they do with the vendor's library and a board attached.
#include "d2xx/ftd2xx/ftd2xx_library.h"
#include "d2xx/sim/sim_driver.h"
#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#define STANDIN_EXPORT extern "C" __declspec(dllexport)

namespace {

using d2xx::ftd2xx::LibraryNode;

// The simulated boards, from the first call until the library is unloaded; null when the state
// folder cannot be had.
d2xx::D2xx* boards()
{
    static const std::unique_ptr<d2xx::D2xx> driver = d2xx::createSimDriver(platform::systemClock()).driver;
    return driver.get();
}

// The boards are the program's and the notifiers' (threads of their own): one call at a time.
std::mutex& boardLock()
{
    static std::mutex lock;
    return lock;
}

// Every call fails as the library's own do when there are no simulated boards.
template <typename Call>
ULONG withBoards(Call call)
{
    const std::lock_guard<std::mutex> lock(boardLock());
    d2xx::D2xx* driver = boards();
    return driver != nullptr ? call(*driver) : d2xx::kOtherError;
}

// The program's looks at a receive queue (FT_GetStatus), which a test bounds per answer.
std::atomic<unsigned long> queueLooks{0};

// How often the notifier looks at the queue, a USB microframe: looking more often takes the
// board's lock from the program's own calls and slows them more than it gains.
constexpr std::uint64_t kLookUs = 125;

// Plays the chip's USB side for FT_SetEventNotification: sets the event whenever bytes reach the
// handle's receive queue, as the library does when a packet comes in.
class ReceiveNotifier {
public:
    ReceiveNotifier(void* handle, HANDLE event) : thread_([this, handle, event] { watch(handle, event); }) {}
    ~ReceiveNotifier()
    {
        stop_ = true;
        thread_.join();
    }
    ReceiveNotifier(const ReceiveNotifier&) = delete;
    ReceiveNotifier& operator=(const ReceiveNotifier&) = delete;

private:
    void watch(void* handle, HANDLE event)
    {
        std::uint32_t before = 0;
        while (!stop_) {
            std::uint32_t rx = 0;
            std::uint32_t tx = 0;
            std::uint32_t events = 0;
            withBoards([&](d2xx::D2xx& boards) { return boards.getStatus(handle, &rx, &tx, &events); });
            if (rx > before)
                SetEvent(event);
            before = rx;
            platform::systemClock().sleepUs(kLookUs);
        }
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Never destroyed: a notifier that a program left running at its end must not be joined while
// the library is unloaded, under the loader's lock.
std::map<void*, std::unique_ptr<ReceiveNotifier>>& notifiers()
{
    static auto* const all = new std::map<void*, std::unique_ptr<ReceiveNotifier>>;
    return *all;
}

LibraryNode toLibraryNode(const d2xx::DeviceInfoNode& from)
{
    LibraryNode node{};
    d2xx::ftd2xx::copySharedFields(node, from);
    node.Handle = reinterpret_cast<void*>(std::uintptr_t{from.Handle});
    return node;
}

} // namespace

STANDIN_EXPORT ULONG WINAPI FT_CreateDeviceInfoList(DWORD* count)
{
    std::uint32_t n = 0;
    const ULONG status = withBoards([&](d2xx::D2xx& boards) { return boards.createDeviceInfoList(&n); });
    *count = n;
    return status;
}

STANDIN_EXPORT ULONG WINAPI FT_GetDeviceInfoList(LibraryNode* list, DWORD* count)
{
    std::vector<d2xx::DeviceInfoNode> nodes(*count);
    std::uint32_t n = *count;
    const ULONG status = withBoards([&](d2xx::D2xx& boards) { return boards.getDeviceInfoList(nodes.data(), &n); });
    std::transform(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(n), list, toLibraryNode);
    *count = n;
    return status;
}

// With the location flag the first argument is the location value itself, not a text.
STANDIN_EXPORT ULONG WINAPI FT_OpenEx(const void* textOrLocation, DWORD flags, void** handle)
{
    return withBoards([&](d2xx::D2xx& boards) {
        if (flags == d2xx::kOpenByLocation) {
            const auto location = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(textOrLocation));
            return boards.openExByLocation(location, handle);
        }
        return boards.openEx(static_cast<const char*>(textOrLocation), flags, handle);
    });
}

STANDIN_EXPORT ULONG WINAPI FT_ResetDevice(void* handle)
{
    return withBoards([&](d2xx::D2xx& boards) { return boards.resetDevice(handle); });
}

STANDIN_EXPORT ULONG WINAPI FT_Purge(void* handle, ULONG mask)
{
    return withBoards([&](d2xx::D2xx& boards) { return boards.purge(handle, mask); });
}

STANDIN_EXPORT ULONG WINAPI FT_SetUSBParameters(void* handle, ULONG inSize, ULONG outSize)
{
    return withBoards([&](d2xx::D2xx& boards) { return boards.setUSBParameters(handle, inSize, outSize); });
}

STANDIN_EXPORT ULONG WINAPI FT_SetTimeouts(void* handle, ULONG readMs, ULONG writeMs)
{
    return withBoards([&](d2xx::D2xx& boards) { return boards.setTimeouts(handle, readMs, writeMs); });
}

STANDIN_EXPORT ULONG WINAPI FT_SetLatencyTimer(void* handle, UCHAR ms)
{
    return withBoards([&](d2xx::D2xx& boards) { return boards.setLatencyTimer(handle, ms); });
}

STANDIN_EXPORT ULONG WINAPI FT_SetBitMode(void* handle, UCHAR mask, UCHAR mode)
{
    return withBoards([&](d2xx::D2xx& boards) { return boards.setBitMode(handle, mask, mode); });
}

STANDIN_EXPORT ULONG WINAPI FT_GetBitMode(void* handle, UCHAR* pins)
{
    return withBoards([&](d2xx::D2xx& boards) { return boards.getBitMode(handle, pins); });
}

STANDIN_EXPORT ULONG WINAPI FT_Close(void* handle)
{
    notifiers().erase(handle);
    return withBoards([&](d2xx::D2xx& boards) { return boards.close(handle); });
}

STANDIN_EXPORT ULONG WINAPI FT_SetEventNotification(void* handle, DWORD mask, void* event)
{
    if (mask != d2xx::ftd2xx::kEventRxChar || event == nullptr)
        return d2xx::kInvalidParameter;
    notifiers().erase(handle);
    notifiers()[handle] = std::make_unique<ReceiveNotifier>(handle, static_cast<HANDLE>(event));
    return d2xx::kOk;
}

// Not the vendor's: how often the program has looked at a receive queue since the library was loaded.
STANDIN_EXPORT unsigned long StandIn_QueueLooks()
{
    return queueLooks.load();
}

STANDIN_EXPORT ULONG WINAPI FT_Write(void* handle, const void* data, DWORD count, DWORD* written)
{
    std::uint32_t n = 0;
    const ULONG status = withBoards([&](d2xx::D2xx& boards) { return boards.write(handle, data, count, &n); });
    *written = n;
    return status;
}

STANDIN_EXPORT ULONG WINAPI FT_Read(void* handle, void* data, DWORD count, DWORD* received)
{
    std::uint32_t n = 0;
    const ULONG status = withBoards([&](d2xx::D2xx& boards) { return boards.read(handle, data, count, &n); });
    *received = n;
    return status;
}

STANDIN_EXPORT ULONG WINAPI FT_GetStatus(void* handle, DWORD* rxQueue, DWORD* txQueue, DWORD* eventStatus)
{
    std::uint32_t rx = 0;
    std::uint32_t tx = 0;
    std::uint32_t events = 0;
    ++queueLooks;
    const ULONG status = withBoards([&](d2xx::D2xx& boards) { return boards.getStatus(handle, &rx, &tx, &events); });
    *rxQueue = rx;
    *txQueue = tx;
    *eventStatus = events;
    return status;
}
