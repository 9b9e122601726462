// Faults of the simulated board against the built program: unplugged after N bytes in every
// phase of each action, a flash stuck busy, status reads that fail, a bit flipped on the way to
// the board or back; over the libftdi driver, faults of USB itself (played by the USB stand-in);
// and a board that boots from its ROM. Each run must end by itself, its exit code must agree with
// what the board really holds afterwards (no success that the flash or DONE contradicts), and a
// failure must say why on standard error.
//
// Byte counts of the runs, on which the N values below are chosen (bytes written to the chip):
//   -P of 600 bytes: set-up 0-14, READ ID 15-28, write enable 29-38 and erase 39-51, status
//       poll 52-65, then per page write enable, PAGE PROGRAM and a status poll (pages from 66,
//       359 and 652), the read-back from 777; 794 in all.
//   -C / -A of the 16474-byte design.bit: set-up 0-14, four data commands of 4099 bytes from 15,
//       the last one from 16411, the closing clocks 16504-16505.
//   -E: set-up, READ ID, write enable 29-38, erase 39-51, status poll 52-65, read-back 66-82.
//   -P --skip-unchanged of the same image: set-up, READ ID, the sector's pre-read 29-45, then by
//       what the flash held: an earlier design: write enable 46-55, erase 56-68, status poll
//       69-82, pages from 83, 376 and 669, read-back from 794; blank: pages from 46, 339 and 632,
//       read-back from 757; the image: read-back 46-62.
//   --read and --verify-only of 600 bytes: set-up, READ ID, the READ command 29-45.
//   -P --pipeline of the same image: set-up, READ ID, write enable 29-38, erase 39-51, status
//       poll 52-65, then one write of the three pages 66-791, each write enable, PAGE PROGRAM
//       (opcode at 82, 380 and 678), idle clocks (0x8F at 345, 643 and 773) and a status read
//       (opcode at 356, 654 and 784); the read-back from 792.
// Answer bytes (flips from the board): READ ID 0-19 (capacity code 2), status bytes (with
// --pipeline: the erase's 20, the pages' 21-23), then the read-back; with --skip-unchanged the pre-read's 65536 bytes
// 20-65555 come before the status bytes. A --read has nothing to compare its bytes with: a bit flipped on the wire goes
// into its copy unseen, so of the board's faults only losing it is tried on a read (the copy is then not written at
// all); USB's faults are all tried.
#include "tests/configurator/process/installation.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <optional>
#include <set>

namespace {

using process_testing::Installation;
using process_testing::kRunLimit;
namespace key {
constexpr const char* kUnplug = "fault-unplug-after";
constexpr const char* kFlipTo = "fault-flip-to-board";
constexpr const char* kFlipFrom = "fault-flip-from-board";
constexpr const char* kStuckBusy = "fault-stuck-busy";
constexpr const char* kStatusFails = "fault-status-fails";
constexpr const char* kUsbInTimeout = "fault-usb-in-timeout";
constexpr const char* kUsbOutTimeout = "fault-usb-out-timeout";
constexpr const char* kUsbShortPacket = "fault-usb-short-packet";
constexpr const char* kUsbExtraBytes = "fault-usb-extra-bytes";
constexpr const char* kUsbModemErrors = "fault-usb-modem-errors";
constexpr const char* kUsbStall = "fault-usb-stall";
constexpr const char* kUsbGone = "fault-usb-gone";
constexpr const char* kUsbLatency = "fault-usb-latency";
constexpr const char* kMode = "mode";
constexpr const char* kPageTimeSpread = "page-time-spread";
} // namespace key

enum class Action { kProgram, kConfigure, kConfigureNoCheck, kErase, kDoneCheck, kRead, kVerifyOnly };
enum class Driver { kSim, kLibftdiOverUsb };

// What the flash holds before a run with --skip-unchanged. The one-bit-off contents differ from
// the image, or from blank, in bit 0 of byte kOffByte: a flip of that answer bit makes the
// pre-read see the image, or blank.
enum class Prior { kEarlierDesign, kBlank, kImage, kImageOneBitOff, kBlankOneBitOff };

struct Fault {
    Action action;
    const char* key;
    int value;
    const char* text = nullptr; // the value where it is no number
    Driver driver = Driver::kSim;
    std::optional<Prior> skipUnchanged{}; // -P with --skip-unchanged, over this flash
    bool doneLow = false;                 // -N: the FPGA's DONE is low (else high)
    bool bootsFromItsRom = false;         // besides the fault, a board that boots from its ROM
    bool pipeline = false;                // -P with --pipeline
    const char* alsoSet = nullptr;        // a board.ini entry besides the fault

