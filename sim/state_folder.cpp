#include "sim/board.h"
#include "sim/files.h"
#include "sim/flash.h"

#include "platform/profile.h"
#include "platform/settings_location.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace sim {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSection = "board";
constexpr std::string_view kAbsent = "\x01";
constexpr std::string_view kDefaultDescription = "RMQ-417 Kestrova";

struct Default {
    std::string_view name;
    std::string_view value;
};

// The entries of a new board.ini, in this order, one a line.
// clang-format off
constexpr std::array<Default, 20> kDefaults{{
    {key::kFlash, "N25Q128"},
    {key::kTiming, "fast"},
    {key::kBoards, "1"},
    {key::kDescription, kDefaultDescription},
    {key::kMode, "slave-serial"},
    {key::kUnplugAfter, ""},
    {key::kStuckBusy, "0"},
    {key::kStatusFails, "0"},
    {key::kMisoLow, "0"},
    {key::kFlipToBoard, ""},
    {key::kFlipFromBoard, ""},
    {key::kUsbInTimeout, ""},
    {key::kUsbOutTimeout, ""},
    {key::kUsbShortPacket, ""},
    {key::kUsbStall, ""},
    {key::kUsbExtraBytes, ""},
    {key::kUsbModemErrors, ""},
    {key::kUsbGone, ""},
    {key::kUsbLatency, ""},
    {key::kPageTimeSpread, ""},
}};
// clang-format on

// The USB faults that name the transfer from which on they wait for theirs.
struct UsbTransferKey {
    std::string_view name;
    std::optional<std::uint64_t> UsbFaults::*fault;
};
constexpr std::array<UsbTransferKey, 7> kUsbTransferKeys{{
    {key::kUsbInTimeout, &UsbFaults::inTimeoutAt},
    {key::kUsbOutTimeout, &UsbFaults::outTimeoutAt},
    {key::kUsbShortPacket, &UsbFaults::shortPacketAt},
    {key::kUsbStall, &UsbFaults::stallAt},
    {key::kUsbExtraBytes, &UsbFaults::extraBytesAt},
    {key::kUsbModemErrors, &UsbFaults::modemErrorsFrom},
    {key::kUsbGone, &UsbFaults::goneAt},
}};

// A real latency spike lasts up to about 100 ms.
constexpr std::uint32_t kMaxLatencySpikeMs = 100;

std::string boardSection(int index)
{
    return index == 0 ? std::string(kSection) : std::string(kSection) + std::to_string(index + 1);
}

// Files of the first board have plain names, those of board k "-k" before the extension.
fs::path boardFile(const fs::path& dir, int index, std::string_view stem, std::string_view extension)
{
    std::string name(stem);
    if (index > 0)
        name += "-" + std::to_string(index + 1);
    return dir / (name + std::string(extension));
}

std::string defaultValue(int index, std::string_view name)
{
    if (name == key::kDescription)
        return index == 0 ? std::string(kDefaultDescription)
                          : std::string(kDefaultDescription) + " " + std::to_string(index + 1);
    if (name == key::kSerial) {
        std::string number = std::to_string(index + 1);
        return "RMQ417-" + std::string(4 - std::min<std::size_t>(4, number.size()), '0') + number;
    }
    for (const auto& entry : kDefaults)
        if (entry.name == name)
            return std::string(entry.value);
    return {};
}

bool isBoardOwn(std::string_view name)
{
    return name == key::kDescription || name == key::kSerial;
}

std::string flashNames()
{
    std::string names;
    for (const auto& model : flashModels())
        names += (names.empty() ? "" : ", ") + std::string(model.name);
    return names;
}

std::optional<bool> parseFlag(std::string_view text)
{
    if (text.empty())
        return false;
    const auto value = platform::parseProfileInteger(text);
    if (!value)
        return std::nullopt;
    return *value != 0;
}

// Empty: off. A count of bytes otherwise; negative numbers mean off as well.
std::optional<std::optional<std::uint64_t>> parseByteIndex(std::string_view text)
{
    if (text.empty())
        return std::optional<std::uint64_t>{};
    const auto value = platform::parseProfileInteger(text);
    if (!value)
        return std::nullopt;
    if (*value < 0)
        return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>{static_cast<std::uint64_t>(*value)};
}

bool isUsbTransferKey(std::string_view name)
{
    return std::any_of(kUsbTransferKeys.begin(), kUsbTransferKeys.end(),
                       [&](const UsbTransferKey& entry) { return entry.name == name; });
}

