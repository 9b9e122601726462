// TRom against the recording driver: the flash commands it sends, the reset line and the
// channel around them, and its waits, with the flash's answers scripted.
#include "configurator/rom/rom.h"

#include "platform/clock.h"
#include "tests/support/fake_host.h"
#include "tests/support/recording_driver.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

namespace {

using testing::ElementsAre;
using testing_support::FakeHost;
using testing_support::RecordingDriver;
using testing_support::report;
using testing_support::sys;
using Bytes = std::vector<std::uint8_t>;
using Trace = std::vector<std::string>;

constexpr std::uint8_t kN25Q032 = 0x16;
constexpr std::uint8_t kN25Q128 = 0x18;
constexpr std::uint8_t kIdle = 0x00;
constexpr std::uint8_t kBusy = 0x01;

const std::string kPin2Low = "setBitMode | 40 20";
const std::string kAllInput = "setBitMode | 00 20";
const Trace kCloseSimple{"setBitMode | 00 00", "close"};

Bytes IdAnswer(std::uint8_t capacityCode)
{
    Bytes answer(20, 0x00);
    answer[0] = 0x20;
    answer[1] = 0xBA;
    answer[2] = capacityCode;
    return answer;
}

Bytes Pattern(std::size_t count)
{
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 5 + 1);
    return bytes;
}

// A flash command as "opcode address +data bytes", read from the MPSSE frame of one write;
// empty for writes that are no flash command.
std::string FlashCommand(const Bytes& write)
{
    if (write.size() < 10 || write[0] != 0x80 || write[1] != 0x00 || write[3] != 0x11)
        return {};
    const std::size_t sent = std::size_t{write[4]} + 256U * write[5] + 1U;
    char text[32];
    if (sent == 1)
        std::snprintf(text, sizeof text, "%02X", unsigned{write[6]});
    else if (write[6] == 0x03)
        std::snprintf(text, sizeof text, "03 %02X%02X%02X +%zu", unsigned{write[7]}, unsigned{write[8]},
                      unsigned{write[9]}, std::size_t{write[11]} + 256U * write[12] + 1U);
    else
        std::snprintf(text, sizeof text, "%02X %02X%02X%02X +%zu", unsigned{write[6]}, unsigned{write[7]},
                      unsigned{write[8]}, unsigned{write[9]}, sent - 4);
    return text;
}

// The recording driver behind a channel open: answers scripted before the open reach the
// receive queue after the open's purge, as the flash's answers would.
class AnswersAfterOpen final : public d2xx::D2xx {
public:
    explicit AnswersAfterOpen(RecordingDriver& driver) : driver_(driver) {}

    void queue(const Bytes& bytes) { answers_.insert(answers_.end(), bytes.begin(), bytes.end()); }

    d2xx::Status purge(d2xx::Handle handle, std::uint32_t mask) override
    {
        const auto status = driver_.purge(handle, mask);
        if (!answers_.empty())
            driver_.queueRx(std::exchange(answers_, {}));
        return status;
    }

