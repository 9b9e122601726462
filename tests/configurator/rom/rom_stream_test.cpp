// TRom against the recording driver: the flash commands it sends, the reset line and the
// channel around them, and its waits, with the flash's answers scripted.
#include "configurator/rom/rom.h"

#include "platform/clock.h"
#include "tests/support/fake_host.h"
#include "tests/support/mpsse_frames.h"
#include "tests/support/recording_driver.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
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
constexpr std::size_t kSectorBytes = 65536;

// Mode 20 drives the CBUS pins by mask: the high nibble selects outputs and the low nibble gives
// their levels. So 40 makes pin 2 an output at low, and 00 below turns every pin back into an
// input, which releases the line.
const std::string kPin2Low = "setBitMode | 40 20";
const std::string kAllInput = "setBitMode | 00 20";
const Trace kCloseSimple{"setBitMode | 00 00", "close"};

Bytes idAnswer(std::uint8_t capacityCode)
{
    Bytes answer(20, 0x00);
    answer[0] = 0x20;
    answer[1] = 0xBA;
    answer[2] = capacityCode;
    return answer;
}

Bytes pattern(std::size_t count)
{
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 5 + 1);
    return bytes;
}

// Two sectors' worth: all of sector 0 and the first 300 bytes of sector 1, 0xFF but for pages
// 0 and 255 of sector 0 and the two pages of sector 1 (256 bytes at 0x10000, 44 at 0x10100).
Bytes sparseImage()
{
    Bytes image(kSectorBytes + 300, 0xFF);
    const Bytes data = pattern(image.size());
    for (const std::size_t page : {0U, 255U, 256U, 257U}) {
        const std::size_t end = std::min(image.size(), (page + 1) * 256);
        std::copy(data.begin() + static_cast<std::ptrdiff_t>(page * 256),
                  data.begin() + static_cast<std::ptrdiff_t>(end),
                  image.begin() + static_cast<std::ptrdiff_t>(page * 256));
    }
    return image;
}

// The sector of bytes that starts at from, filled up with 0xFF where bytes end, as an erase
// leaves it.
Bytes sectorOf(const Bytes& bytes, std::size_t from)
{
    Bytes sector(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), from + kSectorBytes)));
    sector.resize(kSectorBytes, 0xFF);
    return sector;
}

