#include "configurator/ftdi/ftdi.h"

#include "platform/clock.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_port_list.h"
#include "tests/support/recorded_channel.h"
#include "tests/support/recording_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <numeric>

namespace {

using rmq417::BoardId;
using testing::ElementsAre;
using testing_support::FakeHost;
using testing_support::FakePortList;
using testing_support::LogLine;
using testing_support::RecordingDriver;
using testing_support::report;
using testing_support::sys;
using Bytes = std::vector<std::uint8_t>;

class FtdiTest : public testing::Test, protected testing_support::RecordedChannel {};

const std::vector<std::string> kOpenTrace{
    "openEx RMQ-417 Kestrova 2",   "resetDevice",        "purge 3",
    "setUSBParameters 4096 65536", "setTimeouts 0 2000", "setLatencyTimer 2",
};

// ---------------------------------------------------------------------------------------------
// Open and close

TEST_F(FtdiTest, PortOpenMakesTheDriverCallsInOrderWithItsWaits)
{
    EXPECT_EQ(ftdi.FTDI_PortOpen(), 0);

    EXPECT_EQ(driver_.trace(), kOpenTrace);
    const auto& calls = driver_.calls();
    EXPECT_EQ(calls[2].atUs - calls[1].atUs, 100'000U) << "100 ms between the reset and the purge";
    EXPECT_EQ(elapsedMs(), 200U) << "and 100 ms after the settings";
    for (std::size_t i = 1; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].handle, driver_.openHandle) << calls[i];
    EXPECT_THAT(host_.lines, ElementsAre(sys("Port open")));
}

TEST_F(FtdiTest, PortOpenStopsAtTheFirstFailedSettingAndClosesTheChannel)
{
    for (std::size_t failing = 1; failing < kOpenTrace.size(); ++failing) {
        const std::string step = kOpenTrace[failing].substr(0, kOpenTrace[failing].find(' '));
        SCOPED_TRACE(step);
        driver_.clearCalls();
        host_.lines.clear();
        host_.reasons.clear();
        driver_.failCall(step, 1);

        EXPECT_EQ(ftdi.FTDI_PortOpen(), -1);

        std::vector<std::string> expected(kOpenTrace.begin(), kOpenTrace.begin() + static_cast<long>(failing) + 1);
        expected.push_back("close");
        EXPECT_EQ(driver_.trace(), expected);
        EXPECT_FALSE(driver_.isOpen());
        EXPECT_THAT(host_.lines, ElementsAre(sys("Error::FTDI_PortOpen()::Setting()")));
        const std::string call = "FT_" + std::string(1, static_cast<char>(std::toupper(step[0]))) + step.substr(1);
        EXPECT_THAT(host_.reasons, ElementsAre(call + " failed with FT_IO_ERROR"));
    }
}

TEST_F(FtdiTest, PortOpenOfAnUnknownDescriptionReportsAndStops)
{
    for (const std::string description : {"RMQ-417 Other", ""}) {
        SCOPED_TRACE(description);
        driver_.clearCalls();
        host_.lines.clear();
        ftdi.SetPortDescription(description);

        EXPECT_EQ(ftdi.FTDI_PortOpen(), -1);

        ASSERT_EQ(driver_.calls().size(), 1U);
        EXPECT_EQ(driver_.calls()[0].name, "openEx");
        EXPECT_EQ(driver_.calls()[0].text, description);
        EXPECT_THAT(host_.lines, ElementsAre(sys("PORT OPEN ERROR")));
    }
}

TEST_F(FtdiTest, PortCloseSimpleResetsTheBitModeThenCloses)
{
    ASSERT_EQ(ftdi.FTDI_PortOpen(), 0);
    EXPECT_EQ(ftdi.PortCloseSimple(), 0);

    const auto trace = driver_.trace();
    EXPECT_EQ(std::vector<std::string>(trace.end() - 2, trace.end()),
              (std::vector<std::string>{"setBitMode | 00 00", "close"}));
    EXPECT_THAT(host_.lines, ElementsAre(sys("Port open"), sys("Port Close")));
    EXPECT_FALSE(driver_.isOpen());
}

TEST_F(FtdiTest, PortCloseSimpleFailures)
{
    struct Case {
        const char* failing;
        LogLine line;
    };
    for (const auto& [failing, line] :
         {Case{"setBitMode", sys("Error::PortCloseSimple()::FT_SetBitMode()")},
          Case{"close", sys("Error::PortCloseSimple()::FT_Close()")}}) { // a failed close last
        SCOPED_TRACE(failing);
        open();
        driver_.failCall(failing, 1);

        EXPECT_EQ(ftdi.PortCloseSimple(), -1);

        EXPECT_THAT(host_.lines, ElementsAre(line));
        EXPECT_EQ(driver_.names().back(), "close") << "the handle is released even when the mode reset fails";
    }
}

TEST_F(FtdiTest, FwCloseClosesWithoutModeResetOrLogLine)
{
    open();
    EXPECT_EQ(ftdi.FW_Close(), d2xx::kOk);
    EXPECT_EQ(driver_.trace(), std::vector<std::string>{"close"});
    EXPECT_TRUE(host_.lines.empty());
}

TEST_F(FtdiTest, CbusSettingsAndTheirFailures)
{
    open();
    EXPECT_EQ(ftdi.CBUS_Pin2Low(), 0);
    EXPECT_EQ(ftdi.CBUS_AllInput(), 0);
    driver_.failFrom("setBitMode", 1);
    EXPECT_EQ(ftdi.CBUS_Pin2Low(), -1);
    EXPECT_EQ(ftdi.CBUS_AllInput(), -1);

    EXPECT_THAT(driver_.trace(),
                ElementsAre("setBitMode | 40 20", "setBitMode | 00 20", "setBitMode | 40 20", "setBitMode | 00 20"));
    EXPECT_TRUE(host_.lines.empty());
}

TEST_F(FtdiTest, FwGetBitModePassesThePinByte)
{
    open();
    driver_.pins = 0x08;
    std::uint8_t pins = 0;
    EXPECT_EQ(ftdi.FW_GetBitMode(&pins), d2xx::kOk);
    EXPECT_EQ(pins, 0x08);
}

// ---------------------------------------------------------------------------------------------
// Channel listing

TEST_F(FtdiTest, PortListWithNoDeviceShowsTheCountOnly)
{
    driver_.setDevices({});
    FakePortList list;

    EXPECT_EQ(ftdi.FTDI_PortList(list), -1);

    EXPECT_EQ(list.clears, 1);
    EXPECT_EQ(list.text, "Select Port...");
    EXPECT_TRUE(list.items.empty());
    EXPECT_THAT(host_.lines, ElementsAre(report("Number of detected channels: 0")));
    EXPECT_EQ(driver_.names(), std::vector<std::string>{"createDeviceInfoList"});
}

TEST_F(FtdiTest, PortListWithTwoBoardsListsBothInDriverOrder)
{
    auto second = RecordingDriver::device("RMQ-417 Second", "FT7Z9Q2", 0x2b1);
    second.Flags = 0x3;
    second.Handle = 0xABCD;
    driver_.setDevices({RecordingDriver::device("RMQ-417 Kestrova", "FT000001", 0x11), second});
    FakePortList list;

    EXPECT_EQ(ftdi.FTDI_PortList(list), 0);

    EXPECT_EQ(list.text, "Select Port...");
    EXPECT_THAT(list.items, ElementsAre("RMQ-417 Kestrova", "RMQ-417 Second"));
    EXPECT_THAT(host_.lines,
                ElementsAre(report("Number of detected channels: 2"), report("No.0:"), report("  Flags: 0x2"),
                            report("  Type: 0x8"), report("  ID: 0x4036014"), report("  LocId: 0x11"),
                            report("  SerialNumber: FT000001"), report("  Handle: 0x0"),
                            report("  Description: RMQ-417 Kestrova"), report("No.1:"), report("  Flags: 0x3"),
                            report("  Type: 0x8"), report("  ID: 0x4036014"), report("  LocId: 0x2b1"),
                            report("  SerialNumber: FT7Z9Q2"), report("  Handle: 0xabcd"),
                            report("  Description: RMQ-417 Second")));
}

TEST_F(FtdiTest, PortListTellsBoardsOfOneDescriptionApart)
{
    driver_.setDevices(
        {RecordingDriver::device("RMQ-417 Kestrova", "A1", 0x11),
         RecordingDriver::device("RMQ-417 Kestrova", "A2", 0x12), RecordingDriver::device("RMQ-417 Second", "B1", 0x13),
         RecordingDriver::device("RMQ-417 Kestrova", "", 0x14), RecordingDriver::device("RMQ-417 Third", "B1", 0x15)});
    FakePortList list;

    EXPECT_EQ(ftdi.FTDI_PortList(list), 0);

    EXPECT_THAT(list.items, ElementsAre("RMQ-417 Kestrova (A1)", "RMQ-417 Kestrova (A2)", "RMQ-417 Second",
                                        "RMQ-417 Kestrova (0x14)", "RMQ-417 Third"));
    EXPECT_THAT(list.descriptions, ElementsAre("RMQ-417 Kestrova", "RMQ-417 Kestrova", "RMQ-417 Second",
                                               "RMQ-417 Kestrova", "RMQ-417 Third"));
    // A serial number that two boards carry finds neither: they go by location.
    EXPECT_THAT(list.boards, ElementsAre(BoardId{"A1", 0x11}, BoardId{"A2", 0x12}, BoardId{"", 0x13}, BoardId{"", 0x14},
                                         BoardId{"", 0x15}));
    EXPECT_EQ(host_.lines.size(), 1U + 5U * 8U) << "the log lines stay as they are";
    EXPECT_THAT(host_.texts(), testing::Contains("  Description: RMQ-417 Kestrova"));
}

TEST_F(FtdiTest, PortOpenOfTheChosenBoardAndWhyItFails)
{
    auto held = RecordingDriver::device("RMQ-417 Kestrova", "A3", 0x16);
    held.Flags = 0x3;
    driver_.setDevices({RecordingDriver::device("RMQ-417 Kestrova", "A1", 0x11),
                        RecordingDriver::device("RMQ-417 Kestrova", "A2", 0x12),
                        RecordingDriver::device("RMQ-417 Second", "B1", 0x13), held});
    struct Case {
        const char* name;
        std::string description;
        rmq417::BoardChoice choice;
        d2xx::Status openStatus; // scripted answer of the open; kOk: the driver's own
        std::vector<std::string> calls;
        std::vector<std::string> reasons; // empty: opened
    };
    const Case cases[] = {
        {"serial number", "RMQ-417 Kestrova", {BoardId{"A2", 0}}, d2xx::kOk, {"openEx A2 1"}, {}},
        {"location", "RMQ-417 Kestrova", {BoardId{"", 0x12}}, d2xx::kOk, {"openExByLocation 18"}, {}},
        {"serial number and description",
         "RMQ-417 Kestrova",
         {BoardId{"A2", 0}, true},
         d2xx::kOk,
         {"createDeviceInfoList", "getDeviceInfoList 4", "openEx A2 1"},
         {}},
        {"unknown serial number",
         "RMQ-417 Kestrova",
         {BoardId{"Z9", 0}},
         d2xx::kOk,
         {"openEx Z9 1"},
         {"no board with the serial number \"Z9\" is attached"}},
        {"other description",
         "RMQ-417 Kestrova",
         {BoardId{"B1", 0}, true},
         d2xx::kOk,
         {"createDeviceInfoList", "getDeviceInfoList 4"},
         {"the board with the serial number \"B1\" has the description \"RMQ-417 Second\", not \"RMQ-417 Kestrova\""}},
        {"unknown description",
         "RMQ-417 Other",
         {},
         d2xx::kOk,
         {"openEx RMQ-417 Other 2"},
         {"FT_OpenEx failed with FT_DEVICE_NOT_FOUND"}},
        {"in use",
         "RMQ-417 Kestrova",
         {BoardId{"A3", 0}},
         d2xx::kDeviceNotOpened,
         {"openEx A3 1", "createDeviceInfoList", "getDeviceInfoList 4"},
         {"the board with the serial number \"A3\" is in use by another program"}},
        {"driver failure",
         "RMQ-417 Kestrova",
         {BoardId{"", 0x11}},
         d2xx::kIoError,
         {"openExByLocation 17"},
         {"the board at location 0x11 cannot be opened (driver status 4)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver_.clearCalls();
        host_.lines.clear();
        host_.reasons.clear();
        ftdi.SetPortDescription(c.description);
        ftdi.selectBoard(c.choice);
        if (c.openStatus != d2xx::kOk)
            driver_.failCall(c.choice.board->serialNumber.empty() ? "openExByLocation" : "openEx", 1, c.openStatus);

        const int result = ftdi.FTDI_PortOpen();

        auto trace = driver_.trace();
        const std::size_t allCalls = trace.size();
        trace.resize(std::min(allCalls, c.calls.size()));
        EXPECT_EQ(trace, c.calls);
        EXPECT_EQ(host_.reasons, c.reasons);
        if (c.reasons.empty()) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(ftdi.PortCloseSimple(), 0);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(allCalls, c.calls.size());
            EXPECT_THAT(host_.lines, ElementsAre(sys("PORT OPEN ERROR")));
        }
    }
}

TEST_F(FtdiTest, PortListDriverFailures)
{
    FakePortList list;
    driver_.failCall("createDeviceInfoList", 1);
    EXPECT_EQ(ftdi.FTDI_PortList(list), -1);
    EXPECT_THAT(list.items, ElementsAre("No Device detected"));
    EXPECT_TRUE(host_.lines.empty());

    driver_.failCall("getDeviceInfoList", 1);
    EXPECT_EQ(ftdi.FTDI_PortList(list), -1);
    EXPECT_TRUE(list.items.empty());
    EXPECT_THAT(host_.lines, ElementsAre(report("Number of detected channels: 1")));
    EXPECT_EQ(ftdi.PortDescription(), testing_support::kDefaultDescription);
}

TEST_F(FtdiTest, PortListStopsAtTheUnterminatedEndOfAField)
{
    auto node = RecordingDriver::device("");
    std::fill(std::begin(node.Description), std::end(node.Description), 'D');
    std::fill(std::begin(node.SerialNumber), std::end(node.SerialNumber), 'S');
    driver_.setDevices({node});
    FakePortList list;

    EXPECT_EQ(ftdi.FTDI_PortList(list), 0);

    EXPECT_THAT(list.items, ElementsAre(std::string(64, 'D')));
    EXPECT_THAT(host_.texts(), testing::Contains("  SerialNumber: " + std::string(16, 'S')));
}

// ---------------------------------------------------------------------------------------------
// MPSSE transfers

TEST_F(FtdiTest, MpsseInitSelectsMpsseAndSendsTheSetUpStreamEachTime)
{
    open();
    EXPECT_EQ(ftdi.MPSSE_Init(), 0);
    EXPECT_EQ(ftdi.MPSSE_Init(), 0);

    const std::string setUp = "write 15 | 85 97 8A 86 01 00 80 08 0B 82 00 40 8F FF FF";
    EXPECT_THAT(driver_.trace(), ElementsAre("setBitMode | 00 02", setUp, "setBitMode | 00 02", setUp));
    EXPECT_EQ(elapsedMs(), 200U) << "no wait after the set-up";
}

TEST_F(FtdiTest, MpsseInitFailures)
{
    open();
    driver_.failCall("setBitMode", 1);
    EXPECT_EQ(ftdi.MPSSE_Init(), -1);
    EXPECT_EQ(driver_.names(), std::vector<std::string>{"setBitMode"});

    driver_.failCall("write", 1);
    EXPECT_EQ(ftdi.MPSSE_Init(), -1);
}

TEST_F(FtdiTest, Acbus6LevelIsOneCommandOfBothPinBytesWithoutLogLine)
{
    open();
    EXPECT_EQ(ftdi.MPSSE_SetAcbus6(true), d2xx::kOk);
    EXPECT_EQ(ftdi.MPSSE_SetAcbus6(false), d2xx::kOk);
    driver_.failCall("write", 1);
    EXPECT_NE(ftdi.MPSSE_SetAcbus6(true), d2xx::kOk);

    EXPECT_THAT(driver_.trace(), ElementsAre("write 6 | 80 08 0B 82 40 40", "write 6 | 80 08 0B 82 00 40",
                                             "write 6 | 80 08 0B 82 40 40"));
    EXPECT_TRUE(host_.lines.empty());
}

TEST_F(FtdiTest, FwReadGivesUpAfterAbout50MsWithoutReading)
{
    open();
    driver_.queueRx({1, 2, 3});
    const auto start = elapsedMs();
    Bytes buffer(4, 0xEE);

    EXPECT_EQ(ftdi.FW_Read(buffer.data(), 4), -1);

    EXPECT_EQ(elapsedMs() - start, 50U) << "the bound of five polls 10 ms apart";
    EXPECT_TRUE(driver_.callsNamed("read").empty()) << "nothing is read";
    EXPECT_EQ(driver_.rxQueued(), 3U);
    EXPECT_EQ(buffer, Bytes(4, 0xEE));
}

// An answer is taken within 10 us of its arrival, wherever it falls in the 50 ms; one that
// comes later is too late. Exactly the count is read; the rest stays for the next read.
TEST_F(FtdiTest, FwReadTakesLateBytesAsSoonAsTheyArrive)
{
    struct Case {
        std::uint64_t arrivalUs; // after the call
        int result;
    };
    for (const Case c :
         {Case{0, 0}, Case{250, 0}, Case{9'990, 0}, Case{10'010, 0}, Case{49'950, 0}, Case{50'001, -1}}) {
        SCOPED_TRACE(c.arrivalUs);
        open();
        const std::uint64_t start = clock_.nowUs();
        driver_.queueRxAt({1, 2, 3, 4, 5, 6}, start + c.arrivalUs);
        Bytes buffer(4);

        EXPECT_EQ(ftdi.FW_Read(buffer.data(), 4), c.result);

        const std::uint64_t elapsedUs = clock_.nowUs() - start;
        if (c.result == 0) {
            EXPECT_GE(elapsedUs, c.arrivalUs);
            EXPECT_LE(elapsedUs, c.arrivalUs + 10);
            EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4}));
            EXPECT_EQ(driver_.rxQueued(), 2U) << "the rest stays for the next read";
            EXPECT_EQ(driver_.names().back(), "read");
        } else {
            EXPECT_EQ(elapsedUs, 50'000U);
            EXPECT_TRUE(driver_.callsNamed("read").empty());
        }
        ftdi.FW_Close();
    }
}

