#pragma once
// The USB side of the simulated board's FTDI chip (a 232H-class part): the vendor requests that
// host libraries send on the control pipe, bulk OUT into the chip, and bulk IN framed as the chip
// frames it: every 512-byte packet starts with two modem-status bytes, and when the latency timer
// runs out with nothing to send the chip answers with a status-only packet.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {
class Clock;
}

namespace sim::usb {

inline constexpr std::uint16_t kVendorId = 0x0403;
inline constexpr std::uint16_t kProductId = 0x6014;
inline constexpr std::uint16_t kReleaseNumber = 0x0900; // bcdDevice of the 232H
inline constexpr std::size_t kPacketSize = 512;         // high-speed bulk packets
inline constexpr std::size_t kStatusSize = 2;
inline constexpr std::uint8_t kBulkInEndpoint = 0x81;
inline constexpr std::uint8_t kBulkOutEndpoint = 0x02;
inline constexpr std::uint8_t kModemStatus[kStatusSize] = {0x32, 0x60};
inline constexpr std::uint8_t kDefaultLatencyMs = 16;

// What the USB function drives: the chip behind the endpoints. The production port is a
// sim::Board; tests script their own.
class ChipPort {
public:
    virtual ~ChipPort() = default;
    virtual bool present() const = 0;
    virtual bool reset() = 0;
    virtual bool purge(bool rx, bool tx) = 0;
    virtual bool setLatencyTimer(std::uint8_t ms) = 0;
    virtual bool setBitMode(std::uint8_t mask, std::uint8_t mode) = 0;
    virtual bool readPins(std::uint8_t* pins) = 0;
    virtual bool write(const std::uint8_t* data, std::size_t count) = 0;
    virtual std::size_t rxAvailable() = 0;
    virtual std::size_t read(std::uint8_t* data, std::size_t count) = 0;
};

// Results follow libusb: a byte count, or a negative LIBUSB_ERROR_ code.
class FtdiFunction {
public:
    FtdiFunction(std::unique_ptr<ChipPort> port, platform::Clock& clock);

    int controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                        std::uint8_t* data, std::uint16_t length);
    int bulkOut(const std::uint8_t* data, int length);
    // Packets of status and data until a short one; timeoutMs 0 waits for as long as the chip does.
    int bulkIn(std::uint8_t* buffer, int length, unsigned int timeoutMs);

    std::uint8_t latencyMs() const { return latencyMs_; }
    bool present() const { return port_->present(); }
    // Answer bytes that the chip holds for the host now.
    std::size_t answerBytesWaiting() { return port_->rxAvailable(); }

private:
    int vendorOut(std::uint8_t request, std::uint16_t value);
    int vendorIn(std::uint8_t request, std::uint8_t* data, std::uint16_t length);
    int resetRequest(std::uint16_t value);
    // Waits until the chip has answer bytes or the deadline passes; false when it is gone.
    bool waitForData(std::uint64_t deadlineUs);
    std::size_t appendPacket(std::uint8_t* packet, std::size_t room);

    std::unique_ptr<ChipPort> port_;
    platform::Clock& clock_;
    std::uint8_t latencyMs_ = kDefaultLatencyMs;
};

} // namespace sim::usb
