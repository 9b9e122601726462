#include "sim/tool/sim_tool.h"

#include "sim/bitstream.h"
#include "sim/board.h"
#include "sim/files.h"
#include "sim/flash.h"

#include "platform/clock.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>

namespace sim {

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: rmq417-sim [--dir DIR] [--board N] COMMAND [ARGUMENTS]\n"
    "  status                      each board's settings and state as key=value lines, a block\n"
    "                              per board that begins with board=K (with --board: that board)\n"
    "  make-bitstream [--device ID] [--broken truncated|flipped|other-device] [--no-header]\n"
    "                 [--size N] OUT.bit|OUT.bin\n"
    "                              a configuration file for the simulated FPGA\n"
    "  dump-flash [--offset N] [--length N] [FILE]\n"
    "                              the flash contents: raw into FILE, else a hex dump (256 bytes)\n"
    "  power-cycle                 power the board off and on\n"
    "  set KEY=VALUE...            change board.ini ([board], or [boardK] for KEY boardK.key)\n"
    "--dir: the state folder (default: RMQ417_SIM_DIR, else the per-user state folder)\n"
    "--board: which board, counting from 1 (default 1; status: every board)\n"
    "--help, --version: print this usage, or the program's name and version, and end\n";

constexpr std::size_t kDefaultDumpLength = 256;

struct UsageError {
    std::string text;
};

// Decimal, or hexadecimal after "0x".
std::optional<std::uint64_t> parseNumber(const std::string& text)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(first, last, value, hex ? 16 : 10);
    if (ec != std::errc() || end != last || first == last)
        return std::nullopt;
    return value;
}

// The arguments of one command: options with values, flags, and the rest in order.
class Arguments {
public:
    explicit Arguments(std::vector<std::string> args) : args_(std::move(args)) {}

    bool empty() const { return at_ >= args_.size(); }
    std::string next() { return args_.at(at_++); }
    bool nextIs(std::string_view option) const { return !empty() && args_[at_] == option; }
    bool nextIsOption() const { return !empty() && args_[at_].size() > 1 && args_[at_][0] == '-'; }

    std::string value(std::string_view option)
    {
        if (empty())
            throw UsageError{std::string(option) + " needs a value"};
        return next();
    }

    std::uint64_t number(std::string_view option, std::uint64_t max)
    {
        const std::string text = value(option);
        const auto parsed = parseNumber(text);
        if (!parsed || *parsed > max)
            throw UsageError{std::string(option) + " " + text + ": not a number from 0 to " + std::to_string(max)};
        return *parsed;
    }

private:
    std::vector<std::string> args_;
    std::size_t at_ = 0;
};

struct Target {
    fs::path dir;
    int index = 0;
    bool chosen = false; // --board given: that board alone
};

// One board's block of the status: its settings, its state and what is wrong with it.
bool boardStatus(const StateFolder& folder, int index, std::ostream& out, std::ostream& err)
{
    out << "board=" << index + 1 << "\n";
    for (const auto name : {key::kDescription, key::kSerial, key::kFlash, key::kTiming, key::kMode})
        out << name << "=" << folder.setting(index, name) << "\n";
    const bool attached = index < folder.boardCount();
    out << "attached=" << (attached ? 1 : 0) << "\n";
    out << "in-use=" << (attached && folder.boardInUse(index) ? 1 : 0) << "\n";
    out << "done=" << (attached && folder.fpgaDone(index) ? 1 : 0) << "\n";
    out << "acbus6=" << (attached ? folder.acbus6(index) : "input") << "\n";
    for (const auto name :
         {key::kUnplugAfter, key::kStuckBusy, key::kStatusFails, key::kMisoLow, key::kFlipToBoard, key::kFlipFromBoard,
          key::kUsbInTimeout, key::kUsbOutTimeout, key::kUsbShortPacket, key::kUsbStall, key::kUsbExtraBytes,
          key::kUsbModemErrors, key::kUsbGone, key::kUsbLatency, key::kPageTimeSpread})
        out << name << "=" << folder.setting(index, name) << "\n";
    std::string why;
    if (!folder.error().empty() || !folder.settings(index, &why)) {
        const std::string& error = folder.error().empty() ? why : folder.error();
        out << "error=" << error << "\n";
        err << "rmq417-sim: board " << index + 1 << ": " << error << "\n";
        return false;
    }
    return true;
}

