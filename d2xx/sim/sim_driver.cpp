#include "d2xx/sim/sim_driver.h"

#include "d2xx/device_list.h"
#include "d2xx/reasons.h"

#include "sim/board.h"

#include "platform/clock.h"
#include "platform/text.h"

#include <algorithm>
#include <vector>

namespace d2xx {

namespace {

constexpr std::uint32_t kType232H = 8;
constexpr std::uint32_t kUsbId232H = 0x04036014;
// Board k of the folder sits at this location plus k.
constexpr std::uint32_t kFirstLocation = 0x11;

// A chip's description reaches the driver's callers as bytes of the ANSI code page; the state
// folder keeps it in UTF-8.
std::string ansiDescription(const sim::StateFolder& folder, int index)
{
    return platform::utf16ToAnsi(platform::utf8ToUtf16(folder.description(index)));
}

// The boards of a state folder as FTDI channels. A handle is the address of an open channel.
class SimDriver final : public D2xx {
public:
    SimDriver(std::filesystem::path folder, platform::Clock& clock) : folder_(std::move(folder)), clock_(clock) {}

    Status createDeviceInfoList(std::uint32_t* count) override
    {
        if (count == nullptr)
            return kInvalidParameter;
        const sim::StateFolder folder(folder_);
        if (!folder.error().empty())
            return kOtherError;
        list_.clear();
        for (int index = 0; index < folder.boardCount(); ++index)
            if (!unpluggedHere(index))
                list_.push_back(infoNode(folder, index));
        *count = static_cast<std::uint32_t>(list_.size());
        return kOk;
    }

    Status getDeviceInfoList(DeviceInfoNode* list, std::uint32_t* count) override
    {
        return copyDeviceInfoList(list_, list, count);
    }

    Status openEx(const char* text, std::uint32_t flags, Handle* handle) override
    {
        if (text == nullptr || (flags != kOpenByDescription && flags != kOpenBySerialNumber))
            return kInvalidParameter;
        const Status status = openFirst(handle, [&](const sim::StateFolder& folder, int index) {
            return (flags == kOpenByDescription ? ansiDescription(folder, index) : folder.serialNumber(index)) == text;
        });
        if (status == kDeviceNotFound && flags == kOpenByDescription)
            failure_ = noBoardWithDescription(text, attachedDescriptions(sim::StateFolder(folder_)));
        return status;
    }

    Status openExByLocation(std::uint32_t location, Handle* handle) override
    {
        return openFirst(handle, [&](const sim::StateFolder&, int index) { return locationOf(index) == location; });
    }

    Status resetDevice(Handle handle) override
    {
        return onBoard(handle, [](sim::Board& board) { return board.reset(); });
    }

    Status purge(Handle handle, std::uint32_t mask) override
    {
        return onBoard(handle,
                       [&](sim::Board& board) { return board.purge((mask & kPurgeRx) != 0, (mask & kPurgeTx) != 0); });
    }

    // The vendor's rule: multiples of 64 bytes from 64 to 64 KiB.
    Status setUSBParameters(Handle handle, std::uint32_t inSize, std::uint32_t outSize) override
    {
        const auto valid = [](std::uint32_t size) { return size >= 64 && size <= 65536 && size % 64 == 0; };
        if (find(handle) != nullptr && (!valid(inSize) || (outSize != 0 && !valid(outSize))))
            return kInvalidParameter;
        return onBoard(handle, [](sim::Board&) { return true; });
    }

    Status setTimeouts(Handle handle, std::uint32_t readMs, std::uint32_t) override
    {
        if (Channel* channel = find(handle))
            channel->readTimeoutMs = readMs;
        return onBoard(handle, [](sim::Board&) { return true; });
    }

    Status setLatencyTimer(Handle handle, std::uint8_t ms) override
    {
        return onBoard(handle, [&](sim::Board& board) { return board.setLatencyTimer(ms); });
    }

    Status setBitMode(Handle handle, std::uint8_t mask, std::uint8_t mode) override
    {
        const Channel* channel = find(handle);
        const Status status = onBoard(handle, [&](sim::Board& board) { return board.setBitMode(mask, mode); });
        // A board that is still there refused the mode itself.
        return status == kIoError && channel != nullptr && channel->board->present() ? kInvalidParameter : status;
    }

    Status getBitMode(Handle handle, std::uint8_t* pins) override
    {
        if (pins == nullptr)
            return kInvalidParameter;
        return onBoard(handle, [&](sim::Board& board) { return board.readPins(pins); });
    }

    Status close(Handle handle) override
    {
        Channel* channel = find(handle);
        if (channel == nullptr)
            return kInvalidHandle;
        const bool present = channel->board->present();
        std::erase_if(channels_, [&](const auto& open) { return open.get() == channel; });
        return present ? kOk : kIoError;
    }

    Status write(Handle handle, const void* data, std::uint32_t count, std::uint32_t* written) override
    {
        if ((data == nullptr && count > 0) || written == nullptr)
            return kInvalidParameter;
        *written = 0;
        return onBoard(handle, [&](sim::Board& board) {
            const bool ok = board.write(static_cast<const std::uint8_t*>(data), count);
            *written = ok ? count : 0;
            return ok;
        });
    }

