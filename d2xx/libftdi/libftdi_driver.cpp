#include "d2xx/libftdi/libftdi_driver.h"

#include "d2xx/device_list.h"
#include "d2xx/reasons.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace d2xx {

namespace {

// The device type of the vendor driver's list for a chip it does not know.
constexpr std::uint32_t kTypeUnknown = 3;

// The chip generation by its release number (bcdDevice).
struct ChipKind {
    std::uint16_t releaseNumber;
    std::uint32_t type;
    bool highSpeed;
};
constexpr ChipKind kChipKinds[] = {
    {0x0200, 1, false}, // AM
    {0x0400, 0, false}, // BM
    {0x0500, 4, false}, // 2232C
    {0x0600, 5, false}, // 232R
    {0x0700, 6, true},  // 2232H
    {0x0800, 7, true},  // 4232H
    {0x0900, 8, true},  // 232H
    {0x1000, 9, false}, // X series
};

constexpr std::size_t kStringBufferSize = 256; // USB strings are at most 126 characters

constexpr std::size_t kModemStatusBytes = 2;
// The shortest USB timeout: far below the chip's latency timer (2 ms as the channel is set up).
constexpr unsigned int kStatusPollTimeoutMs = 1;

struct ContextDeleter {
    void operator()(ftdi_context* context) const { ftdi_free(context); }
};
using Context = std::unique_ptr<ftdi_context, ContextDeleter>;

// The device list of ftdi_usb_find_all; its devices stay valid while it lives.
class FoundDevices {
public:
    explicit FoundDevices(ftdi_context* context) : listed_(ftdi_usb_find_all(context, &head_, 0, 0) >= 0) {}
    ~FoundDevices() { ftdi_list_free(&head_); }
    FoundDevices(const FoundDevices&) = delete;
    FoundDevices& operator=(const FoundDevices&) = delete;
    bool listed() const { return listed_; }
    ftdi_device_list* head() const { return head_; }

private:
    ftdi_device_list* head_ = nullptr;
    bool listed_;
};

struct Attached {
    libusb_device* device;
    DeviceInfoNode node;
    std::string product; // in full, for opening by description
    std::string serial;  // in full, for opening by serial number
    bool accessible;     // false: the device node may not be opened by this user
};

std::uint32_t location(libusb_device* device)
{
    return std::uint32_t{libusb_get_bus_number(device)} << 8 | libusb_get_device_address(device);
}

std::string readString(libusb_device_handle* handle, std::uint8_t index)
{
    unsigned char text[kStringBufferSize] = {};
    if (index == 0 || libusb_get_string_descriptor_ascii(handle, index, text, sizeof text) < 0)
        return {};
    return reinterpret_cast<const char*>(text);
}

// Reads the serial number and product string; false when the device node may not be opened.
bool readStrings(libusb_device* device, const libusb_device_descriptor& descriptor, Attached& attached)
{
    libusb_device_handle* handle = nullptr;
    const int result = libusb_open(device, &handle);
    if (result == LIBUSB_ERROR_ACCESS)
        return false;
    if (result == 0) {
        attached.serial = readString(handle, descriptor.iSerialNumber);
        attached.product = readString(handle, descriptor.iProduct);
        setNodeText(attached.node.SerialNumber, attached.serial);
        setNodeText(attached.node.Description, attached.product);
        libusb_close(handle);
    }
    return true;
}

Attached describe(libusb_device* device)
{
    Attached attached{device, {}, {}, {}, true};
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) < 0)
        return attached;
    const auto* kind = std::find_if(std::begin(kChipKinds), std::end(kChipKinds),
                                    [&](const ChipKind& k) { return k.releaseNumber == descriptor.bcdDevice; });
    const bool known = kind != std::end(kChipKinds);
    attached.node.Flags = known && kind->highSpeed ? kFlagHighSpeed : 0;
    attached.node.Type = known ? kind->type : kTypeUnknown;
    attached.node.ID = std::uint32_t{descriptor.idVendor} << 16 | descriptor.idProduct;
    attached.node.LocId = location(device);
    attached.accessible = readStrings(device, descriptor, attached);
    return attached;
}

