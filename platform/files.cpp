#include "platform/files.h"

#include <algorithm>
#include <cwctype>
#include <iterator>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace platform {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFirstReadBytes = 64 * 1024;
constexpr std::string_view kTemporaryMark = ".tmp";

FileContents notRead(ReadStatus status, std::error_code error = {})
{
    return {status, {}, error};
}

// Reads with readSome until it reports the end; one byte beyond maxBytes tells a file that is
// too large. sizeHint (what the system reports) only sizes the first read.
template <typename ReadSome>
ReadStatus readToEnd(ReadSome readSome, std::size_t sizeHint, std::size_t maxBytes, std::vector<std::uint8_t>& bytes)
{
    const std::size_t cap = maxBytes + 1;
    std::size_t filled = 0;
    try {
        bytes.resize(std::min(cap, std::max(sizeHint + 1, kFirstReadBytes)));
        for (;;) {
            if (filled == bytes.size()) {
                if (filled == cap)
                    return ReadStatus::kTooLarge;
                bytes.resize(std::min(cap, bytes.size() * 2));
            }
            const std::optional<std::size_t> got = readSome(bytes.data() + filled, bytes.size() - filled);
            if (!got)
                return ReadStatus::kReadFailed;
            if (*got == 0)
                break;
            filled += *got;
        }
    } catch (const std::bad_alloc&) {
        return ReadStatus::kTooLarge;
    }
    bytes.resize(filled);
    return ReadStatus::kOk;
}

// "name.tmp" and a number: the temporary files of replaceFile for this file.
fs::path temporaryName(const fs::path& path)
{
    std::random_device random;
    fs::path temp = path;
    temp += std::string(kTemporaryMark) + std::to_string(random());
    return temp;
}

bool isTemporaryOf(const fs::path& candidate, const fs::path& path)
{
    const std::string name = candidate.filename().string();
    const std::string prefix = path.filename().string() + std::string(kTemporaryMark);
    return name.size() > prefix.size() && name.starts_with(prefix) &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

bool removeIfAbandoned(const fs::path& temp);

void removeAbandonedTemporaries(const fs::path& path)
{
    std::error_code error;
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (isTemporaryOf(it->path(), path))
            removeIfAbandoned(it->path());
    }
}