    // Waits up to the read timeout for count bytes, then takes what is there.
    Status read(Handle handle, void* data, std::uint32_t count, std::uint32_t* received) override
    {
        if ((data == nullptr && count > 0) || received == nullptr)
            return kInvalidParameter;
        *received = 0;
        Channel* channel = find(handle);
        return onBoard(handle, [&](sim::Board& board) {
            const std::uint64_t deadline = clock_.nowUs() + std::uint64_t{channel->readTimeoutMs} * 1000;
            while (board.present() && board.rxAvailable() < count && clock_.nowUs() < deadline)
                clock_.sleepUs(std::min<std::uint64_t>(1000, deadline - clock_.nowUs()));
            *received = static_cast<std::uint32_t>(board.read(static_cast<std::uint8_t*>(data), count));
            return board.present();
        });
    }

    std::string failureReason() const override { return failure_; }

    Status getStatus(Handle handle, std::uint32_t* rxQueue, std::uint32_t* txQueue, std::uint32_t* eventStatus) override
    {
        if (rxQueue == nullptr || txQueue == nullptr || eventStatus == nullptr)
            return kInvalidParameter;
        return onBoard(handle, [&](sim::Board& board) {
            *rxQueue = static_cast<std::uint32_t>(board.rxAvailable());
            *txQueue = 0;
            *eventStatus = 0;
            return board.present();
        });
    }

private:
    static std::uint32_t locationOf(int index) { return kFirstLocation + static_cast<std::uint32_t>(index); }

    // Opens the first board of the folder that matches.
    template <typename Matches>
    Status openFirst(Handle* handle, Matches matches)
    {
        if (handle == nullptr)
            return kInvalidParameter;
        failure_.clear();
        const sim::StateFolder folder(folder_);
        for (int index = 0; index < folder.boardCount(); ++index) {
            if (!matches(folder, index))
                continue;
            auto board = sim::Board::open(folder, index, clock_, &failure_);
            if (!board)
                return kDeviceNotOpened;
            channels_.push_back(std::make_unique<Channel>(Channel{index, std::move(board), 0}));
            *handle = channels_.back().get();
            return kOk;
        }
        return kDeviceNotFound;
    }

    struct Channel {
        int index;
        std::unique_ptr<sim::Board> board;
        std::uint32_t readTimeoutMs;
    };

    Channel* find(Handle handle)
    {
        const auto it =
            std::find_if(channels_.begin(), channels_.end(), [&](const auto& open) { return open.get() == handle; });
        return it == channels_.end() ? nullptr : it->get();
    }

    // Runs one board call; a board that is gone fails every call like a removed device.
    template <typename Call>
    Status onBoard(Handle handle, Call call)
    {
        Channel* channel = find(handle);
        if (channel == nullptr) {
            failure_ = "the board's channel is not open";
            return kInvalidHandle;
        }
        if (!channel->board->present() || !call(*channel->board)) {
            failure_ = channel->board->present() ? "the board did not take the call" : "the board was removed";
            return kIoError;
        }
        return kOk;
    }

    std::vector<std::string> attachedDescriptions(const sim::StateFolder& folder) const
    {
        std::vector<std::string> descriptions;
        for (int index = 0; index < folder.boardCount(); ++index)
            if (!unpluggedHere(index))
                descriptions.push_back(ansiDescription(folder, index));
        return descriptions;
    }

    bool openHere(int index) const
    {
        return std::any_of(channels_.begin(), channels_.end(), [&](const auto& open) { return open->index == index; });
    }

    bool unpluggedHere(int index) const
    {
        return std::any_of(channels_.begin(), channels_.end(),
                           [&](const auto& open) { return open->index == index && !open->board->present(); });
    }

    DeviceInfoNode infoNode(const sim::StateFolder& folder, int index) const
    {
        DeviceInfoNode node{};
        const bool opened = openHere(index) || folder.boardInUse(index);
        node.Flags = kFlagHighSpeed | (opened ? kFlagOpened : 0);
        node.Type = kType232H;
        node.ID = kUsbId232H;
        node.LocId = locationOf(index);
        setNodeText(node.SerialNumber, folder.serialNumber(index));
        setNodeText(node.Description, ansiDescription(folder, index));
        node.Handle = 0;
        return node;
    }

    std::filesystem::path folder_;
    platform::Clock& clock_;
    std::vector<DeviceInfoNode> list_;
    std::vector<std::unique_ptr<Channel>> channels_;
    std::string failure_; // why the last call that failed did so
};

} // namespace

DriverChoice createSimDriver(platform::Clock& clock)
{
    std::string why;
    const std::filesystem::path folder = sim::StateFolder::defaultPath(&why);
    if (folder.empty())
        return {nullptr, "simulated board: " + why};
    return createSimDriver(folder, clock);
}

DriverChoice createSimDriver(const std::filesystem::path& stateFolder, platform::Clock& clock)
{
    const sim::StateFolder folder(stateFolder);
    if (!folder.error().empty())
        return {nullptr, "simulated board: " + folder.error()};
    return {std::make_unique<SimDriver>(stateFolder, clock), {}};
}

} // namespace d2xx