// "MS/N": every Nth transfer MS ms late. Empty: none.
// "PERCENT" or "PERCENT/SEED"; empty: no spread.
std::optional<PageTimeSpread> parsePageTimeSpread(std::string_view text)
{
    if (text.empty())
        return PageTimeSpread{};
    const std::size_t slash = text.find('/');
    const auto percent = platform::parseProfileInteger(text.substr(0, slash));
    const auto seed =
        slash == std::string_view::npos ? std::optional<int>(1) : platform::parseProfileInteger(text.substr(slash + 1));
    if (!percent || !seed || *percent < 0 || *percent > 100 || *seed < 0)
        return std::nullopt;
    return PageTimeSpread{static_cast<std::uint32_t>(*percent), static_cast<std::uint64_t>(*seed)};
}

std::optional<std::optional<LatencySpike>> parseLatency(std::string_view text)
{
    if (text.empty())
        return std::optional<LatencySpike>{};
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const auto ms = platform::parseProfileInteger(text.substr(0, slash));
    const auto every = platform::parseProfileInteger(text.substr(slash + 1));
    if (!ms || !every || *ms < 1 || *ms > static_cast<int>(kMaxLatencySpikeMs) || *every < 1)
        return std::nullopt;
    return std::optional<LatencySpike>{
        LatencySpike{static_cast<std::uint32_t>(*ms), static_cast<std::uint64_t>(*every)}};
}

std::optional<Timing> parseTiming(std::string_view text)
{
    if (text == "fast")
        return Timing::kFast;
    if (text == "datasheet")
        return Timing::kDatasheet;
    return std::nullopt;
}

std::optional<BootMode> parseMode(std::string_view text)
{
    if (text == "slave-serial")
        return BootMode::kSlaveSerial;
    if (text == "master-spi")
        return BootMode::kMasterSpi;
    return std::nullopt;
}

// False for a file that is there but cannot be read (a folder, a FIFO, no access, a link); a
// missing file counts as readable.
bool readable(const fs::path& path)
{
    return platform::ProfileDocument::load(path, platform::Links::kRefuse).has_value();
}

bool isKnownKey(std::string_view name)
{
    return name == key::kSerial ||
           std::any_of(kDefaults.begin(), kDefaults.end(), [&](const Default& entry) { return entry.name == name; });
}

} // namespace

StateFolder::StateFolder(fs::path dir) : dir_(std::move(dir))
{
    createFiles();
}

fs::path StateFolder::defaultPath(std::string* why)
{
    if (const char* dir = std::getenv("RMQ417_SIM_DIR"); dir != nullptr && *dir != '\0')
        return dir;
    const fs::path own = platform::userStateFolder("rmq417-sim");
    if (own.empty()) {
        if (why != nullptr)
            *why = "no folder of the user's own for the simulated boards (no HOME, XDG_STATE_HOME or "
                   "XDG_RUNTIME_DIR): name one with RMQ417_SIM_DIR";
        return {};
    }
    return makePrivateFolder(own, why) ? own : fs::path();
}

fs::path StateFolder::boardIni() const
{
    return dir_ / "board.ini";
}

fs::path StateFolder::flashFile(int index) const
{
    return boardFile(dir_, index, "flash", ".bin");
}

fs::path StateFolder::stateFile(int index) const
{
    return boardFile(dir_, index, "state", ".ini");
}

fs::path StateFolder::lockFile(int index) const
{
    return boardFile(dir_, index, "board", ".lock");
}

// A board that another process holds already has its files; the others get theirs here.
void StateFolder::createFiles()
{
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec) {
        error_ = "cannot create the state folder " + dir_.string() + ": " + ec.message();
        return;
    }
    if (!fs::exists(boardIni(), ec)) {
        platform::ProfileDocument ini;
        for (const auto& entry : kDefaults)
            ini.writeString(kSection, entry.name, entry.value);
        if (!ini.save(boardIni())) {
            error_ = "cannot write " + boardIni().string();
            return;
        }
    } else if (!readable(boardIni())) {
        error_ = "cannot read " + boardIni().string();
        return;
    }
    for (int index = 0; index < boardCount(); ++index) {
        // Settings first: the lock is held only for the few file checks, so that an open in
        // another process rarely has to wait for it.
        const auto wanted = settings(index);
        if (!wanted)
            continue;
        const auto lock = LockFile::tryAcquire(lockFile(index), nullptr);
        if (!lock)
            continue;
        std::string why;
        if (!sizeFlashFile(flashFile(index), wanted->flash->size, &why))
            error_ = why;
        if (!fs::exists(stateFile(index), ec) && !folderProfile(stateFile(index)).writeBool("fpga", "done", false))
            error_ = "cannot write " + stateFile(index).string();
    }
}

std::string StateFolder::setting(int index, std::string_view name) const
{
    const platform::ProfileFile ini = folderProfile(boardIni());
    if (index > 0) {
        auto own = ini.readString(boardSection(index), name, kAbsent);
        if (own != kAbsent)
            return own;
        if (isBoardOwn(name))
            return defaultValue(index, name);
    }
    return ini.readString(kSection, name, defaultValue(index, name));
}

