// TRom on the simulated board: what the flash holds after each action, and the log it writes.
#include "configurator/rom/rom.h"

#include "d2xx/sim/sim_driver.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "sim/board.h"
#include "tests/support/bit_order.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <tuple>

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::MatchesRegex;
using testing_support::FakeHost;
using testing_support::report;
using testing_support::sys;

constexpr std::size_t kSector = 65536;
constexpr char kOldContent = '\x5A'; // what the flash held before the action
constexpr char kErased = '\xFF';

// The counts as one comparable value: erased, skipped, blank, pages, bytes verified.
std::tuple<int, int, int, int, std::int64_t> counts(const rmq417::RomWriteCounts& c)
{
    return {c.sectorsErased, c.sectorsSkipped, c.sectorsBlank, c.pagesProgrammed, c.bytesVerified};
}

std::string pattern(std::size_t count)
{
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((i * 13 + i / 251) & 0xFF);
    return bytes;
}

class RomBoardTest : public testing::Test {
protected:
    RomBoardTest()
    {
        if (!choice_.driver)
            throw std::runtime_error(choice_.error);
        ftdi.SetPortDescription("RMQ-417 Kestrova");
        host_.memInProcessTick = [this](int& count) { return rmq417::memInProcessCheckTick(ftdi, host_, count); };
    }

    void set(std::string_view name, std::string_view value)
    {
        ASSERT_TRUE(sim::StateFolder(boardDir_).setSetting(0, name, value)) << name;
    }

    // Fills the start of the flash with old content; the board sizes the file when it opens.
    void fillFlash(std::size_t bytes) const { writeFlash(std::string(bytes, kOldContent)); }
    void writeFlash(const std::string& bytes) const
    {
        std::ofstream(folder_.flashFile(0), std::ios::binary | std::ios::trunc) << bytes;
    }

    // The first bytes of the flash.
    std::string flash(std::size_t count) const
    {
        std::string bytes(count, '\0');
        std::ifstream(folder_.flashFile(0), std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(count));
        return bytes;
    }

    std::string file(std::string_view name, const std::string& bytes) const
    {
        return files_.write(name, bytes).string();
    }

    // A line as it was written: without the dots and the "OK" or "NG" appended to it.
    static std::string withoutDotsAndOutcome(std::string text)
    {
        if (text.ends_with("OK") || text.ends_with("NG"))
            text.resize(text.size() - 2);
        return text.substr(0, text.find_last_not_of('.') + 1);
    }

    std::size_t countLinesStartingWith(std::string_view prefix) const
    {
        return static_cast<std::size_t>(std::count_if(host_.lines.begin(), host_.lines.end(),
                                                      [&](const auto& line) { return line.text.starts_with(prefix); }));
    }

    testing_support::TempDir files_;
    testing_support::TempDir board_;
    std::filesystem::path boardDir_ = board_ / "sim";
    sim::StateFolder folder_{boardDir_};
    platform::VirtualClock clock_;
    d2xx::DriverChoice choice_ = d2xx::createSimDriver(boardDir_, clock_);
    FakeHost host_{clock_};
    rmq417::TFtdi ftdi{*choice_.driver, clock_, host_};
    rmq417::TRom rom{ftdi, host_};
};

// The same lines with pipelined pages, also over a flash whose page time spreads.
TEST_F(RomBoardTest, AFullRunShowsOneLinePerStepWithItsDots)
{
    set(sim::key::kTiming, "datasheet"); // a sector erase keeps the flash busy for several ticks
    set(sim::key::kPageTimeSpread, "30/5");
    host_.ShowSystemMessage = false;
    const std::string image = pattern(100 * 256 + 10);

    for (const bool pipeline : {false, true}) {
        SCOPED_TRACE(pipeline ? "pipelined" : "a page at a time");
        host_.lines.clear();
        fillFlash(kSector);
        rom.setPipeline(pipeline);

        EXPECT_EQ(rom.ConfigDeviceProgram(file("design.bin", image)), 0);

        ASSERT_EQ(host_.lines.size(), 5U);
        EXPECT_EQ(host_.lines[0], report("ROM Check...OK"));
        EXPECT_EQ(host_.lines[1], report("File Check...OK"));
        // At least three dots after the heading (GoogleTest's regular expressions on Windows have no {n,}).
        EXPECT_THAT(host_.lines[2].text, MatchesRegex("Erase\\.\\.\\.\\.\\.\\.+OK"));
        EXPECT_EQ(host_.lines[3], report("Program....OK")); // one dot per 100 pages
        EXPECT_EQ(host_.lines[4], report("Verify...OK"));
        EXPECT_EQ(flash(image.size()), image);
        EXPECT_FALSE(folder_.boardInUse(0));
    }
}

