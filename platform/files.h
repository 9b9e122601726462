#pragma once
// Whole-file reads and writes of the programs' own files.
//
// readWholeFile never blocks: the file is opened without waiting (a FIFO without a writer, a
// terminal), and only a regular file is read; a FIFO, a device or a folder counts as a file
// that cannot be opened. It reads until the end of the file, not just the size the system
// reports, so a file of /proc that reports 0 bytes is not taken as empty.
//
// replaceFile puts new contents in the place of a file in one step: the contents go to a
// temporary file beside it, which is flushed to disk, together with its folder, before it takes
// the old file's name. The temporary file has the file's mode (the old file's, or what the umask
// leaves of 0666 for a new one) before its first byte is written, so nobody whom that mode shuts
// out can open it and read the new contents later. It never writes through a symbolic link: a
// link in the file's place is replaced. A temporary file that a killed program left behind is
// removed by the next replace of the same file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

enum class ReadStatus {
    kOk,
    kNotOpened,      // missing, no access (the error says which), a refused link
    kNotRegularFile, // a FIFO, a device, a folder
    kHeldForWriting, // another program holds it open for writing (Sharing::kDenyWrite only)
    kTooLarge,       // more than the limit
    kReadFailed,
};

// Whether the file was there to be read: its size or its reading failed, not its open.
bool wasOpened(ReadStatus status);

enum class Sharing {
    kAllowWrite, // others may write the file meanwhile
    // Others may only read it: a file that another program holds open for writing does not
    // open. Windows refuses it by the sharing mode. On Linux a read lease shows whether any
    // process has the file open for writing; where none can be taken (a file of another
    // owner, a network file system) the file opens as on other POSIX systems, which have no
    // such check.
    kDenyWrite,
};

// Whether a symbolic link in the file's place is followed. Files in a folder that another user
// may have prepared are opened with Refuse, so that a planted link cannot make a run, also one by
// root, read a file that the link points to (O_NOFOLLOW; on Windows a reparse point).
enum class Links {
    kFollow,
    kRefuse, // a link in the file's place counts as a file that cannot be opened
};

struct FileContents {
    ReadStatus status = ReadStatus::kNotOpened;
    std::vector<std::uint8_t> bytes; // the whole file when status is Ok
    std::error_code error;           // the system's reason for NotOpened and ReadFailed, where it gave one
};

FileContents readWholeFile(const std::filesystem::path& path, std::size_t maxBytes, Sharing sharing,
                           Links links = Links::kFollow);

// Why a read did not give the file, in words for a person: "the file X is held open for
// writing by another program". pathText names the file as its user gave it (UTF-8).
std::string readFailureText(std::string_view pathText, const FileContents& file);

// False when the file cannot be written (no access, disk full, a folder in its place, ...);
// the file is unchanged then.
bool replaceFile(const std::filesystem::path& path, std::string_view bytes);

// Whether two paths name one file: once "." and ".." and the links on the way are resolved, and
// on Windows without regard to case, trailing dots and spaces or short (8.3) names; two names of
// one existing file (a hard link) count too.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether Win32 takes the path's name for a device (NUL, CON, COM1, nul.json, "aux .txt", ...)
// in whatever folder it stands; never on POSIX.
bool isReservedDeviceName(const std::filesystem::path& path);

} // namespace platform
