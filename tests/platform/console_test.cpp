#include "platform/console.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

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

// What a console is handed: whole characters, however the bytes of a line were split between the
// writes of a stream (a character cut in two by a buffer's end, one byte at a time).
TEST(Console, AConsoleGetsWholeCharactersInUtf16)
{
    std::vector<std::u16string> written;
    platform::Utf16Sink sink([&](std::u16string_view text) {
        written.emplace_back(text);
        return true;
    });
    std::ostream out(&sink);
    const std::string line = "記録.json \xF0\x9F\x98\x80\n";
    out << line.substr(0, 2) << line.substr(2, 5);
    for (std::size_t i = 7; i < line.size(); ++i)
        out.put(line[i]);
    std::u16string whole;
    for (const std::u16string& piece : written)
        whole += piece;
    EXPECT_EQ(whole, u"記録.json \U0001F600\n");
    EXPECT_EQ(written.front(), u"記録.") << "the first write held its cut character back";
    EXPECT_TRUE(out.good());

    platform::Utf16Sink failing([](std::u16string_view) { return false; });
    std::ostream broken(&failing);
    broken << "x\n" << std::flush;
    EXPECT_TRUE(broken.bad());
}

} // namespace
