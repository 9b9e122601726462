#include "configurator/cli/console_output.h"
#include "configurator/cli/progress_line.h"
#include "platform/clock.h"

#include <gmock/gmock.h>

#include <sstream>

using rmq417::ConsoleKind;
using rmq417::ConsoleOutput;
using rmq417::ProgressLine;

namespace {

TEST(ProgressText, PhasePercentBytesAndTimeLeft)
{
    struct Case {
        const char* phase;
        std::int64_t done;
        std::int64_t total;
        std::uint64_t elapsedUs;
        const char* text;
    };
    const Case cases[] = {
        // Nothing done yet: no pace to tell the time left by.
        {"erase", 0, 3 * 65536, 500'000, "erase       0%  0 B of 192.0 KiB"},
        {"program", 1024, 4096, 3'000'000, "program    25%  1.0 KiB of 4.0 KiB  0:09 left"},
        // Rounded up: 0.1 s left shows as a second, not as none.
        {"verify", 999, 1000, 100'000'000, "verify     99%  999 B of 1000 B  0:01 left"},
        {"configure", 15 << 20, 15 << 20, 9'000'000, "configure 100%  15.0 MiB of 15.0 MiB"},
        {"program", 1 << 20, 16 << 20, 240'000'000, "program     6%  1.0 MiB of 16.0 MiB  1:00:00 left"},
        // An empty step, and a position past the end (a bar that was not reset), stay in range.
        {"verify", 0, 0, 0, "verify      0%  0 B of 0 B"},
        {"verify", 5, 4, 1'000'000, "verify    100%  5 B of 4 B"},
        {"a-very-long-phase", 1, 2, 1'000'000, "a-very-long-phase  50%  1 B of 2 B  0:01 left"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rmq417::progressText(c.phase, c.done, c.total, c.elapsedUs), c.text);
}

TEST(ByteSize, BytesThenBinaryUnitsWithOneDecimal)
{
    EXPECT_EQ(rmq417::byteSize(1023), "1023 B");
    EXPECT_EQ(rmq417::byteSize(1024), "1.0 KiB");
    EXPECT_EQ(rmq417::byteSize(1536), "1.5 KiB");
    EXPECT_EQ(rmq417::byteSize((1 << 20) - 1), "1024.0 KiB");
    EXPECT_EQ(rmq417::byteSize(16777216), "16.0 MiB");
}

// Drawn in place at most every 100 ms, the first time 100 ms after the step began; blanks cover
// a longer line before; hidden and ended, the row is left empty with the cursor at its start.
TEST(ProgressLine, DrawsInPlaceAtMostEveryTenthOfASecond)
{
    std::ostringstream terminal;
    platform::VirtualClock clock;
    ProgressLine line(terminal, clock);
    line.update(1, 2); // no step yet
    line.begin("erase", 65536);
    line.update(0, 3);
    EXPECT_EQ(terminal.str(), "");
    clock.advanceMs(100);
    line.update(1, 3);
    const std::string first = "\rerase      33%  64.0 KiB of 192.0 KiB  0:01 left";
    EXPECT_EQ(terminal.str(), first);
    clock.advanceMs(99);
    line.update(2, 3);
    EXPECT_EQ(terminal.str(), first);
    clock.advanceMs(1);
    line.update(3, 3);
    const std::string second = "\rerase     100%  192.0 KiB of 192.0 KiB";
    EXPECT_EQ(terminal.str(), first + second + std::string(first.size() - second.size(), ' '));
    EXPECT_TRUE(line.shown());

    terminal.str("");
    line.end();
    EXPECT_EQ(terminal.str(), "\r" + std::string(first.size() - 1, ' ') + "\r");
    EXPECT_FALSE(line.active());
    line.end();
    clock.advanceMs(500);
    line.update(1, 3);
    EXPECT_EQ(terminal.str(), "\r" + std::string(first.size() - 1, ' ') + "\r") << "nothing after the end";
}

class ConsoleOutputTest : public testing::Test {
protected:
    ConsoleOutput console(ConsoleKind kind) { return ConsoleOutput(out_, err_, clock_, kind); }

    // A step of the ROM as the log and the bar show it: heading, dots, progress, "OK".
    void eraseStep(ConsoleOutput& output)
    {
        output.logLine("12:00:00 | Erase...");
        output.phaseBegins("erase", 65536);
        output.progress(0, 2);
        for (int tick = 1; tick <= 2; ++tick) {
            clock_.advanceMs(100);
            output.logAppend(".");
            output.progress(tick, 2);
        }
        output.phaseEnds();
        output.logAppend("OK");
        output.logLine("12:00:01 | Program...");
    }

    std::ostringstream out_;
    std::ostringstream err_;
    platform::VirtualClock clock_;
};

// Where standard output is no terminal, the echo is the log exactly as it grows, whatever
// standard error shows meanwhile.
TEST_F(ConsoleOutputTest, AnEchoThatIsNoTerminalIsTheLogAsItGrows)
{
    ConsoleOutput output = console({.echo = true, .progress = true, .echoToTerminal = false});
    eraseStep(output);
    EXPECT_EQ(out_.str(), "12:00:00 | Erase.....OK\n12:00:01 | Program...");
    EXPECT_THAT(err_.str(), testing::HasSubstr("\rerase      50%  64.0 KiB of 128.0 KiB  0:01 left"));
    EXPECT_THAT(err_.str(), testing::EndsWith("\r"));
}

// On one terminal the progress line takes the row below the log's open line; the dots appended
// meanwhile follow when the step ends.
TEST_F(ConsoleOutputTest, OnOneTerminalTheProgressLineHasARowOfItsOwn)
{
    ConsoleOutput output = console({.echo = true, .progress = true, .echoToTerminal = true});
    eraseStep(output);
    EXPECT_EQ(out_.str(), "12:00:00 | Erase...\n..OK\n12:00:01 | Program...");

    // A step too short to draw leaves the log's line as it is.
    out_.str("");
    output.phaseBegins("verify", 1);
    output.logAppend("OK");
    output.phaseEnds();
    EXPECT_EQ(out_.str(), "OK");

    // A log line during the step erases the progress line first and takes the dots before it.
    out_.str("");
    err_.str("");
    output.phaseBegins("program", 1);
    clock_.advanceMs(100);
    output.progress(1, 4);
    output.logAppend(".");
    output.logLine("12:00:02 | Programming (Page:1 @0x00000100)");
    EXPECT_EQ(out_.str(), "\n.\n12:00:02 | Programming (Page:1 @0x00000100)");
    EXPECT_THAT(err_.str(), testing::EndsWith("\r"));
}

// Without the progress line (standard error no terminal) the echo is as before; an error line
// ends the log's open line first.
TEST_F(ConsoleOutputTest, WithoutAProgressLineOnlyTheEchoAndTheErrors)
{
    ConsoleOutput output = console({.echo = true, .progress = false, .echoToTerminal = true});
    eraseStep(output);
    output.error("-P failed: why");
    EXPECT_EQ(out_.str(), "12:00:00 | Erase.....OK\n12:00:01 | Program...\n");
    EXPECT_EQ(err_.str(), "TZN_RMQ417: -P failed: why\n");
}

// --quiet: no echo and no progress line; the reasons stay.
TEST_F(ConsoleOutputTest, QuietKeepsOnlyTheReasons)
{
    ConsoleOutput output = console({.echo = false, .progress = false, .echoToTerminal = true});
    eraseStep(output);
    output.breakLine();
    output.error("-E failed: why");
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(err_.str(), "TZN_RMQ417: -E failed: why\n");
}

// An error or a message box during a step erases the progress line before it writes.
TEST_F(ConsoleOutputTest, AnErrorErasesTheProgressLineFirst)
{
    ConsoleOutput output = console({.echo = false, .progress = true, .echoToTerminal = false});
    output.phaseBegins("configure", 1);
    clock_.advanceMs(100);
    output.progress(1, 2);
    const std::string drawn = err_.str();
    output.error("why");
    EXPECT_EQ(err_.str(), drawn + "\r" + std::string(drawn.size() - 1, ' ') + "\rTZN_RMQ417: why\n");
}

} // namespace