    d2xx::Status createDeviceInfoList(std::uint32_t* count) override { return driver_.createDeviceInfoList(count); }
    d2xx::Status getDeviceInfoList(d2xx::DeviceInfoNode* list, std::uint32_t* count) override
    {
        return driver_.getDeviceInfoList(list, count);
    }
    d2xx::Status openEx(const char* text, std::uint32_t flags, d2xx::Handle* handle) override
    {
        return driver_.openEx(text, flags, handle);
    }
    d2xx::Status openExByLocation(std::uint32_t location, d2xx::Handle* handle) override
    {
        return driver_.openExByLocation(location, handle);
    }
    d2xx::Status resetDevice(d2xx::Handle handle) override { return driver_.resetDevice(handle); }
    d2xx::Status setUSBParameters(d2xx::Handle handle, std::uint32_t in, std::uint32_t out) override
    {
        return driver_.setUSBParameters(handle, in, out);
    }
    d2xx::Status setTimeouts(d2xx::Handle handle, std::uint32_t readMs, std::uint32_t writeMs) override
    {
        return driver_.setTimeouts(handle, readMs, writeMs);
    }
    d2xx::Status setLatencyTimer(d2xx::Handle handle, std::uint8_t ms) override
    {
        return driver_.setLatencyTimer(handle, ms);
    }
    d2xx::Status setBitMode(d2xx::Handle handle, std::uint8_t mask, std::uint8_t mode) override
    {
        return driver_.setBitMode(handle, mask, mode);
    }
    d2xx::Status getBitMode(d2xx::Handle handle, std::uint8_t* pins) override
    {
        return driver_.getBitMode(handle, pins);
    }
    d2xx::Status close(d2xx::Handle handle) override { return driver_.close(handle); }
    d2xx::Status write(d2xx::Handle handle, const void* data, std::uint32_t count, std::uint32_t* written) override
    {
        return driver_.write(handle, data, count, written);
    }
    d2xx::Status read(d2xx::Handle handle, void* data, std::uint32_t count, std::uint32_t* received) override
    {
        return driver_.read(handle, data, count, received);
    }
    d2xx::Status getStatus(d2xx::Handle handle, std::uint32_t* rx, std::uint32_t* tx, std::uint32_t* events) override
    {
        return driver_.getStatus(handle, rx, tx, events);
    }

private:
    RecordingDriver& driver_;
    Bytes answers_;
};

class RomStreamTest : public testing::Test {
protected:
    RomStreamTest()
    {
        ftdi.SetPortDescription(testing_support::kDefaultDescription);
        host.memInProcessTick = [this](int& count) { return rmq417::MemInProcessCheckTick(ftdi, host, count); };
    }

    std::string File(std::string_view name, const Bytes& bytes) const
    {
        return dir.write(name, std::string(bytes.begin(), bytes.end())).string();
    }

    // Answers of the flash, in the order in which it will be asked; they arrive after the next
    // open, or at once when the channel is open.
    void Answer(const Bytes& bytes)
    {
        if (driver.isOpen())
            driver.queueRx(bytes);
        else
            answers.queue(bytes);
    }
    void AnswerStatus(std::uint8_t status, int times = 1) { Answer(Bytes(static_cast<std::size_t>(times), status)); }

    // The flash commands of the run, in order.
    Trace FlashCommands() const
    {
        Trace out;
        for (const auto& write : driver.writes())
            if (auto command = FlashCommand(write); !command.empty())
                out.push_back(command);
        return out;
    }

    // The data bytes of the page program of that many bytes.
    Bytes PageData(std::size_t count) const
    {
        for (const auto& write : driver.writes())
            if (write.size() == count + 13 && FlashCommand(write).starts_with("02 "))
                return Bytes(write.begin() + 10, write.end() - 3);
        return {};
    }

    // The calls after the channel's set-up: bit modes and close, with the writes between them
    // shown as "write".
    Trace PinsAndClose() const
    {
        Trace out;
        const auto trace = driver.trace();
        const auto start = std::find(trace.begin(), trace.end(), "setLatencyTimer 2");
        for (auto it = start == trace.end() ? trace.begin() : start + 1; it != trace.end(); ++it) {
            if (it->starts_with("setBitMode") || *it == "close")
                out.push_back(*it);
            else if (it->starts_with("write") && (out.empty() || out.back() != "write"))
                out.push_back("write");
        }
        return out;
    }

    testing_support::TempDir dir;
    platform::VirtualClock clock;
    RecordingDriver driver{&clock};
    AnswersAfterOpen answers{driver};
    FakeHost host{clock};
    rmq417::TFtdi ftdi{answers, clock, host};
    rmq417::TRom rom{ftdi, host};
};