// Pages that take longer than the idle time are found busy: the flash ignored what followed them,
// which is sent again, and the flash ends holding the image. The system line gives the counts.
TEST_F(RomBoardTest, PipelinedPagesFoundBusyAreSentAgainUntilTheFlashHoldsTheImage)
{
    set(sim::key::kTiming, "datasheet");
    set(sim::key::kPageTimeSpread, "80/11");
    fillFlash(2 * kSector);
    const std::string image = pattern(300 * 256 + 10);
    rom.setPipeline(true);

    EXPECT_EQ(rom.ConfigDeviceProgram(file("design.bin", image)), 0);

    EXPECT_EQ(flash(image.size()), image);
    const rmq417::PipelineCounts& c = rom.pipelineCounts();
    EXPECT_GT(c.pagesFoundBusy, 0);
    EXPECT_GT(c.pagesSentAgain, 0);
    EXPECT_EQ(c.pagesSent, 301 + c.pagesSentAgain);
    EXPECT_EQ(rom.writeCounts().pagesProgrammed, 301);
    const std::string counts = "Pipeline: " + std::to_string(c.pagesSent) + " pages sent, " +
                               std::to_string(c.pagesFoundBusy) + " found busy, " + std::to_string(c.pagesSentAgain) +
                               " sent again; idle ";
    EXPECT_EQ(countLinesStartingWith(counts), 1U);
    EXPECT_EQ(countLinesStartingWith("Programming (Page:"), 300U + static_cast<std::size_t>(c.pagesSentAgain));
}

// The read-back takes seconds for a large image: the window handles its messages after each chunk.
TEST_F(RomBoardTest, TheWindowProcessesItsMessagesBetweenReadBackChunks)
{
    host_.ShowSystemMessage = false;
    std::vector<int> positionsDuringVerify;
    host_.onProcessMessages = [&] {
        if (host_.lines.back().text.starts_with("Verify..."))
            positionsDuringVerify.push_back(host_.progressPosition);
    };

    EXPECT_EQ(rom.ConfigDeviceProgram(file("design.bin", pattern(3 * 32768 + 100))), 0);

    EXPECT_THAT(positionsDuringVerify, ElementsAre(32768, 65536, 98304, 98304));
}

// Exactly the sectors that the image covers are erased, at least one; the next sector keeps
// what it held. The write counts say the same.
TEST_F(RomBoardTest, ProgramErasesOnlyTheSectorsTheImageCovers)
{
    struct Case {
        std::size_t size;
        std::size_t sectors;
        const char* sizeLine;
        int pages;
    };
    for (const auto& [size, sectors, sizeLine, pages] :
         {Case{0, 1, "= 0 Sectors(65536 Bytes) + 0 Bytes", 0}, Case{1, 1, "= 0 Sectors(65536 Bytes) + 1 Bytes", 1},
          Case{300, 1, "= 0 Sectors(65536 Bytes) + 300 Bytes", 2},
          Case{65535, 1, "= 0 Sectors(65536 Bytes) + 65535 Bytes", 256},
          Case{65536, 1, "= 1 Sectors(65536 Bytes) + 0 Bytes", 256},
          Case{65537, 2, "= 1 Sectors(65536 Bytes) + 1 Bytes", 257},
          Case{131072, 2, "= 2 Sectors(65536 Bytes) + 0 Bytes", 512}}) {
        SCOPED_TRACE(size);
        host_.lines.clear();
        fillFlash(3 * kSector);
        const std::string image = pattern(size);

        EXPECT_EQ(rom.ConfigDeviceProgram(file("design.bin", image)), 0);

        const std::string held = flash(3 * kSector);
        EXPECT_EQ(held.substr(0, size), image);
        EXPECT_EQ(held.substr(size, sectors * kSector - size), std::string(sectors * kSector - size, kErased));
        EXPECT_EQ(held.substr(sectors * kSector, kSector), std::string(kSector, kOldContent));
        EXPECT_EQ(countLinesStartingWith("ERASING"), sectors);
        EXPECT_THAT(host_.lines, Contains(sys(sizeLine)));
        EXPECT_EQ(counts(rom.writeCounts()),
                  std::make_tuple(static_cast<int>(sectors), 0, 0, pages, static_cast<std::int64_t>(size)));
    }
}