bool StateFolder::setSetting(int index, std::string_view name, std::string_view value)
{
    return folderProfile(boardIni()).writeString(boardSection(index), name, value);
}

int StateFolder::boardCount() const
{
    // Beyond the limit the boards exist, and each open names the bad entry.
    const auto count = platform::parseProfileInteger(setting(0, key::kBoards));
    return count && *count > 0 ? std::min(*count, kMaxBoards) : 0;
}

std::string StateFolder::description(int index) const
{
    return setting(index, key::kDescription);
}

std::string StateFolder::serialNumber(int index) const
{
    return setting(index, key::kSerial);
}

std::string StateFolder::checkSetting(std::string_view name, std::string_view value)
{
    const std::string entry = std::string(name) + "=" + std::string(value);
    if (!isKnownKey(name))
        return std::string(name) + " is no key of board.ini";
    if (name == key::kFlash && findFlashModel(value) == nullptr)
        return entry + ": the flash is one of " + flashNames();
    if (name == key::kTiming && !parseTiming(value))
        return entry + ": the timing is fast or datasheet";
    if (name == key::kMode && !parseMode(value))
        return entry + ": the mode is slave-serial or master-spi";
    if (name == key::kBoards) {
        const auto count = platform::parseProfileInteger(value);
        if (!count || *count < 0 || *count > kMaxBoards)
            return entry + ": the number of boards is 0 to " + std::to_string(kMaxBoards);
    }
    if ((name == key::kStuckBusy || name == key::kStatusFails || name == key::kMisoLow) && !parseFlag(value))
        return entry + ": use 1 (on) or 0 (off)";
    if ((name == key::kUnplugAfter || name == key::kFlipToBoard || name == key::kFlipFromBoard) &&
        !parseByteIndex(value))
        return entry + ": use a byte count, or nothing for off";
    if (isUsbTransferKey(name) && !parseByteIndex(value))
        return entry + ": use a transfer's number (from 0), or nothing for off";
    if (name == key::kUsbLatency && !parseLatency(value))
        return entry + ": use MS/N (every Nth USB transfer MS ms late, MS from 1 to " +
               std::to_string(kMaxLatencySpikeMs) + "), or nothing for off";
    if (name == key::kPageTimeSpread && !parsePageTimeSpread(value))
        return entry + ": use PERCENT (0 to 100) or PERCENT/SEED, or nothing for off";
    return {};
}

std::optional<BoardSettings> StateFolder::settings(int index, std::string* why) const
{
    for (const auto& entry : kDefaults) {
        const std::string problem = checkSetting(entry.name, setting(index, entry.name));
        if (!problem.empty()) {
            if (why != nullptr)
                *why = boardIni().string() + ": " + problem;
            return std::nullopt;
        }
    }
    BoardSettings out;
    out.flash = findFlashModel(setting(index, key::kFlash));
    out.timing = *parseTiming(setting(index, key::kTiming));
    out.mode = *parseMode(setting(index, key::kMode));
    out.description = description(index);
    out.serialNumber = serialNumber(index);
    out.faults.unplugAfterBytes = *parseByteIndex(setting(index, key::kUnplugAfter));
    out.faults.flashStuckBusy = *parseFlag(setting(index, key::kStuckBusy));
    out.faults.statusReadsFail = *parseFlag(setting(index, key::kStatusFails));
    out.faults.misoStuckLow = *parseFlag(setting(index, key::kMisoLow));
    out.faults.flipToBoardAt = *parseByteIndex(setting(index, key::kFlipToBoard));
    out.faults.flipFromBoardAt = *parseByteIndex(setting(index, key::kFlipFromBoard));
    for (const auto& [name, fault] : kUsbTransferKeys)
        out.usbFaults.*fault = *parseByteIndex(setting(index, name));
    out.usbFaults.latency = *parseLatency(setting(index, key::kUsbLatency));
    out.pageTimeSpread = *parsePageTimeSpread(setting(index, key::kPageTimeSpread));
    return out;
}

bool StateFolder::usable(int index, std::string* why) const
{
    if (readable(stateFile(index)))
        return true;
    if (why != nullptr)
        *why = "cannot read " + stateFile(index).string();
    return false;
}

bool StateFolder::boardInUse(int index) const
{
    return !LockFile::tryAcquire(lockFile(index), nullptr);
}

bool StateFolder::fpgaDone(int index) const
{
    return folderProfile(stateFile(index)).readBool("fpga", "done", false);
}

std::string StateFolder::acbus6(int index) const
{
    return folderProfile(stateFile(index)).readString("pins", "acbus6", "input");
}

} // namespace sim