TEST_F(RomStreamTest, ProgramRunSendsPagesOfAtMost256BytesAndReadsTheImageBack)
{
    const Bytes image = Pattern(300);
    const std::string path = File("design.bin", image);
    Answer(IdAnswer(kN25Q128));
    AnswerStatus(kIdle, 3); // erase wait, then one poll after each page
    Answer(image);          // read-back

    EXPECT_EQ(rom.ConfigDeviceProgram(path), 0);

    EXPECT_THAT(FlashCommands(), ElementsAre("9F", "06", "D8 000000 +0", "05", "06", "02 000000 +256", "05", "06",
                                             "02 000100 +44", "05", "03 000000 +300"));
    EXPECT_EQ(PageData(256), Bytes(image.begin(), image.begin() + 256));
    EXPECT_EQ(PageData(44), Bytes(image.begin() + 256, image.end()));
    EXPECT_THAT(PinsAndClose(),
                ElementsAre(kPin2Low, "setBitMode | 00 02", "write", kAllInput, "setBitMode | 00 00", "close"));
    EXPECT_FALSE(driver.isOpen());
}

// The read-back buffer starts out zero, so an image of zeros would match it unread.
TEST_F(RomStreamTest, AReadBackThatNeverArrivesFailsVerifyEvenForAnImageOfZeros)
{
    host.ShowSystemMessage = false;
    Answer(IdAnswer(kN25Q128));
    AnswerStatus(kIdle, 2);

    EXPECT_EQ(rom.ConfigDeviceProgram(File("zeros.bin", Bytes(4, 0x00))), -1);

    EXPECT_EQ(host.lines.back(), report("Verify...NG"));
}

