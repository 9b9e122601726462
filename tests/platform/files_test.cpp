#include "platform/files.h"

#include "tests/support/temp_dir.h"
#ifndef _WIN32
#include "tests/support/writing_process.h"
#endif

#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#endif

namespace {

namespace fs = std::filesystem;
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
    for (const Sharing sharing : {Sharing::AllowWrite, Sharing::DenyWrite}) {
        const auto read = readWholeFile(file, 5, sharing);
        EXPECT_EQ(read.status, ReadStatus::Ok);
        EXPECT_EQ(text(read), std::string("ab\0cd", 5));
    }
    const auto tooLarge = readWholeFile(file, 4, Sharing::AllowWrite);
    EXPECT_EQ(tooLarge.status, ReadStatus::TooLarge);
    EXPECT_TRUE(tooLarge.bytes.empty());

    const auto empty = readWholeFile(dir.write("empty.bin", ""), 0, Sharing::AllowWrite);
    EXPECT_EQ(empty.status, ReadStatus::Ok);
    EXPECT_TRUE(empty.bytes.empty());

    const std::string large(300 * 1024 + 7, 'x'); // beyond the first read's buffer
    EXPECT_EQ(text(readWholeFile(dir.write("large.bin", large), large.size(), Sharing::AllowWrite)), large);
}

TEST(ReadWholeFile, WhatIsNoRegularFileDoesNotOpen)
{
    const TempDir dir;
    fs::create_directories(dir / "folder.bit");
    EXPECT_EQ(readWholeFile(dir / "folder.bit", 100, Sharing::AllowWrite).status, ReadStatus::NotOpened);
    EXPECT_EQ(readWholeFile(dir / "missing.bit", 100, Sharing::AllowWrite).status, ReadStatus::NotOpened);
#ifndef _WIN32
    // A FIFO without a writer would block an ordinary open for ever.
    ASSERT_EQ(::mkfifo((dir / "fifo.bit").c_str(), 0600), 0);
    EXPECT_EQ(readWholeFile(dir / "fifo.bit", 100, Sharing::AllowWrite).status, ReadStatus::NotOpened);
    fs::create_symlink("/dev/zero", dir / "zero.ini");
    EXPECT_EQ(readWholeFile(dir / "zero.ini", 100, Sharing::AllowWrite).status, ReadStatus::NotOpened);
#endif
}

#ifndef _WIN32
TEST(ReadWholeFile, AFileThatReportsNoSizeIsReadToItsEnd)
{
    const auto read = readWholeFile("/proc/self/status", 1 << 20, Sharing::AllowWrite);
    ASSERT_EQ(read.status, ReadStatus::Ok);
    EXPECT_NE(text(read).find("Name:"), std::string::npos);
}

TEST(ReadWholeFile, AFileThatAnotherProgramWritesDoesNotOpenWhenOthersMayOnlyRead)
{
    const TempDir dir;
    const fs::path file = dir.write("design.bit", "data");
    {
        const testing_support::WritingProcess writer(file);
        ASSERT_TRUE(writer.opened());
        EXPECT_EQ(readWholeFile(file, 100, Sharing::DenyWrite).status, ReadStatus::NotOpened);
        EXPECT_EQ(text(readWholeFile(file, 100, Sharing::AllowWrite)), "data");
    }
    EXPECT_EQ(text(readWholeFile(file, 100, Sharing::DenyWrite)), "data") << "the writer has gone";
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

TEST(ReplaceFile, KeepsTheFileWhenItCannotBeReplaced)
{
    const TempDir dir;
    fs::create_directories(dir / "folder.ini");
    EXPECT_FALSE(platform::replaceFile(dir / "folder.ini", "x"));
    EXPECT_TRUE(fs::is_directory(dir / "folder.ini"));
    EXPECT_FALSE(platform::replaceFile(dir / "no-such-folder" / "x.ini", "x"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no leftover";
}

} // namespace
