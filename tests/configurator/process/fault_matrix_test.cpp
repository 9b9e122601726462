// Faults of the simulated board against the built program: unplugged after N bytes in every
// phase of each action, a flash stuck busy, status reads that fail, a bit flipped on the way to
// the board or back. Each run must end by itself, and its exit code must agree with what the
// board really holds afterwards: no success that the flash or DONE contradicts.
//
// Byte counts of the runs, on which the N values below are chosen (bytes written to the chip):
//   -P of 600 bytes: set-up 0-14, READ ID 15-28, write enable 29-38 and erase 39-51, status
//       poll 52-65, then per page write enable, PAGE PROGRAM and a status poll (pages from 66,
//       359 and 652), the read-back from 777; 794 in all.
//   -C / -A of the 16474-byte design.bit: set-up 0-14, four data commands of 4099 bytes from 15,
//       the last one from 16411, the closing clocks 16504-16505.
//   -E: set-up, READ ID, write enable 29-38, erase 39-51, status poll 52-65, read-back 66-82.
// Answer bytes (flips from the board): READ ID 0-19 (capacity code 2), status bytes, then the
// read-back.
#include "tests/configurator/process/installation.h"

#include <gmock/gmock.h>

#include <algorithm>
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
} // namespace key

enum class Action { Program, Configure, ConfigureNoCheck, Erase, DoneCheck };

struct Fault {
    Action action;
    const char* key;
    int value;
};

constexpr std::size_t kImageBytes = 600;
constexpr std::size_t kSector = 65536;
constexpr char kOldContent = '\x5A';

std::string Image()
{
    std::string bytes(kImageBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return bytes;
}

std::vector<Fault> Matrix()
{
    std::vector<Fault> faults;
    const auto add = [&](Action action, const char* key, std::initializer_list<int> values) {
        for (const int value : values)
            faults.push_back({action, key, value});
    };
    add(Action::Program, key::kUnplug, {10, 20, 35, 45, 60, 200, 500, 700, 770, 790});
    add(Action::Configure, key::kUnplug, {5, 15, 2000, 8000, 16420, 16505});
    add(Action::ConfigureNoCheck, key::kUnplug, {5, 15, 2000, 8000, 16420, 16505});
    add(Action::Erase, key::kUnplug, {10, 20, 35, 45, 60, 75});
    add(Action::DoneCheck, key::kUnplug, {0});
    add(Action::Program, key::kFlipTo, {35, 45, 82, 200});
    add(Action::Configure, key::kFlipTo, {8000, 16505});
    add(Action::ConfigureNoCheck, key::kFlipTo, {8000});
    add(Action::Erase, key::kFlipTo, {35, 45, 48});
    add(Action::Program, key::kFlipFrom, {2, 300});
    add(Action::Erase, key::kFlipFrom, {2, 100});
    for (const Action action : {Action::Program, Action::Erase}) {
        add(action, key::kStuckBusy, {1});
        add(action, key::kStatusFails, {1});
    }
    return faults;
}

// One board with the fault set, the files the action needs and what it held before.
class FaultRun {
public:
    explicit FaultRun(const Fault& fault) : fault_(fault)
    {
        // Three status polls at most, so that a flash that never answers ends the wait soon.
        board_.writeSettings("[DEBUG]\nConfig ROM Status Check Loop:=3\n");
        board_.writeFile("sim/flash.bin", std::string(kSector, kOldContent));
        board_.writeFile("bin/design.bin", Image());
        if (fault.action == Action::DoneCheck)
            board_.writeFile("sim/state.ini", "[fpga]\ndone=1\n");
        if (fault.action == Action::Configure || fault.action == Action::ConfigureNoCheck)
            board_.bitstream(board_.bin() / "design.bit");
        board_.sim({"set", std::string(fault.key) + "=" + std::to_string(fault.value)});
    }

    void start() { child_ = board_.start(arguments()); }

    // The exit code against the board's state.
    void check()
    {
        const int exitCode = child_->wait(kRunLimit);
        SCOPED_TRACE(child_->output());
        ASSERT_NE(exitCode, -1) << "the run did not end";
        board_.sim({"set", std::string(fault_.key) + "="});
        switch (fault_.action) {
        case Action::Program:
            ASSERT_THAT(exitCode, testing::AnyOf(0, 255));
            if (exitCode == 0) {
                EXPECT_EQ(board_.flashStart(kImageBytes), Image());
            }
            break;
        case Action::Erase:
            ASSERT_THAT(exitCode, testing::AnyOf(0, 255));
            if (exitCode == 0) {
                EXPECT_EQ(board_.flashStart(kSector), std::string(kSector, '\xFF'));
            }
            break;
        case Action::Configure:
            ASSERT_THAT(exitCode, testing::AnyOf(0, 255));
            if (exitCode == 0) {
                EXPECT_TRUE(board_.fpgaDone());
            }
            break;
        case Action::ConfigureNoCheck:
            // Without the DONE check a flipped bit goes unjudged; a lost board does not.
            ASSERT_THAT(exitCode, testing::AnyOf(0, 255));
            if (exitCode == 0 && std::string(fault_.key) == key::kUnplug) {
                EXPECT_TRUE(board_.fpgaDone());
            }
            break;
        case Action::DoneCheck:
            ASSERT_THAT(exitCode, testing::AnyOf(1, 2, 255));
            if (exitCode != 255) {
                EXPECT_EQ(board_.fpgaDone(), exitCode == 1);
            }
            break;
        }
    }

private:
    std::vector<std::string> arguments() const
    {
        switch (fault_.action) {
        case Action::Program:
            return {"-F", "design.bin", "-P", "-G", "1"};
        case Action::Configure:
            return {"-F", "design.bit", "-C", "-G", "1"};
        case Action::ConfigureNoCheck:
            return {"-F", "design.bit", "-A", "-G", "1"};
        case Action::Erase:
            return {"-E", "-G", "1"};
        case Action::DoneCheck:
            break;
        }
        return {"-N", "-G", "1"};
    }

    Fault fault_;
    Installation board_;
    std::unique_ptr<process_testing::ChildProcess> child_;
};

const char* Name(Action action)
{
    switch (action) {
    case Action::Program:
        return "-P";
    case Action::Configure:
        return "-C";
    case Action::ConfigureNoCheck:
        return "-A";
    case Action::Erase:
        return "-E";
    case Action::DoneCheck:
        break;
    }
    return "-N";
}

// The runs mostly wait out their closing countdown, so a few go side by side.
TEST(FaultMatrix, NoFalseSuccessNoHangNoCrash)
{
    constexpr std::size_t kSideBySide = 6;
    const std::vector<Fault> matrix = Matrix();
    for (std::size_t first = 0; first < matrix.size(); first += kSideBySide) {
        std::vector<std::unique_ptr<FaultRun>> runs;
        const std::size_t end = std::min(matrix.size(), first + kSideBySide);
        for (std::size_t i = first; i < end; ++i) {
            runs.push_back(std::make_unique<FaultRun>(matrix[i]));
            runs.back()->start();
        }
        for (std::size_t i = first; i < end; ++i) {
            SCOPED_TRACE(std::string(Name(matrix[i].action)) + " " + matrix[i].key + "=" +
                         std::to_string(matrix[i].value));
            runs[i - first]->check();
        }
    }
}

} // namespace
