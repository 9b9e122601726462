#include "sim/usb/ftdi_function.h"

#include "platform/clock.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace sim::usb {

namespace {

// Vendor requests of the FTDI control pipe.
constexpr std::uint8_t kRequestReset = 0x00;
constexpr std::uint8_t kRequestModemCtrl = 0x01;
constexpr std::uint8_t kRequestFlowCtrl = 0x02;
constexpr std::uint8_t kRequestBaudRate = 0x03;
constexpr std::uint8_t kRequestData = 0x04;
constexpr std::uint8_t kRequestPollModemStatus = 0x05;
constexpr std::uint8_t kRequestEventChar = 0x06;
constexpr std::uint8_t kRequestErrorChar = 0x07;
constexpr std::uint8_t kRequestSetLatency = 0x09;
constexpr std::uint8_t kRequestGetLatency = 0x0A;
constexpr std::uint8_t kRequestSetBitMode = 0x0B;
constexpr std::uint8_t kRequestReadPins = 0x0C;

// Values of the reset request: the chip's own view, so "purge RX" is the host's transmit side.
constexpr std::uint16_t kResetSio = 0;
constexpr std::uint16_t kPurgeChipRx = 1;
constexpr std::uint16_t kPurgeChipTx = 2;

// Vendor requests to the device, host to device and device to host.
constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kVendorIn = 0xC0;

constexpr std::size_t kPacketData = kPacketSize - kStatusSize;
// The host controller asks for IN packets many times per 125 us microframe: a pending IN transfer
// takes the chip's answer within 5 us of its arrival (every 25 us put a page's three status polls
// some 40 us behind the board on the libftdi backend).
constexpr std::uint64_t kPollUs = 5;

// A false from the port is reported as a lost device, whatever the operation was.
int done(bool ok, int result = 0)
{
    return ok ? result : LIBUSB_ERROR_NO_DEVICE;
}

} // namespace

FtdiFunction::FtdiFunction(std::unique_ptr<ChipPort> port, platform::Clock& clock)
    : port_(std::move(port)), clock_(clock)
{
}

int FtdiFunction::controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                  std::uint16_t /*index*/, std::uint8_t* data, std::uint16_t length)
{
    if (!port_->present())
        return LIBUSB_ERROR_NO_DEVICE;
    if (requestType == kVendorOut)
        return vendorOut(request, value);
    if (requestType == kVendorIn)
        return vendorIn(request, data, length);
    // libusb's code for a control request that the device does not support.
    return LIBUSB_ERROR_PIPE;
}

int FtdiFunction::vendorOut(std::uint8_t request, std::uint16_t value)
{
    // The bit-mode request packs two arguments into value: 0x02FF is mask 0xFF and mode 0x02.
    const auto low = static_cast<std::uint8_t>(value & 0xFFU);
    const auto high = static_cast<std::uint8_t>(value >> 8);
    switch (request) {
    case kRequestReset:
        return resetRequest(value);
    case kRequestSetLatency:
        // Refusing zero keeps latencyMs_ at 1 or more.
        if (low == 0)
            return LIBUSB_ERROR_PIPE;
        latencyMs_ = low;
        return done(port_->setLatencyTimer(low));
    case kRequestSetBitMode:
        return done(port_->setBitMode(low, high));
    // Serial-port settings: the board's channel has no UART to apply them to.
    case kRequestModemCtrl:
    case kRequestFlowCtrl:
    case kRequestBaudRate:
    case kRequestData:
    case kRequestEventChar:
    case kRequestErrorChar:
        return 0;
    default:
        return LIBUSB_ERROR_PIPE;
    }
}

int FtdiFunction::resetRequest(std::uint16_t value)
{
    switch (value) {
    case kResetSio:
        return done(port_->reset());
    // purge takes its flags from the host's side, so the chip's RX is passed as tx.
    case kPurgeChipRx:
        return done(port_->purge(false, true));
    case kPurgeChipTx:
        return done(port_->purge(true, false));
    default:
        return LIBUSB_ERROR_PIPE;
    }
}

