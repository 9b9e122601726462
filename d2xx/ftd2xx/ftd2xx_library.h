#pragma once
// The vendor driver library's functions that the ftd2xx backend binds by name, as the library
// exports them: stdcall (WINAPI), a status word of 32 bits. Our own declarations: pointers the
// library only reads are const here. The backend only takes their types; the stand-in driver of
// the tests defines them.
#include <windows.h>

#include <cstddef>
#include <cstring>

namespace d2xx::ftd2xx {

// One entry of the library's device-information list as the library lays it out: the handle
// field is pointer-sized, so the entry is 100 bytes in a 32-bit process and 104 in a 64-bit one.
struct LibraryNode {
    ULONG Flags;
    ULONG Type;
    ULONG ID;
    DWORD LocId;
    char SerialNumber[16];
    char Description[64];
    void* Handle;
};
#ifdef _WIN64
static_assert(offsetof(LibraryNode, Handle) == 96 && sizeof(LibraryNode) == 104);
#else
static_assert(offsetof(LibraryNode, Handle) == 96 && sizeof(LibraryNode) == 100);
#endif

// Copies the fields the library's entry and our DeviceInfoNode share, either way; the handle
// differs in width and is the caller's.
template <typename To, typename From>
void copySharedFields(To& to, const From& from)
{
    to.Flags = from.Flags;
    to.Type = from.Type;
    to.ID = from.ID;
    to.LocId = from.LocId;
    std::memcpy(to.SerialNumber, from.SerialNumber, sizeof to.SerialNumber);
    std::memcpy(to.Description, from.Description, sizeof to.Description);
}

} // namespace d2xx::ftd2xx

extern "C" {
ULONG WINAPI FT_CreateDeviceInfoList(DWORD* count);
ULONG WINAPI FT_GetDeviceInfoList(d2xx::ftd2xx::LibraryNode* list, DWORD* count);
// The first argument is a text or, with the location flag, the location value itself.
ULONG WINAPI FT_OpenEx(const void* textOrLocation, DWORD flags, void** handle);
ULONG WINAPI FT_ResetDevice(void* handle);
ULONG WINAPI FT_Purge(void* handle, ULONG mask);
ULONG WINAPI FT_SetUSBParameters(void* handle, ULONG inSize, ULONG outSize);
ULONG WINAPI FT_SetTimeouts(void* handle, ULONG readMs, ULONG writeMs);
ULONG WINAPI FT_SetLatencyTimer(void* handle, UCHAR ms);
ULONG WINAPI FT_SetBitMode(void* handle, UCHAR mask, UCHAR mode);
ULONG WINAPI FT_GetBitMode(void* handle, UCHAR* pins);
ULONG WINAPI FT_Close(void* handle);
ULONG WINAPI FT_Write(void* handle, const void* data, DWORD count, DWORD* written);
ULONG WINAPI FT_Read(void* handle, void* data, DWORD count, DWORD* received);
ULONG WINAPI FT_GetStatus(void* handle, DWORD* rxQueue, DWORD* txQueue, DWORD* eventStatus);
// With FT_EVENT_RXCHAR the library sets the event (a Win32 event handle) whenever bytes arrive.
ULONG WINAPI FT_SetEventNotification(void* handle, DWORD mask, void* event);
}

namespace d2xx::ftd2xx {
inline constexpr DWORD kEventRxChar = 1; // FT_EVENT_RXCHAR
}
