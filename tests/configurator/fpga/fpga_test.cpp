#include "configurator/fpga/fpga.h"

#include "platform/clock.h"
#include "platform/convert.h"
#include "tests/support/fake_host.h"
#include "tests/support/recorded_channel.h"
#include "tests/support/recording_driver.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using testing::ElementsAre;
using testing_support::FakeHost;
using testing_support::ProgressEvent;
using testing_support::RecordingDriver;
using testing_support::report;
using testing_support::sys;
using Bytes = std::vector<std::uint8_t>;
using Trace = std::vector<std::string>;

const Trace kOpen{
    "openEx RMQ-417 Kestrova 2",   "resetDevice",        "purge 3",
    "setUSBParameters 4096 65536", "setTimeouts 0 2000", "setLatencyTimer 2",
};
const std::string kSetUp = "write 15 | 85 97 8A 86 01 00 80 08 0B 82 00 40 8F FF FF";
const Trace kResetPulse{"setBitMode | 40 20", "setBitMode | 00 20"};

// A look at DONE: CBUS bit-bang with every line an input, then the pin read; a failing call ends it.
Trace doneLook(std::uint8_t pins, const char* failing)
{
    if (!failing)
        return {"setBitMode | 00 20", "getBitMode | " + testing_support::hexBytes({pins})};
    if (std::string_view(failing) == "getBitMode")
        return {"setBitMode | 00 20", "getBitMode"};
    return {"setBitMode | 00 20"};
}

const Trace kDoneRead{"setBitMode | 00 20", "setBitMode | 00 20", "getBitMode | 08"};
// FPGA_Configure's look at DONE before the stream, still in CBUS bit-bang mode: DONE low.
const Trace kDoneLowBeforeStream{"setBitMode | 00 20", "getBitMode | 00"};
const Trace kCloseSimple{"setBitMode | 00 00", "close"};