Bytes joined(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A flash command as "opcode address +data bytes", read from the MPSSE frame of one write;
// empty for writes that are no flash command.
std::string commandText(const Bytes& write)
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
// receive queue after the open's purge, as the flash's answers would. A responder instead
// answers each command that asks for an answer when it is written, so that every read finds
// exactly its own bytes.
class AnswersAfterOpen final : public d2xx::D2xx {
public:
    // Keeps a reference, so the recording driver must outlive this wrapper.
    explicit AnswersAfterOpen(RecordingDriver& driver) : driver_(driver) {}

    void queue(const Bytes& bytes) { answers_.insert(answers_.end(), bytes.begin(), bytes.end()); }
    std::function<Bytes(const Bytes& command)> respond;

    d2xx::Status purge(d2xx::Handle handle, std::uint32_t mask) override
    {
        // The real purge has to run before the answers are queued, or it would clear them along
        // with any stale input.
        const auto status = driver_.purge(handle, mask);
        // The exchange empties the store as it hands the bytes over, so a later purge does not
        // deliver the same answers twice.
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
        const auto status = driver_.write(handle, data, count, written);
        // A command that asks for an answer ends in 0x87 and the three bytes that raise chip select.
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        if (status == d2xx::kOk && count > 4 && bytes[count - 4] == 0x87 && respond)
            driver_.queueRx(respond(Bytes(bytes, bytes + count)));
        return status;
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
    // Bytes waiting for the next purge.
    Bytes answers_;
};

class RomStreamTest : public testing::Test {
protected:
    RomStreamTest()
    {
        ftdi.SetPortDescription(testing_support::kDefaultDescription);
        host_.memInProcessTick = [this](int& count) { return rmq417::memInProcessCheckTick(ftdi, host_, count); };
    }

    std::string file(std::string_view name, const Bytes& bytes) const
    {
        return dir_.write(name, std::string(bytes.begin(), bytes.end())).string();
    }

    // Answers of the flash, in the order in which it will be asked; they arrive after the next
    // open, or at once when the channel is open.
    void answer(const Bytes& bytes)
    {
        if (driver_.isOpen())
            driver_.queueRx(bytes);
        else
            answers_.queue(bytes);
    }
    void answerStatus(std::uint8_t status, int times = 1) { answer(Bytes(static_cast<std::size_t>(times), status)); }

    // Plays the flash through the responder: READ ID of an N25Q128, the status always idle,
    // reads of a whole sector (the pre-read) from held, other reads (the read-back) from readBack.
    void answerAsFlash(Bytes held, Bytes readBack)
    {
        answers_.respond = [held = std::move(held), readBack = std::move(readBack)](const Bytes& command) {
            if (command[6] == 0x9F)
                return idAnswer(kN25Q128);
            if (command[6] == 0x05)
                return Bytes{kIdle};
            const std::size_t address = std::size_t{command[7]} << 16 | std::size_t{command[8]} << 8 | command[9];
            const std::size_t length = command[11] + 256U * command[12] + 1U;
            const Bytes& from = length == kSectorBytes ? held : readBack;
            const auto start = from.begin() + static_cast<std::ptrdiff_t>(address);
            return Bytes(start, start + static_cast<std::ptrdiff_t>(length));
        };
    }

    // The flash commands of the run, in order.
    Trace flashCommands() const
    {
        Trace out;
        for (const auto& write : driver_.writes())
            if (auto command = commandText(write); !command.empty())
                out.push_back(command);
        return out;
    }

    // The data bytes of the page program of that many bytes.
    Bytes pageData(std::size_t count) const
    {
        for (const auto& write : driver_.writes())
            if (write.size() == count + 13 && commandText(write).starts_with("02 "))
                return Bytes(write.begin() + 10, write.end() - 3);
        return {};
    }

    // The calls after the channel's set-up: bit modes and close, with the writes between them
    // shown as "write".
    Trace pinsAndClose() const
    {
        Trace out;
        const auto trace = driver_.trace();
        const auto start = std::find(trace.begin(), trace.end(), "setLatencyTimer 2");
        for (auto it = start == trace.end() ? trace.begin() : start + 1; it != trace.end(); ++it) {
            if (it->starts_with("setBitMode") || *it == "close")
                out.push_back(*it);
            else if (it->starts_with("write") && (out.empty() || out.back() != "write"))
                out.push_back("write");
        }
        return out;
    }

    testing_support::TempDir dir_;
    platform::VirtualClock clock_;
    RecordingDriver driver_{&clock_};
    AnswersAfterOpen answers_{driver_};
    FakeHost host_{clock_};
    rmq417::TFtdi ftdi{answers_, clock_, host_};
    rmq417::TRom rom{ftdi, host_};
};

TEST_F(RomStreamTest, ProgramRunSendsPagesOfAtMost256BytesAndReadsTheImageBack)
{
    const Bytes image = pattern(300);
    const std::string path = file("design.bin", image);
    answer(idAnswer(kN25Q128));
    answerStatus(kIdle, 3); // erase wait, then one poll after each page
    answer(image);          // read-back

    EXPECT_EQ(rom.ConfigDeviceProgram(path), 0);

    EXPECT_THAT(flashCommands(), ElementsAre("9F", "06", "D8 000000 +0", "05", "06", "02 000000 +256", "05", "06",
                                             "02 000100 +44", "05", "03 000000 +300"));
    EXPECT_EQ(pageData(256), Bytes(image.begin(), image.begin() + 256));
    EXPECT_EQ(pageData(44), Bytes(image.begin() + 256, image.end()));
    EXPECT_THAT(pinsAndClose(),
                ElementsAre(kPin2Low, "setBitMode | 00 02", "write", kAllInput, "setBitMode | 00 00", "close"));
    EXPECT_FALSE(driver_.isOpen());
}

// The read-back buffer starts out zero, so an image of zeros would match it unread.
TEST_F(RomStreamTest, AReadBackThatNeverArrivesFailsVerifyEvenForAnImageOfZeros)
{
    host_.ShowSystemMessage = false;
    answer(idAnswer(kN25Q128));
    answerStatus(kIdle, 2);

    EXPECT_EQ(rom.ConfigDeviceProgram(file("zeros.bin", Bytes(4, 0x00))), -1);

    EXPECT_EQ(host_.lines.back(), report("Verify...NG"));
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
        host_.lines.clear();
        answer(idAnswer(c.code));

        EXPECT_EQ(rom.RomCheck(), c.result);

        EXPECT_EQ(host_.lines, c.lines);
        EXPECT_EQ(rom.RomCapacity(), c.capacity);
    }

    host_.lines.clear();
    EXPECT_EQ(rom.RomCheck(), -1); // no answer at all
    EXPECT_THAT(host_.lines, ElementsAre(report("ROM Check...NG")));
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
        std::string reason; // how the first reason given begins
    };
    host_.ShowSystemMessage = false;
    const Trace afterWork{kPin2Low, "setBitMode | 00 02", "write", kAllInput, "setBitMode | 00 00", "close"};
    const Case cases[] = {
        {"reset line",
         [this] { driver_.failCall("setBitMode", 1); },
         "a.bin",
         "",
         {kPin2Low, kAllInput, "setBitMode | 00 00", "close"},
         "FT_SetBitMode failed with FT_IO_ERROR"},
        {"MPSSE mode",
         [this] { driver_.failCall("setBitMode", 2); },
         "a.bin",
         "",
         {kPin2Low, "setBitMode | 00 02", kAllInput, "setBitMode | 00 00", "close"},
         "FT_SetBitMode failed with FT_IO_ERROR"},
        {"set-up stream",
         [this] { driver_.failCall("write", 1); },
         "a.bin",
         "",
         {kPin2Low, "setBitMode | 00 02", "write", kAllInput, "setBitMode | 00 00", "close"},
         "FT_Write failed with FT_IO_ERROR"},
        {"ROM check", [this] { answer(idAnswer(0x15)); }, "a.bin", "ROM Check...NG", afterWork,
         "the flash answered the unknown capacity code 0x15 (ID bytes 20 BA 15; known: 0x16 N25Q032, 0x18 N25Q128)"},
        {"missing file", [this] { answer(idAnswer(kN25Q128)); }, nullptr, "File Check...", afterWork,
         "the file " + (dir_ / "missing.bin").string() + " cannot be opened: "},
        {"erase wait",
         [this] {
             host_.romStatusCheckLoop = "0";
             answer(idAnswer(kN25Q128));
             answerStatus(kIdle);
         },
         "a.bin", "Erase....NG", afterWork, "\"Config ROM Status Check Loop:\" is 0, which allows no status check"},
        {"page write",
         [this] {
             answer(idAnswer(kN25Q128));
             answerStatus(kIdle);
             driver_.failCall("write", 7); // set-up, ID, enable, erase, status, enable, page
         },
         "a.bin", "Program...NG", afterWork, "FT_Write failed with FT_IO_ERROR"},
        {"verify",
         [this] {
             answer(idAnswer(kN25Q128));
             answerStatus(kIdle, 2);
             answer({0xEE});
         },
         "a.bin", "Verify...NG", afterWork,
         "the flash does not read back what was programmed: first at 0x00000000 (read 0xEE, expected 0x5A), 1 of 1 "
         "byte differs"},
        {"release fails",
         [this] {
             answer(idAnswer(0x15));
             driver_.failCall("setBitMode", 3);
         },
         "a.bin", "ROM Check...NG", afterWork, "the flash answered the unknown capacity code 0x15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        driver_.clearCalls();
        host_.lines.clear();
        host_.reasons.clear();
        host_.romStatusCheckLoop = "100";
        c.script();
        const std::string path = c.file != nullptr ? file(c.file, {0x5A}) : (dir_ / "missing.bin").string();

        EXPECT_EQ(rom.ConfigDeviceProgram(path), -1);

        EXPECT_EQ(pinsAndClose(), c.pins);
        EXPECT_FALSE(driver_.isOpen());
        EXPECT_EQ(host_.lines.empty() ? "" : host_.lines.back().text, c.lastLine);
        ASSERT_FALSE(host_.reasons.empty());
        EXPECT_EQ(host_.reasons.front().substr(0, c.reason.size()), c.reason);
    }
}

// No flash answering leaves the data line at one level, and the whole answer says so.
TEST_F(RomStreamTest, AnIdThatNamesNoKnownRomGivesItsBytesInTheReason)
{
    struct Case {
        Bytes answer;
        std::string reason;
    };
    const Case cases[] = {
        {Bytes(20, 0xFF), "the flash answered READ ID with FF FF FF: no flash is answering (its data line MISO "
                          "stays high"},
        {Bytes(20, 0x00), "the flash answered READ ID with 00 00 00: no flash is answering (its data line MISO "
                          "stays low"},
        // A capacity code of 0xFF alone is an answer from some flash.
        {idAnswer(0xFF), "the flash answered the unknown capacity code 0xFF (ID bytes 20 BA FF; known:"},
    };
    ASSERT_EQ(ftdi.FTDI_PortOpen(), 0);
    for (const Case& c : cases) {
        host_.reasons.clear();
        answer(c.answer);

        EXPECT_EQ(rom.RomCheck(), -1);

        ASSERT_EQ(host_.reasons.size(), 1U);
        EXPECT_EQ(host_.reasons[0].substr(0, c.reason.size()), c.reason);
    }
}

TEST_F(RomStreamTest, EraseOnlyErasesTheFirstSectorWithTheResetLineLow)
{
    answer(idAnswer(kN25Q032));
    answerStatus(kBusy, 2);
    answerStatus(kIdle);
    answer(Bytes(65536, 0xFF)); // the sector read back

    EXPECT_EQ(rom.ConfigDeviceErase(), 0);

    EXPECT_THAT(flashCommands(), ElementsAre("9F", "06", "D8 000000 +0", "05", "05", "05", "03 000000 +65536"));
    EXPECT_THAT(pinsAndClose(),
                ElementsAre(kPin2Low, "setBitMode | 00 02", "write", kAllInput, "setBitMode | 00 00", "close"));
    EXPECT_THAT(host_.lines, testing::Contains(sys("RxBytes:65536, Loop:0OK")));
}

// The erase command may be lost on the wire, or hit another sector: the sector must read back
// erased, every byte of it.
TEST_F(RomStreamTest, EraseOnlyFailsWhenTheSectorDoesNotReadBackErased)
{
    host_.ShowSystemMessage = false;
    Bytes oneByteLeft(65536, 0xFF);
    oneByteLeft[65535] = 0xFE;
    const std::pair<Bytes, std::string> cases[] = {
        {oneByteLeft, "the sector at 0x00000000 does not read back erased: the byte at 0x0000FFFF is 0xFE, not 0xFF"},
        {Bytes{}, "timed out waiting for the flash's answer of 65536 bytes (MPSSE_Read)"},
    };
    for (const auto& [readBack, reason] : cases) {
        SCOPED_TRACE(readBack.size());
        driver_.clearCalls();
        host_.lines.clear();
        host_.reasons.clear();
        answer(idAnswer(kN25Q032));
        answerStatus(kIdle);
        answer(readBack);

        EXPECT_EQ(rom.ConfigDeviceErase(), -1);

        EXPECT_THAT(host_.lines,
                    ElementsAre(report("Configuration Device Erase"), report("ROM Check...OK"), report("Erase....NG")));
        EXPECT_FALSE(driver_.isOpen());
        ASSERT_EQ(host_.reasons.size(), 1U);
        EXPECT_EQ(host_.reasons[0].substr(0, reason.size()), reason);
    }
}

// Reading erases and writes nothing: READ ID, then READs, with the FPGA held in reset.
TEST_F(RomStreamTest, ReadAndVerifyOnlySendNothingButReadsWithTheResetLineLow)
{
    const Bytes image = pattern(1000);
    const std::string copy = (dir_ / "copy.bin").string();
    answer(idAnswer(kN25Q032));
    answer(image);

    EXPECT_EQ(rom.readRom(copy, 1000), 0);

    EXPECT_THAT(flashCommands(), ElementsAre("9F", "03 000000 +1000"));
    EXPECT_THAT(pinsAndClose(),
                ElementsAre(kPin2Low, "setBitMode | 00 02", "write", kAllInput, "setBitMode | 00 00", "close"));
    EXPECT_EQ(testing_support::readFile(copy), std::string(image.begin(), image.end()));

    driver_.clearCalls();
    answer(idAnswer(kN25Q032));
    answer(image);

    EXPECT_EQ(rom.verifyRom(file("design.bin", image)), 0);

    EXPECT_THAT(flashCommands(), ElementsAre("9F", "03 000000 +1000"));
    EXPECT_FALSE(driver_.isOpen());
}

// Bytes queued beyond the answer would shift it: the copy is not made.
TEST_F(RomStreamTest, ReadFailsOnBytesBeyondTheAnswer)
{
    const std::string copy = (dir_ / "copy.bin").string();
    answer(idAnswer(kN25Q032));
    answer(pattern(1001));

    EXPECT_EQ(rom.readRom(copy, 1000), -1);

    EXPECT_THAT(host_.reasons, ElementsAre("the board sent 1 byte more than the flash's answer (readFlash)"));
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_FALSE(driver_.isOpen());
}

TEST_F(RomStreamTest, AFailedOpenEndsTheActionWithoutFurtherCalls)
{
    ftdi.SetPortDescription("no such board");

    EXPECT_EQ(rom.ConfigDeviceErase(), -1);
    EXPECT_EQ(rom.ConfigDeviceProgram(file("a.bin", {1})), -1);

    EXPECT_THAT(driver_.names(), ElementsAre("openEx", "openEx"));
}

TEST_F(RomStreamTest, ALoopCountThatIsNoCountFailsTheActionBeforeTheChannelIsOpened)
{
    for (const char* text : {"", "abc", "12x", "-1", " "}) {
        SCOPED_TRACE(text);
        host_.lines.clear();
        host_.romStatusCheckLoop = text;

        EXPECT_EQ(rom.ConfigDeviceErase(), -1);
        EXPECT_EQ(rom.ConfigDeviceProgram(file("a.bin", {1})), -1);

        const std::string line = std::string("Config ROM Status Check Loop: \"") + text + "\" is not a valid count";
        EXPECT_THAT(host_.lines, ElementsAre(report("Configuration Device Erase"), report(line), report(line)));
        EXPECT_TRUE(driver_.calls().empty());
        ASSERT_EQ(host_.reasons.size(), 2U);
        EXPECT_EQ(host_.reasons[0].substr(0, line.size() + 2), line + " (");
        host_.reasons.clear();
    }
}

// A loop count of N allows N + 1 busy ticks; a status read that keeps failing counts as busy.
TEST_F(RomStreamTest, AnEraseWaitTimesOutOnAFlashThatStaysBusyOrStopsAnswering)
{
    for (const bool answering : {true, false}) {
        SCOPED_TRACE(answering ? "busy" : "no answer");
        ASSERT_EQ(ftdi.FTDI_PortOpen(), 0);
        host_.lines.clear();
        host_.lines.push_back(report("Erase..."));
        if (answering)
            answerStatus(kBusy, 10);

        EXPECT_EQ(rom.WaitMemoryProcess(3), -1);

        EXPECT_THAT(host_.lines, ElementsAre(report("Erase......"), sys("MEMORY PROCESS CHECK TIMEOUT.")));
        EXPECT_EQ(driver_.callsNamed("write").size(), 4U);
        ftdi.PortCloseSimple();
        driver_.clearCalls();
    }
}

TEST_F(RomStreamTest, ALoopCountOfZeroFailsEveryWaitAndEveryStatusCheckWithoutReading)
{
    ASSERT_EQ(ftdi.FTDI_PortOpen(), 0);
    driver_.clearCalls();

    EXPECT_EQ(rom.StatusCheck(0), -1);
    EXPECT_TRUE(driver_.calls().empty());

    answerStatus(kIdle);
    EXPECT_EQ(rom.WaitMemoryProcess(0), -1); // idle at once, but no count left
    answerStatus(kBusy);
    EXPECT_EQ(rom.WaitMemoryProcess(0), -1);
    EXPECT_EQ(driver_.callsNamed("write").size(), 2U);
}

TEST_F(RomStreamTest, StatusCheckPollsBackToBackUntilTheFlashIsIdle)
{
    ASSERT_EQ(ftdi.FTDI_PortOpen(), 0);
    driver_.clearCalls();
    answerStatus(kBusy, 2);
    answerStatus(kIdle);
    const auto start = clock_.nowUs();

    EXPECT_EQ(rom.StatusCheck(3), 0);
    EXPECT_EQ(driver_.callsNamed("write").size(), 3U);
    EXPECT_EQ(clock_.nowUs(), start);

    answerStatus(kBusy, 3);
    EXPECT_EQ(rom.StatusCheck(3), -1);
}

// Without SkipUnchanged and the pipeline the program run sends what it always sent, stated frame by frame: every
// covered sector erased, every page programmed (pages of 0xFF too), the image read back in
// 32 KiB chunks.
TEST_F(RomStreamTest, WithoutSkipUnchangedOrPipelineTheProgramStreamIsByteForByteEraseProgramAndVerify)
{
    using namespace sim_test;
    const Bytes image = sparseImage();
    const std::string path = file("design.bin", image);
    std::vector<Bytes> expected{mpsseSetup(), flashCommand({0x9F}, 20)};
    for (const std::uint32_t sector : {0U, 1U}) {
        expected.push_back(flashCommand({0x06}));
        expected.push_back(flashCommand(withAddress(0xD8, sector * kSectorBytes)));
        expected.push_back(flashCommand({0x05}, 1));
    }
    for (std::size_t at = 0; at < image.size(); at += 256) {
        const Bytes page(image.begin() + static_cast<std::ptrdiff_t>(at),
                         image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), at + 256)));
        expected.push_back(flashCommand({0x06}));
        expected.push_back(flashCommand(withAddress(0x02, static_cast<std::uint32_t>(at), page)));
        expected.push_back(flashCommand({0x05}, 1));
    }
    for (std::size_t at = 0; at < image.size(); at += 32768)
        expected.push_back(flashCommand(withAddress(0x03, static_cast<std::uint32_t>(at)),
                                        std::min<std::size_t>(32768, image.size() - at)));

    for (const bool setThenCleared : {false, true}) {
        SCOPED_TRACE(setThenCleared ? "set, then cleared" : "never set");
        driver_.clearCalls();
        rom.setSkipUnchanged(setThenCleared);
        rom.setSkipUnchanged(false);
        rom.setPipeline(setThenCleared);
        rom.setPipeline(false);
        answerAsFlash({}, image);

        EXPECT_EQ(rom.ConfigDeviceProgram(path), 0);

        EXPECT_EQ(driver_.writes(), expected);
        EXPECT_THAT(pinsAndClose(),
                    ElementsAre(kPin2Low, "setBitMode | 00 02", "write", kAllInput, "setBitMode | 00 00", "close"));
    }
}