std::vector<Attached> attachedDevices(const FoundDevices& found)
{
    std::vector<Attached> devices;
    for (ftdi_device_list* entry = found.head(); entry != nullptr; entry = entry->next)
        devices.push_back(describe(entry->dev));
    return devices;
}

// An open channel: its libftdi context and the receive queue that getStatus reports.
struct Channel {
    Context context;
    std::uint32_t locId = 0;
    std::uint32_t readTimeoutMs = 0;
    std::deque<std::uint8_t> rx;
    std::vector<std::uint8_t> chunk;
};

Status ok(bool success)
{
    return success ? kOk : kIoError;
}

class LibftdiDriver final : public D2xx {
public:
    explicit LibftdiDriver(Context listing) : listing_(std::move(listing)) {}
    ~LibftdiDriver() override
    {
        for (const auto& channel : channels_)
            ftdi_usb_close(channel->context.get());
    }
    LibftdiDriver(const LibftdiDriver&) = delete;
    LibftdiDriver& operator=(const LibftdiDriver&) = delete;

    Status createDeviceInfoList(std::uint32_t* count) override
    {
        if (count == nullptr)
            return kInvalidParameter;
        const FoundDevices found(listing_.get());
        list_.clear();
        if (!found.listed())
            return kIoError;
        for (const Attached& device : attachedDevices(found)) {
            if (!device.accessible)
                hintPermission(device.node.LocId);
            list_.push_back(device.node);
            if (isOpen(device.node.LocId))
                list_.back().Flags |= kFlagOpened;
        }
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
        return openFirst(
            handle,
            [&](const Attached& device) {
                return (flags == kOpenByDescription ? device.product : device.serial) == text;
            },
            flags == kOpenByDescription ? text : nullptr);
    }

    Status openExByLocation(std::uint32_t location, Handle* handle) override
    {
        return openFirst(handle, [location](const Attached& device) { return device.node.LocId == location; });
    }

    std::string failureReason() const override { return failure_; }

    Status resetDevice(Handle handle) override
    {
        return withRequest(handle, "resetting the chip", [](Channel& channel) {
            channel.rx.clear();
            return ok(ftdi_usb_reset(channel.context.get()) == 0);
        });
    }

    Status purge(Handle handle, std::uint32_t mask) override
    {
        return withRequest(handle, "purging the chip's buffers", [mask](Channel& channel) {
            bool success = true;
            if ((mask & kPurgeRx) != 0) {
                channel.rx.clear();
                success = ftdi_tciflush(channel.context.get()) == 0;
            }
            if ((mask & kPurgeTx) != 0)
                success = ftdi_tcoflush(channel.context.get()) == 0 && success;
            return ok(success);
        });
    }

    Status setUSBParameters(Handle handle, std::uint32_t inSize, std::uint32_t outSize) override
    {
        return withChannel(handle, [inSize, outSize](Channel& channel) {
            ftdi_context* context = channel.context.get();
            return ok(ftdi_read_data_set_chunksize(context, inSize) == 0 &&
                      ftdi_write_data_set_chunksize(context, outSize) == 0);
        });
    }

    Status setTimeouts(Handle handle, std::uint32_t readMs, std::uint32_t writeMs) override
    {
        return withChannel(handle, [readMs, writeMs](Channel& channel) {
            if (writeMs > INT_MAX)
                return kInvalidParameter;
            channel.readTimeoutMs = readMs;
            // libftdi has no setter for the write timeout of its bulk transfers.
            channel.context->usb_write_timeout = static_cast<int>(writeMs);
            return kOk;
        });
    }

    Status setLatencyTimer(Handle handle, std::uint8_t ms) override
    {
        return withRequest(handle, "setting the latency timer", [ms](Channel& channel) {
            return ok(ftdi_set_latency_timer(channel.context.get(), ms) == 0);
        });
    }

    Status setBitMode(Handle handle, std::uint8_t mask, std::uint8_t mode) override
    {
        return withRequest(handle, "setting the bit mode", [mask, mode](Channel& channel) {
            return ok(ftdi_set_bitmode(channel.context.get(), mask, mode) == 0);
        });
    }

