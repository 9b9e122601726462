#include "sim/bitstream.h"
#include "sim/board.h"
#include "sim/files.h"
#include "sim/flash.h"

#include "platform/clock.h"
#include "tests/support/environment.h"
#include "tests/support/mpsse_frames.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace {

using namespace sim_test;
namespace op = sim::flash_op;

constexpr std::uint8_t kModeReset = 0x00;
constexpr std::uint8_t kModeMpsse = 0x02;
constexpr std::uint8_t kModeCbus = 0x20;
constexpr std::uint8_t kDone = 0x08;
constexpr std::uint8_t kProgram = 0x04;

class BoardTest : public ::testing::Test {
protected:
    void set(std::string_view name, std::string_view value) { ASSERT_TRUE(folder_.setSetting(0, name, value)); }

    void open()
    {
        board_.reset();
        std::string why;
        board_ = sim::Board::open(folder_, 0, clock_, &why);
        ASSERT_NE(board_, nullptr) << why;
    }

    void send(const Bytes& bytes) { ASSERT_TRUE(board_->write(bytes.data(), bytes.size())); }

    Bytes receive()
    {
        Bytes in(board_->rxAvailable());
        in.resize(board_->read(in.data(), in.size()));
        return in;
    }

    Bytes exchange(const Bytes& bytes)
    {
        send(bytes);
        return receive();
    }

    void startMpsse()
    {
        ASSERT_TRUE(board_->setBitMode(0x00, kModeMpsse));
        send(mpsseSetup());
    }

    std::uint8_t pins()
    {
        std::uint8_t value = 0;
        EXPECT_TRUE(board_->readPins(&value));
        return value;
    }

    // Erase, program and release as the configurator's ROM run does.
    void programRom(const Bytes& image)
    {
        ASSERT_TRUE(board_->setBitMode(0x40, kModeCbus));
        startMpsse();
        send(flashCommand({op::kWriteEnable}));
        send(flashCommand(withAddress(op::kSectorErase, 0)));
        for (std::uint32_t at = 0; at < image.size(); at += 256) {
            const auto end = std::min<std::size_t>(image.size(), at + 256);
            send(flashCommand({op::kWriteEnable}));
            send(flashCommand(withAddress(op::kPageProgram, at,
                                          Bytes(image.begin() + static_cast<std::ptrdiff_t>(at),
                                                image.begin() + static_cast<std::ptrdiff_t>(end)))));
        }
        ASSERT_TRUE(board_->setBitMode(0x00, kModeCbus));
    }

    // The configurator's FPGA run: reset pulse, set-up, stream, DONE read.
    bool configureFpga(const Bytes& file)
    {
        EXPECT_TRUE(board_->setBitMode(0x40, kModeCbus));
        EXPECT_TRUE(board_->setBitMode(0x00, kModeCbus));
        startMpsse();
        send(configStream(file));
        EXPECT_TRUE(board_->setBitMode(0x00, kModeCbus));
        return (pins() & kDone) != 0;
    }

    Bytes readFlash(std::uint32_t address, std::size_t n)
    {
        return exchange(flashCommand(withAddress(op::kRead, address), n));
    }

    testing_support::TempDir dir_;
    platform::VirtualClock clock_;
    sim::StateFolder folder_{dir_.path()};
    std::unique_ptr<sim::Board> board_;
    const Bytes design_ = sim::bitstream::make({.frameBytes = 5000});
};

TEST_F(BoardTest, NewFolderHasItsFilesAndDefaults)
{
    EXPECT_EQ(std::filesystem::file_size(folder_.flashFile(0)), 16U << 20);
    EXPECT_TRUE(std::filesystem::exists(folder_.stateFile(0)));
    EXPECT_EQ(folder_.boardCount(), 1);
    EXPECT_EQ(folder_.description(0), "RMQ-417 Kestrova");
    const auto settings = folder_.settings(0);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->flash->name, "N25Q128");
    EXPECT_EQ(settings->timing, sim::Timing::kFast);
    EXPECT_EQ(settings->mode, sim::BootMode::kSlaveSerial);
    EXPECT_FALSE(settings->faults.unplugAfterBytes);
}