TEST_F(RomBoardTest, AnEmptyFileErasesOneSectorWritesNothingAndVerifiesWithSumsOfZero)
{
    fillFlash(2 * kSector);

    EXPECT_EQ(rom.ConfigDeviceProgram(file("empty.bin", "")), 0);

    EXPECT_THAT(host_.lines, Contains(sys("SUM SendData: 0x0")));
    EXPECT_THAT(host_.lines, Contains(sys("SUM VerifyData: 0x0OK")));
    EXPECT_EQ(countLinesStartingWith("Programming"), 0U);
    EXPECT_EQ(countLinesStartingWith("RxBytes"), 0U);
    EXPECT_EQ(flash(2 * kSector), std::string(kSector, kErased) + std::string(kSector, kOldContent));
}

TEST_F(RomBoardTest, EraseOnlyErasesTheFirstSector)
{
    fillFlash(2 * kSector);

    EXPECT_EQ(rom.ConfigDeviceErase(), 0);

    EXPECT_EQ(host_.lines.front(), report("Configuration Device Erase"));
    EXPECT_THAT(host_.lines, Contains(sys("File Size: 1 Bytes (8 bits)")));
    EXPECT_EQ(flash(2 * kSector), std::string(kSector, kErased) + std::string(kSector, kOldContent));
    EXPECT_EQ(counts(rom.writeCounts()), std::make_tuple(1, 0, 0, 0, std::int64_t{65536})); // the erase check
}

// A bit flipped on the way to the board anywhere in the write enable or the erase command (the
// command lost, or another sector hit): "OK" only when the first sector really is erased.
TEST_F(RomBoardTest, EraseOnlySaysOkOnlyForASectorThatReadsBackErased)
{
    host_.ShowSystemMessage = false;
    int failed = 0;
    for (int flipAt = 29; flipAt <= 51; ++flipAt) { // set-up 15 bytes, READ ID 14, then WREN and erase
        SCOPED_TRACE(flipAt);
        fillFlash(kSector);
        set(sim::key::kFlipToBoard, std::to_string(flipAt));
        host_.lines.clear();

        const int result = rom.ConfigDeviceErase();

        const bool erased = flash(kSector) == std::string(kSector, kErased);
        EXPECT_EQ(result, erased ? 0 : -1);
        EXPECT_THAT(host_.lines.back().text, MatchesRegex(erased ? "Erase\\.+OK" : "Erase\\.+NG"));
        failed += result != 0 ? 1 : 0;
    }
    EXPECT_GT(failed, 3) << "the flips hit the erase";
}

TEST_F(RomBoardTest, OnlyTheRbfExtensionReversesTheBitsOfEachByte)
{
    struct Case {
        const char* name;
        char atZero;
    };
    for (const auto& [name, atZero] : {Case{"design.rbf", '\x80'}, Case{"design.bin", '\x01'},
                                       Case{"design.RBF", '\x01'}, Case{"v.rbf/design", '\x01'}}) {
        SCOPED_TRACE(name);

        EXPECT_EQ(rom.ConfigDeviceProgram(file(name, "\x01\xF0")), 0);

        const std::string expected{atZero, atZero == '\x80' ? '\x0F' : '\xF0'};
        EXPECT_EQ(flash(2), expected);
    }
}