// With SkipUnchanged each covered sector is read right before its turn, and what it holds
// decides: the image (with 0xFF behind it) is left alone, blank is programmed without erase,
// anything else is erased and programmed. Pages of 0xFF are never programmed. The read-back is
// the same as without the option.
TEST_F(RomStreamTest, SkipUnchangedReadsEachSectorBeforeItsTurnAndWritesOnlyWhatChanges)
{
    const Bytes image = sparseImage();
    const std::string path = file("design.bin", image);
    const Bytes imageSector0 = sectorOf(image, 0);
    const Bytes imageSector1 = sectorOf(image, kSectorBytes);
    const Bytes blank(kSectorBytes, 0xFF);
    const Bytes old(kSectorBytes, 0x5A);
    Bytes dirtyTail = imageSector1; // the image's bytes are right, behind them it is not erased
    dirtyTail.back() = 0xFE;
    Bytes almostBlank = blank;
    almostBlank[1000] = 0x7F;

    const Trace readId{"9F"};
    const Trace read0{"03 000000 +65536"};
    const Trace read1{"03 010000 +65536"};
    const Trace erase0{"06", "D8 000000 +0", "05"};
    const Trace erase1{"06", "D8 010000 +0", "05"};
    const Trace pages0{"06", "02 000000 +256", "05", "06", "02 00FF00 +256", "05"};
    const Trace pages1{"06", "02 010000 +256", "05", "06", "02 010100 +44", "05"};
    const Trace readBack{"03 000000 +32768", "03 008000 +32768", "03 010000 +300"};
    const auto join = [](std::initializer_list<Trace> parts) {
        Trace all;
        for (const Trace& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    struct Case {
        const char* what;
        Bytes held0;
        Bytes held1;
        Trace commands;
        std::vector<int> counts; // erased, skipped, blank, pages
    };
    const Case cases[] = {
        {"both hold the image", imageSector0, imageSector1, join({readId, read0, read1, readBack}), {0, 2, 0, 0}},
        {"both blank", blank, blank, join({readId, read0, read1, pages0, pages1, readBack}), {0, 0, 2, 4}},
        {"an earlier design, then the image",
         old,
         imageSector1,
         join({readId, read0, erase0, read1, pages0, readBack}),
         {1, 1, 0, 2}},
        {"the image, not erased behind it",
         imageSector0,
         dirtyTail,
         join({readId, read0, read1, erase1, pages1, readBack}),
         {1, 1, 0, 2}},
        {"blank but for one byte",
         almostBlank,
         blank,
         join({readId, read0, erase0, read1, pages0, pages1, readBack}),
         {1, 0, 1, 4}},
    };
    rom.setSkipUnchanged(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        driver_.clearCalls();
        answerAsFlash(joined(c.held0, c.held1), image);

        EXPECT_EQ(rom.ConfigDeviceProgram(path), 0);

        EXPECT_EQ(flashCommands(), c.commands);
        const rmq417::RomWriteCounts& counts = rom.writeCounts();
        EXPECT_EQ((std::vector<int>{counts.sectorsErased, counts.sectorsSkipped, counts.sectorsBlank,
                                    counts.pagesProgrammed}),
                  c.counts);
        EXPECT_EQ(counts.bytesVerified, static_cast<std::int64_t>(image.size()));
        EXPECT_FALSE(driver_.isOpen());
    }
}

// A pre-read that does not arrive ends the run before anything is erased or written.
TEST_F(RomStreamTest, SkipUnchangedStopsWhenAPreReadFails)
{
    host_.ShowSystemMessage = false;
    rom.setSkipUnchanged(true);
    answers_.respond = [](const Bytes& command) { return command[6] == 0x9F ? idAnswer(kN25Q128) : Bytes{}; };

    EXPECT_EQ(rom.ConfigDeviceProgram(file("design.bin", sparseImage())), -1);

    EXPECT_THAT(flashCommands(), ElementsAre("9F", "03 000000 +65536"));
    EXPECT_THAT(host_.lines, ElementsAre(report("ROM Check...OK"), report("File Check...OK"), report("Erase...NG")));
    EXPECT_THAT(pinsAndClose(),
                ElementsAre(kPin2Low, "setBitMode | 00 02", "write", kAllInput, "setBitMode | 00 00", "close"));
}

// A pipelined page: write enable, page program, 7500 idle clocks (0.5 ms at 15 MHz) with the
// flash deselected, then a status read.
Bytes pipelinedPage(const Bytes& image, std::size_t at)
{
    using namespace sim_test;
    const Bytes data(image.begin() + static_cast<std::ptrdiff_t>(at),
                     image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), at + 256)));
    Bytes page = joined(flashCommand({0x06}), flashCommand(withAddress(0x02, static_cast<std::uint32_t>(at), data)));
    page = joined(page, {0x8F, 0xA8, 0x03, 0x8E, 0x03}); // 937 bytes and 4 bits of clocks
    return joined(page, flashCommand({0x05}, 1));
}

