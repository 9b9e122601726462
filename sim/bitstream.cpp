#include "sim/bitstream.h"

#include <cstdio>
#include <string>

namespace sim::bitstream {

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::array<std::uint32_t, 256>& crcTable()
{
    static const auto kTable = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return kTable;
}

void appendBigEndian(Bytes& out, std::uint32_t value, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendPacket(Bytes& out, std::uint8_t type, const Bytes& payload)
{
    const std::size_t start = out.size();
    out.push_back(type);
    appendBigEndian(out, static_cast<std::uint32_t>(payload.size()), 3);
    out.insert(out.end(), payload.begin(), payload.end());
    appendBigEndian(out, crc32(0, out.data() + start, out.size() - start), 4);
}

// Frames that look like a design: reproducible noise for the id and size.
Bytes frames(std::uint32_t deviceId, std::size_t count)
{
    Bytes out(count);
    std::uint32_t state = deviceId ^ static_cast<std::uint32_t>(count) ^ 0x9E3779B9U;
    for (auto& byte : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return out;
}

Bytes fileHeader(const Options& options)
{
    char id[16];
    std::snprintf(id, sizeof id, "0x%08x", static_cast<unsigned>(options.deviceId));
    const std::string text =
        "RMQ417 configuration\ndevice=" + std::string(id) + "\nframes=" + std::to_string(options.frameBytes) + "\n";
    Bytes out{'R', 'M', 'Q', 'H'};
    appendBigEndian(out, static_cast<std::uint32_t>(text.size()), 2);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

} // namespace

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t n)
{
    const auto& table = crcTable();
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i)
        crc = table[(crc ^ data[i]) & 0xFFU] ^ (crc >> 8);
    return ~crc;
}

std::vector<std::uint8_t> make(const Options& options)
{
    const std::uint32_t id = options.defect == Defect::kOtherDevice ? options.deviceId ^ 0x00000100U : options.deviceId;
    Bytes out = options.header ? fileHeader(options) : Bytes{};
    out.insert(out.end(), kSyncWord.begin(), kSyncWord.end());
    Bytes idPayload;
    appendBigEndian(idPayload, id, 4);
    appendPacket(out, kDeviceIdPacket, idPayload);
    const std::size_t framesStart = out.size() + 4;
    appendPacket(out, kFrameDataPacket, frames(options.deviceId, options.frameBytes));
    appendPacket(out, kStartupPacket, {});

    const std::size_t middle = framesStart + options.frameBytes / 2;
    if (options.defect == Defect::kTruncated)
        out.resize(middle);
    else if (options.defect == Defect::kFlipped)
        out[middle] ^= 0x10;
    return out;
}

} // namespace sim::bitstream