int FtdiFunction::vendorIn(std::uint8_t request, std::uint8_t* data, std::uint16_t length)
{
    switch (request) {
    case kRequestPollModemStatus:
        if (length < kStatusSize)
            return LIBUSB_ERROR_OVERFLOW;
        std::memcpy(data, kModemStatus, kStatusSize);
        return static_cast<int>(kStatusSize);
    case kRequestGetLatency:
        if (length < 1)
            return LIBUSB_ERROR_OVERFLOW;
        data[0] = latencyMs_;
        return 1;
    case kRequestReadPins:
        if (length < 1)
            return LIBUSB_ERROR_OVERFLOW;
        return done(port_->readPins(data), 1);
    default:
        return LIBUSB_ERROR_PIPE;
    }
}

int FtdiFunction::bulkOut(const std::uint8_t* data, int length)
{
    // A negative length would turn into a huge size_t in the cast below.
    if (length < 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (!port_->present())
        return LIBUSB_ERROR_NO_DEVICE;
    // There is no partial count: the transfer reports the full length or a lost device.
    return done(port_->write(data, static_cast<std::size_t>(length)), length);
}

int FtdiFunction::bulkIn(std::uint8_t* buffer, int length, unsigned int timeoutMs)
{
    if (length < static_cast<int>(kStatusSize))
        return LIBUSB_ERROR_OVERFLOW;
    const auto room = static_cast<std::size_t>(length);
    // Zero means no limit. The product is formed in 64 bits, so a large timeout cannot wrap.
    const std::uint64_t limitUs =
        timeoutMs == 0 ? std::numeric_limits<std::uint64_t>::max() : clock_.nowUs() + std::uint64_t{timeoutMs} * 1000U;
    std::size_t filled = 0;
    // Each pass adds one packet. With 700 bytes waiting and a 4096-byte buffer, the first takes
    // 2+510 and the second 2+190; the second is short, so 704 is returned.
    for (;;) {
        // The chip holds back a packet until it has data or its latency timer runs out.
        const std::uint64_t latencyEndUs = clock_.nowUs() + std::uint64_t{latencyMs_} * 1000U;
        // A board that disappears fails the transfer even when earlier packets are already in the
        // buffer.
        if (!waitForData(std::min(latencyEndUs, limitUs)))
            return LIBUSB_ERROR_NO_DEVICE;
        // Here the caller's limit came before the latency timer. On an idle chip at 16 ms latency,
        // a 5 ms timeout ends here, while a 100 ms one gets a status-only packet after 16 ms.
        if (port_->rxAvailable() == 0 && clock_.nowUs() < latencyEndUs)
            return filled > 0 ? static_cast<int>(filled) : LIBUSB_ERROR_TIMEOUT;
        // The remaining room holds at least the status bytes, by the length check at first and by
        // the full-buffer test later.
        const std::size_t data = appendPacket(buffer + filled, room - filled);
        filled += kStatusSize + data;
        // A short packet ends the transfer, as does a full buffer.
        if (data < kPacketData || room - filled < kStatusSize)
            return static_cast<int>(filled);
    }
}

bool FtdiFunction::waitForData(std::uint64_t deadlineUs)
{
    for (;;) {
        if (!port_->present())
            return false;
        const std::uint64_t now = clock_.nowUs();
        // True also means that the deadline passed, so the caller has to look at rxAvailable
        // again.
        if (port_->rxAvailable() > 0 || now >= deadlineUs)
            return true;
        // now is below the deadline here, so the difference cannot wrap, and the last sleep does
        // not overshoot.
        clock_.sleepUs(std::min(kPollUs, deadlineUs - now));
    }
}

std::size_t FtdiFunction::appendPacket(std::uint8_t* packet, std::size_t room)
{
    std::memcpy(packet, kModemStatus, kStatusSize);
    // room must be at least kStatusSize, or the subtraction wraps.
    const std::size_t wanted = std::min({port_->rxAvailable(), kPacketData, room - kStatusSize});
    return port_->read(packet + kStatusSize, wanted);
}

} // namespace sim::usb
