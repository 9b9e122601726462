#include "sim/files.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;

// Sizing to a new flash model keeps what fits, fills the rest as erased flash and cuts the tail.
TEST(SimFiles, FlashFileIsSizedWithErasedBytes)
{
    struct Case {
        const char* name;
        std::string before; // empty: no file yet
        std::size_t size;
        std::string after;
    };
    for (const Case& c : {Case{"new file", "", 3, "\xFF\xFF\xFF"}, Case{"grown", "ab", 5, "ab\xFF\xFF\xFF"},
                          Case{"same size", "abc", 3, "abc"}, Case{"cut", "abcdef", 2, "ab"}}) {
        const TempDir dir;
        const auto path = dir / "flash.bin";
        if (!c.before.empty())
            dir.write("flash.bin", c.before);
        std::string why;
        ASSERT_TRUE(sim::sizeFlashFile(path, c.size, &why)) << c.name << ": " << why;
        EXPECT_EQ(readFile(path), c.after) << c.name;
    }
}

TEST(SimFiles, LockIsExclusiveUntilReleasedAndMappedBytesReachTheFile)
{
    const TempDir dir;
    {
        const auto first = sim::LockFile::tryAcquire(dir / "board.lock", nullptr);
        ASSERT_TRUE(first);
        std::string why;
        EXPECT_FALSE(sim::LockFile::tryAcquire(dir / "board.lock", &why));
        EXPECT_NE(why.find("in use"), std::string::npos) << why;
    }
    EXPECT_TRUE(sim::LockFile::tryAcquire(dir / "board.lock", nullptr)) << "released with its holder";

    const auto path = dir.write("flash.bin", "abcd");
    {
        auto mapped = sim::MappedFile::open(path, 4, nullptr);
        ASSERT_TRUE(mapped);
        mapped->bytes()[1] = 'X';
    }
    EXPECT_EQ(readFile(path), "aXcd");
    std::string why;
    EXPECT_FALSE(sim::MappedFile::open(dir / "missing.bin", 4, &why));
    EXPECT_NE(why.find("cannot open"), std::string::npos) << why;
}

#ifndef _WIN32

// A link planted in the place of a file of the folder: no operation touches the file that it
// points to (a file only root may write, when root runs), and a link that points nowhere makes no
// file there.
TEST(SimFiles, NoFileOfTheFolderIsOpenedThroughALink)
{
    const TempDir dir;
    const std::string secret = "a file only root may read";
    const auto target = dir.write("target", secret);
    fs::create_symlink(target, dir / "link");
    fs::create_symlink(dir / "made-through-the-link", dir / "dangling");
    std::string why;
    std::vector<std::uint8_t> some(4);
    struct Operation {
        const char* what;
        std::function<bool(const fs::path&)> run;
    };
    const Operation operations[] = {
        {"size the flash", [&](const fs::path& at) { return sim::sizeFlashFile(at, 65536, &why); }},
        {"map the flash", [&](const fs::path& at) { return sim::MappedFile::open(at, 4, &why).has_value(); }},
        {"read the flash", [&](const fs::path& at) { return sim::readFileAt(at, 0, some, &why); }},
        {"lock the board", [&](const fs::path& at) { return sim::LockFile::tryAcquire(at, &why).has_value(); }},
        {"write the state", [&](const fs::path& at) { return sim::folderProfile(at).writeBool("fpga", "done", true); }},
    };
    for (const Operation& operation : operations) {
        for (const char* name : {"link", "dangling"}) {
            SCOPED_TRACE(std::string(operation.what) + " through " + name);
            why.clear();
            EXPECT_FALSE(operation.run(dir / name));
            EXPECT_TRUE(fs::is_symlink(dir / name));
        }
        EXPECT_EQ(readFile(target), secret);
        EXPECT_FALSE(fs::exists(dir / "made-through-the-link"));
    }
    ASSERT_FALSE(sim::sizeFlashFile(dir / "link", 16, &why));
    EXPECT_EQ(why, "cannot size " + (dir / "link").string() + ": a symbolic link, which is not followed");
    EXPECT_EQ(sim::folderProfile(dir / "link").readString("fpga", "done", "default"), "default");
}

// The user's own folder of boards: made private, and used only while it is a folder of this user
// that no other user may write.
TEST(SimFiles, PrivateFolderIsMadeForTheUserAloneAndRefusedOtherwise)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> prepare;
        const char* refusal; // nullptr: used
    };
    const auto folderWithMode = [](fs::perms mode) {
        return [mode](const fs::path& at) {
            fs::create_directories(at);
            fs::permissions(at, mode);
        };
    };
    const fs::perms own = fs::perms::owner_all;
    std::vector<Case> cases{
        {"missing", [](const fs::path&) {}, nullptr},
        {"missing with its parents", [](const fs::path& at) { fs::remove(at.parent_path()); }, nullptr},
        {"the user's, others may read", folderWithMode(own | fs::perms::group_read | fs::perms::others_read), nullptr},
        {"the user's, the group may write", folderWithMode(own | fs::perms::group_all),
         "may be written by other users (chmod go-w)"},
        {"the user's, anyone may write", folderWithMode(fs::perms::all), "may be written by other users (chmod go-w)"},
        {"a file in its place", [](const fs::path& at) { std::ofstream(at) << "x"; }, "is no folder"},
        {"a link in its place to a folder of the user's",
         [](const fs::path& at) {
             fs::create_directory(at.parent_path() / "elsewhere");
             fs::create_directory_symlink(at.parent_path() / "elsewhere", at);
         },
         "is a symbolic link"},
    };
    if (::geteuid() == 0)
        cases.push_back({"another user's (root refuses it)",
                         [](const fs::path& at) {
                             fs::create_directory(at);
                             ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
                         },
                         "belongs to another user (uid 65534)"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir dir;
        const fs::path folder = dir / "state" / "rmq417-sim";
        fs::create_directories(folder.parent_path());
        c.prepare(folder);
        std::string why;
        const bool used = sim::makePrivateFolder(folder, &why);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(used) << why;
            struct stat info {};
            ASSERT_EQ(::stat(folder.c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, ::geteuid());
            EXPECT_EQ(info.st_mode & (S_IWGRP | S_IWOTH), 0U);
        } else {
            EXPECT_FALSE(used);
            EXPECT_EQ(why, "the state folder " + folder.string() + " " + c.refusal + ": not used");
        }
    }
    const TempDir dir;
    ASSERT_TRUE(sim::makePrivateFolder(dir / "new", nullptr));
    EXPECT_EQ(fs::status(dir / "new").permissions(), fs::perms::owner_all) << "made for the user alone";
}

#endif

} // namespace