TEST_F(FtdiTest, FwReadFailsWhenTheStatusQueryOrTheReadFails)
{
    // The fake still reports the queued bytes with a failed status: they must not be trusted.
    for (const char* failing : {"read", "getStatus"}) { // scripted failures stay: read first
        SCOPED_TRACE(failing);
        open();
        driver_.queueRx({1, 2});
        driver_.failFrom(failing, 1);
        Bytes buffer(2);

        EXPECT_EQ(ftdi.FW_Read(buffer.data(), 2), -1);
        ftdi.FW_Close();
    }
}

// ---------------------------------------------------------------------------------------------
// SPI flash commands

struct FrameCase {
    const char* name;
    std::function<int(rmq417::TFtdi&)> command;
    Bytes answer; // queued before the command
    std::vector<Bytes> writes;
};

const Bytes kWriteEnable{0x80, 0x00, 0x0B, 0x11, 0x00, 0x00, 0x06, 0x80, 0x08, 0x0B};

Bytes sequence(std::size_t count, std::uint8_t first = 0)
{
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

TEST_F(FtdiTest, FlashCommandFramesAreByteExact)
{
    std::uint8_t value = 0;
    Bytes readBuffer(3);
    const std::vector<FrameCase> cases{
        {"write enable", [](rmq417::TFtdi& f) { return f.MPSSE_WriteEnable(); }, {}, {kWriteEnable}},
        {"sector erase",
         [](rmq417::TFtdi& f) { return f.MPSSE_SectorErase(0x123456); },
         {},
         {kWriteEnable, {0x80, 0x00, 0x0B, 0x11, 0x03, 0x00, 0xD8, 0x12, 0x34, 0x56, 0x80, 0x08, 0x0B}}},
        {"sector erase at 16 MiB and above",
         [](rmq417::TFtdi& f) { return f.MPSSE_SectorErase(0x7F010000); },
         {},
         {kWriteEnable, {0x80, 0x00, 0x0B, 0x11, 0x03, 0x00, 0xD8, 0x01, 0x00, 0x00, 0x80, 0x08, 0x0B}}},
        {"read id",
         [&](rmq417::TFtdi& f) { return f.MPSSE_ReadID(&value); },
         sequence(20, 0x20),
         {{0x80, 0x00, 0x0B, 0x11, 0x00, 0x00, 0x9F, 0x20, 0x13, 0x00, 0x87, 0x80, 0x08, 0x0B}}},
        {"read status",
         [&](rmq417::TFtdi& f) { return f.MPSSE_ReadStatus(&value); },
         {0x03},
         {{0x80, 0x00, 0x0B, 0x11, 0x00, 0x00, 0x05, 0x20, 0x00, 0x00, 0x87, 0x80, 0x08, 0x0B}}},
        {"read above 16 MiB",
         [&](rmq417::TFtdi& f) { return f.MPSSE_Read(0x01020304, readBuffer.data(), 3); },
         {7, 8, 9},
         {{0x80, 0x00, 0x0B, 0x11, 0x03, 0x00, 0x03, 0x02, 0x03, 0x04, 0x20, 0x02, 0x00, 0x87, 0x80, 0x08, 0x0B}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        driver_.queueRx(c.answer);

        EXPECT_EQ(c.command(ftdi), 0);

        EXPECT_EQ(driver_.writes(), c.writes);
        EXPECT_EQ(driver_.rxQueued(), 0U);
        ftdi.FW_Close();
    }
}

TEST_F(FtdiTest, FlashAnswersReachTheCaller)
{
    open();
    std::uint8_t code = 0;
    driver_.queueRx(sequence(20, 0x20), 2);
    EXPECT_EQ(ftdi.MPSSE_ReadID(&code), 0);
    EXPECT_EQ(code, 0x22) << "the third answer byte";

    std::uint8_t status = 0;
    driver_.queueRx({0x01});
    EXPECT_EQ(ftdi.MPSSE_ReadStatus(&status), 0);
    EXPECT_EQ(status, 0x01);

    Bytes buffer(4);
    host_.lines.clear();
    driver_.queueRx({9, 8, 7, 6}, 3);
    EXPECT_EQ(ftdi.MPSSE_Read(0, buffer.data(), 4), 0);
    EXPECT_EQ(buffer, (Bytes{9, 8, 7, 6}));
    EXPECT_THAT(host_.lines, ElementsAre(sys("RxBytes:0, Loop:0"), sys("RxBytes:0, Loop:1"), sys("RxBytes:4, Loop:2")));
}

TEST_F(FtdiTest, FlashReadsFailWithoutTheirAnswer)
{
    open();
    std::uint8_t value = 0xEE;
    EXPECT_EQ(ftdi.MPSSE_ReadID(&value), -1);
    EXPECT_EQ(ftdi.MPSSE_ReadStatus(&value), -1);
    EXPECT_EQ(value, 0xEE);

    const std::size_t polls = driver_.callsNamed("getStatus").size();
    driver_.failCall("write", 1);
    EXPECT_EQ(ftdi.MPSSE_ReadID(&value), -1);
    EXPECT_EQ(driver_.callsNamed("getStatus").size(), polls) << "no polling after a failed command write";

    Bytes buffer(2);
    driver_.queueRx({1, 2});
    driver_.failCall("read", 1);
    EXPECT_EQ(ftdi.MPSSE_Read(0, buffer.data(), 2), -1) << "a failed read of the answer is no success";
}

TEST_F(FtdiTest, PageProgramOfOnePageSendsA269ByteStream)
{
    open();
    const Bytes page = sequence(256);

    EXPECT_EQ(ftdi.MPSSE_PageProgram(0x00ABCD00, page.data(), 256), 0);

    const auto writes = driver_.writes();
    ASSERT_EQ(writes.size(), 2U);
    EXPECT_EQ(writes[0], kWriteEnable);
    Bytes expected{0x80, 0x00, 0x0B, 0x11, 0x03, 0x01, 0x02, 0xAB, 0xCD, 0x00};
    expected.insert(expected.end(), page.begin(), page.end());
    expected.insert(expected.end(), {0x80, 0x08, 0x0B});
    EXPECT_EQ(writes[1], expected);
    EXPECT_EQ(writes[1].size(), 269U);
}

TEST_F(FtdiTest, FlashWriteFailuresNameTheOperationAndStep)
{
    const Bytes data{1, 2};
    struct Case {
        const char* name;
        int failingWrite;
        std::function<int(rmq417::TFtdi&)> command;
        std::vector<LogLine> lines;
        std::size_t writes;
    };
    const std::vector<Case> cases{
        {"write enable",
         1,
         [](rmq417::TFtdi& f) { return f.MPSSE_WriteEnable(); },
         {sys("Error::MPSSE_WriteEnable::FW_Write")},
         1},
        {"erase without write enable",
         1,
         [](rmq417::TFtdi& f) { return f.MPSSE_SectorErase(0); },
         {sys("Error::MPSSE_WriteEnable::FW_Write"), sys("Error::MPSSE_SectorErase::MPSSE_WriteEnable")},
         1},
        {"erase command",
         2,
         [](rmq417::TFtdi& f) { return f.MPSSE_SectorErase(0); },
         {sys("Error::MPSSE_SectorErase::FW_Write")},
         2},
        {"program without write enable",
         1,
         [&](rmq417::TFtdi& f) { return f.MPSSE_PageProgram(0, data.data(), 2); },
         {sys("Error::MPSSE_WriteEnable::FW_Write"), sys("Error::MPSSE_PageProgram::MPSSE_WriteEnable")},
         1},
        {"program stream",
         2,
         [&](rmq417::TFtdi& f) { return f.MPSSE_PageProgram(0, data.data(), 2); },
         {sys("Error::MPSSE_PageProgram::FW_Write")},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        driver_.failCall("write", c.failingWrite);

        EXPECT_EQ(c.command(ftdi), -1);

        EXPECT_EQ(host_.lines, c.lines);
        EXPECT_EQ(driver_.writes().size(), c.writes);
        ftdi.FW_Close();
    }
}

TEST_F(FtdiTest, FlashReadThatNeverCompletesPolls100Times3MsApart)
{
    for (const Bytes& queued : {Bytes{}, Bytes{1, 2}, Bytes{1, 2, 3, 4, 5}}) {
        SCOPED_TRACE(queued.size());
        open();
        driver_.queueRx(queued);
        const auto start = elapsedMs();
        Bytes buffer(4);

        EXPECT_EQ(ftdi.MPSSE_Read(0x10, buffer.data(), 4), -1);

        ASSERT_EQ(host_.lines.size(), 100U);
        for (int poll = 0; poll < 100; ++poll) {
            EXPECT_EQ(host_.lines[static_cast<std::size_t>(poll)],
                      sys("RxBytes:" + std::to_string(queued.size()) + ", Loop:" + std::to_string(poll)));
        }
        EXPECT_EQ(elapsedMs() - start, 300U);
        EXPECT_TRUE(driver_.callsNamed("read").empty()) << "only an exact count is read";
        ftdi.FW_Close();
    }
}

// A wait for an answer that runs out says what the queue showed: a failed look at it, or more
// bytes than were asked for.
TEST_F(FtdiTest, AWaitThatRunsOutNamesWhatTheBoardDid)
{
    struct Case {
        const char* name;
        Bytes queued;
        bool statusFails;
        std::function<int(rmq417::TFtdi&, Bytes&)> read;
        std::string reason;
    };
    const auto fwRead = [](rmq417::TFtdi& f, Bytes& buffer) { return f.FW_Read(buffer.data(), 4); };
    const auto flashRead = [](rmq417::TFtdi& f, Bytes& buffer) { return f.MPSSE_Read(0, buffer.data(), 4); };
    // Once the queue cannot be read it stays so: those cases come last.
    const std::vector<Case> cases{
        {"nothing came", {}, false, fwRead, "timed out waiting for 4 bytes from the board (FW_Read)"},
        {"too little", {1, 2}, false, flashRead, "timed out waiting for the flash's answer of 4 bytes (MPSSE_Read)"},
        {"too much",
         {1, 2, 3, 4, 5},
         false,
         flashRead,
         "timed out waiting for the flash's answer of 4 bytes (MPSSE_Read): 5 bytes came instead"},
        {"the queue cannot be read",
         {},
         true,
         fwRead,
         "timed out waiting for 4 bytes from the board (FW_Read): FT_GetStatus failed with FT_IO_ERROR"},
        {"the queue cannot be read",
         {},
         true,
         flashRead,
         "timed out waiting for the flash's answer of 4 bytes (MPSSE_Read): FT_GetStatus failed with FT_IO_ERROR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        host_.reasons.clear();
        driver_.queueRx(c.queued);
        if (c.statusFails)
            driver_.failFrom("getStatus", 1);
        Bytes buffer(4);

        EXPECT_EQ(c.read(ftdi, buffer), -1);

        EXPECT_THAT(host_.reasons, ElementsAre(c.reason));
        Bytes rest(driver_.rxQueued());
        if (!rest.empty()) {
            ASSERT_EQ(ftdi.FW_Read(rest.data(), static_cast<std::uint32_t>(rest.size())), 0);
        }
        ftdi.FW_Close();
    }
}

TEST_F(FtdiTest, FlashCommandsRefuseLengthsTheEngineCannotCarry)
{
    open();
    const Bytes big(65533);
    Bytes buffer(1);
    EXPECT_EQ(ftdi.MPSSE_PageProgram(0, big.data(), 65533), -1);
    EXPECT_EQ(ftdi.MPSSE_Read(0, buffer.data(), 0), -1);
    EXPECT_TRUE(driver_.calls().empty());

    EXPECT_EQ(ftdi.MPSSE_PageProgram(0, big.data(), 65532), 0);
    EXPECT_EQ(driver_.writes().back().size(), 65532U + 13U);
    EXPECT_EQ(driver_.writes().back()[4], 0xFF);
    EXPECT_EQ(driver_.writes().back()[5], 0xFF);
}

} // namespace
