#pragma once
// The configuration file format of the board's simulated FPGA.
//
//   [file header]   anything, skipped by the FPGA (.bit files carry one, .bin files do not)
//   sync word       5B A7 1E C3
//   packets         type (1 byte), payload length (3 bytes, big-endian), payload,
//                   CRC-32 (4 bytes, big-endian) over type, length and payload
//
// The packets come in this order: one DEVICE ID (payload: the 32-bit id, big-endian), one or
// more FRAME DATA (the configuration frames), one STARTUP (no payload). The FPGA raises DONE once
// it has taken the STARTUP packet and then at least eight more clocks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::bitstream {

inline constexpr std::array<std::uint8_t, 4> kSyncWord{0x5B, 0xA7, 0x1E, 0xC3};
inline constexpr std::uint8_t kDeviceIdPacket = 0x01;
inline constexpr std::uint8_t kFrameDataPacket = 0x02;
inline constexpr std::uint8_t kStartupPacket = 0x03;
inline constexpr std::uint32_t kMaxPayload = 0xFFFFFF;
inline constexpr unsigned kStartupClocks = 8;

// The id of the FPGA on the RMQ-417.
inline constexpr std::uint32_t kBoardDeviceId = 0x0417A001;

// CRC-32 (reflected, polynomial 0xEDB88320), continued from crc; start with 0.
std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t n);

enum class Defect {
    kNone,
    kTruncated,   // cut off in the middle of the frame data
    kFlipped,     // one bit of the frame data inverted
    kOtherDevice, // a whole, intact stream for a different FPGA
};

struct Options {
    std::uint32_t deviceId = kBoardDeviceId;
    std::size_t frameBytes = 16384; // at most kMaxPayload
    bool header = true;
    Defect defect = Defect::kNone;
};

std::vector<std::uint8_t> make(const Options& options);

} // namespace sim::bitstream
