#include "sim/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sim {

namespace {

bool fail(std::string* why, const std::string& what)
{
    if (why != nullptr)
        *why = what + ": " + std::strerror(errno);
    return false;
}

bool appendErased(int fd, std::size_t from, std::size_t to)
{
    const std::vector<char> erased(65536, static_cast<char>(0xFF));
    for (std::size_t at = from; at < to;) {
        const std::size_t chunk = std::min(erased.size(), to - at);
        const ssize_t done = ::pwrite(fd, erased.data(), chunk, static_cast<off_t>(at));
        if (done <= 0)
            return false;
        at += static_cast<std::size_t>(done);
    }
    return true;
}

} // namespace

std::optional<LockFile> LockFile::tryAcquire(const std::filesystem::path& path, std::string* why)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail(why, "cannot open " + path.string());
        return std::nullopt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (why != nullptr)
            *why = "the board is in use by another program (" + path.string() + ")";
        ::close(fd);
        return std::nullopt;
    }
    return LockFile(fd);
}

LockFile::LockFile(LockFile&& other) noexcept : fd_(other.fd_)
{
    other.fd_ = -1;
}

LockFile::~LockFile()
{
    if (fd_ >= 0)
        ::close(fd_); // closing drops the lock
}

bool sizeFlashFile(const std::filesystem::path& path, std::size_t size, std::string* why)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(why, "cannot open " + path.string());
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    const auto current = ok ? static_cast<std::size_t>(info.st_size) : 0;
    if (ok && current < size)
        ok = appendErased(fd, current, size);
    else if (ok && current > size)
        ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (!ok)
        fail(why, "cannot size " + path.string());
    ::close(fd);
    return ok;
}

std::optional<MappedFile> MappedFile::open(const std::filesystem::path& path, std::size_t size, std::string* why)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        fail(why, "cannot open " + path.string());
        return std::nullopt;
    }
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        fail(why, "cannot map " + path.string());
        ::close(fd);
        return std::nullopt;
    }
    return MappedFile(fd, static_cast<std::uint8_t*>(data), size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept : fd_(other.fd_), data_(other.data_), size_(other.size_)
{
    other.fd_ = -1;
    other.data_ = nullptr;
}

MappedFile::~MappedFile()
{
    if (data_ != nullptr) {
        ::msync(data_, size_, MS_SYNC);
        ::munmap(data_, size_);
    }
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace sim
