#include "sim/files.h"

#include "platform/system.h"

#include <algorithm>
#include <thread>
#include <vector>

#ifdef _WIN32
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

// Moves count bytes from offset on, one call at a time (a read or a write at an offset that
// answers how many bytes it moved); false once a call moves none: an error, or the end of the file.
template <typename Byte, typename Call>
bool moveAt(std::uint64_t offset, Byte* data, std::size_t count, Call call)
{
    while (count > 0) {
        const std::size_t moved = call(offset, data, count);
        if (moved == 0)
            return false;
        data += moved;
        offset += moved;
        count -= moved;
    }
    return true;
}

// The system calls, one small function for each; the classes below are the same everywhere.
#ifdef _WIN32

constexpr NativeFile kNoFile = nullptr;

std::string lastError()
{
    return platform::systemErrorMessage(static_cast<int>(GetLastError()));
}

void closeFile(NativeFile file)
{
    CloseHandle(file);
}

// Shared for reading, writing and deleting, as a POSIX open is; not inherited by started programs.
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
        closeFile(file);
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return std::nullopt;
    }
    return file;
}

std::optional<NativeFile> openReadWrite(const fs::path& path, bool create)
{
    return openFile(path, GENERIC_READ | GENERIC_WRITE, create);
}

std::optional<NativeFile> openReadOnly(const fs::path& path)
{
    return openFile(path, GENERIC_READ, false);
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

bool writeAt(NativeFile file, std::uint64_t offset, const std::uint8_t* data, std::size_t count)
{
    return moveAt(offset, data, count, [file](std::uint64_t to, const std::uint8_t* from, std::size_t size) {
        OVERLAPPED position = at(to);
        DWORD written = 0;
        return WriteFile(file, from, chunkOf(size), &written, &position) != FALSE ? std::size_t{written} : 0;
    });
}

bool readAt(NativeFile file, std::uint64_t offset, std::uint8_t* data, std::size_t count)
{
    return moveAt(offset, data, count, [file](std::uint64_t from, std::uint8_t* to, std::size_t size) {
        OVERLAPPED position = at(from);
        DWORD got = 0;
        return ReadFile(file, to, chunkOf(size), &got, &position) != FALSE ? std::size_t{got} : 0;
    });
}

bool cutTo(NativeFile file, std::uint64_t size)
{
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(file, end, nullptr, FILE_BEGIN) != FALSE && SetEndOfFile(file) != FALSE;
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

// O_NOFOLLOW fails with ELOOP where a link is in the file's place.
std::string lastError()
{
    return errno == ELOOP ? "a symbolic link, which is not followed" : std::strerror(errno);
}

std::optional<NativeFile> openFile(const fs::path& path, int access)
{
    const int fd = ::open(path.c_str(), access | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return std::nullopt;
    return fd;
}

std::optional<NativeFile> openReadWrite(const fs::path& path, bool create)
{
    return openFile(path, O_RDWR | (create ? O_CREAT : 0));
}

std::optional<NativeFile> openReadOnly(const fs::path& path)
{
    return openFile(path, O_RDONLY);
}

void closeFile(NativeFile file)
{
    ::close(file);
}

// What one call moved: nothing for an error; an interrupted call is made again.
template <typename Call>
std::size_t movedBy(Call call)
{
    for (;;) {
        const ssize_t moved = call();
        if (moved >= 0 || errno != EINTR)
            return moved > 0 ? static_cast<std::size_t>(moved) : 0;
    }
}

bool writeAt(NativeFile file, std::uint64_t offset, const std::uint8_t* data, std::size_t count)
{
    return moveAt(offset, data, count, [file](std::uint64_t to, const std::uint8_t* from, std::size_t size) {
        return movedBy([&] { return ::pwrite(file, from, size, static_cast<off_t>(to)); });
    });
}

bool readAt(NativeFile file, std::uint64_t offset, std::uint8_t* data, std::size_t count)
{
    return moveAt(offset, data, count, [file](std::uint64_t from, std::uint8_t* to, std::size_t size) {
        return movedBy([&] { return ::pread(file, to, size, static_cast<off_t>(from)); });
    });
}

bool cutTo(NativeFile file, std::uint64_t size)
{
    return ::ftruncate(file, static_cast<off_t>(size)) == 0;
}

bool lockExclusiveNow(NativeFile file)
{
    return ::flock(file, LOCK_EX | LOCK_NB) == 0;
}

std::uint8_t* mapShared(NativeFile file, std::size_t size)
{
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    return data == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(data);
}

void unmapShared(std::uint8_t* data, std::size_t size)
{
    ::msync(data, size, MS_SYNC);
    ::munmap(data, size);
}

std::uintmax_t fileSize(NativeFile file)
{
    struct stat info {};
    return ::fstat(file, &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
}

#endif

bool fail(std::string* why, const std::string& what)
{
    if (why != nullptr)
        *why = what + ": " + lastError();
    return false;
}

// An open file, closed with the object.
class OpenFile {
public:
    explicit OpenFile(std::optional<NativeFile> file) : file_(file) {}
    ~OpenFile()
    {
        if (file_)
            closeFile(*file_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    explicit operator bool() const { return file_.has_value(); }
    NativeFile get() const { return *file_; }

private:
    std::optional<NativeFile> file_;
};

// Erased flash from offset from to offset to.
bool fillErased(NativeFile file, std::uint64_t from, std::uint64_t to)
{
    const std::vector<std::uint8_t> erased(65536, 0xFF);
    for (std::uint64_t offset = from; offset < to; offset += erased.size()) {
        if (!writeAt(file, offset, erased.data(),
                     static_cast<std::size_t>(std::min<std::uint64_t>(erased.size(), to - offset))))
            return false;
    }
    return true;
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
    other.file_ = kNoFile;
}

LockFile::~LockFile()
{
    if (file_ != kNoFile)
        closeFile(file_); // closing drops the lock
}

bool sizeFlashFile(const std::filesystem::path& path, std::size_t size, std::string* why)
{
    const OpenFile file(openReadWrite(path, true));
    if (!file)
        return fail(why, "cannot size " + path.string());
    const std::uintmax_t current = fileSize(file.get());
    const bool sized = current > size ? cutTo(file.get(), size) : fillErased(file.get(), current, size);
    return sized || fail(why, "cannot size " + path.string());
}

bool readFileAt(const std::filesystem::path& path, std::uint64_t offset, std::span<std::uint8_t> bytes,
                std::string* why)
{
    const OpenFile file(openReadOnly(path));
    if (!file)
        return fail(why, "cannot open " + path.string());
    if (readAt(file.get(), offset, bytes.data(), bytes.size()))
        return true;
    if (why != nullptr)
        *why = "cannot read " + path.string();
    return false;
}

platform::ProfileFile folderProfile(const std::filesystem::path& path)
{
    return platform::ProfileFile(path, platform::Links::Refuse);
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

#ifdef _WIN32

bool makePrivateFolder(const std::filesystem::path& folder, std::string* why)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec)
        return true;
    if (why != nullptr)
        *why = "cannot create the state folder " + folder.string() + ": " + ec.message();
    return false;
}

#else

bool makePrivateFolder(const std::filesystem::path& folder, std::string* why)
{
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(why, "cannot create the state folder " + folder.string());
    // lstat: a link in the folder's place is refused, not followed to a folder it names.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return fail(why, "cannot use the state folder " + folder.string());
    std::string refusal;
    if (S_ISLNK(info.st_mode))
        refusal = "is a symbolic link";
    else if (!S_ISDIR(info.st_mode))
        refusal = "is no folder";
    else if (info.st_uid != ::geteuid())
        refusal = "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        refusal = "may be written by other users (chmod go-w)";
    if (refusal.empty())
        return true;
    if (why != nullptr)
        *why = "the state folder " + folder.string() + " " + refusal + ": not used";
    return false;
}

#endif

} // namespace sim
