// The simulated board's lock (LockFileEx) and its files in a folder with a non-ASCII name.
#include "platform/clock.h"
#include "platform/paths.h"
#include "sim/board.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(BoardLock, SecondOpenOfABoardFailsUntilTheFirstIsClosed)
{
    testing_support::TempDir dir;
    const sim::StateFolder folder(dir.path() / platform::pathFromUtf8("ボード"));
    platform::VirtualClock clock;
    auto first = sim::Board::open(folder, 0, clock);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(folder.boardInUse(0));

    std::string why;
    EXPECT_EQ(sim::Board::open(folder, 0, clock, &why), nullptr);
    EXPECT_FALSE(why.empty());

    first.reset();
    EXPECT_FALSE(folder.boardInUse(0));
    EXPECT_NE(sim::Board::open(folder, 0, clock), nullptr);
}

} // namespace
