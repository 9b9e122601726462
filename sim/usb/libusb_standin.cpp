// A stand-in for libusb-1.0, loaded with LD_PRELOAD: the functions that libftdi1 calls, over the
// simulated boards of RMQ417_SIM_DIR. Each board is a 232H-class FTDI device on bus 1; its
// product string is the board's description. Opening a device reads its strings only; claiming
// the interface takes the board (one process at a time) and releasing or closing gives it back.
// The transfers go through a UsbLink, which plays the board's fault-usb-* settings.
//
// RMQ417_SIM_USB_NO_ACCESS (any value): every open fails as on a device node without permission.
#include "platform/clock.h"
#include "sim/board.h"
#include "sim/usb/board_port.h"
#include "sim/usb/ftdi_function.h"
#include "sim/usb/usb_link.h"

#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <new>
#include <string>

struct libusb_context {
    // Transfers submitted on this context, run at once and handed back by the event calls.
    std::deque<libusb_transfer*> completed;
    // Devices listed on this context and still referenced. A device belongs to its context, as
    // in libusb: releasing one after its context has ended is a use after free.
    int devices = 0;
};

struct libusb_device {
    libusb_context* context;
    std::filesystem::path folder;
    int index;
    std::string manufacturer;
    std::string product;
    std::string serial;
    int references;
};

struct libusb_device_handle {
    libusb_device* device;
    std::unique_ptr<sim::usb::UsbLink> link; // while the interface is claimed
};

namespace {

constexpr std::uint8_t kBusNumber = 1;
constexpr std::uint8_t kManufacturerIndex = 1;
constexpr std::uint8_t kProductIndex = 2;
constexpr std::uint8_t kSerialIndex = 3;
constexpr std::uint8_t kConfigurationValue = 1;
constexpr std::uint16_t kPacketSize = sim::usb::kPacketSize;

libusb_context defaultContext;

const libusb_endpoint_descriptor kEndpoints[] = {
    {LIBUSB_DT_ENDPOINT_SIZE, LIBUSB_DT_ENDPOINT, sim::usb::kBulkInEndpoint, LIBUSB_TRANSFER_TYPE_BULK, kPacketSize, 0,
     0, 0, nullptr, 0},
    {LIBUSB_DT_ENDPOINT_SIZE, LIBUSB_DT_ENDPOINT, sim::usb::kBulkOutEndpoint, LIBUSB_TRANSFER_TYPE_BULK, kPacketSize, 0,
     0, 0, nullptr, 0},
};
const libusb_interface_descriptor kInterfaceDescriptor = {LIBUSB_DT_INTERFACE_SIZE,
                                                          LIBUSB_DT_INTERFACE,
                                                          0,
                                                          0,
                                                          2,
                                                          LIBUSB_CLASS_VENDOR_SPEC,
                                                          0xFF,
                                                          0xFF,
                                                          kProductIndex,
                                                          kEndpoints,
                                                          nullptr,
                                                          0};
const libusb_interface kInterface = {&kInterfaceDescriptor, 1};
// libusb hands out a copy that the caller frees; this one is never freed, so it can be shared.
libusb_config_descriptor configDescriptor = {LIBUSB_DT_CONFIG_SIZE,
                                             LIBUSB_DT_CONFIG,
                                             LIBUSB_DT_CONFIG_SIZE + LIBUSB_DT_INTERFACE_SIZE +
                                                 2 * LIBUSB_DT_ENDPOINT_SIZE,
                                             1,
                                             kConfigurationValue,
                                             0,
                                             0x80,
                                             45,
                                             &kInterface,
                                             nullptr,
                                             0};

// Runs f, turning anything it throws into a libusb error: no exception may reach a C caller.
template <typename F>
int guarded(F&& f) noexcept
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return LIBUSB_ERROR_NO_MEM;
    } catch (const std::exception&) {
        return LIBUSB_ERROR_OTHER;
    }
}

libusb_device* makeDevice(libusb_context* context, const sim::StateFolder& folder, int index)
{
    auto* device = new libusb_device{
        context, folder.path(), index, "FTDI", folder.description(index), folder.serialNumber(index), 1};
    ++context->devices;
    return device;
}

const std::string* stringDescriptor(const libusb_device& device, std::uint8_t index)
{
    switch (index) {
    case kManufacturerIndex:
        return &device.manufacturer;
    case kProductIndex:
        return &device.product;
    case kSerialIndex:
        return &device.serial;
    default:
        return nullptr;
    }
}

// USB strings are UTF-16; their ASCII form shows each character outside ASCII as '?'.
int copyAscii(const std::string& text, unsigned char* data, int length)
{
    int out = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0U) == 0x80U)
            continue; // UTF-8 continuation byte: its character is already written
        if (out + 1 >= length)
            break;
        data[out++] = byte < 0x80U ? byte : '?';
    }
    data[out] = '\0';
    return out;
}