TEST_F(BoardTest, BadOpcodesAnswerFAAndTheOpcodeAndParsingGoesOn)
{
    open();
    startMpsse();
    // 0xAB: no command; 0x30: reading and writing on the same edge; then a pin read.
    EXPECT_EQ(exchange({0xAB, 0x30, 0x81, 0x87}), (Bytes{0xFA, 0xAB, 0xFA, 0x30, 0xFC}));
}

TEST_F(BoardTest, CommandsSplitAnywhereAcrossWrites)
{
    open();
    startMpsse();
    for (const std::uint8_t b : flashCommand({op::kReadId}, 20))
        send({b});
    const Bytes id = receive();
    ASSERT_EQ(id.size(), 20U);
    EXPECT_EQ(Bytes(id.begin(), id.begin() + 3), (Bytes{0x20, 0xBA, 0x18}));
}

TEST_F(BoardTest, ReadCommandsAnswerTheirLengthInEveryDataOrder)
{
    open();
    startMpsse();
    EXPECT_EQ(exchange({0x20, 0x03, 0x00}), Bytes(4, 0xFF)) << "chip select high: DO floats high";
    send(flashCommand({op::kWriteEnable}));
    send(flashCommand(withAddress(op::kPageProgram, 0, {0x12, 0x34})));
    // 0x28: read least significant bit first; 0x31: out and in at once; 0x22: 4 bits.
    const Bytes read{0x80, 0x00, 0x0B, 0x11, 0x03, 0x00, op::kRead, 0, 0, 0};
    Bytes stream = read;
    stream.insert(stream.end(), {0x28, 0x00, 0x00, 0x31, 0x00, 0x00, 0xFF, 0x22, 0x03, 0x80, 0x08, 0x0B});
    EXPECT_EQ(exchange(stream), (Bytes{0x48, 0x34, 0x0F}));
}

TEST_F(BoardTest, WaitCommandsWatchTheUnconnectedGpioAndTmsDrivesChipSelect)
{
    open();
    startMpsse();
    EXPECT_EQ(exchange({0x88, 0x81}), Bytes{0xFC}) << "GPIOL1 reads high: no wait";
    EXPECT_TRUE(exchange({0x89, 0x81}).empty()) << "waits for ever for low";
    ASSERT_TRUE(board_->purge(false, true));
    EXPECT_EQ(exchange({0x81}), Bytes{0xFC});
    // TMS (ADBUS3) low for one clock: the flash is selected and takes that clock as a stray bit,
    // which spoils this selection's opcode but not the next one.
    EXPECT_EQ(exchange({0x4B, 0x00, 0x00, 0x81}), Bytes{0xF4});
    EXPECT_EQ(exchange({0x11, 0x00, 0x00, op::kReadId, 0x20, 0x00, 0x00, 0x80, 0x08, 0x0B}), Bytes{0xFF});
    EXPECT_EQ(exchange(flashCommand({op::kReadId}, 3)), (Bytes{0x20, 0xBA, 0x18}));
}

TEST_F(BoardTest, LoopbackAnswersTheBytesSent)
{
    open();
    startMpsse();
    EXPECT_EQ(exchange({0x84, 0x31, 0x01, 0x00, 0x5A, 0xC3, 0x85}), (Bytes{0x5A, 0xC3}));
}

TEST_F(BoardTest, DatasheetAnswersArriveAfterTheRoundTripOrTheLatencyTimer)
{
    set(sim::key::kTiming, "datasheet");
    open();
    ASSERT_TRUE(board_->setLatencyTimer(2));
    startMpsse();
    send(flashCommand({op::kReadStatus}, 1)); // ends with 0x87
    EXPECT_EQ(board_->rxAvailable(), 0U);
    clock_.sleepUs(250);
    EXPECT_EQ(board_->rxAvailable(), 1U);
    receive();

    send({0x80, 0x00, 0x0B, 0x11, 0x00, 0x00, op::kReadStatus, 0x20, 0x00, 0x00, 0x80, 0x08, 0x0B});
    clock_.sleepUs(2000);
    EXPECT_EQ(board_->rxAvailable(), 0U) << "without 0x87 the latency timer sends";
    clock_.sleepUs(250);
    EXPECT_EQ(board_->rxAvailable(), 1U);
}