// The chosen board, else every attached board (the first also when none is attached, for its
// settings), each as a block that starts with its "board=" line.
int status(const Target& target, std::ostream& out, std::ostream& err)
{
    const StateFolder folder(target.dir);
    out << "folder=" << folder.path().string() << "\n";
    out << "boards=" << folder.boardCount() << "\n";
    const int first = target.chosen ? target.index : 0;
    const int last = target.chosen ? target.index : std::max(folder.boardCount(), 1) - 1;
    bool valid = true;
    for (int index = first; index <= last; ++index)
        valid = boardStatus(folder, index, out, err) && valid;
    return valid ? kToolOk : kToolFailed;
}

bitstream::Defect parseDefect(const std::string& text)
{
    static const std::map<std::string, bitstream::Defect> kDefects{
        {"truncated", bitstream::Defect::kTruncated},
        {"flipped", bitstream::Defect::kFlipped},
        {"other-device", bitstream::Defect::kOtherDevice},
    };
    const auto it = kDefects.find(text);
    if (it == kDefects.end())
        throw UsageError{"--broken " + text + ": use truncated, flipped or other-device"};
    return it->second;
}

bool writeFile(const fs::path& path, const std::uint8_t* data, std::size_t size)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    file.close();
    return !file.fail();
}

int makeBitstream(Arguments& args, std::ostream& err)
{
    bitstream::Options options;
    bool noHeader = false;
    while (args.nextIsOption()) {
        const std::string option = args.next();
        if (option == "--device")
            options.deviceId = static_cast<std::uint32_t>(args.number(option, 0xFFFFFFFF));
        else if (option == "--broken")
            options.defect = parseDefect(args.value(option));
        else if (option == "--no-header")
            noHeader = true;
        else if (option == "--size")
            options.frameBytes = static_cast<std::size_t>(args.number(option, bitstream::kMaxPayload));
        else
            throw UsageError{"make-bitstream: unknown option " + option};
    }
    if (args.empty())
        throw UsageError{"make-bitstream: name the file to write"};
    const fs::path path = args.next();
    if (!args.empty())
        throw UsageError{"make-bitstream: one file only"};
    if (path.extension() != ".bit" && path.extension() != ".bin")
        throw UsageError{"make-bitstream: the file name ends in .bit or .bin"};
    options.header = path.extension() == ".bit" && !noHeader;
    const auto bytes = bitstream::make(options);
    if (!writeFile(path, bytes.data(), bytes.size())) {
        err << "rmq417-sim: cannot write " << path.string() << "\n";
        return kToolFailed;
    }
    return kToolOk;
}

void hexDump(const std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::ostream& out)
{
    char line[16];
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        std::snprintf(line, sizeof line, "%08llx ", static_cast<unsigned long long>(offset + at));
        out << line;
        for (std::size_t i = at; i < std::min(bytes.size(), at + 16); ++i) {
            std::snprintf(line, sizeof line, " %02x", static_cast<unsigned>(bytes[i]));
            out << line;
        }
        out << "\n";
    }
}

int dumpFlash(Arguments& args, const Target& target, std::ostream& out, std::ostream& err)
{
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> length;
    while (args.nextIsOption()) {
        const std::string option = args.next();
        if (option == "--offset")
            offset = args.number(option, UINT32_MAX);
        else if (option == "--length")
            length = args.number(option, UINT32_MAX);
        else
            throw UsageError{"dump-flash: unknown option " + option};
    }
    const std::optional<fs::path> file = args.empty() ? std::nullopt : std::optional<fs::path>(args.next());
    if (!args.empty())
        throw UsageError{"dump-flash: one file only"};

    const StateFolder folder(target.dir);
    std::string why;
    const auto settings = folder.settings(target.index, &why);
    if (!settings || target.index >= folder.boardCount()) {
        err << "rmq417-sim: " << (settings ? "there is no board " + std::to_string(target.index + 1) : why) << "\n";
        return kToolFailed;
    }
    const std::uint64_t size = settings->flash->size;
    const std::uint64_t from = offset.value_or(0);
    const std::uint64_t count = length.value_or(file ? size - std::min(from, size) : kDefaultDumpLength);
    if (from + count > size) {
        err << "rmq417-sim: the flash holds " << size << " bytes\n";
        return kToolFailed;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count)); // within the flash, checked above
    if (!readFileAt(folder.flashFile(target.index), from, bytes, &why)) {
        err << "rmq417-sim: " << why << "\n";
        return kToolFailed;
    }
    if (!file) {
        hexDump(bytes, from, out);
        return kToolOk;
    }
    if (!writeFile(*file, bytes.data(), bytes.size())) {
        err << "rmq417-sim: cannot write " << file->string() << "\n";
        return kToolFailed;
    }
    return kToolOk;
}