// The flash for pipelined runs: the status answers of each pipelined write from batches in turn
// (idle once they run out), other status reads busy once pollsBusy, reads from image.
std::function<Bytes(const Bytes&)> pipelinedAnswers(std::vector<Bytes> batches, Bytes image, bool pollsBusy = false)
{
    return [batches = std::move(batches), image = std::move(image), pollsBusy,
            next = std::size_t{0}](const Bytes& command) mutable -> Bytes {
        if (command[6] == 0x9F)
            return idAnswer(kN25Q128);
        if (command[6] == 0x03) {
            const std::size_t address = std::size_t{command[7]} << 16 | std::size_t{command[8]} << 8 | command[9];
            const std::size_t length = command[11] + 256U * command[12] + 1U;
            return Bytes(image.begin() + static_cast<std::ptrdiff_t>(address),
                         image.begin() + static_cast<std::ptrdiff_t>(address + length));
        }
        if (command.size() < 100)
            return Bytes{next > 0 && pollsBusy ? kBusy : kIdle};
        return next < batches.size() ? batches[next++] : Bytes(16, kIdle);
    };
}

// The pages go out 16 a write, each closed by its own idle clocks and status read; the read-back
// stays the same.
TEST_F(RomStreamTest, PipelinedPagesGoSixteenAWriteEachWithIdleClocksAndAStatusRead)
{
    using namespace sim_test;
    const Bytes image = pattern(17 * 256 + 44);
    rom.setPipeline(true);
    answers_.respond = pipelinedAnswers({Bytes(16, kIdle), Bytes{kIdle, kIdle}}, image);

    EXPECT_EQ(rom.ConfigDeviceProgram(file("design.bin", image)), 0);

    Bytes first;
    for (std::size_t page = 0; page < 16; ++page)
        first = joined(first, pipelinedPage(image, page * 256));
    // A batch without a busy page shortens the idle time: 7266 clocks (908 bytes and 2 bits).
    Bytes second = joined(pipelinedPage(image, 16 * 256), pipelinedPage(image, 17 * 256));
    for (const std::ptrdiff_t at : {279, 298 + 10 + 57})
        std::copy_n(Bytes{0x8F, 0x8B, 0x03, 0x8E, 0x01}.begin(), 5, second.begin() + at);
    const auto writes = driver_.writes();
    ASSERT_EQ(writes.size(), 8U);
    EXPECT_EQ(writes[5], first);
    EXPECT_EQ(writes[6], second);
    EXPECT_EQ(writes[7], flashCommand(withAddress(0x03, 0), image.size()));
    EXPECT_EQ(rom.writeCounts().pagesProgrammed, 18);
    EXPECT_THAT(host_.lines, testing::Contains(sys("Pipeline: 18 pages sent, 0 found busy, 0 sent again; idle 469 us "
                                                   "a page at the endOK")));
}