libusb_transfer_status transferStatus(int result)
{
    switch (result) {
    case LIBUSB_ERROR_TIMEOUT:
        return LIBUSB_TRANSFER_TIMED_OUT;
    case LIBUSB_ERROR_NO_DEVICE:
        return LIBUSB_TRANSFER_NO_DEVICE;
    case LIBUSB_ERROR_PIPE:
        return LIBUSB_TRANSFER_STALL;
    default:
        return result < 0 ? LIBUSB_TRANSFER_ERROR : LIBUSB_TRANSFER_COMPLETED;
    }
}

void runCompleted(libusb_context* context, const int* completed)
{
    while (!context->completed.empty() && (completed == nullptr || *completed == 0)) {
        libusb_transfer* transfer = context->completed.front();
        context->completed.pop_front();
        transfer->callback(transfer);
    }
}

// A state folder that is refused would otherwise show as a bus without devices on every listing.
void tellOnce(const std::string& why)
{
    static bool told = false;
    if (!told)
        std::fprintf(stderr, "rmq417-usb-sim: %s\n", why.c_str());
    told = true;
}

libusb_context* contextOf(libusb_context* context)
{
    return context != nullptr ? context : &defaultContext;
}

} // namespace

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** context)
{
    return guarded([&] {
        if (context != nullptr)
            *context = new libusb_context;
        return 0;
    });
}

void LIBUSB_CALL libusb_exit(libusb_context* context)
{
    if (context == nullptr)
        return;
    if (context->devices > 0)
        std::fprintf(stderr, "rmq417-usb-sim: libusb_exit with %d device(s) still referenced\n", context->devices);
    delete context;
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* context, libusb_device*** list)
{
    return guarded([&] {
        std::string why;
        const std::filesystem::path place = sim::StateFolder::defaultPath(&why);
        if (place.empty()) {
            tellOnce(why);
            return static_cast<int>(LIBUSB_ERROR_ACCESS);
        }
        const sim::StateFolder folder(place);
        const int count = std::max(folder.boardCount(), 0);
        auto* devices =
            static_cast<libusb_device**>(std::calloc(static_cast<std::size_t>(count) + 1, sizeof(libusb_device*)));
        if (devices == nullptr)
            return static_cast<int>(LIBUSB_ERROR_NO_MEM);
        try {
            for (int i = 0; i < count; ++i)
                devices[i] = makeDevice(contextOf(context), folder, i);
        } catch (...) {
            libusb_free_device_list(devices, 1);
            throw;
        }
        *list = devices;
        return count;
    });
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unrefDevices)
{
    if (list == nullptr)
        return;
    if (unrefDevices != 0) {
        for (libusb_device** device = list; *device != nullptr; ++device)
            libusb_unref_device(*device);
    }
    std::free(list);
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* device)
{
    ++device->references;
    return device;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* device)
{
    if (device != nullptr && --device->references == 0) {
        --device->context->devices;
        delete device;
    }
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* /*device*/, libusb_device_descriptor* descriptor)
{
    *descriptor = {LIBUSB_DT_DEVICE_SIZE,
                   LIBUSB_DT_DEVICE,
                   0x0200,
                   0,
                   0,
                   0,
                   64,
                   sim::usb::kVendorId,
                   sim::usb::kProductId,
                   sim::usb::kReleaseNumber,
                   kManufacturerIndex,
                   kProductIndex,
                   kSerialIndex,
                   1};
    return 0;
}

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device* /*device*/, uint8_t index,
                                             libusb_config_descriptor** config)
{
    if (index != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    *config = &configDescriptor;
    return 0;
}

void LIBUSB_CALL libusb_free_config_descriptor(libusb_config_descriptor* /*config*/) {}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* /*device*/)
{
    return kBusNumber;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* device)
{
    return static_cast<uint8_t>(device->index + 2); // address 1 is the root hub
}

int LIBUSB_CALL libusb_open(libusb_device* device, libusb_device_handle** handle)
{
    return guarded([&] {
        if (std::getenv("RMQ417_SIM_USB_NO_ACCESS") != nullptr)
            return static_cast<int>(LIBUSB_ERROR_ACCESS);
        *handle = new libusb_device_handle{libusb_ref_device(device), nullptr};
        return 0;
    });
}

