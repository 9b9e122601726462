#include "platform/native_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

namespace fs = std::filesystem;

int fd(NativeFile file)
{
    return static_cast<int>(file);
}

std::optional<NativeFile> openFile(const fs::path& path, int access)
{
    const int opened = ::open(path.c_str(), access | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (opened < 0)
        return std::nullopt;
    return opened;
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

} // namespace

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
    ::close(fd(file));
}

// O_NOFOLLOW fails with ELOOP where a link is in the file's place.
std::string lastFileError()
{
    return errno == ELOOP ? "a symbolic link, which is not followed" : std::strerror(errno);
}

std::size_t readSomeAt(NativeFile file, std::uint64_t offset, std::uint8_t* data, std::size_t count)
{
    return movedBy([&] { return ::pread(fd(file), data, count, static_cast<off_t>(offset)); });
}

std::size_t writeSomeAt(NativeFile file, std::uint64_t offset, const std::uint8_t* data, std::size_t count)
{
    return movedBy([&] { return ::pwrite(fd(file), data, count, static_cast<off_t>(offset)); });
}

bool cutTo(NativeFile file, std::uint64_t size)
{
    return ::ftruncate(fd(file), static_cast<off_t>(size)) == 0;
}

std::uintmax_t fileSize(NativeFile file)
{
    struct stat info {};
    return ::fstat(fd(file), &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
}

bool lockExclusiveNow(NativeFile file)
{
    return ::flock(fd(file), LOCK_EX | LOCK_NB) == 0;
}

std::uint8_t* mapShared(NativeFile file, std::size_t size)
{
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd(file), 0);
    return data == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(data);
}

void unmapShared(std::uint8_t* data, std::size_t size)
{
    ::msync(data, size, MS_SYNC);
    ::munmap(data, size);
}

bool hasClassicAttributes(const fs::path&)
{
    return true;
}

int deleteFileOnly(const fs::path& path)
{
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

PrivateFolder preparePrivateFolder(const fs::path& folder)
{
    using Status = PrivateFolder::Status;
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {Status::kNotMade, lastFileError()};
    // lstat: a link in the folder's place is refused, not followed to a folder it names.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return {Status::kNotLookedAt, lastFileError()};
    if (S_ISLNK(info.st_mode))
        return {Status::kRefused, "is a symbolic link"};
    if (!S_ISDIR(info.st_mode))
        return {Status::kRefused, "is no folder"};
    if (info.st_uid != ::geteuid())
        return {Status::kRefused, "belongs to another user (uid " + std::to_string(info.st_uid) + ")"};
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {Status::kRefused, "may be written by other users (chmod go-w)"};
    return {};
}

} // namespace platform