int powerCycle(const Target& target, std::ostream& out, std::ostream& err)
{
    const StateFolder folder(target.dir);
    std::string why;
    auto board = Board::open(folder, target.index, platform::systemClock(), &why);
    if (!board) {
        err << "rmq417-sim: " << why << "\n";
        return kToolFailed;
    }
    board->powerCycle();
    out << "done=" << (board->fpgaDone() ? 1 : 0) << "\n";
    return kToolOk;
}

// KEY or boardK.KEY.
std::pair<int, std::string> settingName(const std::string& name)
{
    constexpr std::string_view kPrefix = "board";
    const auto dot = name.find('.');
    if (dot == std::string::npos || name.compare(0, kPrefix.size(), kPrefix) != 0)
        return {-1, name};
    const auto number = parseNumber(name.substr(kPrefix.size(), dot - kPrefix.size()));
    const std::string key = name.substr(dot + 1);
    if (!number || *number < 1 || *number > std::uint64_t{kMaxBoards} || key == key::kBoards)
        throw UsageError{"set: " + name + " names no board setting"};
    return {static_cast<int>(*number) - 1, key};
}

int set(Arguments& args, const Target& target, std::ostream& err)
{
    if (args.empty())
        throw UsageError{"set: give KEY=VALUE"};
    std::vector<std::tuple<int, std::string, std::string>> changes;
    while (!args.empty()) {
        const std::string entry = args.next();
        const auto equals = entry.find('=');
        if (equals == std::string::npos)
            throw UsageError{"set: " + entry + " is not KEY=VALUE"};
        auto [index, name] = settingName(entry.substr(0, equals));
        const std::string value = entry.substr(equals + 1);
        if (const std::string problem = StateFolder::checkSetting(name, value); !problem.empty())
            throw UsageError{"set: " + problem};
        changes.emplace_back(index < 0 ? 0 : index, name, value);
    }
    StateFolder folder(target.dir);
    for (const auto& [index, name, value] : changes)
        if (!folder.setSetting(index, name, value)) {
            err << "rmq417-sim: cannot write " << folder.boardIni().string() << "\n";
            return kToolFailed;
        }
    // The files of boards added or changed.
    const StateFolder updated(target.dir);
    if (!updated.error().empty()) {
        err << "rmq417-sim: " << updated.error() << "\n";
        return kToolFailed;
    }
    return kToolOk;
}

int run(Arguments& args, std::ostream& out, std::ostream& err)
{
    Target target;
    std::optional<fs::path> dir;
    while (args.nextIsOption()) {
        const std::string option = args.next();
        if (option == "--dir")
            dir = args.value(option);
        else if (option == "--board") {
            target.index = static_cast<int>(args.number(option, std::uint64_t{kMaxBoards})) - 1;
            target.chosen = true;
        } else if (option == "--help" || option == "-h") {
            out << kUsage;
            return kToolOk;
        } else if (option == "--version") {
            out << "rmq417-sim " << RMQ417_VERSION << "\n";
            return kToolOk;
        } else
            throw UsageError{"unknown option " + option};
    }
    if (target.index < 0)
        throw UsageError{"--board counts from 1"};
    if (args.empty())
        throw UsageError{"name a command"};
    const std::string command = args.next();
    if (command == "make-bitstream")
        return makeBitstream(args, err);
    std::string why;
    target.dir = dir ? *dir : StateFolder::defaultPath(&why);
    if (!dir && target.dir.empty()) {
        err << "rmq417-sim: " << why << "\n";
        return kToolFailed;
    }
    if (command == "dump-flash")
        return dumpFlash(args, target, out, err);
    if (command == "set")
        return set(args, target, err);
    if (!args.empty())
        throw UsageError{command + " takes no arguments"};
    if (command == "status")
        return status(target, out, err);
    if (command == "power-cycle")
        return powerCycle(target, out, err);
    throw UsageError{"unknown command " + command};
}

} // namespace

int runSimTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    Arguments arguments(args);
    try {
        return run(arguments, out, err);
    } catch (const UsageError& error) {
        err << "rmq417-sim: " << error.text << "\n" << kUsage;
        return kToolUsage;
    }
}

} // namespace sim
