#include "platform/files.h"

#include "tests/support/temp_dir.h"
#ifndef _WIN32
#include "tests/support/writing_process.h"
#endif

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#endif

namespace {

namespace fs = std::filesystem;
using platform::Links;
using platform::ReadStatus;
using platform::readWholeFile;
using platform::Sharing;
using testing_support::readFile;
using testing_support::TempDir;

std::string text(const platform::FileContents& file)
{
    return {file.bytes.begin(), file.bytes.end()};
}

TEST(ReadWholeFile, RegularFilesUpToTheLimit)
{
    const TempDir dir;
    const fs::path file = dir.write("a.bin", std::string("ab\0cd", 5));
    for (const Sharing sharing : {Sharing::kAllowWrite, Sharing::kDenyWrite}) {
        const auto read = readWholeFile(file, 5, sharing);
        EXPECT_EQ(read.status, ReadStatus::kOk);
        EXPECT_EQ(text(read), std::string("ab\0cd", 5));
    }
    const auto tooLarge = readWholeFile(file, 4, Sharing::kAllowWrite);
    EXPECT_EQ(tooLarge.status, ReadStatus::kTooLarge);
    EXPECT_TRUE(tooLarge.bytes.empty());

    const auto empty = readWholeFile(dir.write("empty.bin", ""), 0, Sharing::kAllowWrite);
    EXPECT_EQ(empty.status, ReadStatus::kOk);
    EXPECT_TRUE(empty.bytes.empty());

    const std::string large(300 * 1024 + 7, 'x'); // beyond the first read's buffer
    EXPECT_EQ(text(readWholeFile(dir.write("large.bin", large), large.size(), Sharing::kAllowWrite)), large);
}

// Each way a file fails to open has its own status, and its own words for the person who named it.
TEST(ReadWholeFile, WhatCannotBeOpenedSaysWhy)
{
    const TempDir dir;
    fs::create_directories(dir / "folder.bit");
    struct Case {
        fs::path path;
        ReadStatus status;
        std::string text;
    };
    std::vector<Case> cases{
        {dir / "missing.bit", ReadStatus::kNotOpened, "cannot be opened: "},
#ifdef _WIN32
        // A folder does not open as a file at all.
        {dir / "folder.bit", ReadStatus::kNotOpened, "cannot be opened: "},
#else
        {dir / "folder.bit", ReadStatus::kNotRegularFile, "is not a regular file (a FIFO, a device or a folder)"},
#endif
    };
#ifndef _WIN32
    // A FIFO without a writer would block an ordinary open for ever.
    ASSERT_EQ(::mkfifo((dir / "fifo.bit").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.ini");
    cases.push_back({dir / "fifo.bit", ReadStatus::kNotRegularFile, "is not a regular file"});
    cases.push_back({dir / "zero.ini", ReadStatus::kNotRegularFile, "is not a regular file"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        const auto read = readWholeFile(c.path, 100, Sharing::kAllowWrite);
        EXPECT_EQ(read.status, c.status);
        EXPECT_FALSE(platform::wasOpened(read.status));
        const std::string text = platform::readFailureText("X", read);
        EXPECT_EQ(text.substr(0, 11 + c.text.size()), "the file X " + c.text);
    }
    const auto missing = readWholeFile(dir / "missing.bit", 100, Sharing::kAllowWrite);
    EXPECT_EQ(missing.error, std::errc::no_such_file_or_directory);
    EXPECT_GT(platform::readFailureText("X", missing).size(), std::string("the file X cannot be opened: ").size())
        << "the system's words follow";
}

#ifdef _WIN32
// Windows refuses the open by its sharing modes: the writer shares the file, the reader does not
// share writing.
TEST(ReadWholeFile, AFileThatIsOpenForWritingDoesNotOpenWhenOthersMayOnlyRead)
{
    const TempDir dir;
    const fs::path file = dir.write("design.bit", "data");
    const HANDLE writer = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(readWholeFile(file, 100, Sharing::kDenyWrite).status, ReadStatus::kHeldForWriting);
    EXPECT_EQ(text(readWholeFile(file, 100, Sharing::kAllowWrite)), "data");
    CloseHandle(writer);
    EXPECT_EQ(text(readWholeFile(file, 100, Sharing::kDenyWrite)), "data") << "the writer has gone";
}
#else
TEST(ReadWholeFile, AFileThatReportsNoSizeIsReadToItsEnd)
{
    const auto read = readWholeFile("/proc/self/status", 1 << 20, Sharing::kAllowWrite);
    ASSERT_EQ(read.status, ReadStatus::kOk);
    EXPECT_NE(text(read).find("Name:"), std::string::npos);
}

TEST(ReadWholeFile, AFileThatAnotherProgramWritesDoesNotOpenWhenOthersMayOnlyRead)
{
    const TempDir dir;
    const fs::path file = dir.write("design.bit", "data");
    {
        const testing_support::WritingProcess writer(file);
        ASSERT_TRUE(writer.opened());
        const auto denied = readWholeFile(file, 100, Sharing::kDenyWrite);
        EXPECT_EQ(denied.status, ReadStatus::kHeldForWriting);
        EXPECT_EQ(platform::readFailureText("d.bit", denied),
                  "the file d.bit is held open for writing by another program (close it there first)");
        EXPECT_EQ(text(readWholeFile(file, 100, Sharing::kAllowWrite)), "data");
    }
    EXPECT_EQ(text(readWholeFile(file, 100, Sharing::kDenyWrite)), "data") << "the writer has gone";
}

TEST(ReplaceFile, RemovesTheTemporaryFileThatAKilledSaveLeftButNoneInUse)
{
    const TempDir dir;
    const fs::path file = dir.write("x.ini", "old");
    const fs::path stale = dir.write("x.ini.tmp123", "left by a killed save");
    const fs::path inUse = dir.write("x.ini.tmp456", "a save in progress");
    const fs::path others[] = {dir.write("x.ini.tmpabc", ""), dir.write("y.ini.tmp1", ""), dir.write("x.ini.tmp", "")};
    const int held = ::open(inUse.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ASSERT_TRUE(platform::replaceFile(file, "new"));

    ::close(held);
    EXPECT_EQ(readFile(file), "new");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(inUse));
    for (const auto& other : others)
        EXPECT_TRUE(fs::exists(other)) << other;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 5) << "no new leftover";
}
#endif

#ifndef _WIN32
// A link in the file's place is followed by a read on request only; a replace puts a file in the
// link's place and leaves the file that it points to as it was.
TEST(Files, ALinkInTheFilesPlace)
{
    const TempDir dir;
    const fs::path target = dir.write("target.ini", "secret");
    fs::create_symlink(target, dir / "link.ini");
    EXPECT_EQ(text(readWholeFile(dir / "link.ini", 100, Sharing::kAllowWrite)), "secret");
    EXPECT_EQ(readWholeFile(dir / "link.ini", 100, Sharing::kAllowWrite, Links::kRefuse).status,
              ReadStatus::kNotOpened);
    EXPECT_EQ(text(readWholeFile(target, 100, Sharing::kAllowWrite, Links::kRefuse)), "secret");

    ASSERT_TRUE(platform::replaceFile(dir / "link.ini", "new"));
    EXPECT_FALSE(fs::is_symlink(dir / "link.ini"));
    EXPECT_EQ(readFile(dir / "link.ini"), "new");
    EXPECT_EQ(readFile(target), "secret");
}

void replaceWhereNoFileMayGrow(const fs::path& file, mode_t mask)
{
    ::umask(mask);
    const rlimit noGrowth{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &noGrowth);
    platform::replaceFile(file, "the new contents");
}

// The temporary file has the file's mode before its first byte is written: a replace that dies at
// that write (no file may grow: SIGXFSZ) leaves the temporary file with the mode it then had.
TEST(ReplaceFile, TheTemporaryFileHasItsFinalModeBeforeTheContents)
{
    struct Case {
        fs::perms old; // of the file that is replaced
        mode_t umask;
    };
    for (const Case& c : {Case{fs::perms::owner_read | fs::perms::owner_write, 022},
                          Case{fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, 077},
                          Case{fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read, 0}}) {
        const TempDir dir;
        const fs::path file = dir.write("x.ini", "old");
        fs::permissions(file, c.old);
        EXPECT_EXIT(replaceWhereNoFileMayGrow(file, c.umask), testing::KilledBySignal(SIGXFSZ), "");
        std::vector<fs::path> temporaries;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path() != file)
                temporaries.push_back(entry.path());
        ASSERT_EQ(temporaries.size(), 1U);
        const auto mode = static_cast<int>(fs::status(temporaries[0]).permissions());
        EXPECT_EQ(mode, static_cast<int>(c.old)) << std::oct << "0" << mode << " for 0" << static_cast<int>(c.old);
        EXPECT_EQ(fs::file_size(temporaries[0]), 0U);
    }
}
#endif

TEST(ReplaceFile, KeepsTheFileWhenItCannotBeReplaced)
{
    const TempDir dir;
    fs::create_directories(dir / "folder.ini");
    EXPECT_FALSE(platform::replaceFile(dir / "folder.ini", "x"));
    EXPECT_TRUE(fs::is_directory(dir / "folder.ini"));
    EXPECT_FALSE(platform::replaceFile(dir / "no-such-folder" / "x.ini", "x"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no leftover";
}

// Names that Win32 opens as one file are one file to sameFile: trailing dots and spaces, another
// case, a short (8.3) name, whether the file exists yet or not. POSIX takes each as a name of its own.
TEST(SameFile, SpellingsThatOpenOneFile)
{
    const TempDir dir;
    const fs::path file = dir.write("a long file name.json", "{}");
#ifdef _WIN32
    constexpr bool kOneFile = true;
#else
    constexpr bool kOneFile = false;
#endif
    for (const fs::path& name : {fs::path("a long file name.json "), fs::path("a long file name.json."),
                                 fs::path("a long file name.json. . "), fs::path("A LONG FILE NAME.JSON")}) {
        EXPECT_EQ(platform::sameFile(file, dir.path() / name), kOneFile) << name;
    }
    EXPECT_EQ(platform::sameFile(dir / "new.json", dir / "new.json. "), kOneFile);
    EXPECT_FALSE(platform::sameFile(file, dir / "a long file name.jso"));
#ifdef _WIN32
    std::wstring shortName(MAX_PATH, L'\0');
    shortName.resize(GetShortPathNameW(file.c_str(), shortName.data(), MAX_PATH));
    ASSERT_NE(fs::path(shortName).filename(), file.filename()) << "the file system keeps no short names";
    EXPECT_TRUE(platform::sameFile(file, shortName)) << fs::path(shortName);
    EXPECT_TRUE(platform::sameFile(fs::path(shortName).parent_path() / "new.json", dir / "new.json "));
#endif
}

// Win32 opens a device for these names in any folder; POSIX has no such names.
TEST(IsReservedDeviceName, TheDeviceNamesInAnyCaseWithAnExtensionOrTrailingDotsAndSpaces)
{
#ifdef _WIN32
    constexpr bool kDevice = true;
#else
    constexpr bool kDevice = false;
#endif
    for (const char* name : {"NUL", "nul.json", "C:/work/Con", "prn.tar.gz", "aux.", "Nul. . ", "nul .txt", "COM1",
                             "com9.bin", "LPT1", "lpt9.txt"})
        EXPECT_EQ(platform::isReservedDeviceName(name), kDevice) << name;
    for (const char* name :
         {"null", "nul_x.json", "xnul", "nul/x.json", "COM0", "LPT10", "COM", "console", "", "a.nul", "."})
        EXPECT_FALSE(platform::isReservedDeviceName(name)) << name;
}

} // namespace
