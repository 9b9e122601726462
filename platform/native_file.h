#pragma once
// Files of the system by their handle, as the simulated board's state folder keeps them: opened
// without following a link, read and written at an offset, cut, locked and mapped into memory;
// and by their name, as the uninstaller cleans up. The calls answer as the system does;
// lastFileError says why the last handle call failed.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// A descriptor on POSIX, a HANDLE on Windows.
using NativeFile = std::intptr_t;
inline constexpr NativeFile kNoFile = -1;

// Shared for reading, writing and deleting, as a POSIX open is; not inherited by started
// programs. A symbolic link (on Windows a reparse point) in the file's place is refused.
std::optional<NativeFile> openReadWrite(const std::filesystem::path& path, bool create);
std::optional<NativeFile> openReadOnly(const std::filesystem::path& path);
void closeFile(NativeFile file);
// Why the last call here failed, in words.
std::string lastFileError();

// One read or write at an offset: how many bytes it moved; 0 for an error or the end of the file.
std::size_t readSomeAt(NativeFile file, std::uint64_t offset, std::uint8_t* data, std::size_t count);
std::size_t writeSomeAt(NativeFile file, std::uint64_t offset, const std::uint8_t* data, std::size_t count);
// All count bytes, call after call; false once a call moves none.
bool readAt(NativeFile file, std::uint64_t offset, std::uint8_t* data, std::size_t count);
bool writeAt(NativeFile file, std::uint64_t offset, const std::uint8_t* data, std::size_t count);

bool cutTo(NativeFile file, std::uint64_t size);
// 0 when the system does not say.
std::uintmax_t fileSize(NativeFile file);

// An exclusive lock that fails at once while another handle holds one, in this process as in
// another (flock on POSIX, LockFileEx on Windows); closing the file drops it.
bool lockExclusiveNow(NativeFile file);

// The file's first size bytes shared read/write into memory; null when that fails.
std::uint8_t* mapShared(NativeFile file, std::size_t size);
// Written back to the file, then unmapped.
void unmapShared(std::uint8_t* data, std::size_t size);

// Whether the entry's attributes all lie within read-only .. temporary (0x1FF): on Windows no
// reparse point, encrypted or compressed entry and the like. POSIX has no such attributes: every
// entry has them.
bool hasClassicAttributes(const std::filesystem::path& path);
// Deletes a file, never a folder, as the Windows file deletion does: 0 or the system's error code
// (for systemErrorMessage).
int deleteFileOnly(const std::filesystem::path& path);

// A folder of the user's own: made (mode 0700) when it is missing, usable only when it is a
// folder of this user that no other user may write. On Windows the folder is below the user's
// profile, which other users cannot write, and only its making can fail.
struct PrivateFolder {
    enum class Status {
        kUsable,
        kNotMade,     // reason: the system's error
        kNotLookedAt, // reason: the system's error
        kRefused,     // reason: what is wrong with it, "is a symbolic link"
    };
    Status status = Status::kUsable;
    std::string reason;
};
PrivateFolder preparePrivateFolder(const std::filesystem::path& folder);

} // namespace platform