TEST_F(RomBoardTest, TheTwoSupportedRomsAreIdentifiedAndTheSixteenMegabitPartIsLeftAlone)
{
    struct Case {
        const char* model;
        std::vector<testing_support::LogLine> idLines; // empty: rejected
    };
    const Case cases[] = {
        {"N25Q032",
         {sys("Config Device ID:0x16 (N25Q032)"), sys("Density: 4194304 Bytes (33554432 bits)"), sys(" = 64 Sectors"),
          sys(" = 16384 Pages"), report("ROM Check...OK")}},
        {"N25Q128",
         {sys("Config Device ID:0x18 (N25Q128)"), sys("Density: 16777216 Bytes (134217728 bits)"),
          sys(" = 256 Sectors"), sys(" = 65536 Pages"), report("ROM Check...OK")}},
        {"M25P16", {report("ROM Check...NG")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        set(sim::key::kFlash, c.model);
        fillFlash(kSector);
        host_.lines.clear();
        const bool accepted = c.idLines.size() > 1;

        EXPECT_EQ(rom.ConfigDeviceErase(), accepted ? 0 : -1);

        EXPECT_NE(std::search(host_.lines.begin(), host_.lines.end(), c.idLines.begin(), c.idLines.end()),
                  host_.lines.end());
        EXPECT_EQ(flash(kSector), std::string(kSector, accepted ? kErased : kOldContent));
        EXPECT_EQ(countLinesStartingWith("ERASING"), accepted ? 1U : 0U);
    }
}

TEST_F(RomBoardTest, AFileOfTheRomsSizeOrLargerIsRefusedBeforeAnythingIsErased)
{
    set(sim::key::kFlash, "N25Q032");
    host_.ShowSystemMessage = false;
    for (const std::uintmax_t size : {4194304U, 4194305U}) {
        SCOPED_TRACE(size);
        fillFlash(kSector);
        host_.lines.clear();
        const auto path = files_ / "large.bin";
        std::ofstream(path).close();
        std::filesystem::resize_file(path, size);

        host_.reasons.clear();

        EXPECT_EQ(rom.ConfigDeviceProgram(path.string()), -1);

        EXPECT_THAT(host_.lines, ElementsAre(report("ROM Check...OK"), report("File Check...NG")));
        EXPECT_EQ(flash(kSector), std::string(kSector, kOldContent));
        EXPECT_THAT(host_.reasons,
                    ElementsAre("the file " + path.string() + " is " + std::to_string(size) +
                                " bytes, too large for the ROM of 4194304 bytes (an image to program must be "
                                "smaller than the ROM)"));
    }
}

// The board answers every read, but one bit of the read-back arrives inverted.
TEST_F(RomBoardTest, VerifyCatchesABitFlippedOnTheWayBack)
{
    set(sim::key::kFlipFromBoard, "600"); // after the ID and status answers, inside the read-back
    host_.ShowSystemMessage = false;
    const std::string image = pattern(1000);

    EXPECT_EQ(rom.ConfigDeviceProgram(file("design.bin", image)), -1);

    EXPECT_EQ(host_.lines.back(), report("Verify...NG"));
    EXPECT_EQ(flash(image.size()), image);
    EXPECT_EQ(counts(rom.writeCounts()), std::make_tuple(1, 0, 0, 4, std::int64_t{1000})); // compared, then NG
}

// A loop count of N allows N + 1 busy ticks; a status read that fails counts as busy.
TEST_F(RomBoardTest, AnEraseWaitOnAFlashThatStaysBusyOrStopsAnsweringTimesOut)
{
    struct Case {
        std::string_view fault;
        bool wholeAction; // a stuck flash refuses even READ ID, so its wait is run alone
    };
    for (const auto& [fault, wholeAction] : {Case{sim::key::kStatusFails, true}, Case{sim::key::kStuckBusy, false}}) {
        SCOPED_TRACE(fault);
        set(fault, "1");
        host_.romStatusCheckLoop = "3";
        host_.lines.clear();

        if (wholeAction) {
            EXPECT_EQ(rom.ConfigDeviceErase(), -1);
        } else {
            ASSERT_EQ(ftdi.FTDI_PortOpen(), 0);
            ASSERT_EQ(ftdi.MPSSE_Init(), 0);
            EXPECT_EQ(rom.WaitMemoryProcess(3), -1);
            ftdi.PortCloseSimple();
        }

        EXPECT_EQ(countLinesStartingWith("MEMORY PROCESS CHECK TIMEOUT."), 1U);
        if (wholeAction) {
            EXPECT_EQ(host_.lines[host_.lines.size() - 2], sys("MEMORY PROCESS CHECK TIMEOUT.NG"));
        }
        set(fault, "0");
    }
}

// What the run's record hears of an action: the open, the flash, the file and each long step.
TEST_F(RomBoardTest, EachStepIsToldToTheRunsRecord)
{
    const std::string path = file("design.rbf", pattern(300));

    EXPECT_EQ(rom.ConfigDeviceProgram(path), 0);
    EXPECT_EQ(rom.ConfigDeviceErase(), 0);

    EXPECT_THAT(host_.record, ElementsAre("port open", "flash 20 BA 18 N25Q128 16777216",
                                          "file " + path + " 300 reversed", "phase erase 65536", "phase end",
                                          "phase program 1", "phase end", "phase verify 1", "phase end", "port open",
                                          "flash 20 BA 18 N25Q128 16777216", "phase erase 65536", "phase end"));

    set(sim::key::kFlash, "M25P16");
    host_.record.clear();
    EXPECT_EQ(rom.ConfigDeviceErase(), -1);
    EXPECT_THAT(host_.record, ElementsAre("port open", "flash 20 20 15  0")) << "the ID of a flash it does not know";
}

// A stop request ends the step under way at its next unit of work (a sector, a page, a chunk of
// the read-back) as failed; the later steps do not run and the board is released.
TEST_F(RomBoardTest, AStopRequestEndsTheStepUnderWay)
{
    host_.ShowSystemMessage = false;
    struct Case {
        const char* phase;
        std::vector<testing_support::LogLine> lastLines;
        char atZero; // what the flash holds at address 0 afterwards
    };
    const Case cases[] = {
        {"phase erase 65536", {report("File Check...OK"), report("Erase...NG")}, kErased},
        {"phase program 1", {report("Erase....OK"), report("Program...NG")}, kErased},
        {"phase verify 1", {report("Program....OK"), report("Verify...NG")}, pattern(1)[0]},
    };
    for (const auto& [c, pipeline] :
         {std::pair{cases[0], false}, {cases[1], false}, {cases[2], false}, {cases[1], true}, {cases[2], true}}) {
        SCOPED_TRACE(std::string(c.phase) + (pipeline ? ", pipelined" : ""));
        rom.setPipeline(pipeline);
        fillFlash(kSector);
        host_.lines.clear();
        host_.record.clear();
        // The phase is copied: clang (and so the naming check) cannot capture a structured binding.
        host_.stopWhen = [&, phase = c.phase] { return !host_.record.empty() && host_.record.back() == phase; };

        EXPECT_EQ(rom.ConfigDeviceProgram(file("design.bin", pattern(100 * 256))), -1);

        ASSERT_GE(host_.lines.size(), 2U);
        EXPECT_EQ(std::vector(host_.lines.end() - 2, host_.lines.end()), c.lastLines);
        EXPECT_EQ(flash(1)[0], c.atZero);
        EXPECT_FALSE(folder_.boardInUse(0));
    }
}

// A flash that stays busy would hold the erase wait for (loop count + 1) ticks of 100 ms and a
// page's status polls for as many reads as the loop count allows: a stop request ends either
// wait at its next turn.
TEST_F(RomBoardTest, AStopRequestEndsTheWaitsForABusyFlash)
{
    set(sim::key::kStuckBusy, "1");
    int asked = 0;
    host_.stopWhen = [&] { return ++asked > 3; };
    ASSERT_EQ(ftdi.FTDI_PortOpen(), 0);
    ASSERT_EQ(ftdi.MPSSE_Init(), 0);

    std::uint64_t start = clock_.nowUs();
    rom.WaitMemoryProcess(100);
    EXPECT_LE(clock_.nowUs() - start, 400'000U);
    EXPECT_FALSE(host_.memInProcessCheckEnabled());

    asked = 0;
    start = clock_.nowUs();
    EXPECT_EQ(rom.StatusCheck(1'000'000), -1);
    EXPECT_LE(clock_.nowUs() - start, 50'000U);
    EXPECT_TRUE(host_.reasons.empty()) << "a stop is no timeout";
    ftdi.PortCloseSimple();
}

// ---- Skip unchanged ----------------------------------------------------------------------------

// Whatever each sector held, the flash ends as erase and program would leave it: the image, 0xFF
// behind it to the sector's end, the next sector untouched. One system line says what was done
// with each sector, one more gives the totals.
TEST_F(RomBoardTest, SkipUnchangedLeavesTheFlashAsEraseAndProgramWouldAndSaysWhatItDidPerSector)
{
    const std::string image = pattern(2 * kSector + 300);
    const std::string right = image + std::string(kSector - 300, kErased);
    const std::string sector[] = {right.substr(0, kSector), right.substr(kSector, kSector),
                                  right.substr(2 * kSector, kSector)};
    const std::string blank(kSector, kErased);
    const std::string old(kSector, kOldContent);
    std::string dirtyTail = sector[2]; // the image's bytes are right, behind them it is not erased
    dirtyTail.back() = '\x00';
    const std::string skipped = ": already holds the image";
    const std::string blankLine = ": programmed without erase";
    struct Case {
        const char* what;
        std::string held;
        std::vector<std::string> sectorLines;
        std::tuple<int, int, int, int, std::int64_t> counts;
    };
    const std::int64_t verified = static_cast<std::int64_t>(image.size());
    const Case cases[] = {
        {"the image already",
         right,
         {"SKIPPED (Sector:0 @0x00000000)" + skipped, "SKIPPED (Sector:1 @0x00010000)" + skipped,
          "SKIPPED (Sector:2 @0x00020000)" + skipped},
         {0, 3, 0, 0, verified}},
        {"blank",
         blank + blank + blank,
         {"BLANK (Sector:0 @0x00000000)" + blankLine, "BLANK (Sector:1 @0x00010000)" + blankLine,
          "BLANK (Sector:2 @0x00020000)" + blankLine},
         {0, 0, 3, 514, verified}},
        {"an earlier design",
         old + old + old,
         {"ERASING (Sector:0 @0x00000000)", "ERASING (Sector:1 @0x00010000)", "ERASING (Sector:2 @0x00020000)"},
         {3, 0, 0, 514, verified}},
        {"one of each",
         sector[0] + blank + dirtyTail,
         {"SKIPPED (Sector:0 @0x00000000)" + skipped, "BLANK (Sector:1 @0x00010000)" + blankLine,
          "ERASING (Sector:2 @0x00020000)"},
         {1, 1, 1, 258, verified}},
    };
    const std::string path = file("design.bin", image);
    rom.setSkipUnchanged(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFlash(c.held + old);
        host_.lines.clear();

        EXPECT_EQ(rom.ConfigDeviceProgram(path), 0);

        EXPECT_EQ(flash(4 * kSector), right + old);
        std::vector<std::string> sectorLines;
        for (const auto& line : host_.lines) {
            if (line.kind == testing_support::LogLine::Kind::kSystem &&
                (line.text.starts_with("SKIPPED") || line.text.starts_with("BLANK") ||
                 line.text.starts_with("ERASING")))
                sectorLines.push_back(withoutDotsAndOutcome(line.text));
        }
        EXPECT_EQ(sectorLines, c.sectorLines);
        const auto [erased, skippedSectors, blankSectors, pages, bytes] = c.counts;
        EXPECT_THAT(host_.lines,
                    Contains(sys("Sectors: " + std::to_string(skippedSectors) + " skipped, " +
                                 std::to_string(blankSectors) + " programmed without erase, " + std::to_string(erased) +
                                 " erased; " + std::to_string(pages) + " pages programmed")));
        EXPECT_EQ(counts(rom.writeCounts()), c.counts);
    }
}

// An empty image covers the first sector as the erase does: blank, it is left alone.
TEST_F(RomBoardTest, SkipUnchangedWithAnEmptyImageErasesTheFirstSectorOnlyWhereItIsNotBlank)
{
    const std::string path = file("empty.bin", "");
    rom.setSkipUnchanged(true);
    for (const char held : {kErased, kOldContent}) {
        SCOPED_TRACE(static_cast<int>(held));
        writeFlash(std::string(kSector, held) + std::string(kSector, kOldContent));

        EXPECT_EQ(rom.ConfigDeviceProgram(path), 0);

        EXPECT_EQ(flash(2 * kSector), std::string(kSector, kErased) + std::string(kSector, kOldContent));
        EXPECT_EQ(counts(rom.writeCounts()),
                  std::make_tuple(held == kErased ? 0 : 1, held == kErased ? 1 : 0, 0, 0, std::int64_t{0}));
    }
}

// With the system lines off the steps keep their lines. A sector that is only read adds a dot,
// so the line grows while the flash is read, and the progress bar steps through every sector.
TEST_F(RomBoardTest, SkipUnchangedKeepsOneLinePerStepAndShowsProgressWhileItReads)
{
    set(sim::key::kTiming, "datasheet");
    host_.ShowSystemMessage = false;
    const std::string image = pattern(3 * kSector + 10);
    writeFlash(image.substr(0, 2 * kSector) + std::string(2 * kSector, kOldContent));
    rom.setSkipUnchanged(true);

    EXPECT_EQ(rom.ConfigDeviceProgram(file("design.bin", image)), 0);

    ASSERT_EQ(host_.lines.size(), 5U);
    EXPECT_EQ(host_.lines[0], report("ROM Check...OK"));
    EXPECT_EQ(host_.lines[1], report("File Check...OK"));
    // Two dots for the two sectors read, then seven timer ticks or more for each of two erases.
    EXPECT_THAT(host_.lines[2].text, MatchesRegex("Erase\\.\\.\\.\\.\\.\\.\\.\\.\\.\\.\\.\\.\\.\\.\\.\\.\\.\\.\\.+OK"));
    EXPECT_EQ(host_.lines[3], report("Program..........OK")); // a dot per 100 pages of the image, written or not
    EXPECT_EQ(host_.lines[4], report("Verify...OK"));
    using testing_support::ProgressEvent;
    const std::vector<ProgressEvent> erasePhase(host_.progress.begin(), host_.progress.begin() + 7);
    EXPECT_THAT(erasePhase,
                ElementsAre(ProgressEvent{ProgressEvent::Kind::kPosition, 0},
                            ProgressEvent{ProgressEvent::Kind::kMax, 4}, ProgressEvent{ProgressEvent::Kind::kStep, 1},
                            ProgressEvent{ProgressEvent::Kind::kStep, 1}, ProgressEvent{ProgressEvent::Kind::kStep, 1},
                            ProgressEvent{ProgressEvent::Kind::kStep, 1},
                            ProgressEvent{ProgressEvent::Kind::kPosition, 4}));
    EXPECT_EQ(flash(image.size()), image);
}

// A pre-read is only a guess: a bit inverted on its way back can make a sector look as if it
// held the image, or as if it were blank. Verify reads the flash again and says NG.
TEST_F(RomBoardTest, SkipUnchangedVerifyCatchesAPreReadThatLies)
{
    host_.ShowSystemMessage = false;
    const std::string image = pattern(1000); // byte 1 is 0x0D: bit 0 set
    const std::string path = file("design.bin", image);
    std::string almostImage = image + std::string(kSector - image.size(), kErased);
    almostImage[1] = '\x0C';
    std::string almostBlank(kSector, kErased);
    almostBlank[1] = '\xFE';
    struct Case {
        const char* what;
        std::string held;
        std::tuple<int, int, int, int, std::int64_t> counts;
    };
    const Case cases[] = {
        {"looks as if it held the image", almostImage, {0, 1, 0, 0, 1000}},
        {"looks blank", almostBlank, {0, 0, 1, 4, 1000}},
    };
    rom.setSkipUnchanged(true);
    set(sim::key::kFlipFromBoard, "21"); // after the 20 bytes of READ ID: byte 1 of the pre-read
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFlash(c.held);
        host_.lines.clear();

        EXPECT_EQ(rom.ConfigDeviceProgram(path), -1);

        EXPECT_EQ(host_.lines.back(), report("Verify...NG"));
        EXPECT_EQ(flash(2)[1], '\x0C');
        EXPECT_EQ(counts(rom.writeCounts()), c.counts);
    }
}

} // namespace

namespace {

constexpr std::size_t kN25Q032Bytes = 4U << 20;

class RomReadTest : public RomBoardTest {
protected:
    RomReadTest()
    {
        set(sim::key::kFlash, "N25Q032");
        writeFlash(rom_);
        host_.ShowSystemMessage = false;
    }

    std::string path(std::string_view name) const { return (files_ / name).string(); }

    const std::string rom_ = pattern(kN25Q032Bytes);
};

// The whole ROM by default, else the length asked for; the log has a dot per 256 KiB.
TEST_F(RomReadTest, ReadCopiesTheRomOrItsFirstBytesIntoAFile)
{
    EXPECT_EQ(rom.readRom(path("all.bin"), std::nullopt), 0);
    EXPECT_EQ(testing_support::readFile(files_ / "all.bin"), rom_);
    EXPECT_THAT(host_.lines, ElementsAre(report("Configuration Device Read"), report("ROM Check...OK"),
                                         report("Read" + std::string(3 + 16, '.') + "OK"), report("File Write...OK")));

    for (const std::uint32_t length : {1U, 65536U, 65537U, 300000U, 4194304U}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(rom.readRom(path("part.bin"), length), 0);
        EXPECT_EQ(testing_support::readFile(files_ / "part.bin"), rom_.substr(0, length));
    }
    EXPECT_EQ(flash(kN25Q032Bytes), rom_) << "nothing written";
    EXPECT_FALSE(folder_.boardInUse(0));
}

// The file is replaced only by a whole read: a failed one leaves it as it was.
TEST_F(RomReadTest, AReadThatFailsLeavesTheFileAsItWas)
{
    struct Case {
        const char* what;
        std::optional<std::uint32_t> length;
        std::string reason;
    };
    const Case cases[] = {
        {"longer than the ROM", 4194305U, "asked to read 4194305 bytes, more than the ROM holds (4194304 bytes)"},
        {"unplugged", std::nullopt, "the board was removed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string old = files_.write("backup.bin", "old").string();
        host_.reasons.clear();
        if (c.length == std::nullopt)
            set(sim::key::kUnplugAfter, "200"); // in the third READ command

        EXPECT_EQ(rom.readRom(old, c.length), -1);

        EXPECT_EQ(testing_support::readFile(old), "old");
        ASSERT_FALSE(host_.reasons.empty());
        EXPECT_EQ(host_.reasons.front(), c.reason);
        set(sim::key::kUnplugAfter, "");
    }
}

TEST_F(RomReadTest, AFileThatCannotBeWrittenSaysWhy)
{
    std::filesystem::create_directories(files_ / "folder.bin");

    EXPECT_EQ(rom.readRom(path("folder.bin"), 10U), -1);
    EXPECT_EQ(rom.readRom(path("no-such-folder/x.bin"), 10U), -1);

    EXPECT_EQ(host_.lines.back(), report("File Write...NG"));
    EXPECT_THAT(host_.reasons,
                ElementsAre("the file " + path("folder.bin") +
                                " cannot be written (a folder of that name is in its place); it was left as it was",
                            "the file " + path("no-such-folder/x.bin") +
                                " cannot be written (its folder does not exist); it was left as it was"));
}

// The run's record hears of the open, the flash, the file compared and the one long step; a read
// writes nothing, a verify counts the bytes it compared; a stop ends the step at its next chunk.
TEST_F(RomReadTest, ReadAndVerifyOnlyTellTheRunsRecordAndStopAtTheNextChunk)
{
    const std::string copy = path("copy.bin");
    EXPECT_EQ(rom.readRom(copy, 300000U), 0);
    EXPECT_THAT(host_.record, ElementsAre("port open", "flash 20 BA 16 N25Q032 4194304", "phase read 1", "phase end"));
    EXPECT_EQ(counts(rom.writeCounts()), std::make_tuple(0, 0, 0, 0, std::int64_t{0}));

    host_.record.clear();
    EXPECT_EQ(rom.verifyRom(copy), 0);
    EXPECT_THAT(host_.record, ElementsAre("port open", "flash 20 BA 16 N25Q032 4194304",
                                          "file " + copy + " 300000 as read", "phase verify 1", "phase end"));
    EXPECT_EQ(counts(rom.writeCounts()), std::make_tuple(0, 0, 0, 0, std::int64_t{300000}));

    int chunks = 0;
    host_.stopWhen = [&] { return host_.record.back() == "phase read 1" && ++chunks > 2; };
    EXPECT_EQ(rom.readRom(path("stopped.bin"), std::nullopt), -1);
    EXPECT_EQ(host_.lines.back(), report("Read...NG"));
    EXPECT_FALSE(std::filesystem::exists(files_ / "stopped.bin"));
    EXPECT_FALSE(folder_.boardInUse(0));
}

// Verify-only reads and compares: equal, or the first difference and how many bytes differ. An
// empty file matches nothing.
TEST_F(RomReadTest, VerifyOnlyComparesTheRomWithTheFileAndWritesNothing)
{
    std::string changed = rom_.substr(0, 300000);
    changed[70000] = static_cast<char>(~changed[70000]);
    changed[299999] = static_cast<char>(changed[299999] ^ 1);
    const std::string reversed = testing_support::reversedBits(rom_.substr(0, 1000));
    struct Case {
        const char* name;
        std::string file;
        int result;
        std::string reason; // empty: none
    };
    const std::string at70000 =
        "first at 0x00011170 (read 0x" + platform::upperCase(platform::hex(static_cast<unsigned char>(rom_[70000]))) +
        ", expected 0x" + platform::upperCase(platform::hex(static_cast<unsigned char>(changed[70000]))) + ")";
    const Case cases[] = {
        {"same.bin", rom_.substr(0, 300000), 0, ""},
        {"whole.bin", rom_, 0, ""}, // as large as the ROM: a --read of all of it
        {"empty.bin", "", -1, "is empty: there is nothing to compare the ROM with"},
        {"design.rbf", reversed, 0, ""},                     // reversed back, as -P writes it
        {"design.bin", reversed, -1, "first at 0x00000001"}, // 0x00 reads the same both ways
        {"changed.bin", changed, -1, at70000 + ", 2 of 300000 bytes differ"},
        {"larger.bin", rom_ + "x", -1, "is 4194305 bytes, larger than the ROM of 4194304 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_.lines.clear();
        host_.reasons.clear();

        EXPECT_EQ(rom.verifyRom(file(c.name, c.file)), c.result);

        if (c.reason.empty()) {
            EXPECT_THAT(host_.reasons, testing::IsEmpty());
            EXPECT_EQ(host_.lines.back().text.substr(0, 9), "Verify...");
            EXPECT_EQ(host_.lines.back().text.substr(host_.lines.back().text.size() - 2), "OK");
        } else {
            ASSERT_EQ(host_.reasons.size(), 1U);
            EXPECT_THAT(host_.reasons[0], testing::HasSubstr(c.reason));
        }
    }
    EXPECT_EQ(flash(kN25Q032Bytes), rom_) << "nothing written";
}

} // namespace