TEST_F(BoardTest, DatasheetWriteTakesTheWireTimeAtTheMpsseClock)
{
    set(sim::key::kTiming, "datasheet");
    open();
    ASSERT_TRUE(board_->setBitMode(0x00, kModeMpsse));
    const auto start = clock_.nowUs();
    send(mpsseSetup()); // 524288 clocks at 15 MHz
    EXPECT_EQ(clock_.nowUs() - start, 34952U);
    send({0x8B, 0x86, 0x05, 0x00, 0x8F, 0x00, 0x00}); // 1 MHz, 8 clocks
    EXPECT_EQ(clock_.nowUs() - start, 34960U);
}

TEST_F(BoardTest, DatasheetEraseKeepsTheFlashBusyOnTheClock)
{
    set(sim::key::kTiming, "datasheet");
    open();
    startMpsse();
    send(flashCommand({op::kWriteEnable}));
    send(flashCommand(withAddress(op::kSectorErase, 0)));
    const auto status = [&] {
        send(flashCommand({op::kReadStatus}, 1));
        clock_.sleepUs(250);
        return receive().at(0);
    };
    EXPECT_EQ(status() & sim::kStatusWriteInProgress, sim::kStatusWriteInProgress);
    clock_.sleepMs(700);
    EXPECT_EQ(status(), 0);
}

TEST_F(BoardTest, FpgaConfiguresOverSlaveSerial)
{
    open();
    EXPECT_TRUE(configureFpga(design_));
    EXPECT_TRUE(folder_.fpgaDone(0)) << "kept for the next run";
    EXPECT_FALSE(configureFpga(sim::bitstream::make({.frameBytes = 5000, .defect = sim::bitstream::Defect::kFlipped})));
    EXPECT_FALSE(folder_.fpgaDone(0));
}

TEST_F(BoardTest, ResetLineStaysLowInMpsseModeDuringARomRun)
{
    open();
    ASSERT_TRUE(configureFpga(design_));
    ASSERT_TRUE(board_->setBitMode(0x40, kModeCbus));
    EXPECT_EQ(pins() & (kDone | kProgram), 0);
    startMpsse();
    send(configStream(design_)); // would configure the FPGA if it were listening
    ASSERT_TRUE(board_->setBitMode(0x00, kModeCbus));
    EXPECT_EQ(pins() & (kDone | kProgram), kProgram) << "released, not configured";
}

TEST_F(BoardTest, RomProgramBootsTheFpgaInMasterSpiMode)
{
    set(sim::key::kMode, "master-spi");
    open();
    programRom(design_);
    EXPECT_EQ(pins() & kDone, kDone);
    startMpsse();
    EXPECT_EQ(readFlash(0, design_.size()), design_);

    board_->powerCycle();
    EXPECT_TRUE(board_->fpgaDone()) << "loads itself again at power-up";
}

TEST_F(BoardTest, PowerCycleClearsTheSlaveSerialConfiguration)
{
    open();
    ASSERT_TRUE(configureFpga(design_));
    board_->powerCycle();
    EXPECT_FALSE(board_->fpgaDone());
    EXPECT_FALSE(folder_.fpgaDone(0));
}

TEST_F(BoardTest, StatePersistsAcrossOpensAndOtherProgramsSeeTheFlash)
{
    open();
    ASSERT_TRUE(configureFpga(design_));
    startMpsse();
    send(flashCommand({op::kWriteEnable}));
    send(flashCommand(withAddress(op::kPageProgram, 0x123456, {0x42})));
    board_.reset();

    {
        std::fstream file(folder_.flashFile(0), std::ios::in | std::ios::out | std::ios::binary);
        char byte = 0;
        file.seekg(0x123456);
        file.get(byte);
        EXPECT_EQ(byte, 0x42);
        file.seekp(0x200);
        file.put(0x17);
    }
    open();
    ASSERT_TRUE(board_->setBitMode(0x00, kModeCbus));
    EXPECT_EQ(pins() & kDone, kDone);
    startMpsse();
    EXPECT_EQ(readFlash(0x200, 1), Bytes{0x17});
}