void LIBUSB_CALL libusb_close(libusb_device_handle* handle)
{
    if (handle == nullptr)
        return;
    libusb_device* device = handle->device;
    delete handle;
    libusb_unref_device(device);
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t index, unsigned char* data,
                                                   int length)
{
    if (index == 0 || length <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    const std::string* text = stringDescriptor(*handle->device, index);
    if (text == nullptr)
        return LIBUSB_ERROR_PIPE;
    return copyAscii(*text, data, length);
}

int LIBUSB_CALL libusb_get_configuration(libusb_device_handle* /*handle*/, int* config)
{
    *config = kConfigurationValue;
    return 0;
}

int LIBUSB_CALL libusb_set_configuration(libusb_device_handle* /*handle*/, int configuration)
{
    return configuration == kConfigurationValue ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

// No kernel driver is bound to a simulated board.
int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle* /*handle*/, int /*interface*/)
{
    return LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle* /*handle*/, int /*enable*/)
{
    return 0;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* handle, int interface)
{
    if (interface != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    if (handle->link != nullptr)
        return 0;
    return guarded([&] {
        const sim::StateFolder folder(handle->device->folder);
        auto board = sim::Board::open(folder, handle->device->index, platform::systemClock());
        if (board == nullptr)
            return static_cast<int>(LIBUSB_ERROR_BUSY);
        const sim::UsbFaults faults = board->settings().usbFaults;
        auto function = std::make_unique<sim::usb::FtdiFunction>(
            std::make_unique<sim::usb::BoardPort>(std::move(board)), platform::systemClock());
        handle->link = std::make_unique<sim::usb::UsbLink>(std::move(function), faults, platform::systemClock());
        return 0;
    });
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* handle, int interface)
{
    if (interface != 0 || handle->link == nullptr)
        return LIBUSB_ERROR_NOT_FOUND;
    handle->link.reset();
    return 0;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
                                        uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                                        unsigned int /*timeout*/)
{
    if (handle->link == nullptr)
        return LIBUSB_ERROR_IO;
    return guarded([&] { return handle->link->controlTransfer(requestType, request, value, index, data, length); });
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                                     int length, int* transferred, unsigned int timeout)
{
    if (handle->link == nullptr)
        return LIBUSB_ERROR_IO;
    int moved = 0;
    const int result = guarded([&] {
        if (endpoint == sim::usb::kBulkInEndpoint)
            return handle->link->bulkIn(data, length, timeout, &moved);
        if (endpoint == sim::usb::kBulkOutEndpoint)
            return handle->link->bulkOut(data, length, timeout, &moved);
        return static_cast<int>(LIBUSB_ERROR_NOT_FOUND);
    });
    if (transferred != nullptr)
        *transferred = moved;
    return result;
}

// The asynchronous calls run each transfer when it is submitted; the event calls then deliver
// the completions, so callers that wait for them see the usual order.
libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int isoPackets)
{
    const std::size_t size = sizeof(libusb_transfer) +
                             static_cast<std::size_t>(std::max(isoPackets, 0)) * sizeof(libusb_iso_packet_descriptor);
    return static_cast<libusb_transfer*>(std::calloc(1, size));
}

void LIBUSB_CALL libusb_free_transfer(libusb_transfer* transfer)
{
    if (transfer == nullptr)
        return;
    if ((transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER) != 0)
        std::free(transfer->buffer);
    std::free(transfer);
}

int LIBUSB_CALL libusb_submit_transfer(libusb_transfer* transfer)
{
    if (transfer->type != LIBUSB_TRANSFER_TYPE_BULK)
        return LIBUSB_ERROR_NOT_SUPPORTED;
    // As in libusb, a transfer to a device that is gone, or whose interface is not claimed, is
    // refused here: libftdi1 resubmits an unfinished read after every error completion, so only
    // a refusal ends it.
    const sim::usb::UsbLink* link = transfer->dev_handle->link.get();
    if (link == nullptr)
        return LIBUSB_ERROR_IO;
    if (!link->present())
        return LIBUSB_ERROR_NO_DEVICE;
    int transferred = 0;
    const int result = libusb_bulk_transfer(transfer->dev_handle, transfer->endpoint, transfer->buffer,
                                            transfer->length, &transferred, transfer->timeout);
    if (result == LIBUSB_ERROR_NO_MEM)
        return result;
    transfer->actual_length = transferred;
    transfer->status = transferStatus(result);
    return guarded([&] {
        transfer->dev_handle->device->context->completed.push_back(transfer);
        return 0;
    });
}

// A submitted transfer has run already, but until the event calls hand it back it is still in
// flight for its caller, and a cancel makes it come back as cancelled, as in libusb. Otherwise
// libftdi1's cancel of a read that no answer fills would wait for ever.
int LIBUSB_CALL libusb_cancel_transfer(libusb_transfer* transfer)
{
    const auto& pending = transfer->dev_handle->device->context->completed;
    if (std::find(pending.begin(), pending.end(), transfer) == pending.end())
        return LIBUSB_ERROR_NOT_FOUND;
    transfer->status = LIBUSB_TRANSFER_CANCELLED;
    return 0;
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context* context, struct timeval* /*tv*/, int* completed)
{
    runCompleted(contextOf(context), completed);
    return 0;
}

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context* context, struct timeval* tv)
{
    return libusb_handle_events_timeout_completed(context, tv, nullptr);
}

} // extern "C"
