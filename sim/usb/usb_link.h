#pragma once
// The USB link between the host and the chip's USB function, with the faults that real USB
// shows on demand (sim::UsbFaults, from board.ini): transfers that time out, short packets,
// stalled endpoints, bytes that nobody asked for, line errors in the modem status, a device that
// goes away in the middle of a transfer, and latency spikes. Without faults it passes every
// transfer through unchanged. Results follow libusb: 0 or a negative LIBUSB_ERROR_ code, with
// the bytes moved in *transferred, also when a transfer failed part of the way.
#include "sim/board.h"
#include "sim/usb/ftdi_function.h"

#include <cstdint>
#include <memory>

namespace platform {
class Clock;
}

namespace sim::usb {

// What a fault adds to an IN packet: two bytes that no command asked for, and every error bit
// of the line status (overrun, parity, framing, break, error in the receive FIFO).
inline constexpr std::uint8_t kExtraBytes[] = {0x00, 0x00};
inline constexpr std::uint8_t kLineErrorBits = 0x9E;

class UsbLink {
public:
    UsbLink(std::unique_ptr<FtdiFunction> function, const UsbFaults& faults, platform::Clock& clock);

    int controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                        std::uint8_t* data, std::uint16_t length);
    int bulkOut(const std::uint8_t* data, int length, unsigned int timeoutMs, int* transferred);
    int bulkIn(std::uint8_t* buffer, int length, unsigned int timeoutMs, int* transferred);

    // False once the device has gone, by the fault or with the board.
    bool present() const;

private:
    // The numbers of the transfer under way, as the faults count.
    struct Numbers {
        std::uint64_t all;
        std::uint64_t ofItsKind; // among the bulk IN or the bulk OUT transfers
    };

    // Counts the transfer (a bulk one also among its kind) and lets a latency spike hold it up.
    Numbers begin(std::uint64_t* kindCount);
    // Whether the fault fires on this transfer; once it has, it is gone.
    static bool fires(std::optional<std::uint64_t>& fault, std::uint64_t number, bool fits = true);
    int failOut(const std::uint8_t* data, int length, unsigned int timeoutMs, Numbers numbers, int* transferred);
    int failIn(unsigned int timeoutMs, Numbers numbers);
    int shortPacket(std::uint8_t* buffer, int length, unsigned int timeoutMs);
    static int withExtraBytes(std::uint8_t* buffer, int filled);
    static void markLineErrors(std::uint8_t* buffer, int filled);

    std::unique_ptr<FtdiFunction> function_;
    UsbFaults faults_;
    platform::Clock& clock_;
    std::uint64_t transfers_ = 0; // control and bulk
    std::uint64_t inTransfers_ = 0;
    std::uint64_t outTransfers_ = 0;
    bool inStalled_ = false;
    bool outStalled_ = false;
    bool gone_ = false;
};

} // namespace sim::usb