TEST_F(BoardTest, ABoardIsOpenedOnceAtATime)
{
    open();
    std::string why;
    EXPECT_EQ(sim::Board::open(folder_, 0, clock_, &why), nullptr);
    EXPECT_NE(why.find("in use"), std::string::npos) << why;
    EXPECT_TRUE(folder_.boardInUse(0));
    board_.reset();
    EXPECT_NE(sim::Board::open(folder_, 0, clock_), nullptr);
}

// A listing or status check in another process holds the board's lock for an instant.
TEST_F(BoardTest, OpenWaitsOutAProgramThatOnlyLooksAtTheBoard)
{
    std::promise<void> looking;
    std::thread other([&] {
        const auto look = sim::LockFile::tryAcquire(folder_.lockFile(0), nullptr);
        looking.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    looking.get_future().wait();
    std::string why;
    EXPECT_NE(sim::Board::open(folder_, 0, clock_, &why), nullptr) << why;
    other.join();
}

TEST_F(BoardTest, UnpluggedBoardFailsEveryLaterCall)
{
    set(sim::key::kUnplugAfter, "20");
    open();
    startMpsse();
    const Bytes command = flashCommand({op::kReadId}, 20);
    EXPECT_FALSE(board_->write(command.data(), command.size()));
    EXPECT_FALSE(board_->present());
    std::uint8_t byte = 0;
    EXPECT_FALSE(board_->write(command.data(), 1));
    EXPECT_FALSE(board_->setBitMode(0, kModeReset));
    EXPECT_FALSE(board_->readPins(&byte));
    EXPECT_FALSE(board_->reset());
    EXPECT_FALSE(board_->purge(true, true));
    EXPECT_FALSE(board_->setLatencyTimer(2));
    EXPECT_EQ(board_->rxAvailable(), 0U);
    EXPECT_EQ(board_->read(&byte, 1), 0U);
}

TEST_F(BoardTest, FlippedBitOnTheWayToTheBoard)
{
    const Bytes program = flashCommand(withAddress(op::kPageProgram, 0, {0x00}));
    set(sim::key::kFlipToBoard, std::to_string(15 + 10 + 10)); // set-up, write enable, then the data byte
    open();
    startMpsse();
    send(flashCommand({op::kWriteEnable}));
    send(program);
    EXPECT_EQ(readFlash(0, 1), Bytes{0x01});
}

TEST_F(BoardTest, FlippedBitInTheAnswer)
{
    set(sim::key::kFlipFromBoard, "2");
    open();
    startMpsse();
    EXPECT_EQ(exchange(flashCommand({op::kReadId}, 3)), (Bytes{0x20, 0xBA, 0x19}));
}

TEST_F(BoardTest, FailingStatusReadsComeUpShort)
{
    set(sim::key::kStatusFails, "1");
    open();
    startMpsse();
    EXPECT_TRUE(exchange(flashCommand({op::kReadStatus}, 1)).empty());
    EXPECT_EQ(exchange(flashCommand({op::kReadId}, 3)).size(), 3U);
}

TEST_F(BoardTest, StuckBusyFlashIgnoresEverythingButStatus)
{
    set(sim::key::kStuckBusy, "1");
    open();
    startMpsse();
    EXPECT_EQ(exchange(flashCommand({op::kReadStatus}, 1)).at(0) & sim::kStatusWriteInProgress, 1);
    EXPECT_EQ(exchange(flashCommand({op::kReadId}, 3)), Bytes(3, 0xFF));
}

TEST_F(BoardTest, Acbus6IsVisibleToTheBoardAndTheFolder)
{
    open();
    startMpsse();
    EXPECT_EQ(board_->acbus6(), "low");
    send({0x80, 0x08, 0x0B, 0x82, 0x40, 0x40});
    EXPECT_EQ(board_->acbus6(), "high");
    EXPECT_EQ(folder_.acbus6(0), "high");
    ASSERT_TRUE(board_->setBitMode(0x00, kModeReset));
    EXPECT_EQ(folder_.acbus6(0), "input");
}

TEST_F(BoardTest, UnsupportedBitModeIsRefused)
{
    open();
    EXPECT_FALSE(board_->setBitMode(0xFF, 0x01));
    EXPECT_TRUE(board_->present());
}

TEST_F(BoardTest, SmallerFlashModelResizesTheFile)
{
    set(sim::key::kFlash, "N25Q032");
    open();
    EXPECT_EQ(std::filesystem::file_size(folder_.flashFile(0)), 4U << 20);
    startMpsse();
    EXPECT_EQ(exchange(flashCommand({op::kReadId}, 3)), (Bytes{0x20, 0xBA, 0x16}));
}

TEST_F(BoardTest, FurtherBoardsHaveTheirOwnDescriptionsAndFiles)
{
    set(sim::key::kBoards, "2");
    ASSERT_TRUE(folder_.setSetting(1, sim::key::kFlash, "M25P16"));
    const sim::StateFolder again(dir_.path());
    EXPECT_EQ(again.description(1), "RMQ-417 Kestrova 2");
    EXPECT_NE(again.serialNumber(0), again.serialNumber(1));
    EXPECT_EQ(std::filesystem::file_size(again.flashFile(1)), 2U << 20);
    auto second = sim::Board::open(again, 1, clock_);
    ASSERT_NE(second, nullptr);
    open(); // the first board is another lock
    EXPECT_EQ(sim::Board::open(again, 2, clock_), nullptr);
}

// A slip such as boards=100000 must not make every listing write a flash file per board.
TEST_F(BoardTest, BoardCountBeyondTheLimitCreatesNoFilesAndNamesTheEntry)
{
    set(sim::key::kBoards, "100000");
    const sim::StateFolder again(dir_.path());
    EXPECT_EQ(again.boardCount(), sim::kMaxBoards);
    EXPECT_FALSE(std::filesystem::exists(again.flashFile(1)));
    std::string why;
    EXPECT_EQ(sim::Board::open(again, 0, clock_, &why), nullptr);
    EXPECT_NE(why.find("boards=100000"), std::string::npos) << why;
}

TEST_F(BoardTest, BadSettingRefusesTheOpenWithTheReason)
{
    set(sim::key::kTiming, "slow");
    std::string why;
    EXPECT_EQ(sim::Board::open(folder_, 0, clock_, &why), nullptr);
    EXPECT_NE(why.find("timing=slow"), std::string::npos) << why;
}

// The USB faults are only read here; the USB stand-in plays them (tests/usb).
TEST_F(BoardTest, UsbFaultsComeFromTheBoardsOwnSection)
{
    set(sim::key::kUsbStall, "7");
    set(sim::key::kUsbLatency, "40/3");
    set(sim::key::kBoards, "2");
    ASSERT_TRUE(folder_.setSetting(1, sim::key::kUsbGone, "0x10"));
    ASSERT_TRUE(folder_.setSetting(1, sim::key::kUsbLatency, ""));

    const auto first = folder_.settings(0);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->usbFaults.stallAt, std::optional<std::uint64_t>{7});
    EXPECT_FALSE(first->usbFaults.goneAt.has_value());
    ASSERT_TRUE(first->usbFaults.latency.has_value());
    EXPECT_EQ(first->usbFaults.latency->ms, 40U);
    EXPECT_EQ(first->usbFaults.latency->every, 3U);

    const auto second = folder_.settings(1);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->usbFaults.stallAt, std::optional<std::uint64_t>{7}) << "from [board]";
    EXPECT_EQ(second->usbFaults.goneAt, std::optional<std::uint64_t>{16});
    EXPECT_FALSE(second->usbFaults.latency.has_value()) << "switched off for this board";
}

} // namespace

