// Programs started with pipes: their two streams, their exit codes, their end, side by side.
// The program started is rmq417-test-child, built beside the tests.
#include "platform/process.h"

#include "platform/system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using platform::ProgramEnd;

const std::filesystem::path kChild = platform::programFolder() / RMQ417_TEST_CHILD_NAME;
constexpr auto kLimit = std::chrono::seconds(60); // a bound for a hang, far above any run here

// A started child with what it wrote so far.
struct Child {
    std::mutex lock;
    std::string output;
    std::string errors;
    std::unique_ptr<platform::RunningProgram> program;
    std::string why;

    explicit Child(const std::vector<std::string>& arguments, const std::filesystem::path& path = kChild)
    {
        program = platform::startWithPipes(
            path, arguments,
            [this](std::string_view piece) {
                const std::lock_guard<std::mutex> guard(lock);
                output += piece;
            },
            [this](std::string_view piece) {
                const std::lock_guard<std::mutex> guard(lock);
                errors += piece;
            },
            why);
    }

    // Polls until the program has ended, within the limit.
    std::optional<ProgramEnd> end()
    {
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto ended = program->poll())
                return ended;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }
};

TEST(StartWithPipes, EachStreamArrivesWholeThroughItsOwnSinkAndTheExitCodeIsSigned)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
        std::string errors;
        int exitCode;
    };
    const Case cases[] = {
        {{"0", "out:one\ntwo", "err:why\n", "out:\nthree\n"}, "one\ntwo\nthree\n", "why\n", 0},
        {{"3", "out:a \"quoted\" text\\ with spaces"}, "a \"quoted\" text\\ with spaces", "", 3},
        {{"-1", "err:failed"}, "", "failed", -1},
        {{"-2", "out:", "err:"}, "", "", -2},
#ifndef _WIN32 // a Windows program gets its narrow arguments in its ANSI code page
        {{"1", "out:\xE6\x97\xA5\xE6\x9C\xAC"}, "\xE6\x97\xA5\xE6\x9C\xAC", "", 1}, // UTF-8 passes unchanged
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        Child child(c.arguments);
        ASSERT_NE(child.program, nullptr) << child.why;

        const auto ended = child.end();

        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->exitCode, c.exitCode);
        EXPECT_EQ(ended->signal, 0);
        EXPECT_EQ(child.output, c.output);
        EXPECT_EQ(child.errors, c.errors);
    }
}

// Far more than a pipe holds, on both streams at once: nothing stalls and nothing is lost.
TEST(StartWithPipes, LargeOutputOnBothStreamsArrivesInFull)
{
    Child child({"0", "fill:1000000"});
    ASSERT_NE(child.program, nullptr) << child.why;

    ASSERT_TRUE(child.end());

    EXPECT_EQ(child.output, std::string(1000000, 'x'));
    EXPECT_EQ(child.errors, std::string(1000000, 'x'));
}

TEST(StartWithPipes, AProgramThatCannotBeStartedIsNullWithTheReason)
{
    Child child({"0"}, platform::programFolder() / "no-such-program");

    EXPECT_EQ(child.program, nullptr);
    EXPECT_FALSE(child.why.empty());
}

// Started side by side, each ends on its own: the quick one is seen to end while the other still
// runs. A killed program ends, and so does one left running at destruction.
TEST(StartWithPipes, ProgramsSideBySideEndOnTheirOwnAndKillEndsOne)
{
    Child sleeper({"0", "out:asleep", "sleep:60000"});
    Child quick({"5", "out:done"});
    ASSERT_NE(sleeper.program, nullptr) << sleeper.why;
    ASSERT_NE(quick.program, nullptr) << quick.why;

    const auto quickEnd = quick.end();
    ASSERT_TRUE(quickEnd);
    EXPECT_EQ(quickEnd->exitCode, 5);
    EXPECT_EQ(quick.output, "done");
    EXPECT_FALSE(sleeper.program->poll());

    sleeper.program->kill();
    const auto killed = sleeper.end();
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->exitCode, -1);
    EXPECT_EQ(sleeper.output, "asleep");

    Child left({"0", "sleep:60000"});
    ASSERT_NE(left.program, nullptr) << left.why;
    left.program.reset(); // ends it and waits for it, instead of waiting out its minute
}

TEST(StartWithPipes, ProgramsStartedLaterInheritAnEnvironmentVariableSetHere)
{
    platform::setEnvironmentVariable("RMQ417_TEST_VARIABLE", "value with spaces");
    Child child({"0", "env:RMQ417_TEST_VARIABLE"});
    ASSERT_NE(child.program, nullptr) << child.why;

    ASSERT_TRUE(child.end());

    EXPECT_EQ(child.output, "value with spaces");
}

} // namespace