TEST_F(RomStreamTest, RomCheckIdentifiesTheTwoSupportedRomsByTheirCapacityCode)
{
    struct Case {
        std::uint8_t code;
        int result;
        std::vector<testing_support::LogLine> lines;
        std::int32_t capacity;
    };
    const Case cases[] = {
        {kN25Q032,
         0,
         {sys("Config Device ID:0x16 (N25Q032)"), sys("Density: 4194304 Bytes (33554432 bits)"), sys(" = 64 Sectors"),
          sys(" = 16384 Pages"), report("ROM Check...OK")},
         4194304},
        {kN25Q128,
         0,
         {sys("Config Device ID:0x18 (N25Q128)"), sys("Density: 16777216 Bytes (134217728 bits)"),
          sys(" = 256 Sectors"), sys(" = 65536 Pages"), report("ROM Check...OK")},
         16777216},
        {0x15, -1, {report("ROM Check...NG")}, 16777216}, // keeps the last capacity
        {0x17, -1, {report("ROM Check...NG")}, 16777216},
    };
    ASSERT_EQ(ftdi.FTDI_PortOpen(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        host.lines.clear();
        Answer(IdAnswer(c.code));

        EXPECT_EQ(rom.RomCheck(), c.result);

        EXPECT_EQ(host.lines, c.lines);
        EXPECT_EQ(rom.RomCapacity(), c.capacity);
    }

    host.lines.clear();
    EXPECT_EQ(rom.RomCheck(), -1); // no answer at all
    EXPECT_THAT(host.lines, ElementsAre(report("ROM Check...NG")));
}

// Each failing step still releases the reset line and closes the channel, and the ROM is not
// written after it.
TEST_F(RomStreamTest, EveryFailureAfterTheOpenReleasesTheResetLineAndClosesTheChannel)
{
    struct Case {
        const char* what;
        std::function<void()> script;
        const char* file;     // null: a file that does not exist
        std::string lastLine; // of the log with system messages off
        Trace pins;
    };
    host.ShowSystemMessage = false;
    const Trace afterWork{kPin2Low, "setBitMode | 00 02", "write", kAllInput, "setBitMode | 00 00", "close"};
    const Case cases[] = {
        {"reset line",
         [this] { driver.failCall("setBitMode", 1); },
         "a.bin",
         "",
         {kPin2Low, kAllInput, "setBitMode | 00 00", "close"}},
        {"MPSSE mode",
         [this] { driver.failCall("setBitMode", 2); },
         "a.bin",
         "",
         {kPin2Low, "setBitMode | 00 02", kAllInput, "setBitMode | 00 00", "close"}},
        {"set-up stream",
         [this] { driver.failCall("write", 1); },
         "a.bin",
         "",
         {kPin2Low, "setBitMode | 00 02", "write", kAllInput, "setBitMode | 00 00", "close"}},
        {"ROM check", [this] { Answer(IdAnswer(0x15)); }, "a.bin", "ROM Check...NG", afterWork},
        {"missing file", [this] { Answer(IdAnswer(kN25Q128)); }, nullptr, "File Check...", afterWork},
        {"erase wait",
         [this] {
             host.RomStatusCheckLoop = "0";
             Answer(IdAnswer(kN25Q128));
             AnswerStatus(kIdle);
         },
         "a.bin", "Erase....NG", afterWork},
        {"page write",
         [this] {
             Answer(IdAnswer(kN25Q128));
             AnswerStatus(kIdle);
             driver.failCall("write", 7); // set-up, ID, enable, erase, status, enable, page
         },
         "a.bin", "Program...NG", afterWork},
        {"verify",
         [this] {
             Answer(IdAnswer(kN25Q128));
             AnswerStatus(kIdle, 2);
             Answer({0xEE});
         },
         "a.bin", "Verify...NG", afterWork},
        {"release fails",
         [this] {
             Answer(IdAnswer(0x15));
             driver.failCall("setBitMode", 3);
         },
         "a.bin", "ROM Check...NG", afterWork},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        driver.clearCalls();
        host.lines.clear();
        host.RomStatusCheckLoop = "100";
        c.script();
        const std::string path = c.file != nullptr ? File(c.file, {0x5A}) : (dir / "missing.bin").string();

        EXPECT_EQ(rom.ConfigDeviceProgram(path), -1);

        EXPECT_EQ(PinsAndClose(), c.pins);
        EXPECT_FALSE(driver.isOpen());
        EXPECT_EQ(host.lines.empty() ? "" : host.lines.back().text, c.lastLine);
    }
}

TEST_F(RomStreamTest, EraseOnlyErasesTheFirstSectorWithTheResetLineLow)
{
    Answer(IdAnswer(kN25Q032));
    AnswerStatus(kBusy, 2);
    AnswerStatus(kIdle);
    Answer(Bytes(65536, 0xFF)); // the sector read back

    EXPECT_EQ(rom.ConfigDeviceErase(), 0);

    EXPECT_THAT(FlashCommands(), ElementsAre("9F", "06", "D8 000000 +0", "05", "05", "05", "03 000000 +65536"));
    EXPECT_THAT(PinsAndClose(),
                ElementsAre(kPin2Low, "setBitMode | 00 02", "write", kAllInput, "setBitMode | 00 00", "close"));
    EXPECT_THAT(host.lines, testing::Contains(sys("RxBytes:65536, Loop:0OK")));
}

// The erase command may be lost on the wire, or hit another sector: the sector must read back
// erased, every byte of it.
TEST_F(RomStreamTest, EraseOnlyFailsWhenTheSectorDoesNotReadBackErased)
{
    host.ShowSystemMessage = false;
    Bytes oneByteLeft(65536, 0xFF);
    oneByteLeft[65535] = 0xFE;
    for (const Bytes& readBack : {oneByteLeft, Bytes{}}) {
        SCOPED_TRACE(readBack.size());
        driver.clearCalls();
        host.lines.clear();
        host.reasons.clear();
        Answer(IdAnswer(kN25Q032));
        AnswerStatus(kIdle);
        Answer(readBack);

        EXPECT_EQ(rom.ConfigDeviceErase(), -1);

        EXPECT_THAT(host.lines,
                    ElementsAre(report("Configuration Device Erase"), report("ROM Check...OK"), report("Erase....NG")));
        EXPECT_FALSE(driver.isOpen());
        ASSERT_FALSE(host.reasons.empty());
        EXPECT_EQ(host.reasons[0], readBack.empty()
                                       ? "timed out waiting for the flash's answer of 65536 bytes (MPSSE_Read)"
                                       : "the sector at 0x00000000 does not read back erased");
    }
}

TEST_F(RomStreamTest, AFailedOpenEndsTheActionWithoutFurtherCalls)
{
    ftdi.SetPortDescription("no such board");

    EXPECT_EQ(rom.ConfigDeviceErase(), -1);
    EXPECT_EQ(rom.ConfigDeviceProgram(File("a.bin", {1})), -1);

    EXPECT_THAT(driver.names(), ElementsAre("openEx", "openEx"));
}

TEST_F(RomStreamTest, ALoopCountThatIsNoCountFailsTheActionBeforeTheChannelIsOpened)
{
    for (const char* text : {"", "abc", "12x", "-1", " "}) {
        SCOPED_TRACE(text);
        host.lines.clear();
        host.RomStatusCheckLoop = text;

        EXPECT_EQ(rom.ConfigDeviceErase(), -1);
        EXPECT_EQ(rom.ConfigDeviceProgram(File("a.bin", {1})), -1);

        const std::string line = std::string("Config ROM Status Check Loop: \"") + text + "\" is not a valid count";
        EXPECT_THAT(host.lines, ElementsAre(report("Configuration Device Erase"), report(line), report(line)));
        EXPECT_TRUE(driver.calls().empty());
    }
}

// A loop count of N allows N + 1 busy ticks; a status read that keeps failing counts as busy.
TEST_F(RomStreamTest, AnEraseWaitTimesOutOnAFlashThatStaysBusyOrStopsAnswering)
{
    for (const bool answering : {true, false}) {
        SCOPED_TRACE(answering ? "busy" : "no answer");
        ASSERT_EQ(ftdi.FTDI_PortOpen(), 0);
        host.lines.clear();
        host.lines.push_back(report("Erase..."));
        if (answering)
            AnswerStatus(kBusy, 10);

        EXPECT_EQ(rom.WaitMemoryProcess(3), -1);

        EXPECT_THAT(host.lines, ElementsAre(report("Erase......"), sys("MEMORY PROCESS CHECK TIMEOUT.")));
        EXPECT_EQ(driver.callsNamed("write").size(), 4U);
        ftdi.PortCloseSimple();
        driver.clearCalls();
    }
}

TEST_F(RomStreamTest, ALoopCountOfZeroFailsEveryWaitAndEveryStatusCheckWithoutReading)
{
    ASSERT_EQ(ftdi.FTDI_PortOpen(), 0);
    driver.clearCalls();

    EXPECT_EQ(rom.StatusCheck(0), -1);
    EXPECT_TRUE(driver.calls().empty());

    AnswerStatus(kIdle);
    EXPECT_EQ(rom.WaitMemoryProcess(0), -1); // idle at once, but no count left
    AnswerStatus(kBusy);
    EXPECT_EQ(rom.WaitMemoryProcess(0), -1);
    EXPECT_EQ(driver.callsNamed("write").size(), 2U);
}

TEST_F(RomStreamTest, StatusCheckPollsBackToBackUntilTheFlashIsIdle)
{
    ASSERT_EQ(ftdi.FTDI_PortOpen(), 0);
    driver.clearCalls();
    AnswerStatus(kBusy, 2);
    AnswerStatus(kIdle);
    const auto start = clock.nowUs();

    EXPECT_EQ(rom.StatusCheck(3), 0);
    EXPECT_EQ(driver.callsNamed("write").size(), 3U);
    EXPECT_EQ(clock.nowUs(), start);

    AnswerStatus(kBusy, 3);
    EXPECT_EQ(rom.StatusCheck(3), -1);
}

} // namespace