    Status getBitMode(Handle handle, std::uint8_t* pins) override
    {
        return withRequest(handle, "reading the pins",
                           [pins](Channel& channel) { return ok(ftdi_read_pins(channel.context.get(), pins) == 0); });
    }

    Status close(Handle handle) override
    {
        const auto found = findChannel(handle);
        if (found == channels_.end())
            return kInvalidHandle;
        const bool released = ftdi_usb_close((*found)->context.get()) == 0;
        channels_.erase(found);
        return ok(released);
    }

    Status write(Handle handle, const void* data, std::uint32_t count, std::uint32_t* written) override
    {
        return withChannel(handle, [this, data, count, written](Channel& channel) {
            *written = 0;
            if (count > INT_MAX)
                return kInvalidParameter;
            const int error = sendAll(channel, static_cast<const unsigned char*>(data), count, written);
            if (error == 0)
                return kOk;
            failure_ = "USB: writing " + byteCount(count) + " to the board failed after " + byteCount(*written) + ": " +
                       usbErrorText(error, channel.context->usb_write_timeout);
            return kIoError;
        });
    }

    Status read(Handle handle, void* data, std::uint32_t count, std::uint32_t* received) override
    {
        return withChannel(handle, [this, data, count, received](Channel& channel) {
            *received = 0;
            if (const int error = fillQueue(channel, count); error != 0)
                return readFailure(error);
            const std::size_t taken = std::min<std::size_t>(count, channel.rx.size());
            std::copy_n(channel.rx.begin(), taken, static_cast<std::uint8_t*>(data));
            channel.rx.erase(channel.rx.begin(), channel.rx.begin() + static_cast<std::ptrdiff_t>(taken));
            *received = static_cast<std::uint32_t>(taken);
            return kOk;
        });
    }

    Status getStatus(Handle handle, std::uint32_t* rxQueue, std::uint32_t* txQueue, std::uint32_t* eventStatus) override
    {
        return withChannel(handle, [this, rxQueue, txQueue, eventStatus](Channel& channel) {
            if (const int error = poll(channel); error != 0)
                return readFailure(error);
            *rxQueue = static_cast<std::uint32_t>(channel.rx.size());
            *txQueue = 0; // a write returns once the chip has taken the bytes
            *eventStatus = 0;
            return kOk;
        });
    }

private:
    using Channels = std::vector<std::unique_ptr<Channel>>;

    Channels::iterator findChannel(Handle handle)
    {
        return std::find_if(channels_.begin(), channels_.end(),
                            [handle](const auto& channel) { return channel.get() == handle; });
    }

    // Every call on a channel starts without a reason; one that fails leaves its own.
    template <typename F>
    Status withChannel(Handle handle, F&& operation)
    {
        failure_.clear();
        const auto found = findChannel(handle);
        return found == channels_.end() ? kInvalidHandle : operation(**found);
    }

    // A libftdi call that makes a USB control request, which libftdi reports without the USB
    // error: a failed one is followed by a look at the chip, which tells a board that is gone or
    // stalled from one that refused the request.
    template <typename F>
    Status withRequest(Handle handle, std::string_view what, F&& operation)
    {
        return withChannel(handle, [&](Channel& channel) {
            const Status status = operation(channel);
            if (status != kOk)
                failure_ = "USB: " + std::string(what) + " failed: " + requestFailure(channel);
            return status;
        });
    }

    static std::string requestFailure(Channel& channel)
    {
        ftdi_context* context = channel.context.get();
        unsigned char modemStatus[kModemStatusBytes] = {};
        // libftdi's own request-type macro ORs two enums, which Clang warns of in C++20.
        constexpr auto kDeviceInRequest = static_cast<std::uint8_t>(static_cast<unsigned>(LIBUSB_REQUEST_TYPE_VENDOR) |
                                                                    static_cast<unsigned>(LIBUSB_RECIPIENT_DEVICE) |
                                                                    static_cast<unsigned>(LIBUSB_ENDPOINT_IN));
        const int result =
            libusb_control_transfer(context->usb_dev, kDeviceInRequest, SIO_POLL_MODEM_STATUS_REQUEST, 0,
                                    static_cast<std::uint16_t>(context->index), modemStatus, sizeof modemStatus,
                                    static_cast<unsigned int>(context->usb_read_timeout));
        if (result < 0)
            return usbErrorText(result, context->usb_read_timeout);
        return std::string("the chip did not take it, though it still answers (libftdi: ") +
               ftdi_get_error_string(context) + ")";
    }