// A file of the folder that is no file to read: the open fails and names it.
TEST_F(BoardTest, AStateFolderThatCannotBeUsedFailsTheOpenNamingTheFile)
{
    for (const auto& file : {folder_.stateFile(0), folder_.boardIni()}) {
        SCOPED_TRACE(file.string());
        const testing_support::TempDir other;
        const sim::StateFolder fresh(other.path());
        const auto broken = other.path() / file.filename();
        std::filesystem::remove(broken);
        std::filesystem::create_directories(broken);

        const sim::StateFolder again(other.path());
        std::string why;
        EXPECT_EQ(sim::Board::open(again, 0, clock_, &why), nullptr);
        EXPECT_NE(why.find(broken.string()), std::string::npos) << why;
    }
}

#ifndef _WIN32
// A link planted in the place of any file of the folder (by another user, before a run of root):
// the open fails and names the file, and the file that the link points to keeps its bytes.
TEST_F(BoardTest, ALinkInThePlaceOfAFileOfTheFolderFailsTheOpen)
{
    const std::string secret = "24 bytes only root reads";
    for (const auto& file : {folder_.flashFile(0), folder_.stateFile(0), folder_.boardIni(), folder_.lockFile(0)}) {
        SCOPED_TRACE(file.filename().string());
        const testing_support::TempDir other;
        const sim::StateFolder fresh(other.path());
        const auto target = other.write("target", secret);
        const auto planted = other.path() / file.filename();
        std::filesystem::remove(planted);
        std::filesystem::create_symlink(target, planted);

        const sim::StateFolder again(other.path());
        std::string why;
        EXPECT_EQ(sim::Board::open(again, 0, clock_, &why), nullptr);
        EXPECT_NE(why.find(planted.string()), std::string::npos) << why;
        EXPECT_EQ(testing_support::readFile(target), secret);
        EXPECT_TRUE(std::filesystem::is_symlink(planted));
    }
}