// A busy answer: the flash ignored what followed it, so after a wait for that page the run sends
// again from the next one, with a longer idle time.
TEST_F(RomStreamTest, APageFoundBusyIsWaitedForAndThePagesAfterItAreSentAgain)
{
    using namespace sim_test;
    const Bytes image = pattern(4 * 256);
    rom.setPipeline(true);
    answers_.respond = pipelinedAnswers({Bytes{kIdle, kBusy, kIdle, kIdle}, Bytes{kIdle, kIdle}}, image);

    EXPECT_EQ(rom.ConfigDeviceProgram(file("design.bin", image)), 0);

    const auto writes = driver_.writes();
    ASSERT_EQ(writes.size(), 9U);
    EXPECT_EQ(commandText(writes[6]), "05"); // the wait for page 1
    // 8437 idle clocks (0.5625 ms) now: 1054 bytes and 5 bits of them.
    Bytes again = joined(pipelinedPage(image, 2 * 256), pipelinedPage(image, 3 * 256));
    for (const std::ptrdiff_t at : {279, 279 + 298})
        std::copy_n(Bytes{0x8F, 0x1D, 0x04, 0x8E, 0x04}.begin(), 5, again.begin() + at);
    EXPECT_EQ(writes[7], again);
    EXPECT_EQ(rom.writeCounts().pagesProgrammed, 4);
    const rmq417::PipelineCounts& counts = rom.pipelineCounts();
    EXPECT_EQ((std::vector<int>{counts.pagesSent, counts.pagesFoundBusy, counts.pagesSentAgain}),
              (std::vector<int>{6, 1, 2}));
}

// A flash that stays busy is polled as without the pipeline, and the run fails with the reason.
TEST_F(RomStreamTest, APipelinedPageThatStaysBusyFailsAfterTheStatusChecks)
{
    rom.setPipeline(true);
    host_.romStatusCheckLoop = "3";
    host_.ShowSystemMessage = false;
    answers_.respond = pipelinedAnswers({Bytes{kIdle, kBusy}}, pattern(512), true);

    EXPECT_EQ(rom.ConfigDeviceProgram(file("design.bin", pattern(512))), -1);

    EXPECT_EQ(host_.lines.back(), report("Program...NG"));
    EXPECT_THAT(host_.reasons, testing::Contains(testing::HasSubstr("still busy after 3 status reads")));
}

} // namespace
