#include "platform/native_file.h"

#include "platform/system.h"

#include <algorithm>

#include <windows.h>

namespace platform {

namespace {

namespace fs = std::filesystem;

HANDLE handle(NativeFile file)
{
    return reinterpret_cast<HANDLE>(file);
}

// A reparse point (a link) in the file's place opens as itself and is refused.
std::optional<NativeFile> openFile(const fs::path& path, DWORD access, bool create)
{
    HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              create ? OPEN_ALWAYS : OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(file, &info) == FALSE ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(file);
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return std::nullopt;
    }
    return reinterpret_cast<NativeFile>(file);
}

OVERLAPPED at(std::uint64_t offset)
{
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32U);
    return position;
}

// Each call moves at most 1 GiB: the count is a DWORD.
DWORD chunkOf(std::size_t count)
{
    return static_cast<DWORD>(std::min<std::size_t>(count, 1U << 30U));
}

} // namespace

std::optional<NativeFile> openReadWrite(const fs::path& path, bool create)
{
    return openFile(path, GENERIC_READ | GENERIC_WRITE, create);
}

std::optional<NativeFile> openReadOnly(const fs::path& path)
{
    return openFile(path, GENERIC_READ, false);
}

void closeFile(NativeFile file)
{
    CloseHandle(handle(file));
}

std::string lastFileError()
{
    return systemErrorMessage(static_cast<int>(GetLastError()));
}

std::size_t readSomeAt(NativeFile file, std::uint64_t offset, std::uint8_t* data, std::size_t count)
{
    OVERLAPPED position = at(offset);
    DWORD got = 0;
    return ReadFile(handle(file), data, chunkOf(count), &got, &position) != FALSE ? std::size_t{got} : 0;
}

std::size_t writeSomeAt(NativeFile file, std::uint64_t offset, const std::uint8_t* data, std::size_t count)
{
    OVERLAPPED position = at(offset);
    DWORD written = 0;
    return WriteFile(handle(file), data, chunkOf(count), &written, &position) != FALSE ? std::size_t{written} : 0;
}

bool cutTo(NativeFile file, std::uint64_t size)
{
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(handle(file), end, nullptr, FILE_BEGIN) != FALSE && SetEndOfFile(handle(file)) != FALSE;
}

std::uintmax_t fileSize(NativeFile file)
{
    LARGE_INTEGER size{};
    return GetFileSizeEx(handle(file), &size) != FALSE ? static_cast<std::uintmax_t>(size.QuadPart) : 0;
}

// Byte locks belong to the handle: a second handle fails, in this process as in another.
bool lockExclusiveNow(NativeFile file)
{
    OVERLAPPED from{};
    return LockFileEx(handle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &from) != FALSE;
}

std::uint8_t* mapShared(NativeFile file, std::size_t size)
{
    const auto wide = static_cast<std::uint64_t>(size);
    HANDLE mapping = CreateFileMappingW(handle(file), nullptr, PAGE_READWRITE, static_cast<DWORD>(wide >> 32U),
                                        static_cast<DWORD>(wide), nullptr);
    if (mapping == nullptr)
        return nullptr;
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size);
    CloseHandle(mapping); // the view keeps the mapping
    return static_cast<std::uint8_t*>(view);
}

void unmapShared(std::uint8_t* data, std::size_t size)
{
    FlushViewOfFile(data, size);
    UnmapViewOfFile(data);
}

bool hasClassicAttributes(const fs::path& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & ~DWORD{0x1FF}) == 0;
}

int deleteFileOnly(const fs::path& path)
{
    return DeleteFileW(path.c_str()) ? 0 : static_cast<int>(GetLastError());
}

PrivateFolder preparePrivateFolder(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return {PrivateFolder::Status::kNotMade, ec.message()};
    return {};
}

} // namespace platform
