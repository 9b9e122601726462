/*
 * Opens, locks, sizes, reads and maps the files of a state folder through the platform layer, and
 * prepares the folder itself. Failures come back as false or an empty optional, with a sentence in
 * why, which may be null. LockFile and MappedFile own a native handle for as long as they live;
 * the one-shot helpers hold theirs in an OpenFile. MappedFile::open does not itself compare the
 * size it is given with the file's, so sizeFlashFile belongs before it.
 */
#include "sim/files.h"

#include "platform/native_file.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace sim {

namespace {

namespace fs = std::filesystem;

using platform::closeFile;
using platform::kNoFile;

// Call this straight after the failed operation: a close in between could replace the system's
// error text.
bool fail(std::string* why, const std::string& what)
{
    if (why != nullptr)
        *why = what + ": " + platform::lastFileError();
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
    // The last block is cut short: 0 to 100000 writes 65536 and then 34464 bytes. With from at or
    // above to, nothing is written and the result is true.
    for (std::uint64_t offset = from; offset < to; offset += erased.size()) {
        if (!platform::writeAt(file, offset, erased.data(),
                               static_cast<std::size_t>(std::min<std::uint64_t>(erased.size(), to - offset))))
            return false;
    }
    return true;
}

} // namespace

std::optional<LockFile> LockFile::tryAcquire(const std::filesystem::path& path, std::string* why)
{
    // Not held in an OpenFile, because on success the handle passes to the LockFile; the failure
    // path below has to close it itself.
    const auto file = platform::openReadWrite(path, true);
    if (!file) {
        fail(why, "cannot open " + path.string());
        return std::nullopt;
    }
    if (!platform::lockExclusiveNow(*file)) {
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
        // Checked after the attempt, so a patience of zero still tries once. An earlier failed
        // round leaves its text in why even when a later one succeeds.
        if (lock || std::chrono::steady_clock::now() >= deadline)
            return lock;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

LockFile::LockFile(LockFile&& other) noexcept : file_(other.file_)
{
    // Otherwise the moved-from object, such as the temporary that tryAcquire returns, would close
    // the handle and drop the lock.
    other.file_ = kNoFile;
}

LockFile::~LockFile()
{
    if (file_ != kNoFile)
        closeFile(file_); // closing drops the lock
}

bool sizeFlashFile(const std::filesystem::path& path, std::size_t size, std::string* why)
{
    const OpenFile file(platform::openReadWrite(path, true));
    if (!file)
        return fail(why, "cannot size " + path.string());
    const std::uintmax_t current = platform::fileSize(file.get());
    // At equal sizes fillErased has nothing to write and reports success.
    const bool sized = current > size ? platform::cutTo(file.get(), size) : fillErased(file.get(), current, size);
    return sized || fail(why, "cannot size " + path.string());
}

bool readFileAt(const std::filesystem::path& path, std::uint64_t offset, std::span<std::uint8_t> bytes,
                std::string* why)
{
    const OpenFile file(platform::openReadOnly(path));
    if (!file)
        return fail(why, "cannot open " + path.string());
    if (platform::readAt(file.get(), offset, bytes.data(), bytes.size()))
        return true;
    if (why != nullptr)
        *why = "cannot read " + path.string();
    return false;
}

platform::ProfileFile folderProfile(const std::filesystem::path& path)
{
    return platform::ProfileFile(path, platform::Links::kRefuse);
}

std::optional<MappedFile> MappedFile::open(const std::filesystem::path& path, std::size_t size, std::string* why)
{
    const auto file = platform::openReadWrite(path, false);
    if (!file) {
        fail(why, "cannot open " + path.string());
        return std::nullopt;
    }
    std::uint8_t* data = platform::mapShared(*file, size);
    if (data == nullptr) {
        // Before the close, to keep the mapping's error text.
        fail(why, "cannot map " + path.string());
        closeFile(*file);
        return std::nullopt;
    }
    return MappedFile(*file, data, size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept : file_(other.file_), data_(other.data_), size_(other.size_)
{
    other.file_ = kNoFile;
    // The destructor then skips the unmapping, so size_ can stay.
    other.data_ = nullptr;
}

MappedFile::~MappedFile()
{
    if (data_ != nullptr)
        platform::unmapShared(data_, size_);
    if (file_ != kNoFile)
        closeFile(file_);
}

bool MappedFile::intact() const
{
    // Holds only for the moment of the call; a longer file also counts as intact.
    return platform::fileSize(file_) >= size_;
}

bool makePrivateFolder(const std::filesystem::path& folder, std::string* why)
{
    using Status = platform::PrivateFolder::Status;
    const platform::PrivateFolder prepared = platform::preparePrivateFolder(folder);
    if (prepared.status == Status::kUsable)
        return true;
    if (why == nullptr)
        return false;
    // In the last case the reason is a predicate that reads on from the folder's name.
    if (prepared.status == Status::kNotMade)
        *why = "cannot create the state folder " + folder.string() + ": " + prepared.reason;
    else if (prepared.status == Status::kNotLookedAt)
        *why = "cannot use the state folder " + folder.string() + ": " + prepared.reason;
    else
        *why = "the state folder " + folder.string() + " " + prepared.reason + ": not used";
    return false;
}

} // namespace sim
