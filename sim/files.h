#pragma once
// The operating-system file pieces of the state folder: the board lock, the mapped flash contents,
// its settings files and the folder itself. No file of the folder is opened through a symbolic
// link (O_NOFOLLOW; on Windows a reparse point): a link planted there could otherwise make a run,
// also one by root, read, grow or overwrite the file that it points to.
#include "platform/native_file.h"
#include "platform/profile.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace sim {

using platform::NativeFile;

// An exclusive lock on a file (flock on POSIX, LockFileEx on Windows), held while the object lives. A second lock on
// the same file fails, whether another process or this one holds the first.
class LockFile {
public:
    static std::optional<LockFile> tryAcquire(const std::filesystem::path& path, std::string* why);
    // tryAcquire, repeated for up to patience: a listing or a status check in another process
    // holds the lock for an instant to look at the board, and must not make an open fail.
    static std::optional<LockFile> acquireWithin(const std::filesystem::path& path, std::chrono::milliseconds patience,
                                                 std::string* why);
    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&&) = delete;
    LockFile(const LockFile&) = delete;
    ~LockFile();

private:
    explicit LockFile(NativeFile file) : file_(file) {}
    NativeFile file_;
};

// The file shared read/write into memory: every change is in the system's file cache at once,
// so it survives a crash of the process, and other programs see it while the board is open.
class MappedFile {
public:
    static std::optional<MappedFile> open(const std::filesystem::path& path, std::size_t size, std::string* why);
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&&) = delete;
    MappedFile(const MappedFile&) = delete;
    ~MappedFile();

    std::span<std::uint8_t> bytes() { return {data_, size_}; }
    // False once another program has cut the file shorter than the mapping: a touch of the
    // missing part would end this process (SIGBUS). Windows refuses to shorten a mapped file.
    bool intact() const;

private:
    MappedFile(NativeFile file, std::uint8_t* data, std::size_t size) : file_(file), data_(data), size_(size) {}
    NativeFile file_;
    std::uint8_t* data_;
    std::size_t size_;
};

// Makes the file exactly size bytes: new bytes read 0xFF (erased flash), bytes beyond are cut.
bool sizeFlashFile(const std::filesystem::path& path, std::size_t size, std::string* why);

// Fills bytes from the file, starting at offset; false (with the reason) when the file cannot be
// opened or holds fewer bytes.
bool readFileAt(const std::filesystem::path& path, std::uint64_t offset, std::span<std::uint8_t> bytes,
                std::string* why);

// board.ini or state.ini of the folder.
platform::ProfileFile folderProfile(const std::filesystem::path& path);

// The folder of the user's own boards: made (mode 0700) when it is missing, and used only when it
// is a folder of this user that no other user may write. False, with the reason, otherwise. On
// Windows the folder is made below the user's profile, which other users cannot write.
bool makePrivateFolder(const std::filesystem::path& folder, std::string* why);

} // namespace sim