    Status readFailure(int error)
    {
        failure_ = "USB: reading from the board failed: " + usbErrorText(error, kStatusPollTimeoutMs);
        return kIoError;
    }

    static std::string usbErrorText(int error, int timeoutMs)
    {
        switch (error) {
        case LIBUSB_ERROR_NO_DEVICE:
            return "the board is no longer attached";
        case LIBUSB_ERROR_PIPE:
            return "the board's USB endpoint stalled";
        case LIBUSB_ERROR_TIMEOUT:
            return "the transfer timed out after " + std::to_string(timeoutMs) + " ms";
        default:
            return libusb_error_name(error);
        }
    }

    static std::string byteCount(std::uint32_t count)
    {
        return std::to_string(count) + (count == 1 ? " byte" : " bytes");
    }

    bool isOpen(std::uint32_t locId) const
    {
        return std::any_of(channels_.begin(), channels_.end(),
                           [locId](const auto& channel) { return channel->locId == locId; });
    }

    // Opens the first attached device that matches; devices this user may not open are skipped
    // with a hint.
    // description: what the reason of a failed open by description names.
    template <typename Matches>
    Status openFirst(Handle* handle, Matches matches, const char* description = nullptr)
    {
        if (handle == nullptr)
            return kInvalidParameter;
        failure_.clear();
        Context context(ftdi_new());
        if (context == nullptr)
            return kOtherError;
        const FoundDevices found(context.get());
        std::vector<std::string> products;
        std::string forbidden;
        for (const Attached& device : attachedDevices(found)) {
            if (!device.accessible) {
                hintPermission(device.node.LocId);
                forbidden = noPermission(device.node.LocId);
            } else if (matches(device)) {
                return openDevice(context, device, handle);
            } else {
                products.push_back(device.product);
            }
        }
        const std::string notFound = description == nullptr ? "" : noBoardWithDescription(description, products);
        failure_ = notFound.empty() || forbidden.empty() ? notFound + forbidden : notFound + "; " + forbidden;
        return kDeviceNotFound;
    }

    // Takes the context only once the device is open: a failed open leaves it to the caller,
    // whose device list must be freed before the context ends.
    Status openDevice(Context& context, const Attached& device, Handle* handle)
    {
        const int result = ftdi_usb_open_dev(context.get(), device.device);
        if (result == -8) // the kernel's serial driver could not be detached for lack of permission
            hintPermission(device.node.LocId);
        if (result != 0) {
            failure_ = openFailure(result, device.node.LocId, ftdi_get_error_string(context.get()));
            return kDeviceNotOpened;
        }
        auto channel = std::make_unique<Channel>();
        channel->context = std::move(context);
        channel->locId = device.node.LocId;
        *handle = channel.get();
        channels_.push_back(std::move(channel));
        return kOk;
    }

    // Bulk OUT in chunks of the channel's write size, as ftdi_write_data sends them, keeping the
    // USB error that ends a write; a transfer that takes none of its bytes ends it as well, where
    // repeating it could go on for ever. 0 or the libusb error.
    static int sendAll(Channel& channel, const unsigned char* bytes, std::uint32_t count, std::uint32_t* sent)
    {
        ftdi_context* context = channel.context.get();
        while (*sent < count) {
            const std::uint32_t chunk = std::min<std::uint32_t>(count - *sent, context->writebuffer_chunksize);
            int moved = 0;
            const int result = libusb_bulk_transfer(context->usb_dev, static_cast<unsigned char>(context->in_ep),
                                                    const_cast<unsigned char*>(bytes + *sent), static_cast<int>(chunk),
                                                    &moved, static_cast<unsigned int>(context->usb_write_timeout));
            *sent += static_cast<std::uint32_t>(std::max(moved, 0));
            if (result != 0)
                return result;
            if (moved <= 0)
                return LIBUSB_ERROR_IO;
        }
        return 0;
    }