#ifdef _WIN32

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle()
    {
        if (valid())
            CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// A handle opened with FILE_FLAG_OPEN_REPARSE_POINT is the link itself where there is one.
bool isLink(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(file, &info) == FALSE ||
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::error_code systemError(DWORD code)
{
    return {static_cast<int>(code), std::system_category()};
}

// A sharing violation, where others may only read, means that another program has the file
// open for writing.
FileContents notOpened(DWORD code, Sharing sharing)
{
    if (code == ERROR_SHARING_VIOLATION && sharing == Sharing::kDenyWrite)
        return notRead(ReadStatus::kHeldForWriting);
    return notRead(ReadStatus::kNotOpened, systemError(code));
}

// A temporary file that a running replace holds open cannot be deleted: it was opened without
// delete sharing.
bool removeIfAbandoned(const fs::path& temp)
{
    return DeleteFileW(temp.c_str()) != FALSE;
}

bool writeAll(HANDLE file, std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30U));
        DWORD written = 0;
        if (WriteFile(file, bytes.data(), chunk, &written, nullptr) == FALSE || written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

bool writeFlushed(const fs::path& temp, std::string_view bytes)
{
    const Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid() && writeAll(file.get(), bytes) && FlushFileBuffers(file.get()) != FALSE;
}

// The write-through flag keeps the rename behind the file's data.
bool moveOver(const fs::path& from, const fs::path& to)
{
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool mayWrite(const fs::path& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

#else

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    bool valid() const { return fd_ >= 0; }
    int get() const { return fd_; }

private:
    int fd_;
};

std::error_code systemError(int code)
{
    return {code, std::generic_category()};
}

// A read lease cannot be had while any process has the file open for writing.
bool heldOpenForWriting([[maybe_unused]] int fd)
{
#ifdef __linux__
    // Someone who opens the file for writing while the lease is held breaks it and signals
    // this process; SIGURG is ignored by default, where the default SIGIO would end it.
    ::fcntl(fd, F_SETSIG, SIGURG);
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    return errno == EAGAIN;
#else
    return false;
#endif
}

// A replace in progress holds a lock on its temporary file until the file has its new name.
bool removeIfAbandoned(const fs::path& temp)
{
    const Descriptor file(::open(temp.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid() || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    return ::unlink(temp.c_str()) == 0;
}

// Creates and locks a new temporary file beside path, with mode less what the umask takes away;
// -1 when it cannot. Another replace that clears abandoned temporary files may remove a new one
// before its lock is taken: then a fresh one.
int createLockedTemporary(const fs::path& path, mode_t mode, fs::path& temp)
{
    constexpr int kAttempts = 8;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        temp = temporaryName(path);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0)
            return -1;
        struct stat info {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0)
            return fd;
        ::close(fd);
    }
    return -1;
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool syncFolder(const fs::path& path)
{
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.valid() && ::fsync(dir.get()) == 0;
}

bool mayWrite(const fs::path& path)
{
    return ::access(path.c_str(), W_OK) == 0 || errno == ENOENT;
}

#endif

} // namespace

FileContents readWholeFile(const fs::path& path, std::size_t maxBytes, Sharing sharing, Links links)
{
    FileContents out;
#ifdef _WIN32
    const DWORD share =
        sharing == Sharing::kDenyWrite ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (links == Links::kRefuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    const Handle file(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!file.valid())
        return notOpened(GetLastError(), sharing);
    if (links == Links::kRefuse && isLink(file.get()))
        return notRead(ReadStatus::kNotOpened);
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        return notRead(ReadStatus::kNotRegularFile);
    LARGE_INTEGER size{};
    const auto hint = GetFileSizeEx(file.get(), &size) != FALSE ? static_cast<std::size_t>(size.QuadPart) : 0;
    out.status = readToEnd(
        [&](std::uint8_t* buffer, std::size_t count) -> std::optional<std::size_t> {
            DWORD got = 0;
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1U << 30U));
            if (ReadFile(file.get(), buffer, chunk, &got, nullptr) == FALSE) {
                out.error = systemError(GetLastError());
                return std::nullopt;
            }
            return got;
        },
        hint, maxBytes, out.bytes);
#else
    // Without O_NONBLOCK the open of a FIFO would wait for a writer.
    const int noFollow = links == Links::kRefuse ? O_NOFOLLOW : 0;
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | noFollow));
    struct stat info {};
    // errno is the open's, or the fstat's.
    if (!file.valid() || ::fstat(file.get(), &info) != 0)
        return notRead(ReadStatus::kNotOpened, systemError(errno));
    if (!S_ISREG(info.st_mode))
        return notRead(ReadStatus::kNotRegularFile);
    if (sharing == Sharing::kDenyWrite && heldOpenForWriting(file.get()))
        return notRead(ReadStatus::kHeldForWriting);
    out.status = readToEnd(
        [&](std::uint8_t* buffer, std::size_t count) -> std::optional<std::size_t> {
            for (;;) {
                const ssize_t got = ::read(file.get(), buffer, count);
                if (got >= 0)
                    return static_cast<std::size_t>(got);
                if (errno != EINTR) {
                    out.error = systemError(errno);
                    return std::nullopt;
                }
            }
        },
        static_cast<std::size_t>(info.st_size), maxBytes, out.bytes);
#endif
    if (out.status != ReadStatus::kOk)
        out.bytes.clear();
    return out;
}

bool wasOpened(ReadStatus status)
{
    return status == ReadStatus::kOk || status == ReadStatus::kTooLarge || status == ReadStatus::kReadFailed;
}

std::string readFailureText(std::string_view pathText, const FileContents& file)
{
    const std::string name = "the file " + std::string(pathText);
    const std::string why = file.error ? ": " + file.error.message() : std::string();
    switch (file.status) {
    case ReadStatus::kOk:
        break;
    case ReadStatus::kNotOpened:
        return name + " cannot be opened" + why;
    case ReadStatus::kNotRegularFile:
        return name + " is not a regular file (a FIFO, a device or a folder)";
    case ReadStatus::kHeldForWriting:
        return name + " is held open for writing by another program (close it there first)";
    case ReadStatus::kTooLarge:
        return name + " is too large";
    case ReadStatus::kReadFailed:
        return name + " cannot be read" + why;
    }
    return {};
}

