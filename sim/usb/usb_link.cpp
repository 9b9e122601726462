#include "sim/usb/usb_link.h"

#include "platform/clock.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>

namespace sim::usb {

namespace {

constexpr int kPacket = static_cast<int>(kPacketSize);
constexpr int kStatus = static_cast<int>(kStatusSize);
constexpr int kExtra = static_cast<int>(sizeof kExtraBytes);

// Room in an IN transfer of `length` that holds `filled` bytes for the extra bytes: at the end
// of its last packet, or in a packet of their own after a full one.
bool roomForExtraBytes(int filled, int length)
{
    const bool lastPacketFull = filled % kPacket == 0;
    return filled + (lastPacketFull ? kStatus + kExtra : kExtra) <= length;
}

} // namespace

UsbLink::UsbLink(std::unique_ptr<FtdiFunction> function, const UsbFaults& faults, platform::Clock& clock)
    : function_(std::move(function)), faults_(faults), clock_(clock)
{
}

bool UsbLink::present() const
{
    return !gone_ && function_->present();
}

bool UsbLink::fires(std::optional<std::uint64_t>& fault, std::uint64_t number, bool fits)
{
    if (!fault || number < *fault || !fits)
        return false;
    fault.reset();
    return true;
}

UsbLink::Numbers UsbLink::begin(std::uint64_t* kindCount)
{
    const Numbers numbers{transfers_++, kindCount != nullptr ? (*kindCount)++ : 0};
    if (faults_.latency && (numbers.all + 1) % faults_.latency->every == 0)
        clock_.sleepMs(faults_.latency->ms);
    return numbers;
}

int UsbLink::controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                             std::uint8_t* data, std::uint16_t length)
{
    const Numbers numbers = begin(nullptr);
    if (gone_)
        return LIBUSB_ERROR_NO_DEVICE;
    if (fires(faults_.goneAt, numbers.all)) {
        gone_ = true;
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // A stalled control request fails alone: the next setup packet clears the stall.
    if (fires(faults_.stallAt, numbers.all))
        return LIBUSB_ERROR_PIPE;
    return function_->controlTransfer(requestType, request, value, index, data, length);
}

int UsbLink::bulkOut(const std::uint8_t* data, int length, unsigned int timeoutMs, int* transferred)
{
    *transferred = 0;
    const Numbers numbers = begin(&outTransfers_);
    const int failed = failOut(data, length, timeoutMs, numbers, transferred);
    if (failed != 0)
        return failed;
    const int sent = function_->bulkOut(data, length);
    if (sent < 0)
        return sent;
    *transferred = sent;
    return 0;
}

// The faults of an OUT transfer: 0 when none fires. The chip takes the packets of the first half
// of the transfer before it goes, stalls or stops taking more.
int UsbLink::failOut(const std::uint8_t* data, int length, unsigned int timeoutMs, Numbers numbers, int* transferred)
{
    if (gone_)
        return LIBUSB_ERROR_NO_DEVICE;
    if (outStalled_)
        return LIBUSB_ERROR_PIPE;
    int error = 0;
    if (fires(faults_.goneAt, numbers.all)) {
        gone_ = true;
        error = LIBUSB_ERROR_NO_DEVICE;
    } else if (fires(faults_.stallAt, numbers.all)) {
        outStalled_ = true;
        error = LIBUSB_ERROR_PIPE;
    } else if (fires(faults_.outTimeoutAt, numbers.ofItsKind, timeoutMs > 0)) {
        error = LIBUSB_ERROR_TIMEOUT;
    } else {
        return 0;
    }
    const int half = length / 2 / kPacket * kPacket;
    if (half > 0 && function_->bulkOut(data, half) == half)
        *transferred = half;
    if (error == LIBUSB_ERROR_TIMEOUT)
        clock_.sleepMs(timeoutMs);
    return error;
}

int UsbLink::bulkIn(std::uint8_t* buffer, int length, unsigned int timeoutMs, int* transferred)
{
    *transferred = 0;
    const Numbers numbers = begin(&inTransfers_);
    const int failed = failIn(timeoutMs, numbers);
    if (failed != 0)
        return failed;
    const bool cut = faults_.shortPacketAt && fires(faults_.shortPacketAt, numbers.ofItsKind,
                                                    function_->answerBytesWaiting() >= 2 && length > kStatus + 1);
    const int result = cut ? shortPacket(buffer, length, timeoutMs) : function_->bulkIn(buffer, length, timeoutMs);
    if (result < 0 && result != LIBUSB_ERROR_TIMEOUT)
        return result;
    int filled = std::max(result, 0);
    if (fires(faults_.extraBytesAt, numbers.ofItsKind, roomForExtraBytes(filled, length)))
        filled = withExtraBytes(buffer, filled);
    if (filled == 0)
        return result;
    if (faults_.modemErrorsFrom && numbers.ofItsKind >= *faults_.modemErrorsFrom)
        markLineErrors(buffer, filled);
    *transferred = filled;
    return 0;
}

// The faults that end an IN transfer with nothing: 0 when none fires. A timed-out transfer
// leaves the chip's answer for the next one.
int UsbLink::failIn(unsigned int timeoutMs, Numbers numbers)
{
    if (gone_)
        return LIBUSB_ERROR_NO_DEVICE;
    if (inStalled_)
        return LIBUSB_ERROR_PIPE;
    if (fires(faults_.goneAt, numbers.all)) {
        gone_ = true;
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (fires(faults_.stallAt, numbers.all)) {
        inStalled_ = true;
        return LIBUSB_ERROR_PIPE;
    }
    if (fires(faults_.inTimeoutAt, numbers.ofItsKind, timeoutMs > 0)) {
        clock_.sleepMs(timeoutMs);
        return LIBUSB_ERROR_TIMEOUT;
    }
    return 0;
}

// One short packet with half of the answer bytes that wait (fewer than fill a packet); the rest
// stays in the chip for the next transfers.
int UsbLink::shortPacket(std::uint8_t* buffer, int length, unsigned int timeoutMs)
{
    const std::size_t half = std::min(function_->answerBytesWaiting() / 2, kPacketSize - kStatusSize - 1);
    const int packet = std::min(length, kStatus + static_cast<int>(std::max<std::size_t>(half, 1)));
    return function_->bulkIn(buffer, packet, timeoutMs);
}

int UsbLink::withExtraBytes(std::uint8_t* buffer, int filled)
{
    if (filled % kPacket == 0) {
        std::memcpy(buffer + filled, kModemStatus, kStatusSize);
        filled += kStatus;
    }
    std::memcpy(buffer + filled, kExtraBytes, sizeof kExtraBytes);
    return filled + kExtra;
}

// The second status byte of every packet is the line status.
void UsbLink::markLineErrors(std::uint8_t* buffer, int filled)
{
    for (int packet = 0; packet + 1 < filled; packet += kPacket)
        buffer[packet + 1] |= kLineErrorBits;
}

} // namespace sim::usb
