/*
 * Locks, sizes and memory-maps files through two sets of small system-call wrappers, one for
 * Windows and one for POSIX, of which the preprocessor keeps one. The classes above them own the
 * native handle: a static factory opens the file, and the destructor closes it. Failures come back
 * as an empty optional or false, with the reason in why when the caller passes a string. A file
 * has to be brought to its size before it is mapped, because on POSIX a mapping does not lengthen
 * a short file and touching pages past its end kills the process.
 */
#include "sim/files.h"

#include <algorithm>
#include <fstream>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <system_error>
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sim {

namespace {

namespace fs = std::filesystem;

// The system calls, one small function for each; the classes below are the same everywhere.
#ifdef _WIN32

constexpr NativeFile kNoFile = nullptr;

std::string lastError()
{
    return std::system_category().message(static_cast<int>(GetLastError()));
}

// Shared for reading, writing and deleting, as a POSIX open is; not inherited by started programs.
std::optional<NativeFile> openReadWrite(const fs::path& path, bool create)
{
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    return file;
}

void closeFile(NativeFile file)
{
    CloseHandle(file);
}

// Byte locks belong to the handle: a second handle fails, in this process as in another.
bool lockExclusiveNow(NativeFile file)
{
    OVERLAPPED from{};
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &from) != FALSE;
}

std::uint8_t* mapShared(NativeFile file, std::size_t size)
{
    const auto wide = static_cast<std::uint64_t>(size);
    // The size goes in as two 32-bit halves: 16 MiB is high 0 and low 0x01000000.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, static_cast<DWORD>(wide >> 32U),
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

std::uintmax_t fileSize(NativeFile file)
{
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) != FALSE ? static_cast<std::uintmax_t>(size.QuadPart) : 0;
}

#else

constexpr NativeFile kNoFile = -1;

std::string lastError()
{
    return std::strerror(errno);
}

// O_CLOEXEC keeps started programs from inheriting the descriptor; an inherited copy would hold
// the flock after this process had closed its own.
std::optional<NativeFile> openReadWrite(const fs::path& path, bool create)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    if (fd < 0)
        return std::nullopt;
    return fd;
}

void closeFile(NativeFile file)
{
    ::close(file);
}

// A flock belongs to the open file description, so a second open of the same path conflicts even
// inside this process. LOCK_NB turns that conflict into an immediate failure instead of a wait.
bool lockExclusiveNow(NativeFile file)
{
    return ::flock(file, LOCK_EX | LOCK_NB) == 0;
}

std::uint8_t* mapShared(NativeFile file, std::size_t size)
{
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    // mmap signals failure with MAP_FAILED, not null; the translation lets MappedFile::open test
    // for null on both platforms.
    return data == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(data);
}

void unmapShared(std::uint8_t* data, std::size_t size)
{
    ::msync(data, size, MS_SYNC);
    ::munmap(data, size);
}

// A failed query counts as size 0, so intact() then answers false for a mapping of nonzero size.
std::uintmax_t fileSize(NativeFile file)
{
    struct stat info {};
    return ::fstat(file, &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
}

#endif

// Adds the system's last error to what, so it has to run before closeFile or another call can
// replace that error. The constant false lets a caller fail in one return statement.
bool fail(std::string* why, const std::string& what)
{
    if (why != nullptr)
        *why = what + ": " + lastError();
    return false;
}

// Appends in blocks of up to 64 KiB, creating the file if it is missing: 16 MiB takes 256 writes.
bool appendErased(const fs::path& path, std::uintmax_t count)
{
    const std::vector<char> erased(65536, static_cast<char>(0xFF));
    std::ofstream out(path, std::ios::binary | std::ios::app);
    while (out && count > 0) {
        const auto chunk = std::min<std::uintmax_t>(erased.size(), count);
        out.write(erased.data(), static_cast<std::streamsize>(chunk));
        count -= chunk;
    }
    // Buffered bytes may fail only when they are written out, so the flush comes before the stream
    // state becomes the result.
    out.flush();
    return static_cast<bool>(out);
}

} // namespace

std::optional<LockFile> LockFile::tryAcquire(const std::filesystem::path& path, std::string* why)
{
    const auto file = openReadWrite(path, true);
    if (!file) {
        fail(why, "cannot open " + path.string());
        return std::nullopt;
    }
    if (!lockExclusiveNow(*file)) {
        if (why != nullptr)
            *why = "the board is in use by another program (" + path.string() + ")";
        closeFile(*file);
        return std::nullopt;
    }
    return LockFile(*file);
}

// Tries at least once, even with zero patience, then every 2 ms until the deadline. Each failed
// try rewrites why, so after a late success it still holds an old reason: judge by the returned
// optional.
std::optional<LockFile> LockFile::acquireWithin(const std::filesystem::path& path, std::chrono::milliseconds patience,
                                                std::string* why)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        auto lock = tryAcquire(path, why);
        if (lock || std::chrono::steady_clock::now() >= deadline)
            return lock;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

LockFile::LockFile(LockFile&& other) noexcept : file_(other.file_)
{
    // Without this the moved-from object would close the shared handle in its destructor and drop
    // the lock its new owner relies on.
    other.file_ = kNoFile;
}

LockFile::~LockFile()
{
    if (file_ != kNoFile)
        closeFile(file_); // closing drops the lock
}

bool sizeFlashFile(const std::filesystem::path& path, std::size_t size, std::string* why)
{
    std::error_code ec;
    // A missing file counts as 0 bytes and is then filled from the start by the append below.
    const std::uintmax_t current = fs::exists(path, ec) ? fs::file_size(path, ec) : 0;
    if (!ec && current > size)
        fs::resize_file(path, size, ec);
    if (ec) {
        if (why != nullptr)
            *why = "cannot size " + path.string() + ": " + ec.message();
        return false;
    }
    // Growth goes through appendErased because resize_file would add zero bytes, which a flash
    // reads as programmed. After a cut, current is still the old, larger size, so this step is
    // skipped.
    if (current < size && !appendErased(path, size - current))
        return fail(why, "cannot size " + path.string());
    return true;
}

std::optional<MappedFile> MappedFile::open(const std::filesystem::path& path, std::size_t size, std::string* why)
{
    const auto file = openReadWrite(path, false);
    if (!file) {
        fail(why, "cannot open " + path.string());
        return std::nullopt;
    }
    std::uint8_t* data = mapShared(*file, size);
    if (data == nullptr) {
        fail(why, "cannot map " + path.string());
        closeFile(*file);
        return std::nullopt;
    }
    return MappedFile(*file, data, size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept : file_(other.file_), data_(other.data_), size_(other.size_)
{
    other.file_ = kNoFile;
    other.data_ = nullptr;
}

// The view is flushed and released before its file is closed. A moved-from object has null data
// and no file, so both steps are skipped.
MappedFile::~MappedFile()
{
    if (data_ != nullptr)
        unmapShared(data_, size_);
    if (file_ != kNoFile)
        closeFile(file_);
}

bool MappedFile::intact() const
{
    return fileSize(file_) >= size_;
}

} // namespace sim