Trace concat(std::initializer_list<Trace> parts)
{
    Trace out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::string fileBytes(std::size_t count)
{
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

class FpgaTest : public testing::Test, protected testing_support::RecordedChannel {
protected:
    std::string file(std::string_view name, std::string_view bytes = "\xAA\xBB\xCC") const
    {
        return dir_.write(name, bytes).string();
    }

    testing_support::TempDir dir_;
    rmq417::TFpga fpga{ftdi, clock_, host_};
};

// ---------------------------------------------------------------------------------------------
// Configuration file

TEST_F(FpgaTest, LoadConfigFileAcceptsOnlyBitAndBinExtensions)
{
    struct Case {
        const char* name;
        bool accepted;
    };
    for (const auto& [name, accepted] :
         {Case{"design.bit", true}, Case{"design.bin", true}, Case{"v1.2/design.v3.bin", true}, Case{".bit", true},
          Case{"design.BIT", false}, Case{"design.Bin", false}, Case{"design.rbf", false}, Case{"design", false},
          Case{"folder.bit/design", false}, Case{"design.bit.txt", false}}) {
        SCOPED_TRACE(name);
        host_.lines.clear();
        const std::string path = file(name);

        EXPECT_EQ(fpga.LoadConfigFile(path), accepted ? 0 : -1);

        if (accepted) {
            EXPECT_THAT(host_.lines, ElementsAre(report("File Open...OK")));
            EXPECT_EQ(fpga.ConfigSize(), 3);
            EXPECT_EQ(fpga.ConfigData(), (Bytes{0xAA, 0xBB, 0xCC}));
        } else {
            EXPECT_THAT(host_.lines, ElementsAre(sys("Invalid file format")));
            EXPECT_EQ(fpga.ConfigSize(), 0);
        }
        fpga.ReleaseConfigData();
    }
}

TEST_F(FpgaTest, LoadConfigFileChecksTheExtensionBeforeOpening)
{
    const std::string missing = (dir_ / "missing").string();
    EXPECT_EQ(fpga.LoadConfigFile(missing + ".rbf"), -1);
    EXPECT_EQ(fpga.LoadConfigFile(missing + ".bit"), -1);
    std::filesystem::create_directory(dir_ / "folder.bin");
    EXPECT_EQ(fpga.LoadConfigFile((dir_ / "folder.bin").string()), -1);

    EXPECT_THAT(host_.lines,
                ElementsAre(sys("Invalid file format"), report("File open error"), report("File open error")));
    // Each failure says why, in the words of its own cause.
    ASSERT_EQ(host_.reasons.size(), 3U);
    EXPECT_EQ(host_.reasons[0], "the configuration file " + missing +
                                    ".rbf is neither a .bit nor a .bin file (the extension is compared exactly, in "
                                    "lower case)");
    EXPECT_THAT(host_.reasons[1], testing::StartsWith("the file " + missing + ".bit cannot be opened: "));
#ifndef _WIN32 // Windows refuses to open a folder as a file at all
    EXPECT_EQ(host_.reasons[2],
              "the file " + (dir_ / "folder.bin").string() + " is not a regular file (a FIFO, a device or a folder)");
#endif
}

TEST_F(FpgaTest, LoadConfigFileReadsEmptyAndUtf8NamedFiles)
{
    EXPECT_EQ(fpga.LoadConfigFile(file("empty.bin", "")), 0);
    EXPECT_EQ(fpga.ConfigSize(), 0);

    EXPECT_EQ(fpga.LoadConfigFile(file("Entwurf \xC3\xA4\xE8\xA8\xAD\xE8\xA8\x88.bit", "\x01\x02")), 0);
    EXPECT_EQ(fpga.ConfigData(), (Bytes{0x01, 0x02}));
    fpga.ReleaseConfigData();
    EXPECT_EQ(fpga.ConfigSize(), 0);
    EXPECT_TRUE(fpga.ConfigData().empty());
}

#ifndef _WIN32
// Files of /proc and /sys report a size that is not what they hold: the file is read to its end.
TEST_F(FpgaTest, LoadConfigFileTakesWhatAFileHoldsNotTheSizeItReports)
{
    std::filesystem::create_symlink("/proc/self/status", dir_ / "status.bin"); // reports 0 bytes

    EXPECT_EQ(fpga.LoadConfigFile((dir_ / "status.bin").string()), 0);

    EXPECT_THAT(host_.lines, ElementsAre(report("File Open...OK")));
    const std::string text(fpga.ConfigData().begin(), fpga.ConfigData().end());
    EXPECT_EQ(text.rfind("Name:", 0), 0U) << text;
    EXPECT_EQ(fpga.ConfigSize(), static_cast<std::int32_t>(text.size()));
}

// What is no regular file is a file that cannot be opened; none of them blocks.
TEST_F(FpgaTest, LoadConfigFileRefusesWhatIsNoRegularFile)
{
    ASSERT_EQ(::mkfifo((dir_ / "fifo.bit").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir_ / "zero.bin");
    std::filesystem::create_directories(dir_ / "folder.bit");
    for (const char* name : {"fifo.bit", "zero.bin", "folder.bit"}) {
        SCOPED_TRACE(name);
        host_.lines.clear();
        EXPECT_EQ(fpga.LoadConfigFile((dir_ / name).string()), -1);
        EXPECT_THAT(host_.lines, ElementsAre(report("File open error")));
    }
}
#endif

TEST_F(FpgaTest, InvalidFormatIsASystemLine)
{
    host_.ShowSystemMessage = false;
    EXPECT_EQ(fpga.LoadConfigFile(file("design.rbf")), -1);
    EXPECT_TRUE(host_.lines.empty());
}

// ---------------------------------------------------------------------------------------------
// Configuration stream

TEST_F(FpgaTest, SendConfigStreamSplitsTheImageIntoChunksOf4096)
{
    struct Chunk {
        Bytes header;
        std::size_t count;
    };
    struct Case {
        std::size_t size;
        std::vector<Chunk> chunks;
        std::vector<ProgressEvent> progress;
    };
    using K = ProgressEvent::Kind;
    const std::vector<Case> cases{
        {0, {}, {{K::kMax, 0}, {K::kPosition, 0}}},
        {4096, {{{0x11, 0xFF, 0x0F}, 4096}}, {{K::kMax, 4096}, {K::kStep, 4096}, {K::kPosition, 0}}},
        {4097,
         {{{0x11, 0xFF, 0x0F}, 4096}, {{0x11, 0x00, 0x00}, 1}},
         {{K::kMax, 4097}, {K::kStep, 4096}, {K::kPosition, 0}}},
        {8191,
         {{{0x11, 0xFF, 0x0F}, 4096}, {{0x11, 0xFE, 0x0F}, 4095}},
         {{K::kMax, 8191}, {K::kStep, 4096}, {K::kPosition, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string bytes = fileBytes(c.size);
        ASSERT_EQ(fpga.LoadConfigFile(file("image.bin", bytes)), 0);
        open();
        host_.progress.clear();
        const auto start = elapsedMs();

        fpga.SendConfigStream();

        std::vector<Bytes> expected;
        std::size_t index = 0;
        for (const auto& chunk : c.chunks) {
            Bytes command = chunk.header;
            command.insert(command.end(), bytes.begin() + static_cast<long>(index),
                           bytes.begin() + static_cast<long>(index + chunk.count));
            index += chunk.count;
            expected.push_back(command);
        }
        expected.push_back({0x8E, 0x07});
        EXPECT_EQ(driver_.writes(), expected);
        EXPECT_EQ(elapsedMs() - start, 5U * c.chunks.size()) << "5 ms after each data command, none after the clocks";
        EXPECT_EQ(host_.progress, c.progress);
        EXPECT_EQ(host_.progressPosition, 0);
        ftdi.FW_Close();
        fpga.ReleaseConfigData();
    }
}

TEST_F(FpgaTest, SendConfigStreamPause)
{
    struct Case {
        const char* text;
        std::uint64_t pauseMs;
    };
    for (const auto& [text, pauseMs] : {Case{"0", 0}, Case{"12", 12}, Case{"-5", 0}, Case{" 3", 3}}) {
        SCOPED_TRACE(text);
        host_.mpsseSleep = text;
        ASSERT_EQ(fpga.LoadConfigFile(file("image.bin", fileBytes(5000))), 0);
        const auto start = elapsedMs();

        fpga.SendConfigStream();

        EXPECT_EQ(elapsedMs() - start, 2 * pauseMs);
        fpga.ReleaseConfigData();
    }
}

// ---------------------------------------------------------------------------------------------
// Configuration runs

// The stream of a run on a board that waits for it: the one look at DONE before the stream is
// all that the check of a self-configured FPGA adds, and it adds no wait.
TEST_F(FpgaTest, ConfigureRunTrafficInOrder)
{
    driver_.pinScript = {0x00};
    driver_.pins = 0x08;
    const std::string path = file("design.bit");

    EXPECT_EQ(fpga.FPGA_Configure(path), 0);

    EXPECT_EQ(driver_.trace(), concat({kOpen,
                                       kResetPulse,
                                       kDoneLowBeforeStream,
                                       {"setBitMode | 00 02", kSetUp},
                                       {"write 6 | 11 02 00 AA BB CC", "write 2 | 8E 07"},
                                       kDoneRead,
                                       kCloseSimple}));
    const auto& calls = driver_.calls();
    EXPECT_EQ(calls[7].atUs - calls[6].atUs, 100'000U) << "reset held low for 100 ms";
    EXPECT_EQ(calls[10].atUs, calls[7].atUs) << "no wait for the look at DONE";
    EXPECT_EQ(calls[15].atUs - calls[14].atUs, 100'000U) << "100 ms before the DONE read";
    EXPECT_EQ(calls[13].atUs - calls[12].atUs, 5'000U) << "MPSSE_Sleep after the data command";
    EXPECT_EQ(calls[14].atUs, calls[13].atUs) << "no pause after the closing clocks";
    EXPECT_THAT(host_.lines,
                ElementsAre(sys("Port open"), report("FPGA Reset... OK"), report("File Open...OK"), sys("Port Close")));
    EXPECT_EQ(fpga.ConfigSize(), 0) << "the image is released";
    EXPECT_FALSE(driver_.isOpen());
}

TEST_F(FpgaTest, ConfigureFailsWhenDoneStaysLow)
{
    for (const std::uint8_t pins : {std::uint8_t{0x00}, std::uint8_t{0xF7}}) {
        driver_.pins = pins;
        EXPECT_EQ(fpga.FPGA_Configure(file("design.bit")), -1);
    }
    driver_.pinScript = {0x00};
    driver_.pins = 0x08;
    driver_.failCall("getBitMode", 2);
    EXPECT_EQ(fpga.FPGA_Configure(file("design.bit")), -1) << "a failed pin read counts as DONE low";
    EXPECT_FALSE(driver_.isOpen());
}

// DONE high before anything of the stream was sent: the FPGA loaded itself from the ROM when the
// reset was released, and whatever DONE says afterwards is not the stream's doing. A level that
// cannot be read leaves that open, so the stream is not sent either.
TEST_F(FpgaTest, ConfigureFailsWhenTheFpgaConfiguredItselfBeforeTheStream)
{
    struct Case {
        const char* name;
        std::uint8_t before; // the pin byte of the look before the stream
        const char* failing; // the call of that look that fails, if any
        const char* reason;  // what the reason says; none: the stream goes out
    };
    for (const auto& [name, before, failing, reason] :
         {Case{"DONE low", 0x00, nullptr, nullptr},
          Case{"DONE high", 0x08, nullptr,
               "configured itself from the configuration ROM (the board boots from its "
               "ROM: check its mode setting"},
          Case{"all lines high", 0xFF, nullptr, "configured itself from the configuration ROM"},
          Case{"the pin read fails", 0x08, "getBitMode", "FT_GetBitMode failed with FT_IO_ERROR"},
          Case{"the bit mode is not set", 0x08, "setBitMode", "FT_SetBitMode failed with FT_IO_ERROR"}}) {
        SCOPED_TRACE(name);
        driver_.clearCalls();
        host_.lines.clear();
        host_.reasons.clear();
        driver_.pinScript = {before};
        driver_.pins = 0x08; // DONE after the stream
        if (failing)
            driver_.failCall(failing, std::string_view(failing) == "setBitMode" ? 3 : 1);

        EXPECT_EQ(fpga.FPGA_Configure(file("design.bit")), reason ? -1 : 0);

        EXPECT_FALSE(driver_.isOpen());
        EXPECT_EQ(fpga.ConfigSize(), 0) << "the image is released";
        if (!reason) {
            EXPECT_THAT(host_.reasons, testing::IsEmpty());
            continue;
        }
        EXPECT_EQ(driver_.trace(), concat({kOpen, kResetPulse, doneLook(before, failing), kCloseSimple}))
            << "nothing of the stream is sent";
        EXPECT_THAT(host_.lines, ElementsAre(sys("Port open"), report("FPGA Reset... OK"), report("File Open...OK"),
                                             sys("Port Close")));
        ASSERT_THAT(host_.reasons, testing::Not(testing::IsEmpty()));
        EXPECT_THAT(host_.reasons[0], testing::HasSubstr(reason)) << "the first reason is the one shown";
    }
}

TEST_F(FpgaTest, ConfigureStopsAtTheFirstFailure)
{
    // A port that does not open is left alone.
    ftdi.SetPortDescription("nobody");
    EXPECT_EQ(fpga.FPGA_Configure(file("design.bit")), -1);
    EXPECT_EQ(driver_.names(), Trace{"openEx"});
    EXPECT_THAT(host_.lines, ElementsAre(sys("PORT OPEN ERROR")));
    ftdi.SetPortDescription(testing_support::kDefaultDescription);

    for (const int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        driver_.clearCalls();
        host_.lines.clear();
        driver_.failCall("setBitMode", failing);
        EXPECT_EQ(fpga.FPGA_Configure(file("design.bit")), -1);
        Trace expected = concat({kOpen, Trace(kResetPulse.begin(), kResetPulse.begin() + failing), kCloseSimple});
        EXPECT_EQ(driver_.trace(), expected);
        EXPECT_THAT(host_.lines, ElementsAre(sys("Port open"), sys("Port Close")));
    }

    driver_.clearCalls();
    host_.lines.clear();
    EXPECT_EQ(fpga.FPGA_Configure(file("design.rbf")), -1);
    EXPECT_EQ(driver_.trace(), concat({kOpen, kResetPulse, kCloseSimple})) << "reset, but never configured";
    EXPECT_THAT(host_.lines, ElementsAre(sys("Port open"), report("FPGA Reset... OK"), sys("Invalid file format"),
                                         sys("Port Close")));
}

TEST_F(FpgaTest, AnMpsseSleepThatIsNoNumberReleasesPortAndImageThenThrows)
{
    for (const char* text : {"", "5ms", "1.5"}) {
        SCOPED_TRACE(text);
        host_.mpsseSleep = text;
        driver_.clearCalls();

        EXPECT_THROW(fpga.FPGA_Configure(file("design.bit")), platform::ConversionError);

        EXPECT_EQ(driver_.trace(),
                  concat({kOpen, kResetPulse, kDoneLowBeforeStream, {"setBitMode | 00 02", kSetUp}, kCloseSimple}))
            << "no configuration data is sent";
        EXPECT_EQ(fpga.ConfigSize(), 0);
        EXPECT_FALSE(driver_.isOpen());

        driver_.clearCalls();
        EXPECT_THROW(fpga.FPGA_ConfigureNoCheck(file("design.bit")), platform::ConversionError);
        EXPECT_EQ(driver_.names().back(), "close");
        EXPECT_FALSE(driver_.isOpen());
        EXPECT_EQ(fpga.ConfigSize(), 0);
    }
}

TEST_F(FpgaTest, ConfigureNoCheckEndsWithAPlainCloseAndNoDoneRead)
{
    driver_.pins = 0x00;

    EXPECT_EQ(fpga.FPGA_ConfigureNoCheck(file("design.bin")), 0);

    EXPECT_EQ(driver_.trace(),
              concat({kOpen,
                      kResetPulse,
                      {"setBitMode | 00 02", kSetUp},
                      {"write 6 | 11 02 00 AA BB CC", "write 2 | 8E 07", "setBitMode | 00 20", "close"}}));
    EXPECT_THAT(host_.lines, ElementsAre(sys("Port open"), report("File Open...OK")));
    EXPECT_EQ(fpga.ConfigSize(), 0);

    driver_.clearCalls();
    driver_.pins = 0x08;
    EXPECT_EQ(fpga.FPGA_ConfigureNoCheck(file("design.bin")), 0) << "DONE plays no part, before the stream either";
    EXPECT_THAT(driver_.names(), testing::Not(testing::Contains("getBitMode")));

    driver_.clearCalls();
    EXPECT_EQ(fpga.FPGA_ConfigureNoCheck(file("design.txt")), -1);
    EXPECT_EQ(driver_.trace(), concat({kOpen, kResetPulse, {"close"}}));
    // With no DONE to judge it by, a stream that did not go out in full was not sent.
    for (const int failing : {1, 2, 3}) { // the set-up, the data command, the closing clocks
        SCOPED_TRACE(failing);
        driver_.clearCalls();
        driver_.failCall("write", failing);
        EXPECT_EQ(fpga.FPGA_ConfigureNoCheck(file("design.bin")), -1);
        EXPECT_EQ(driver_.callsNamed("write").size(), 3U) << "the stream goes on to its end";
        EXPECT_EQ(driver_.names().back(), "close");
    }
    driver_.failCall("setBitMode", 4); // the mode after the stream
    EXPECT_EQ(fpga.FPGA_ConfigureNoCheck(file("design.bin")), -1);
}

// ---------------------------------------------------------------------------------------------
// Reset and DONE check

TEST_F(FpgaTest, ResetPulsesLineTwoLowFor100Ms)
{
    EXPECT_EQ(fpga.FPGA_Reset(), 0);

    EXPECT_EQ(driver_.trace(), concat({kOpen, kResetPulse, kCloseSimple}));
    const auto& calls = driver_.calls();
    EXPECT_EQ(calls[7].atUs - calls[6].atUs, 100'000U);
    EXPECT_EQ(calls[8].atUs, calls[7].atUs) << "no wait after the release";
    EXPECT_THAT(host_.lines, ElementsAre(sys("Port open"), sys("Port Close")));
}

TEST_F(FpgaTest, ResetFailures)
{
    for (const int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        driver_.clearCalls();
        driver_.failCall("setBitMode", failing);
        EXPECT_EQ(fpga.FPGA_Reset(), -1);
        EXPECT_EQ(driver_.trace(),
                  concat({kOpen, Trace(kResetPulse.begin(), kResetPulse.begin() + failing), kCloseSimple}));
    }
    driver_.clearCalls();
    driver_.setDevices({});
    EXPECT_EQ(fpga.FPGA_Reset(), -1);
    EXPECT_EQ(driver_.names(), Trace{"openEx"});
}

TEST_F(FpgaTest, DoneCheckReadsTheLineOnceWithoutWaiting)
{
    struct Case {
        std::uint8_t pins;
        const char* failing; // the call that fails, if any
        int expected;
    };
    // A pin read that fails, or one made outside CBUS bit-bang mode (the ADBUS lines, whose bit 3
    // is the ROM's chip select, high), leaves the level unknown: no answer is made up.
    for (const auto& [pins, failing, expected] :
         {Case{0x08, nullptr, 1}, Case{0xFF, nullptr, 1}, Case{0x00, nullptr, 0}, Case{0xF7, nullptr, 0},
          Case{0x08, "getBitMode", -1}, Case{0x08, "setBitMode", -1}}) {
        SCOPED_TRACE(testing::Message() << int{pins} << (failing ? " failing: " : "") << (failing ? failing : ""));
        driver_.clearCalls();
        driver_.pins = pins;
        if (failing)
            driver_.failCall(failing, 1);
        const auto start = elapsedMs();

        EXPECT_EQ(fpga.FPGA_DoneCheck(), expected);

        EXPECT_EQ(driver_.trace(), concat({kOpen, doneLook(pins, failing), kCloseSimple}));
        EXPECT_EQ(elapsedMs() - start, 200U) << "only the waits of the open";
        const std::string call =
            failing && std::string_view(failing) == "setBitMode" ? "FT_SetBitMode" : "FT_GetBitMode";
        EXPECT_EQ(host_.reasons,
                  failing ? std::vector<std::string>{call + " failed with FT_IO_ERROR"} : std::vector<std::string>{});
        host_.reasons.clear();
    }
    driver_.setDevices({});
    EXPECT_EQ(fpga.FPGA_DoneCheck(), -1);
}

} // namespace