    std::string name() const { return setting() + (alsoSet != nullptr ? std::string(" ") + alsoSet : ""); }

    std::string setting() const { return std::string(key) + "=" + (text != nullptr ? text : std::to_string(value)); }
};

constexpr std::size_t kImageBytes = 600;
constexpr std::size_t kSector = 65536;
constexpr char kOldContent = '\x5A';
constexpr std::size_t kOffByte = 100; // the image has bit 0 set there
constexpr int kPreReadByte = 20;      // the first answer byte of the pre-read

std::string image()
{
    std::string bytes(kImageBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return bytes;
}

std::vector<Fault> matrix()
{
    std::vector<Fault> faults;
    const auto add = [&](Action action, const char* key, std::initializer_list<int> values) {
        for (const int value : values)
            faults.push_back({action, key, value});
    };
    add(Action::kProgram, key::kUnplug, {10, 20, 35, 45, 60, 200, 500, 700, 770, 790});
    add(Action::kConfigure, key::kUnplug, {5, 15, 2000, 8000, 16420, 16505});
    add(Action::kConfigureNoCheck, key::kUnplug, {5, 15, 2000, 8000, 16420, 16505});
    add(Action::kErase, key::kUnplug, {10, 20, 35, 45, 60, 75});
    add(Action::kDoneCheck, key::kUnplug, {0});
    add(Action::kProgram, key::kFlipTo, {35, 45, 82, 200});
    add(Action::kConfigure, key::kFlipTo, {8000, 16505});
    add(Action::kConfigureNoCheck, key::kFlipTo, {8000});
    add(Action::kErase, key::kFlipTo, {35, 45, 48});
    add(Action::kProgram, key::kFlipFrom, {2, 300});
    add(Action::kErase, key::kFlipFrom, {2, 100});
    add(Action::kRead, key::kUnplug, {10, 20, 35, 50});
    add(Action::kVerifyOnly, key::kUnplug, {10, 20, 35, 50});
    add(Action::kVerifyOnly, key::kFlipTo, {40, 44});
    add(Action::kVerifyOnly, key::kFlipFrom, {2, 300, 619});
    for (const Action action : {Action::kProgram, Action::kErase}) {
        add(action, key::kStuckBusy, {1});
        add(action, key::kStatusFails, {1});
    }
    return faults;
}

// -P with --skip-unchanged: unplugged in every phase, the pre-read included, over each path
// (erase, program without erase, skip); bits flipped both ways, among them answers of the
// pre-read that make a sector look as if it held the image or were blank; a flash stuck busy and
// status reads that fail.
std::vector<Fault> skipUnchangedMatrix()
{
    std::vector<Fault> faults;
    const auto add = [&](Prior prior, const char* key, std::initializer_list<int> values) {
        for (const int value : values)
            faults.push_back({Action::kProgram, key, value, nullptr, Driver::kSim, prior});
    };
    add(Prior::kEarlierDesign, key::kUnplug, {35, 46, 50, 60, 75, 200, 700, 800});
    add(Prior::kBlank, key::kUnplug, {46, 100, 700, 765});
    add(Prior::kImage, key::kUnplug, {46, 50});
    // The pre-read's opcode turned into PAGE PROGRAM (no answer: it reads blank), its address moved.
    add(Prior::kEarlierDesign, key::kFlipTo, {36, 38, 60, 200});
    add(Prior::kImage, key::kFlipTo, {36, 38});
    add(Prior::kBlank, key::kFlipTo, {50});
    add(Prior::kImageOneBitOff, key::kFlipFrom, {kPreReadByte + kOffByte});
    add(Prior::kBlankOneBitOff, key::kFlipFrom, {kPreReadByte + kOffByte});
    add(Prior::kEarlierDesign, key::kFlipFrom, {2, 30000});
    add(Prior::kImage, key::kFlipFrom, {65556 + 10});
    add(Prior::kBlank, key::kFlipFrom, {65556, 65559 + 10});
    for (const Prior prior : {Prior::kEarlierDesign, Prior::kBlank}) {
        add(prior, key::kStuckBusy, {1});
        add(prior, key::kStatusFails, {1});
    }
    return faults;
}

// -P with --pipeline: unplugged in every phase and in the middle of the pipelined write; bits
// flipped in the page data, in the commands of the pipelined write (page program, idle clocks,
// status read) and in the status answers; a flash stuck busy, status reads that fail, and one
// whose pages take longer than the idle time (datasheet timing, page time spread 90 %); USB's
// faults on the way.
std::vector<Fault> pipelineMatrix()
{
    std::vector<Fault> faults;
    const auto add = [&](const char* key, std::initializer_list<int> values, const char* alsoSet = nullptr) {
        for (const int value : values)
            faults.push_back({Action::kProgram, key, value, nullptr, Driver::kSim, {}, false, false, true, alsoSet});
    };
    add(key::kUnplug, {10, 35, 60, 66, 100, 300, 364, 500, 662, 700, 791, 800});
    add(key::kFlipTo, {82, 100, 345, 356, 500, 643, 654, 784});
    add(key::kFlipFrom, {20, 21, 22, 23, 30});
    add(key::kStuckBusy, {1});
    add(key::kStatusFails, {1});
    faults.push_back(
        {Action::kProgram, key::kPageTimeSpread, 0, "90/1", Driver::kSim, {}, false, false, true, "timing=datasheet"});
    // On a blank board with --skip-unchanged nothing is erased: the pipelined pages come first
    // after the pre-read (their write 46-771, status answers from 65556).
    for (const auto& [key, value] : {std::pair{key::kUnplug, 46},
                                     {key::kUnplug, 400},
                                     {key::kUnplug, 771},
                                     {key::kStatusFails, 1},
                                     {key::kFlipFrom, 65556},
                                     {key::kFlipFrom, 65558}})
        faults.push_back({Action::kProgram, key, value, nullptr, Driver::kSim, Prior::kBlank, false, false, true});
    const auto overUsb = [&](const char* key, std::initializer_list<int> values) {
        for (const int value : values)
            faults.push_back({Action::kProgram, key, value, nullptr, Driver::kLibftdiOverUsb, {}, false, false, true});
    };
    overUsb(key::kUsbOutTimeout, {4, 5});
    overUsb(key::kUsbInTimeout, {4, 8});
    overUsb(key::kUsbShortPacket, {3, 4});
    overUsb(key::kUsbExtraBytes, {3, 4});
    overUsb(key::kUsbStall, {14, 16, 18});
    overUsb(key::kUsbGone, {14, 16, 18});
    // Status answers that come short or with bytes beyond them, where they are the first answers
    // after the pre-read (blank board, --skip-unchanged).
    for (const char* key : {key::kUsbShortPacket, key::kUsbExtraBytes, key::kUsbInTimeout})
        for (const int value : {3, 4, 5})
            faults.push_back(
                {Action::kProgram, key, value, nullptr, Driver::kLibftdiOverUsb, Prior::kBlank, false, false, true});
    return faults;
}

std::string flashBefore(std::optional<Prior> prior)
{
    std::string sector(kSector, kOldContent);
    if (prior == Prior::kBlank || prior == Prior::kBlankOneBitOff)
        sector.assign(kSector, '\xFF');
    if (prior == Prior::kImage || prior == Prior::kImageOneBitOff)
        sector = image() + std::string(kSector - kImageBytes, '\xFF');
    if (prior == Prior::kImageOneBitOff || prior == Prior::kBlankOneBitOff)
        sector[kOffByte] = static_cast<char>(sector[kOffByte] ^ 1);
    return sector;
}

// USB faults over the libftdi driver. Transfer numbers (docs/simulated-board.md, fault-usb-*), from
// the claim: libftdi's open 0-1, reset 2, purge 3-4, latency timer 5, then the action: -N sets
// the bit mode (6) and reads the pins (7); -C and -A make the reset pulse 6-7, -C reads DONE
// 8-9, then the MPSSE mode and the set-up (OUT 0), the data commands (OUT 1-4) and the closing
// clocks (OUT 5); -P and -E send the set-up (OUT 0) and READ ID (OUT 1), whose answer the IN
// transfers poll for, then write enable and erase (OUT 2-3) and so on. The IN transfers depend
// on timing, so the numbers among all transfers of -P and -E are spread wide.
std::vector<Fault> usbMatrix(std::initializer_list<Action> actions)
{
    std::vector<Fault> faults;
    const auto add = [&](Action action, const char* key, std::initializer_list<int> values) {
        if (std::find(actions.begin(), actions.end(), action) == actions.end())
            return;
        for (const int value : values)
            faults.push_back({action, key, value, nullptr, Driver::kLibftdiOverUsb});
    };
    const auto addLatency = [&](Action action, const char* spike) {
        if (std::find(actions.begin(), actions.end(), action) != actions.end())
            faults.push_back({action, key::kUsbLatency, 0, spike, Driver::kLibftdiOverUsb});
    };
    for (const Action rom : {Action::kProgram, Action::kErase}) {
        add(rom, key::kUsbOutTimeout, {0, 1, 3, 8});
        add(rom, key::kUsbInTimeout, {0, 2, 10});
        add(rom, key::kUsbShortPacket, {0, 5});
        add(rom, key::kUsbExtraBytes, {0, 4});
        add(rom, key::kUsbModemErrors, {0});
        add(rom, key::kUsbStall, {8, 12, 20, 40});
        add(rom, key::kUsbGone, {8, 12, 20, 40});
        addLatency(rom, "100/3");
        addLatency(rom, "20/1");
    }
    add(Action::kConfigure, key::kUsbOutTimeout, {0, 1, 5});
    add(Action::kConfigure, key::kUsbStall, {6, 8, 9, 11, 13});
    add(Action::kConfigure, key::kUsbGone, {7, 9, 11, 13});
    addLatency(Action::kConfigure, "100/2");
    add(Action::kConfigureNoCheck, key::kUsbOutTimeout, {0, 2});
    add(Action::kConfigureNoCheck, key::kUsbStall, {10});
    add(Action::kConfigureNoCheck, key::kUsbGone, {10});
    addLatency(Action::kConfigureNoCheck, "50/1");
    // The read's copy must be all of the flash's bytes or nothing: bytes that USB adds or loses
    // must not shift it.
    for (const Action reading : {Action::kRead, Action::kVerifyOnly}) {
        add(reading, key::kUsbInTimeout, {0, 2, 10});
        add(reading, key::kUsbShortPacket, {0, 5});
        add(reading, key::kUsbExtraBytes, {0, 4, 10});
        add(reading, key::kUsbStall, {8, 12});
        add(reading, key::kUsbGone, {8, 12});
        addLatency(reading, "100/3");
    }
    add(Action::kDoneCheck, key::kUsbStall, {6, 7});
    add(Action::kDoneCheck, key::kUsbGone, {6, 7});
    addLatency(Action::kDoneCheck, "100/1");
    // -N on an FPGA whose DONE is low: a pin byte read outside CBUS bit-bang mode must not pass
    // for DONE (the ADBUS lines read high at rest).
    if (std::find(actions.begin(), actions.end(), Action::kDoneCheck) != actions.end()) {
        for (const int transfer : {6, 7})
            faults.push_back(
                {Action::kDoneCheck, key::kUsbStall, transfer, nullptr, Driver::kLibftdiOverUsb, {}, true});
        faults.push_back({Action::kDoneCheck, key::kUsbLatency, 0, "100/1", Driver::kLibftdiOverUsb, {}, true});
    }
    // A board that boots from its ROM, which holds a good design: -C must not take its DONE, also
    // when the look at DONE before the stream (transfers 8-9) fails or is slow.
    if (std::find(actions.begin(), actions.end(), Action::kConfigure) != actions.end()) {
        faults.push_back({Action::kConfigure, key::kMode, 0, "master-spi", Driver::kSim});
        faults.push_back({Action::kConfigure, key::kMode, 0, "master-spi", Driver::kLibftdiOverUsb});
        for (const int transfer : {8, 9})
            faults.push_back(
                {Action::kConfigure, key::kUsbStall, transfer, nullptr, Driver::kLibftdiOverUsb, {}, false, true});
        faults.push_back({Action::kConfigure, key::kUsbLatency, 0, "100/9", Driver::kLibftdiOverUsb, {}, false, true});
    }
    return faults;
}

bool bootsFromItsRom(const Fault& fault)
{
    return fault.bootsFromItsRom || std::string(fault.key) == key::kMode;
}

bool isLatencySpike(const Fault& fault)
{
    return std::string(fault.key) == key::kUsbLatency;
}

const char* Name(Action action)
{
    switch (action) {
    case Action::kProgram:
        return "-P";
    case Action::kConfigure:
        return "-C";
    case Action::kConfigureNoCheck:
        return "-A";
    case Action::kErase:
        return "-E";
    case Action::kRead:
        return "--read";
    case Action::kVerifyOnly:
        return "--verify-only";
    case Action::kDoneCheck:
        break;
    }
    return "-N";
}

// One board with the fault set, the files the action needs and what it held before.
class FaultRun {
public:
    explicit FaultRun(const Fault& fault) : fault_(fault)
    {
        // Three status polls at most, so that a flash that never answers ends the wait soon.
        board_.writeSettings("[DEBUG]\nConfig ROM Status Check Loop:=3\n");
        board_.writeFile("sim/flash.bin", flashBefore(fault.skipUnchanged));
        board_.writeFile("bin/design.bin", image());
        // The file that --verify-only compares differs from the flash in more than the one bit a
        // flip can change: every run of it must fail.
        if (fault.action == Action::kVerifyOnly)
            board_.writeFile("bin/design.bin", image().substr(0, kImageBytes - 1) + static_cast<char>(~image().back()));
        if (fault.action == Action::kRead || fault.action == Action::kVerifyOnly)
            board_.writeFile("sim/flash.bin", image() + std::string(kSector - kImageBytes, kOldContent));
        if (fault.action == Action::kDoneCheck)
            board_.writeFile("sim/state.ini", fault.doneLow ? "[fpga]\ndone=0\n" : "[fpga]\ndone=1\n");
        if (fault.action == Action::kConfigure || fault.action == Action::kConfigureNoCheck)
            board_.bitstream(board_.bin() / "design.bit");
        if (bootsFromItsRom(fault))
            board_.writeFile("sim/flash.bin", board_.readFile("bin/design.bit"));
        board_.sim({"set", fault.setting()});
        if (fault.alsoSet != nullptr)
            board_.sim({"set", fault.alsoSet});
        if (fault.bootsFromItsRom)
            board_.sim({"set", "mode=master-spi"});
    }

    void start()
    {
        child_ = fault_.driver == Driver::kSim ? board_.start(arguments()) : board_.startOverUsb(arguments());
    }

    // The exit code against the board's state.
    void check()
    {
        const int exitCode = child_->wait(kRunLimit);
        SCOPED_TRACE(child_->output());
        ASSERT_NE(exitCode, -1) << "the run did not end";
        if (exitCode == 255) {
            EXPECT_THAT(child_->output(),
                        testing::HasSubstr(std::string("TZN_RMQ417: ") + Name(fault_.action) + " failed: "));
            EXPECT_THAT(child_->output(), testing::Not(testing::HasSubstr("failed: see the log")));
        }
        // A slow answer is no failure: the run must ride it out (a verify of a differing file fails
        // whatever USB does).
        if (isLatencySpike(fault_) && fault_.action != Action::kVerifyOnly && !bootsFromItsRom(fault_)) {
            EXPECT_NE(exitCode, 255) << "a latency spike failed the run";
        }
        if (std::string(fault_.key) != key::kMode)
            board_.sim({"set", std::string(fault_.key) + "="});
        if (bootsFromItsRom(fault_))
            board_.sim({"set", "mode=slave-serial"});
        switch (fault_.action) {
        case Action::kProgram:
            ASSERT_THAT(exitCode, testing::AnyOf(0, 255));
            if (exitCode == 0) {
                EXPECT_EQ(board_.flashStart(kImageBytes), image());
            }
            break;
        case Action::kErase:
            ASSERT_THAT(exitCode, testing::AnyOf(0, 255));
            if (exitCode == 0) {
                EXPECT_EQ(board_.flashStart(kSector), std::string(kSector, '\xFF'));
            }
            break;
        case Action::kConfigure:
            ASSERT_THAT(exitCode, testing::AnyOf(0, 255));
            if (exitCode == 0) {
                EXPECT_TRUE(board_.fpgaDone());
                EXPECT_FALSE(bootsFromItsRom(fault_)) << "its DONE is the ROM's doing";
            }
            break;
        case Action::kConfigureNoCheck:
            // Without the DONE check a flipped bit goes unjudged; a stream that did not go out does not.
            ASSERT_THAT(exitCode, testing::AnyOf(0, 255));
            if (exitCode == 0 && std::string(fault_.key) != key::kFlipTo) {
                EXPECT_TRUE(board_.fpgaDone());
            }
            break;
        case Action::kDoneCheck:
            ASSERT_THAT(exitCode, testing::AnyOf(1, 2, 255));
            if (exitCode != 255) {
                EXPECT_EQ(board_.fpgaDone(), exitCode == 1);
            }
            break;
        case Action::kRead: {
            ASSERT_THAT(exitCode, testing::AnyOf(0, 255));
            const std::filesystem::path copy = board_.elsewhere() / "copy.bin";
            if (exitCode == 0) {
                EXPECT_EQ(testing_support::readFile(copy), image());
            } else {
                EXPECT_FALSE(std::filesystem::exists(copy)) << "whole or not at all";
            }
            break;
        }
        case Action::kVerifyOnly:
            EXPECT_EQ(exitCode, 255);
            break;
        }
    }

private:
    std::vector<std::string> arguments() const
    {
        switch (fault_.action) {
        case Action::kProgram: {
            std::vector<std::string> args{"-F", "design.bin", "-P", "-G", "1"};
            if (fault_.skipUnchanged)
                args.emplace_back("--skip-unchanged");
            if (fault_.pipeline)
                args.emplace_back("--pipeline");
            return args;
        }
        case Action::kConfigure:
            return {"-F", "design.bit", "-C", "-G", "1"};
        case Action::kConfigureNoCheck:
            return {"-F", "design.bit", "-A", "-G", "1"};
        case Action::kErase:
            return {"-E", "-G", "1"};
        case Action::kRead:
            return {"--read", "copy.bin", "--length", std::to_string(kImageBytes), "-G", "1"};
        case Action::kVerifyOnly:
            return {"-F", "design.bin", "--verify-only", "-G", "1"};
        case Action::kDoneCheck:
            break;
        }
        return {"-N", "-G", "1"};
    }

    Fault fault_;
    Installation board_;
    std::unique_ptr<process_testing::ChildProcess> child_;
};

// The runs mostly wait out their closing countdown, so a few go side by side.
void runSideBySide(const std::vector<Fault>& matrix)
{
    constexpr std::size_t kSideBySide = 6;
    for (std::size_t first = 0; first < matrix.size(); first += kSideBySide) {
        std::vector<std::unique_ptr<FaultRun>> runs;
        const std::size_t end = std::min(matrix.size(), first + kSideBySide);
        for (std::size_t i = first; i < end; ++i) {
            runs.push_back(std::make_unique<FaultRun>(matrix[i]));
            runs.back()->start();
        }
        for (std::size_t i = first; i < end; ++i) {
            SCOPED_TRACE(std::string(Name(matrix[i].action)) + (matrix[i].pipeline ? " --pipeline " : " ") +
                         matrix[i].name() + (matrix[i].driver == Driver::kSim ? "" : " over USB") +
                         (matrix[i].skipUnchanged ? " --skip-unchanged over prior " +
                                                        std::to_string(static_cast<int>(*matrix[i].skipUnchanged))
                                                  : ""));
            runs[i - first]->check();
        }
    }
}

TEST(FaultMatrix, NoFalseSuccessNoHangNoCrash)
{
    runSideBySide(matrix());
}

TEST(FaultMatrix, SkipUnchangedNoFalseSuccessNoHangNoCrash)
{
    runSideBySide(skipUnchangedMatrix());
}

TEST(FaultMatrix, PipelineNoFalseSuccessNoHangNoCrash)
{
    runSideBySide(pipelineMatrix());
}

TEST(FaultMatrix, UsbFaultsUnderRomProgramming)
{
    runSideBySide(usbMatrix({Action::kProgram}));
}

TEST(FaultMatrix, UsbFaultsUnderRomErase)
{
    runSideBySide(usbMatrix({Action::kErase}));
}

TEST(FaultMatrix, UsbFaultsUnderRomReadAndVerifyOnly)
{
    runSideBySide(usbMatrix({Action::kRead, Action::kVerifyOnly}));
}

TEST(FaultMatrix, UsbFaultsUnderFpgaActionsAndABoardThatBootsFromItsRom)
{
    runSideBySide(usbMatrix({Action::kConfigure, Action::kConfigureNoCheck, Action::kDoneCheck}));
}

} // namespace
