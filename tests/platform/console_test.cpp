#include "platform/console.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// The first stop signal is recorded instead of ending the program; a second one would end it
// (not tried here: it would end the test).
TEST(Console, AStopSignalIsRecordedOnce)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows sends console events, not signals, to the program";
#endif
    EXPECT_EQ(platform::stopSignal(), 0);
    platform::catchStopSignals();
    EXPECT_EQ(platform::stopSignal(), 0);
    std::raise(SIGTERM);
    EXPECT_EQ(platform::stopSignal(), SIGTERM);
    EXPECT_EQ(platform::stopSignalName(platform::stopSignal()), "SIGTERM");
    EXPECT_EQ(platform::stopSignalName(SIGINT), "SIGINT");
}

} // namespace