// Without RMQ417_SIM_DIR the boards live in the user's own state folder, which is made for the
// user alone and refused once others may write it; a folder that the user names is used as named.
TEST(StateFolderPlace, TheUsersOwnFolderIsPrivateANamedOneIsTheUsersChoice)
{
    const testing_support::TempDir dir;
    const auto own = dir / "state" / "rmq417-sim";
    const testing_support::ScopedVariable named("RMQ417_SIM_DIR", nullptr);
    const testing_support::ScopedVariable state("XDG_STATE_HOME", (dir / "state").c_str());
    std::string why;
    EXPECT_EQ(sim::StateFolder::defaultPath(&why), own) << why;
    EXPECT_EQ(std::filesystem::status(own).permissions(), std::filesystem::perms::owner_all);

    std::filesystem::permissions(own, std::filesystem::perms::all);
    EXPECT_EQ(sim::StateFolder::defaultPath(&why), std::filesystem::path());
    EXPECT_EQ(why, "the state folder " + own.string() + " may be written by other users (chmod go-w): not used");

    const testing_support::ScopedVariable chosen("RMQ417_SIM_DIR", own.c_str());
    EXPECT_EQ(sim::StateFolder::defaultPath(&why), own);
}
#endif

#ifndef _WIN32 // Windows refuses to shorten a file while a view of it is mapped
// Another program cuts flash.bin short while the board is open: the board is gone, as if
// unplugged, and nothing touches the missing part of the mapping.
TEST_F(BoardTest, AFlashFileCutShortUnderAnOpenBoardUnplugsIt)
{
    open();
    startMpsse();
    std::filesystem::resize_file(folder_.flashFile(0), 4096);

    const Bytes command = flashCommand(withAddress(op::kRead, 0x100000), 16);
    EXPECT_FALSE(board_->write(command.data(), command.size()));
    EXPECT_FALSE(board_->present());
    EXPECT_FALSE(board_->setBitMode(0x00, kModeCbus));
    board_.reset();

    open(); // the next open sizes the file again
    startMpsse();
    EXPECT_EQ(readFlash(0x100000, 4), Bytes(4, 0xFF));
}
#endif