    // Moves what the chip has sent into the receive queue, as the vendor driver does in the
    // background. The chip sends an answer that ends with 0x87 at once, but holds back an empty
    // packet until its latency timer runs out; so each bulk read waits a short USB timeout only,
    // and a look at the queue costs about the time the answer still needs to arrive. A read that
    // fills its buffer may leave more behind, so read again. 0 or the libusb error.
    static int poll(Channel& channel)
    {
        ftdi_context* context = channel.context.get();
        channel.chunk.resize(context->readbuffer_chunksize);
        for (;;) {
            int got = 0;
            const int result = libusb_bulk_transfer(context->usb_dev, static_cast<unsigned char>(context->out_ep),
                                                    channel.chunk.data(), static_cast<int>(channel.chunk.size()), &got,
                                                    kStatusPollTimeoutMs);
            if (result != 0 && result != LIBUSB_ERROR_TIMEOUT)
                return result;
            // A timed-out transfer still hands over the packets that came before the timeout.
            queuePayload(channel, static_cast<std::size_t>(got), context->max_packet_size);
            if (result == LIBUSB_ERROR_TIMEOUT || static_cast<std::size_t>(got) < channel.chunk.size())
                return 0;
        }
    }

    // Every packet of the chip begins with its two modem-status bytes.
    static void queuePayload(Channel& channel, std::size_t received, std::size_t packetSize)
    {
        for (std::size_t start = 0; start < received; start += packetSize) {
            const std::size_t end = std::min(received, start + packetSize);
            if (end - start > kModemStatusBytes)
                channel.rx.insert(channel.rx.end(),
                                  channel.chunk.begin() + static_cast<std::ptrdiff_t>(start + kModemStatusBytes),
                                  channel.chunk.begin() + static_cast<std::ptrdiff_t>(end));
        }
    }

    // Polls until the queue holds count bytes or the read timeout has passed; at least once.
    // 0 or the libusb error.
    static int fillQueue(Channel& channel, std::uint32_t count)
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(channel.readTimeoutMs);
        while (channel.rx.size() < count) {
            if (const int error = poll(channel); error != 0)
                return error;
            if (Clock::now() >= deadline)
                break;
        }
        return 0;
    }

    static std::string deviceNode(std::uint32_t locId)
    {
        char node[32];
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", locId >> 8, locId & 0xFFU);
        return node;
    }

    static std::string noPermission(std::uint32_t locId)
    {
        return "no permission to open the FTDI device " + deviceNode(locId) +
               " (install the board's udev rule 60-rmq417.rules, see the README, and plug the board in again)";
    }

    // ftdi_usb_open_dev: -5 the interface is claimed by another program, -8 the kernel's serial
    // driver could not be detached for lack of permission.
    static std::string openFailure(int result, std::uint32_t locId, const char* library)
    {
        if (result == -5)
            return std::string(kInUseByAnotherProgram) + " (" + deviceNode(locId) + ")";
        if (result == -8)
            return noPermission(locId);
        return "the board " + deviceNode(locId) + " cannot be opened: " + (library != nullptr ? library : "");
    }

    void hintPermission(std::uint32_t locId)
    {
        if (permissionHinted_)
            return;
        permissionHinted_ = true;
        std::fprintf(stderr,
                     "libftdi: no permission to open the FTDI device on USB bus %03u, device %03u "
                     "(/dev/bus/usb/%03u/%03u). Install the board's udev rule (cmake --install puts "
                     "60-rmq417.rules into the udev rules folder; see the README, \"Using a real board\"), "
                     "then run \"sudo udevadm control --reload-rules\" and plug the board in again.\n",
                     locId >> 8, locId & 0xFFU, locId >> 8, locId & 0xFFU);
    }

    Context listing_;
    std::vector<DeviceInfoNode> list_;
    Channels channels_;
    bool permissionHinted_ = false;
    std::string failure_; // why the last call failed; cleared by each open and each call on a channel
};

} // namespace

DriverChoice createLibftdiDriver()
{
    Context listing(ftdi_new());
    if (listing == nullptr)
        return {nullptr, "libftdi: libusb could not be initialised (is USB available on this system?)"};
    return {std::make_unique<LibftdiDriver>(std::move(listing)), {}};
}

} // namespace d2xx