bool replaceFile(const fs::path& path, std::string_view bytes)
{
    removeAbandonedTemporaries(path);
    // The folder may allow the rename where the file itself is read-only.
    if (!mayWrite(path))
        return false;
    std::error_code error;
#ifdef _WIN32
    // A new file takes its access rights from the folder, so the temporary file has them from its
    // creation; a read-only file does not get here.
    const fs::path temp = temporaryName(path);
    const bool replaced = writeFlushed(temp, bytes) && moveOver(temp, path);
#else
    const fs::file_status old = fs::status(path, error);
    const bool existed = fs::exists(old);
    const auto oldMode = static_cast<mode_t>(old.permissions() & fs::perms::mask);
    // The lock is held until the file is closed, after the rename: the mark of a replace in progress.
    fs::path temp;
    const Descriptor file(createLockedTemporary(path, existed ? oldMode : 0666, temp));
    if (!file.valid())
        return false;
    // The umask may have taken bits of the old mode away: they are back before a byte is written.
    bool replaced = (!existed || ::fchmod(file.get(), oldMode) == 0) && writeAll(file.get(), bytes);
    replaced = replaced && ::fsync(file.get()) == 0 && ::rename(temp.c_str(), path.c_str()) == 0;
    if (replaced)
        syncFolder(path);
#endif
    if (!replaced)
        fs::remove(temp, error);
    return replaced;
}

namespace {

#ifdef _WIN32
// A Win32 call that fills a buffer of the size it asks for; empty when it fails.
template <typename Call>
std::wstring grownText(Call call)
{
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = call(text.data(), static_cast<DWORD>(text.size()));
        if (length == 0)
            return {};
        if (length < text.size()) {
            text.resize(length);
            return text;
        }
        text.resize(length);
    }
}

// The name Win32 opens: trailing dots and spaces of the last part dropped, short (8.3) names of
// what exists made long. A name whose last part does not exist keeps that part as it is.
std::filesystem::path win32Name(const std::filesystem::path& path)
{
    const std::wstring full =
        grownText([&](wchar_t* buffer, DWORD size) { return GetFullPathNameW(path.c_str(), size, buffer, nullptr); });
    if (full.empty())
        return path;
    const auto longName = [](const std::filesystem::path& name) {
        return grownText([&](wchar_t* buffer, DWORD size) { return GetLongPathNameW(name.c_str(), buffer, size); });
    };
    const std::filesystem::path fullPath(full);
    if (const std::wstring whole = longName(fullPath); !whole.empty())
        return whole;
    if (const std::wstring folder = longName(fullPath.parent_path()); !folder.empty())
        return std::filesystem::path(folder) / fullPath.filename();
    return fullPath;
}
#endif

std::filesystem::path resolved(const std::filesystem::path& path)
{
#ifdef _WIN32
    const std::filesystem::path named = win32Name(path);
#else
    const std::filesystem::path& named = path;
#endif
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(named, error);
    return error ? std::filesystem::absolute(named, error).lexically_normal() : canonical;
}

bool sameName(const std::filesystem::path& a, const std::filesystem::path& b)
{
#ifdef _WIN32
    // File names on Windows are compared by the file system without regard to case.
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
#else
    return a == b;
#endif
}

} // namespace

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    if (sameName(resolved(a), resolved(b)))
        return true;
    std::error_code unknown; // either missing: not one file
    return std::filesystem::equivalent(a, b, unknown);
}

bool isReservedDeviceName(const std::filesystem::path& path)
{
#ifdef _WIN32
    // Win32 opens the device for such a name in any folder, with any extension, in any case, and
    // after it has dropped trailing dots and spaces.
    std::wstring name = path.filename().wstring();
    name = name.substr(0, name.find(L'.'));
    name.erase(name.find_last_not_of(L' ') + 1);
    for (wchar_t& c : name)
        c = static_cast<wchar_t>(std::towupper(c));
    static constexpr std::wstring_view kWholeNames[] = {L"CON", L"PRN", L"AUX", L"NUL"};
    if (std::find(std::begin(kWholeNames), std::end(kWholeNames), name) != std::end(kWholeNames))
        return true;
    const bool numbered = name.size() == 4 && name[3] >= L'1' && name[3] <= L'9';
    return numbered && (name.starts_with(L"COM") || name.starts_with(L"LPT"));
#else
    (void)path;
    return false;
#endif
}

} // namespace platform
