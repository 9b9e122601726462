#include "sim/files.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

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

} // namespace
